/*
 * Works out the URL from which a certificate's CRL is to be fetched. GetCRLDP exports the kit
 * certificate to DER, and CrlDistributionPointOf picks candidate k from its distribution points. A
 * URI is taken as it stands; a directory name, or the certificate's issuer Name when there is no
 * candidate, goes through LdapUrl, which joins a server with the string LdapStringOf makes of the
 * Name. AddLdapAttribute then completes LDAP URLs from either route. No state is kept between
 * calls, so a caller walks the candidates by raising k from 0 while `more` is true.
 */
#include "CrlDistributionPoint.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "CertificateValue.h"
#include "CrlMessages.h"
#include "KitCertificates.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "asnkit_schema/InformationFramework.h"

namespace qvt::vsp {

namespace {

namespace ce = asnkit::schema::CertificateExtensions;
namespace ifw = asnkit::schema::InformationFramework;

using DecodedName = asnkit::Decoded<ifw::Name, AUT_X501_Name>;
using DistributionPoints = asnkit::Decoded<ce::CRLDistPoints, AUT_X509_EXT_CRLDistPoints>;

constexpr char kCrlDistributionPoints[] = "2.5.29.31";
constexpr DWORD kDefaultLdapPort = 389;

// The labels of the attribute types in an LDAP string; the types left out give no piece.
struct AttributeLabel {
    std::string_view type;
    std::string_view label;
};
constexpr AttributeLabel kLabels[] = {
    {"2.5.4.3", "cn"},          {"2.5.4.6", "c"},   {"1.2.840.113549.1.9.1", "e"},
    {"2.5.4.12", "t"},          {"2.5.4.11", "ou"}, {"2.5.4.10", "o"},
    {"2.5.4.9", "street"},      {"2.5.4.7", "l"},   {"2.5.4.8", "st"},
    {"2.5.4.17", "postalCode"},
};
// Attributes of these types vanish from the string with their comma, whereas a type in neither
// table still contributes its bare value.
constexpr std::string_view kLeftOut[] = {"2.5.4.42", "1.2.840.113549.1.9.2", "1.2.840.113549.1.9.8",
                                         "2.5.4.5"};

// The percent sign is not in the table, so a URL that is already escaped keeps its %20 and is not
// escaped twice.
constexpr std::pair<char, std::string_view> kEscapes[] = {
    {' ', "%20"}, {'<', "%3C"}, {'>', "%3E"}, {'"', "%22"}, {'#', "%23"},
    {'[', "%5B"}, {']', "%5D"}, {'{', "%7B"}, {'}', "%7D"}, {'|', "%7C"},
    {'\\', "/"},  {'^', "%5E"}, {'~', "%7E"}, {'`', "%60"},
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string OidText(::asn1rt::OID* oid) {
    char* text = nullptr;
    if (AU_oid2str(asnkit::Au(oid), &text) != AU_SUCCESS) return {};
    // Releases the kit's text only after the returned string has been built from it.
    const asnkit::AuText owned(text);
    return text;
}

// The raw contents of a string element.
std::string ValueText(::asn1rt::PE* value) {
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (value == nullptr || AU_pe2str(AUT_PRIM_OCTET_STRING, asnkit::Au(value), &length, &bytes,
                                      nullptr) != AU_SUCCESS) {
        return {};
    }
    const asnkit::AuMemory owned(bytes);
    // The length is passed explicitly, so a zero byte inside the value does not cut it short.
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// One attribute's piece of the LDAP string; nothing for the types left out. A type without
// a label gives its value alone.
std::optional<std::string> Piece(const ifw::AttrTypeVal& attribute) {
    const std::string type = OidText(attribute.type);
    if (std::find(std::begin(kLeftOut), std::end(kLeftOut), type) != std::end(kLeftOut)) {
        return std::nullopt;
    }
    const auto label = std::find_if(std::begin(kLabels), std::end(kLabels),
                                    [&](const AttributeLabel& l) { return l.type == type; });
    const std::string value = ValueText(attribute.value);
    if (label == std::end(kLabels)) return value;
    return std::string(label->label) + "=" + value;
}

// A trailing run of bytes above 0x7F (never letters here) that follows a comma is dropped
// with the comma: the rest of the pieces is scanned from its end towards its second byte.
void DropTrailingHighBytes(std::string& rest) {
    // Runs from the last byte down to index 1 and never looks at index 0; an empty string skips
    // the loop. "o=X," followed by the bytes C3 A9 becomes "o=X", while "o=" followed by them is
    // kept, because the "=" ends the scan. A comma that is itself the last byte is dropped too.
    for (size_t i = rest.size(); i-- > 1;) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        if (byte == ',') {
            rest.erase(i);
            return;
        }
        if (byte < 0x80) return;
    }
}

std::string LdapStringOf(const ifw::Name* name) {
    std::vector<std::string> pieces;
    if (name == nullptr || name->choice != ifw::Name::alt_rdnSeq) return {};
    for (const ifw::RDNSeq* rdn = name->rdnSeq; rdn != nullptr; rdn = rdn->next) {
        // The attributes of a multi-valued RDN are flattened into the same list, so they too end
        // up separated by commas.
        for (const ifw::RelDName* set = rdn->element; set != nullptr; set = set->next) {
            if (set->element == nullptr) continue;
            if (std::optional<std::string> piece = Piece(*set->element)) {
                pieces.push_back(std::move(*piece));
            }
        }
    }
    // Needed before the loop below, where size() - 1 would wrap around on an empty list.
    if (pieces.empty()) return {};
    std::string rest;
    // Builds everything but the last piece, in reverse: c=US, o=X, cn=R gives rest "o=X,c=US" and
    // the result "cn=R,o=X,c=US". The last piece is kept apart so that the trimming of high bytes
    // cannot reach it; a single piece skips the loop and is returned alone.
    for (size_t i = pieces.size() - 1; i-- > 0;) {
        if (!rest.empty()) rest += ',';
        rest += pieces[i];
    }
    DropTrailingHighBytes(rest);
    return rest.empty() ? pieces.back() : pieces.back() + "," + rest;
}

// A server URL of a scheme and a host only ("ldap://host" or "ldap://host/"): at least two
// slashes and nothing after a third one.
bool IsSchemeAndHostOnly(std::string_view url) {
    const size_t first = url.find('/');
    if (first == std::string_view::npos) return false;
    const size_t second = url.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    const size_t third = url.find('/', second + 1);
    return third == std::string_view::npos || third + 1 == url.size();
}

std::string LdapBase(std::string_view server, DWORD port) {
    std::string base = "ldap://";
    base.append(server);
    if (port != kDefaultLdapPort) base.append(":").append(std::to_string(port));
    return base.append("/");
}

// The LDAP URL of a Name under the first server of the request, else the CRL directory of
// the settings: empty without either. A server URL with a path is the whole answer; one of a
// scheme and a host only is a directory when it is an LDAP URL, and otherwise (the OCSP
// responder of a request that fell back to CRLs) no server of the request's.
std::string LdapUrl(const ifw::Name* name, const st_VQ_VAL_MECHANISM* mechanism,
                    const CrlSettings& settings) {
    const st_VQ_SERVER* server = nullptr;
    if (mechanism != nullptr && mechanism->servers != nullptr &&
        mechanism->servers->sizeOfList > 0 && mechanism->servers->serverList != nullptr) {
        // Only the first server of the list is considered; later ones have no effect on the URL.
        server = &mechanism->servers->serverList[0];
    }
    std::string base;
    const bool serverUrl =
        server != nullptr && server->lpszServerURL != nullptr && server->lpszServerURL[0] != 0;
    if (serverUrl && !IsSchemeAndHostOnly(server->lpszServerURL)) return server->lpszServerURL;
    if (serverUrl && !Lower(server->lpszServerURL).starts_with("ldap://")) server = nullptr;
    if (server != nullptr && serverUrl) {
        const std::string url = server->lpszServerURL;
        base = url.ends_with('/') ? url : url + "/";
    } else if (server != nullptr && server->lpszServerName != nullptr &&
               server->lpszServerName[0] != 0) {
        // A missing, zero or negative port counts as the default one.
        const DWORD port = server->portNo != nullptr && *server->portNo > 0
                               ? static_cast<DWORD>(*server->portNo)
                               : kDefaultLdapPort;
        base = LdapBase(server->lpszServerName, port);
    } else if (!settings.serverName.empty()) {
        base = LdapBase(settings.serverName, settings.portNumber);
    } else {
        return {};
    }
    // Each base built above ends in a slash, so the name is appended directly. A null Name adds
    // nothing and leaves the server's root URL.
    return base + LdapStringOf(name);
}

// An LDAP URL names the attribute that holds the CRL, in its binary form.
void AddLdapAttribute(std::string& url) {
    const std::string lower = Lower(url);
    if (lower.find("ldap:") == std::string::npos) return;
    if (lower.find("certificaterevocationlist") == std::string::npos) {
        url += "?certificateRevocationList;binary";
    } else if (lower.find(";binary") == std::string::npos) {
        url += ";binary";
    }
}

}  // namespace

std::string URLEscape(std::string_view url) {
    std::string start(url);
    const size_t colon = start.find(':');
    if (colon != std::string::npos && colon + 1 < start.size() && start[colon + 1] == '\\' &&
        (colon + 2 >= start.size() || start[colon + 2] != '\\')) {
        start.replace(colon + 1, 1, "//");
    }
    std::string escaped;
    // No replacement is longer than three characters, so the loop never has to reallocate.
    escaped.reserve(start.size() * 3);
    for (const char c : start) {
        const auto found = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                        [c](const auto& escape) { return escape.first == c; });
        if (found == std::end(kEscapes)) {
            escaped += c;
        } else {
            escaped += found->second;
        }
    }
    return escaped;
}

std::string BuildLdapDN(std::span<const BYTE> name) {
    DecodedName decoded;
    if (asnkit::DecodeInto(name, nullptr, &decoded) != AU_SUCCESS) return {};
    return LdapStringOf(decoded.get());
}

CrlDistributionPoint CrlDistributionPointOf(std::span<const BYTE> certificate,
                                            const st_VQ_VAL_MECHANISM* mechanism, int k,
                                            const CrlSettings& settings) {
    CrlDistributionPoint point;
    ::AU_CERT_CONTEXT* made = nullptr;
    if (certificate.empty() ||
        AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()),
                             &made) != AU_SUCCESS) {
        return point;
    }
    const asnkit::CertContextPtr context(made);
    // The candidates: the URIs and directory names of each full name, in order.
    DistributionPoints points;
    asnkit::OidPtr oid;
    void* decoded = nullptr;
    // A certificate without the extension, or with one that cannot be read, leaves `points` empty;
    // the list of candidates is then empty too and the issuer's Name is used.
    if (asnkit::MakeOid(kCrlDistributionPoints, &oid) == AU_SUCCESS &&
        AU_GetCertExtValue(context.get(), oid.get(), nullptr, nullptr, &decoded) == AU_SUCCESS) {
        points.reset(static_cast<ce::CRLDistPoints*>(decoded));
    }
    // These pointers lead into the tree owned by `points`, as does `directoryName` when taken from
    // a candidate, so `points` must live until the URL is built.
    std::vector<const ce::GeneralName*> candidates;
    for (const ce::CRLDistPoints* item = points.get(); item != nullptr; item = item->next) {
        const ce::DistributionPoint* dp = item->element;
        // Points without a full name are passed over and do not count towards k, so k numbers the
        // usable names across all points and not the points themselves.
        if (dp == nullptr || dp->distributionPoint == nullptr ||
            dp->distributionPoint->choice != ce::DistributionPointName::alt_fullName) {
            continue;
        }
        for (const ce::GeneralNames* names = dp->distributionPoint->fullName; names != nullptr;
             names = names->next) {
            const ce::GeneralName* name = names->element;
            if (name != nullptr &&
                (name->choice == ce::GeneralName::alt_uniformResourceIdentifier ||
                 name->choice == ce::GeneralName::alt_directoryName)) {
                candidates.push_back(name);
            }
        }
    }
    const ifw::Name* directoryName = nullptr;
    // With two candidates, k = 0 sets `more`, k = 1 does not, and k = 2 or a negative k selects
    // none and falls through to the issuer's Name.
    if (k >= 0 && static_cast<size_t>(k) < candidates.size()) {
        const ce::GeneralName* chosen = candidates[static_cast<size_t>(k)];
        point.more = static_cast<size_t>(k) + 1 < candidates.size();
        if (chosen->choice == ce::GeneralName::alt_uniformResourceIdentifier) {
            std::vector<unsigned char> text;
            asnkit::QbufBytes(asnkit::Au(chosen->uniformResourceIdentifier), &text);
            point.url.assign(text.begin(), text.end());
        } else {
            directoryName = chosen->directoryName;
        }
    }
    // Also reached when the chosen URI is empty, which is then treated like a missing candidate.
    if (point.url.empty()) {
        // Declared outside the inner block because `directoryName` may point into it until LdapUrl
        // has run.
        DecodedName issuer;
        if (directoryName == nullptr) {
            if (const auto name = CertificateValue(certificate, AUCV_ISSUER_NAME)) {
                asnkit::DecodeInto(std::span<const unsigned char>(*name), nullptr, &issuer);
            }
            directoryName = issuer.get();
        }
        point.url = LdapUrl(directoryName, mechanism, settings);
    }
    AddLdapAttribute(point.url);
    return point;
}

int GetCRLDP(VTK_CTX context, const st_VQ_VAL_MECHANISM* mechanism, VTK_CERT certificate,
             std::string* url, const st_VQ_VAL_UI* ui, bool* more, int k, DWORD mode,
             const CrlSettings& settings) {
    // Both outputs are reset first, so a failed export cannot leave the values of an earlier
    // candidate behind.
    url->clear();
    *more = false;
    Blob der;
    const int result = ExportCertificate(context, certificate, &der);
    if (result != VTK_OK) return result;
    CrlDistributionPoint point = CrlDistributionPointOf(der, mechanism, k, settings);
    *url = std::move(point.url);
    *more = point.more;
    // In other modes, or while candidates remain, an empty URL still returns VTK_OK, so the caller
    // has to test `url` as well as the result.
    if (url->empty() && !*more && mode == 1) {
        showCRLError(kCrlNoDistributionPoint, ui, CertificateName(der), nullptr);
        return kCrlNoDistributionPoint;
    }
    return VTK_OK;
}

}  // namespace qvt::vsp
