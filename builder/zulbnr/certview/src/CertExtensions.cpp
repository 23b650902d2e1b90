// Display rows of a certificate's extensions: ten extensions known by their identifier, seven
// of them decoded through asnkit, every other one (and every one that does not decode) shown
// as its raw value in hexadecimal. Value fragments end in ", " so that the Details page can
// put each on a line of its own.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Texts.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "certview/CertView.h"
#include "certview/CertViewResources.h"
#include "log/QvtLog.h"
#include "wintime/WinTime.h"

namespace qvt::certview {

namespace {

namespace ce = asnkit::schema::CertificateExtensions;

// Turns each extension record into a field name and a display text and appends the pair to the
// critical or the non-critical rows. getExtensions walks the record's linked list,
// DescribeExtension picks a formatter by the dotted identifier, and AddExtensionsToList stores the
// result. The formatters walk the decoded structures, fill text templates from the resources and
// copy what they need into strings, so no row refers to decoded memory. Nearly all failures
// degrade to hexadecimal or to an empty part instead of ending the walk, so one unreadable
// extension does not hide those after it.
constexpr char kSource[] = "CertExtensions";

// Null and unreadable input both give no value, which the callers can tell from a string of length
// zero. The bytes are taken over unchanged, whatever their encoding.
std::optional<std::string> OctetText(::asn1rt::qbuf* qb) {
    std::vector<unsigned char> bytes;
    if (qb == nullptr || asnkit::QbufBytes(asnkit::Au(qb), &bytes) != AU_SUCCESS) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

std::string HexOf(::asn1rt::qbuf* qb) {
    const std::string octets = OctetText(qb).value_or(std::string());
    return FormatHexPairs(reinterpret_cast<const unsigned char*>(octets.data()), octets.size());
}

// The library allocates the text, so it is handed to an owner at once and copied out before the
// owner goes.
std::optional<std::string> OidText(::asn1rt::OID* oid) {
    char* text = nullptr;
    if (oid == nullptr || AU_oid2str(asnkit::Au(oid), &text) != AU_SUCCESS) return std::nullopt;
    const asnkit::AuText owned(text);
    return std::string(text != nullptr ? text : "");
}

// The labelled parts of a directory name, or nothing when they cannot be read.
std::optional<std::string> DirectoryText(const ce::GeneralName* name) {
    // The record is released on both paths, since a failed call may have filled part of it;
    // starting it zeroed keeps the release valid in that case. The formatted copy is made before
    // the release.
    AU_RDN_INFO rdn{};
    if (AU_GetRDNDisplayString(name->directoryName, &rdn) != AU_SUCCESS) {
        AU_RDNFree(&rdn);
        return std::nullopt;
    }
    std::string text = FormatRDNInfo(rdn);
    AU_RDNFree(&rdn);
    return text;
}

// A value ending in ", " loses it; any other loses its trailing white space.
std::string Trim(std::string value) {
    if (value.size() >= 2 && value[value.size() - 2] == ',') {
        value.resize(value.size() - 2);
    } else {
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' ||
                                  value.back() == '\r' || value.back() == '\n')) {
            value.pop_back();
        }
    }
    return value;
}

// Code selects the asnkit type to decode as and has to match T. False means either no value or a
// failed decode, and DescribeExtension then shows the hexadecimal form.
template <class T, uint32_t Code>
bool Decode(const AU_CERT_EXT& extension, asnkit::Decoded<T, Code>* value) {
    if (extension.value == nullptr) return false;
    return asnkit::DecodeInto({extension.value->pbData, extension.value->cbData}, nullptr, value) ==
           AU_SUCCESS;
}

// The three parts are optional and independent of each other, so a key identifier may stand alone.
// Of the issuer's names only the first is looked at, and it is shown only when it is a directory
// name that can be read.
std::string AuthorityKeyIdentifier(const ce::AuthorityKeyIdentifier& aki) {
    std::string value;
    if (aki.keyIdentifier != nullptr) value += FillText(IDS_AKI_KEY_ID, {HexOf(aki.keyIdentifier)});
    if (aki.authorityCertIssuer != nullptr && aki.authorityCertIssuer->element != nullptr &&
        aki.authorityCertIssuer->element->choice == ce::GeneralName::alt_directoryName) {
        if (const auto name = DirectoryText(aki.authorityCertIssuer->element)) {
            value += FillText(IDS_AKI_ISSUER, {*name});
        }
    }
    if (aki.authorityCertSerialNumber != nullptr) {
        value += FillText(IDS_AKI_SERIAL, {HexOf(aki.authorityCertSerialNumber)});
    }
    return value;
}

// Each policy adds its identifier, followed by one group of texts per qualifier. An identifier
// that cannot be converted leaves its place in the template empty, so the label still appears.
std::string CertificatePolicies(const ce::CertificatePolicies* policies, const std::string& raw) {
    std::string value;
    for (; policies != nullptr; policies = policies->next) {
        const ce::PolicyInformation* policy = policies->element;
        if (policy == nullptr) continue;
        if (policy->policyIdentifier != nullptr) {
            value += FillText(IDS_POLICY_ID, {OidText(policy->policyIdentifier).value_or("")});
        }
        // The walk ends at the first qualifier that lacks an element or a value; later ones in
        // that policy are not shown, and the next policy follows.
        for (auto* q = policy->policyQualifiers;
             q != nullptr && q->element != nullptr && q->element->qualifier != nullptr;
             q = q->next) {
            value += LoadText(IDS_POLICY_QUALIFIER_INFO);
            value += FillText(IDS_POLICY_QUALIFIER_ID,
                              {OidText(q->element->policyQualifierId).value_or("")});
            unsigned char* text = nullptr;
            uint32_t length = 0;
            const int read = AU_pe2str(AUT_PRIM_IA5String, asnkit::Au(q->element->qualifier),
                                       &length, &text, nullptr);
            const asnkit::AuMemory owned(text);
            // Only a qualifier that reads as an IA5String has a text of its own. For one of
            // another type, such as a user notice, the hexadecimal form of the whole extension
            // takes its place.
            const std::string qualifier =
                read == AU_SUCCESS && text != nullptr
                    ? std::string(reinterpret_cast<const char*>(text), length)
                    : raw;
            value += FillText(IDS_POLICY_QUALIFIER, {qualifier});
        }
    }
    return Trim(std::move(value));
}

// The labels of the bits set; nothing when the bit string cannot be read.
std::optional<std::string> KeyUsage(::asn1rt::PE* bits) {
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (AU_pe2str(AUT_PRIM_BIT_STRING, asnkit::Au(bits), &length, &bytes, nullptr) != AU_SUCCESS ||
        bytes == nullptr) {
        // The owner is created only after this test, so the failing path has to release the buffer
        // itself.
        AU_Free(bytes);
        return std::nullopt;
    }
    const asnkit::AuMemory owned(bytes);
    static constexpr UINT kLabels[] = {
        IDS_KU_DIGITAL_SIGNATURE, IDS_KU_NON_REPUDIATION, IDS_KU_KEY_ENCIPHERMENT,
        IDS_KU_DATA_ENCIPHERMENT, IDS_KU_KEY_AGREEMENT,   IDS_KU_CERT_SIGNING,
        IDS_KU_CRL_SIGN,          IDS_KU_ENCIPHER_ONLY,   IDS_KU_DECIPHER_ONLY};
    std::string value;
    // Bit 0 is the highest bit of the first byte, as ASN.1 numbers them. A first byte of 0x06 has
    // bits 5 and 6 set (0x80 shifted right by 5 is 0x04, by 6 is 0x02) and gives the labels for
    // certificate signing and CRL signing. The table's order is therefore the bit order, and a set
    // bit from 9 on gets the unrecognized label.
    for (size_t bit = 0; bit < static_cast<size_t>(length) * 8; ++bit) {
        if ((bytes[bit / 8] & (0x80u >> (bit % 8))) == 0) continue;
        value += LoadText(bit < std::size(kLabels) ? kLabels[bit] : IDS_KU_UNRECOGNIZED);
    }
    return Trim(std::move(value));
}

bool IsUriOrDirectory(const ce::GeneralName* name) {
    return name != nullptr && (name->choice == ce::GeneralName::alt_uniformResourceIdentifier ||
                               name->choice == ce::GeneralName::alt_directoryName);
}

// A distribution point may lack a name, or carry one relative to the issuer; both give null here.
// Of a full name's list only the first entry is returned, and that entry can itself be null.
const ce::GeneralName* FirstFullName(const ce::DistributionPoint* point) {
    if (point == nullptr || point->distributionPoint == nullptr ||
        point->distributionPoint->choice != ce::DistributionPointName::alt_fullName ||
        point->distributionPoint->fullName == nullptr) {
        return nullptr;
    }
    return point->distributionPoint->fullName->element;
}

std::string CrlDistributionPoints(const ce::CRLDistPoints* points, const std::string& raw) {
    // The first point decides for the whole list: unless its name is a URL or a directory name,
    // the extension is shown in hexadecimal. Later points of other kinds are merely skipped.
    if (points == nullptr || !IsUriOrDirectory(FirstFullName(points->element))) return raw;
    std::string value;
    int number = 0;
    for (; points != nullptr; points = points->next) {
        const ce::GeneralName* name = FirstFullName(points->element);
        if (name == nullptr) continue;
        if (name->choice == ce::GeneralName::alt_uniformResourceIdentifier) {
            // Only URLs are counted, so a URL, a directory name and another URL show the URLs as
            // numbers 1 and 2.
            ++number;
            value += FillText(
                IDS_CRLDP_URL,
                {std::to_string(number), OctetText(name->uniformResourceIdentifier).value_or("")});
        } else if (name->choice == ce::GeneralName::alt_directoryName) {
            if (const auto text = DirectoryText(name)) {
                value += FillText(IDS_CRLDP_DIRECTORY, {*text});
            }
        }
    }
    return Trim(std::move(value));
}

// Each purpose gives one text, in the order of the extension. The identifier is passed to the
// template in every case, so a purpose outside the table can still be told by its number.
std::string EnhancedKeyUsage(const ce::ExtendedKeyUsage* purposes) {
    static constexpr struct {
        const char* oid;
        UINT text;
    } kPurposes[] = {{"1.3.6.1.5.5.7.3.1", IDS_EKU_SERVER_AUTH},
                     {"1.3.6.1.5.5.7.3.2", IDS_EKU_CLIENT_AUTH},
                     {"1.3.6.1.5.5.7.3.3", IDS_EKU_CODE_SIGNING},
                     {"1.3.6.1.5.5.7.3.4", IDS_EKU_EMAIL},
                     {"1.3.6.1.5.5.7.3.8", IDS_EKU_TIME_STAMPING}};
    std::string value;
    for (; purposes != nullptr; purposes = purposes->next) {
        const std::string oid = OidText(purposes->element).value_or("");
        UINT text = IDS_EKU_OTHER;
        for (const auto& purpose : kPurposes) {
            if (oid == purpose.oid) text = purpose.text;
        }
        value += FillText(text, {oid});
    }
    return Trim(std::move(value));
}

// Only entries whose location is a URL are shown, each as a method text followed by its location.
// When none qualifies the value is empty rather than absent, so the extension still gets a row.
std::string AuthorityInfoAccess(const ce::AuthorityInfoAccessSyntax* access) {
    std::string value;
    for (; access != nullptr; access = access->next) {
        const ce::AccessDescription* description = access->element;
        if (description == nullptr || description->accessMethod == nullptr ||
            description->accessLocation == nullptr ||
            description->accessLocation->choice != ce::GeneralName::alt_uniformResourceIdentifier) {
            continue;
        }
        const std::string method = OidText(description->accessMethod).value_or("");
        // This identifier is the CA issuers access method; any other one, OCSP included, gets the
        // general method text.
        value +=
            FillText(method == "1.3.6.1.5.5.7.48.2" ? IDS_AIA_CA_ISSUER : IDS_AIA_METHOD, {method});
        value += FillText(
            IDS_AIA_LOCATION,
            {OctetText(description->accessLocation->uniformResourceIdentifier).value_or("")});
    }
    return Trim(std::move(value));
}

// A GeneralizedTime in local time ("Mon Jan 05 10:20:30 2004"); empty when absent or unreadable.
std::string UsageTime(::asn1rt::qbuf* time) {
    const std::optional<std::string> text = OctetText(time);
    // A missing end of the period comes through here as no text, and PrivateKeyUsagePeriod then
    // shows its label with nothing behind it.
    if (!text || text->empty()) return {};
    UTCtime* parsed = nullptr;
    if (AU_str2gent(text->c_str(), static_cast<int32_t>(text->size()), &parsed) != AU_SUCCESS ||
        parsed == nullptr) {
        return {};
    }
    return CWinTime(*parsed).Format("%a %b %d %H:%M:%S %Y", false);
}

// Both labels are written even when only one end of the period is present, so the value is never
// empty as long as the labels have text.
std::string PrivateKeyUsagePeriod(const ce::PrivateKeyUsagePeriod& period) {
    return LoadText(IDS_PKUP_NOT_BEFORE) + UsageTime(period.notBefore) +
           LoadText(IDS_PKUP_SEPARATOR) + " " + LoadText(IDS_PKUP_NOT_AFTER) +
           UsageTime(period.notAfter);
}

// The field name and value of one extension; no value when it yields none.
struct Row {
    UINT name = 0;  // 0: the identifier is the name
    std::optional<std::string> value;
};

Row DescribeExtension(const AU_CERT_EXT& extension) {
    const std::string raw = extension.value != nullptr
                                ? FormatHexPairs(extension.value->pbData, extension.value->cbData)
                                : std::string();
    const std::string oid = extension.oid != nullptr ? extension.oid : "";
    if (oid == "2.5.29.19") return {IDS_EXT_BASIC_CONSTRAINTS, raw};
    if (oid == "2.16.840.1.113730.1.1") return {IDS_EXT_NETSCAPE_CERT_TYPE, raw};
    if (oid == "2.5.29.14") return {IDS_EXT_SUBJECT_KEY_ID, raw};
    if (oid == "2.5.29.35") {
        asnkit::Decoded<ce::AuthorityKeyIdentifier, AUT_X509_EXT_AuthorityKeyIdentifier> v;
        return {IDS_EXT_AUTHORITY_KEY_ID, Decode(extension, &v) ? AuthorityKeyIdentifier(*v) : raw};
    }
    if (oid == "2.5.29.32") {
        asnkit::Decoded<ce::CertificatePolicies, AUT_X509_EXT_CertificatePolicies> v;
        return {IDS_EXT_CERT_POLICIES,
                Decode(extension, &v) ? CertificatePolicies(v.get(), raw) : raw};
    }
    if (oid == "2.5.29.15") {
        asnkit::Decoded<::asn1rt::PE, AUT_X509_EXT_KeyUsage> v;
        // This is the one branch that can yield no value: when the extension decodes but its bit
        // string cannot be read, getExtensions leaves the row out. A failed decode still shows the
        // hexadecimal form.
        return {IDS_EXT_KEY_USAGE, Decode(extension, &v) ? KeyUsage(v.get()) : raw};
    }
    if (oid == "2.5.29.31") {
        asnkit::Decoded<ce::CRLDistPoints, AUT_X509_EXT_CRLDistPoints> v;
        return {IDS_EXT_CRL_DIST_POINTS,
                Decode(extension, &v) ? CrlDistributionPoints(v.get(), raw) : raw};
    }
    if (oid == "2.5.29.37") {
        asnkit::Decoded<ce::ExtendedKeyUsage, AUT_X509_EXT_ExtendedKeyUsage> v;
        return {IDS_EXT_ENHANCED_KEY_USAGE,
                Decode(extension, &v) ? EnhancedKeyUsage(v.get()) : raw};
    }
    if (oid == "1.3.6.1.5.5.7.1.1") {
        asnkit::Decoded<ce::AuthorityInfoAccessSyntax, AUT_X509_EXT_AuthorityInfoAccessSyntax> v;
        return {IDS_EXT_AUTHORITY_INFO_ACCESS,
                Decode(extension, &v) ? AuthorityInfoAccess(v.get()) : raw};
    }
    if (oid == "2.5.29.16") {
        asnkit::Decoded<ce::PrivateKeyUsagePeriod, AUT_X509_EXT_PrivateKeyUsagePeriod> v;
        return {IDS_EXT_PRIVATE_KEY_USAGE, Decode(extension, &v) ? PrivateKeyUsagePeriod(*v) : raw};
    }
    return {0, raw};
}

}  // namespace

// The high half of a byte comes first: A5 gives digits 10 and 5, hence "A5". The blank follows
// bytes with an odd index, so an even length leaves one at the end, which the last loop removes. A
// length of 0 gives an empty text without touching the pointer.
std::string FormatHexPairs(const unsigned char* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        if (i % 2 == 1) text += ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The order of this list is the order on display, whatever order the name had in the certificate.
std::string FormatRDNInfo(const AU_RDN_INFO& info) {
    std::string text;
    for (const char* part : {info.CN, info.T, info.OU, info.O, info.E, info.STREET, info.L, info.P,
                             info.PostalCode, info.C}) {
        if (part == nullptr) continue;
        std::string_view value(part);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        text.append(value);
        text += ", ";
    }
    // Every part was followed by ", ", so the last two characters go: "Test, Org, " becomes "Test,
    // Org". The size test covers a record with no part set, where the subtraction would wrap.
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}

// Null arguments are refused before the strings are built, since a std::string cannot be made from
// a null pointer. The row holds its own copies, so the caller's buffers may go afterwards.
int AddExtensionsToList(ExtensionRows* rows, const char* field, const char* value) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "%s: Entered AddExtensionsToList", kSource);
    if (rows == nullptr || field == nullptr || value == nullptr) return 0;
    rows->push_back({field, value});
    QVT_LOG_TRACE(QVT_LOG_TAG, "%s: Exited AddExtensionsToList", kSource);
    return 1;
}

// Rows are appended and the lists are not cleared, so callers pass empty lists or call once per
// record. The order within each list is that of the record. The result tells only whether there
// was a record, not whether rows were added.
int getExtensions(const AU_CERT_INFO* info, ExtensionRows* nonCritical, ExtensionRows* critical) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "%s: Entered getExtensions", kSource);
    if (info == nullptr) return 0;
    for (const AU_CERT_EXT* extension = info->extensions; extension != nullptr;
         extension = extension->next) {
        const Row row = DescribeExtension(*extension);
        // Only an absent value drops the extension; an empty one is still listed with its name.
        if (!row.value) continue;
        const std::string field =
            row.name != 0 ? LoadText(row.name) : (extension->oid != nullptr ? extension->oid : "");
        // Any nonzero critical flag counts as critical. A null list is turned down by
        // AddExtensionsToList, so the rows meant for it are dropped while the other list is still
        // filled.
        AddExtensionsToList(extension->critical != 0 ? critical : nonCritical, field.c_str(),
                            row.value->c_str());
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "%s: Exited getExtensions", kSource);
    return 1;
}

}  // namespace qvt::certview
