#include "Crl.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Chain.h"
#include "CrlFiles.h"
#include "CrlScope.h"
#include "Http.h"
#include "InstalledCrls.h"
#include "Ldap.h"
#include "win/files.h"
#include "win/hex.h"
#include "win/paths.h"

namespace qvt::vtk {

namespace {

constexpr char kCachedFile[] = "latest.crl";
constexpr char kCacheLine[] = "Vtk_GetCRLFromCache Getting CRL from ";
constexpr char kSignatureLine[] = "crlCheck: Signature verification failed";
constexpr size_t kMaxCrlFile = 64u << 20;

std::string Sha1Hex(std::span<const unsigned char> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr)) {
        throw KitError(VTK_ERR_INTERNAL, "SHA-1 is not available");
    }
    return win::BytesToHexUpper({digest, length});
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsCurrent(X509_CRL* crl, time_t now) {
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    return next == nullptr || X509_cmp_time(next, &now) > 0;
}

// How many certificates deep the check of CRL signers may go: the certificate, the signer of
// its CRL, the signer of that signer's CRL.
constexpr size_t kMaxTrail = 3;

// The certificates whose status is being established, the first one checked first: the
// signer of a CRL must not be one of them (no certificate vouches for itself).
using Trail = std::vector<X509*>;

int CheckCrlFor(const Context& context, X509_CRL* crl, X509* certificate, X509* issuer,
                Trail& trail);
int StatusByCrls(const Context& context, X509* certificate, X509* issuer, const std::string& url,
                 bool useCache, Trail& trail);

bool Lacks(X509* certificate, uint32_t usage) {
    return (X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0 &&
           (X509_get_key_usage(certificate) & usage) == 0;
}

bool Contains(const std::vector<X509Ptr>& certificates, X509* certificate) {
    return std::any_of(certificates.begin(), certificates.end(), [certificate](const X509Ptr& c) {
        return X509_cmp(c.get(), certificate) == 0;
    });
}

// The trust anchor a certificate's chain ends in; null when it ends in none.
X509* AnchorOf(const ChainResult& chain, X509* certificate) {
    if (!chain.trusted) return nullptr;
    return chain.issuers.empty() ? certificate : chain.issuers.back().get();
}

// Whether `signer`, a certificate of another key under the CRL issuer's name whose key
// verifies the CRL, may vouch for it (RFC 5280 §6.3.3 (f)): cRLSign when it has a key usage,
// a valid path to the trust anchor of the certificate's issuer, and a status by CRL that is
// not revoked nor unknown (unless it is a trust anchor itself). Answers the stale flag of
// that status. Throws KitError.
int AcceptSigner(const Context& context, X509* signer, X509* issuer, Trail& trail) {
    if (Lacks(signer, KU_CRL_SIGN)) {
        throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "its key usage does not allow CRL signing");
    }
    if (std::any_of(trail.begin(), trail.end(),
                    [signer](X509* checked) { return X509_cmp(checked, signer) == 0; })) {
        throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "it is a certificate under check");
    }
    const ChainResult path = BuildChain(context, signer);
    const X509* anchor = AnchorOf(path, signer);
    const ChainResult issuerPath = BuildChain(context, issuer, true);
    const X509* issuerAnchor = AnchorOf(issuerPath, issuer);
    if (anchor == nullptr || issuerAnchor == nullptr || X509_cmp(anchor, issuerAnchor) != 0) {
        throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "it has no path to the certificate's anchor");
    }
    if (Contains(context.trusted, signer) || path.issuers.empty()) return 0;
    if (trail.size() >= kMaxTrail) {
        throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "its status lies too many CRLs deep");
    }
    trail.push_back(signer);
    int status = VTK_STATUS_UNKNOWN;
    try {
        status = StatusByCrls(context, signer, path.issuers.front().get(), CrlUrlOf(signer), true,
                              trail);
    } catch (const KitError& e) {
        trail.pop_back();
        throw KitError(VTK_ERR_CRL_NOT_AUTHORISED,
                       std::string("its status is unknown: ") + e.what());
    }
    trail.pop_back();
    if ((status & (VTK_STATUS_REVOKED | VTK_STATUS_UNKNOWN)) != 0) {
        throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "its certificate is revoked");
    }
    return status & VTK_STATUS_STALE;
}

// Finds the key that signed `crl`: the issuer's, or that of another certificate of the
// context under the CRL issuer's name (and key identifier, when both name one) that may vouch
// for it. Answers the stale flag of the signer's status. Throws KitError:
// VTK_ERR_CRL_NOT_AUTHORISED for a signer that may not sign it, VTK_ERR_BAD_SIGNATURE when no
// known key verifies it.
int CheckSigner(const Context& context, X509_CRL* crl, X509* issuer, Trail& trail) {
    if (CrlVerifies(crl, WorkingKey(context, issuer))) {
        if (Lacks(issuer, KU_CRL_SIGN)) {
            context.Line(VTK_LOG_ERROR, "CRL: the issuer's key usage does not allow CRL signing");
            throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "the issuer may not sign CRLs");
        }
        return 0;
    }
    using KeyIdPtr = Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;
    const KeyIdPtr authorityKey(static_cast<AUTHORITY_KEYID*>(
        X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr)));
    const ASN1_OCTET_STRING* keyId = authorityKey != nullptr ? authorityKey->keyid : nullptr;
    const X509_NAME* name = X509_CRL_get_issuer(crl);
    bool verified = false;
    for (const auto* list : {&context.intermediate, &context.trusted}) {
        for (const X509Ptr& candidate : *list) {
            X509* signer = candidate.get();
            const ASN1_OCTET_STRING* subjectKey = X509_get0_subject_key_id(signer);
            if (X509_cmp(signer, issuer) == 0 ||
                X509_NAME_cmp(X509_get_subject_name(signer), name) != 0 ||
                (keyId != nullptr && subjectKey != nullptr &&
                 ASN1_OCTET_STRING_cmp(keyId, subjectKey) != 0) ||
                !CrlVerifies(crl, WorkingKey(context, signer))) {
                continue;
            }
            verified = true;
            try {
                const int stale = AcceptSigner(context, signer, issuer, trail);
                context.Line(VTK_LOG_TRACE, "CRL: signed by another key of its issuer");
                return stale;
            } catch (const KitError& e) {
                context.Line(VTK_LOG_ERROR, std::string("CRL: its signer is refused: ") + e.what());
            }
        }
    }
    if (verified) throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "no signer may vouch for the CRL");
    // The line the caller reads is about the CRLs of the certificate it asked about.
    context.Line(VTK_LOG_ERROR, trail.size() == 1 ? kSignatureLine : "CRL: invalid signature");
    throw KitError(VTK_ERR_BAD_SIGNATURE, "the CRL's signature is invalid");
}

// What one CRL says of a certificate: its status word, and the revocation reasons it covers
// for the certificate (kAllReasons for a complete CRL).
struct CrlFinding {
    int status = VTK_STATUS_UNKNOWN;
    unsigned reasons = 0;
};

// The checks of a CRL for a certificate; a CRL of some reasons that does not list it answers
// good for its reasons only. Throws KitError when the CRL cannot be used for it.
CrlFinding ReadCrlFor(const Context& context, X509_CRL* crl, X509* certificate, X509* issuer,
                      Trail& trail) {
    if ((X509_get_extension_flags(certificate) & EXFLAG_CRITICAL) != 0) {
        context.Line(VTK_LOG_ERROR, "CRL: the certificate has an unknown critical extension");
        throw KitError(VTK_ERR_UNKNOWN_CRITICAL, "an unknown critical extension");
    }
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(certificate)) != 0) {
        context.Line(VTK_LOG_ERROR, "CRL: the CRL's issuer is not the certificate's issuer");
        throw KitError(VTK_ERR_CRL_ISSUER_MISMATCH, "the CRL's issuer differs");
    }
    const int signerStale = CheckSigner(context, crl, issuer, trail);
    // Any critical extension the kit does not process makes the CRL unusable (RFC 5280
    // §5.2); a delta CRL indicator never lets it decide, critical or not.
    for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
        X509_EXTENSION* extension = X509_CRL_get_ext(crl, i);
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
        if (X509_EXTENSION_get_critical(extension) && nid != NID_issuing_distribution_point &&
            nid != NID_authority_key_identifier && nid != NID_crl_number && nid != NID_delta_crl) {
            context.Line(VTK_LOG_ERROR, "CRL: the CRL has an unknown critical extension");
            throw KitError(VTK_ERR_UNKNOWN_CRITICAL, "an unknown critical CRL extension");
        }
    }
    CrlFinding finding;
    finding.reasons = CoveredReasons(context, crl, certificate);
    X509_REVOKED* entry = nullptr;
    // 1: listed; 2: listed as removeFromCRL, which is no revocation (RFC 5280 §5.3.1).
    finding.status =
        X509_CRL_get0_by_cert(crl, &entry, certificate) == 1 ? VTK_STATUS_REVOKED : VTK_STATUS_GOOD;
    if (!IsCurrent(crl, Now())) finding.status |= VTK_STATUS_STALE;
    finding.status |= signerStale;
    return finding;
}

bool DecidesAlone(const CrlFinding& finding) {
    return (finding.status & VTK_STATUS_REVOKED) != 0 || finding.reasons == kAllReasons;
}

KitError SomeReasonsOnly(const Context& context) {
    // RFC 5280 §6.3.3 (d): other reasons are the business of other CRLs.
    context.Line(VTK_LOG_ERROR, "CRL: the CRL covers only some reasons");
    return KitError(VTK_ERR_CRL_SOME_REASONS, "the CRL covers only some reasons");
}

// The status one CRL gives the certificate by itself.
int CheckCrlFor(const Context& context, X509_CRL* crl, X509* certificate, X509* issuer,
                Trail& trail) {
    const CrlFinding finding = ReadCrlFor(context, crl, certificate, issuer, trail);
    if (!DecidesAlone(finding)) throw SomeReasonsOnly(context);
    return finding.status;
}

// A CRL of the cache that passed its checks, and the status it gives.
struct Candidate {
    CrlPtr crl;
    std::string path;
    int status = VTK_STATUS_UNKNOWN;
    unsigned reasons = kAllReasons;
};

int CompareIssue(X509_CRL* a, X509_CRL* b) {
    return ASN1_TIME_compare(X509_CRL_get0_lastUpdate(a), X509_CRL_get0_lastUpdate(b));
}

// Whether `later` takes the place of `held` as the deciding CRL: issued after it, or at the
// same time and listing the certificate where `held` does not.
bool Supersedes(const Candidate& later, const Candidate& held) {
    const int order = CompareIssue(later.crl.get(), held.crl.get());
    return order > 0 || (order == 0 && (later.status & VTK_STATUS_REVOKED) != 0 &&
                         (held.status & VTK_STATUS_REVOKED) == 0);
}

CrlPtr ShareCrl(X509_CRL* crl) {
    X509_CRL_up_ref(crl);
    return CrlPtr(crl);
}

// The cache's log line for a CRL file the kit looks at or uses; only for the certificate the
// caller asked about, whose CRL file the caller reads from the line, never for the CRLs of
// its CRL's signer.
void CacheLine(const Context& context, const Trail& trail, const std::string& path) {
    if (trail.size() == 1) context.Line(VTK_LOG_INFO, kCacheLine + path, kLogDetailCache);
}

void WriteCache(const Context& context, const Trail& trail, const std::string& path,
                X509_CRL* crl) {
    const Bytes der = EncodeDer<i2d_X509_CRL>(crl);
    if (win::MakeFolders(win::FolderOf(path)) != 0 ||
        win::ReplaceFile(
            path, std::string_view(reinterpret_cast<const char*>(der.data()), der.size())) != 0) {
        context.Line(VTK_LOG_ERROR, "CRL: the CRL could not be cached at " + path);
    } else {
        CacheLine(context, trail, path);
    }
}

// Answers with the cache's deciding CRL. An installed CRL that decides for a distribution
// point also becomes the point's CRL, unless the point holds a later one.
int UseCached(const Context& context, const Trail& trail, const Candidate& chosen,
              const std::string& pointPath, X509_CRL* pointCrl) {
    if (!pointPath.empty() && chosen.path != pointPath &&
        (pointCrl == nullptr || CompareIssue(chosen.crl.get(), pointCrl) > 0)) {
        WriteCache(context, trail, pointPath, chosen.crl.get());
    } else {
        CacheLine(context, trail, chosen.path);
    }
    return chosen.status;
}

int StatusByCrls(const Context& context, X509* certificate, X509* issuer, const std::string& url,
                 bool useCache, Trail& trail) {
    const Options& options = context.options;
    std::string pointPath;
    CrlPtr pointCrl;
    std::optional<Candidate> chosen;
    // CRLs of some reasons that do not list the certificate: each decides for its reasons.
    std::vector<Candidate> partial;
    std::optional<KitError> refusal;
    const auto weigh = [&](CrlPtr crl, const std::string& path) {
        try {
            const CrlFinding finding = ReadCrlFor(context, crl.get(), certificate, issuer, trail);
            Candidate candidate{std::move(crl), path, finding.status, finding.reasons};
            if (!DecidesAlone(finding)) {
                partial.push_back(std::move(candidate));
            } else if (!chosen || Supersedes(candidate, *chosen)) {
                chosen = std::move(candidate);
            }
        } catch (const KitError& e) {
            context.Line(VTK_LOG_ERROR, "CRL: " + path + " does not decide: " + e.what());
            if (!refusal) refusal = e;
        }
    };
    if (!options.crlCacheFolder.empty()) {
        if (!url.empty()) {
            pointPath =
                options.crlCacheFolder + "/" + CacheFolderName(issuer, url) + "/" + kCachedFile;
            std::error_code absent;
            if (std::filesystem::is_regular_file(pointPath, absent)) {
                CacheLine(context, trail, pointPath);
                pointCrl = LoadCrlFile(pointPath);
                if (pointCrl == nullptr) {
                    context.Line(VTK_LOG_ERROR, "CRL: the cached CRL is corrupt: " + pointPath);
                } else {
                    weigh(ShareCrl(pointCrl.get()), pointPath);
                }
            }
        }
        for (InstalledCrl& installed :
             InstalledCrlsOf(context, options.crlCacheFolder, certificate, issuer)) {
            // The point's CRL is often a copy of the installed one: weighed once is enough.
            if (pointCrl != nullptr && (pointCrl.get() == installed.crl.get() ||
                                        X509_CRL_match(pointCrl.get(), installed.crl.get()) == 0)) {
                continue;
            }
            weigh(std::move(installed.crl), installed.path);
        }
    }
    if (chosen && (options.crlCacheOnly || url.empty() ||
                   (useCache && IsCurrent(chosen->crl.get(), Now())))) {
        return UseCached(context, trail, *chosen, pointPath, pointCrl.get());
    }
    if (!chosen && !partial.empty()) {
        // RFC 5280 §6.3.3: the status is complete once the CRLs read cover every reason
        // together, as the CRLs of a CA's distribution points that split the reasons do.
        unsigned covered = 0;
        int status = VTK_STATUS_GOOD;
        bool current = true;
        for (const Candidate& candidate : partial) {
            covered |= candidate.reasons;
            status |= candidate.status;
            current = current && IsCurrent(candidate.crl.get(), Now());
        }
        if (covered != kAllReasons) {
            if (!refusal) refusal = SomeReasonsOnly(context);
        } else if (options.crlCacheOnly || url.empty() || (useCache && current)) {
            for (const Candidate& candidate : partial) CacheLine(context, trail, candidate.path);
            return status;
        }
    }
    if (url.empty()) {
        if (refusal) throw *refusal;
        throw KitError(VTK_ERR_CRL_UNUSABLE, "no CRL for the certificate");
    }
    const std::optional<std::string> filePath = FileUrlPath(url);
    if (options.crlCacheOnly && !filePath) {
        context.Line(VTK_LOG_ERROR, "CRL: no cached CRL for " + url);
        if (refusal) throw *refusal;
        throw KitError(VTK_ERR_CRL_UNUSABLE, "no CRL in the cache");
    }
    Bytes fetched;
    if (filePath) {
        std::optional<Bytes> bytes = ReadCrlFile(*filePath);
        if (!bytes) {
            context.Line(VTK_LOG_ERROR, "CRL: no CRL file at " + *filePath);
            throw KitError(VTK_ERR_CRL_UNUSABLE, "no CRL file");
        }
        fetched = std::move(*bytes);
    } else {
        context.Line(VTK_LOG_TRACE, "CRL: fetching " + url);
        fetched = Lower(url).starts_with("ldap") ? FetchCrlOverLdap(context, url)
                                                 : Exchange(context, Transfer::CrlGet, url);
    }
    CrlPtr crl = DecodeCrl(fetched);
    if (crl == nullptr) {
        context.Line(VTK_LOG_ERROR, "CRL: what " + url + " gave is no CRL");
        throw KitError(filePath ? VTK_ERR_CRL_UNUSABLE : VTK_ERR_BAD_RESPONSE, "not a CRL");
    }
    // Only a CRL that passes its checks enters the cache.
    const int status = CheckCrlFor(context, crl.get(), certificate, issuer, trail);
    // An earlier CRL than the cache's (a server that hands out an earlier list, by mistake or
    // to undo a revocation) neither replaces it nor decides: the later list does, stale or not.
    if (chosen && CompareIssue(crl.get(), chosen->crl.get()) < 0) {
        context.Line(VTK_LOG_ERROR, "CRL: " + url + " gave a CRL older than the cached one");
        return UseCached(context, trail, *chosen, pointPath, pointCrl.get());
    }
    if (!pointPath.empty()) WriteCache(context, trail, pointPath, crl.get());
    return status;
}

}  // namespace

std::string KeyHexOf(X509* certificate) {
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(certificate);
    if (key == nullptr) throw KitError(VTK_ERR_BAD_CERTIFICATE, "a certificate without a key");
    return Sha1Hex({ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key))});
}

std::string CacheFolderName(X509* issuer, const std::string& url) {
    using Ia5Ptr = Owned<ASN1_IA5STRING, ASN1_IA5STRING_free>;
    Ia5Ptr text(ASN1_IA5STRING_new());
    if (text == nullptr || !ASN1_STRING_set(text.get(), url.data(), static_cast<int>(url.size()))) {
        throw std::bad_alloc();
    }
    const Bytes urlDer = EncodeDer<i2d_ASN1_IA5STRING>(text.get());
    return KeyHexOf(issuer) + Sha1Hex(urlDer);
}

std::string CrlUrlOf(X509* certificate) {
    DistributionPointsPtr points(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
    for (int i = 0; points != nullptr && i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type == GEN_URI) {
                const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
                return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                   static_cast<size_t>(ASN1_STRING_length(uri)));
            }
        }
    }
    return {};
}

std::optional<std::string> FileUrlPath(const std::string& url) {
    if (!Lower(url.substr(0, 5)).starts_with("file:")) return std::nullopt;
    std::string rest = url.substr(5);
    if (!rest.starts_with("//")) throw KitError(VTK_ERR_BAD_URL, "a file URL without a path");
    rest = rest.substr(2);
    if (Lower(rest).starts_with("localhost/")) rest = rest.substr(9);
    if (!rest.starts_with("/")) throw KitError(VTK_ERR_BAD_URL, "a file URL of another host");
    // "/c:/dir/x.crl" names drive C.
    if (rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[1])) && rest[2] == ':') {
        rest = rest.substr(1);
    }
    const std::string path = win::MapPath(rest);
    if (path.empty()) throw KitError(VTK_ERR_BAD_URL, "a file URL the path map refuses");
    return path;
}

CrlPtr DecodeCrl(std::span<const unsigned char> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    static constexpr std::string_view kPem = "-----BEGIN";
    if (bytes.size() > kPem.size() &&
        std::equal(kPem.begin(), kPem.end(), reinterpret_cast<const char*>(bytes.data()))) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio == nullptr) throw std::bad_alloc();
        return CrlPtr(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    }
    const unsigned char* cursor = bytes.data();
    CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(bytes.size())));
    if (crl != nullptr && cursor != bytes.data() + bytes.size()) return nullptr;
    return crl;
}

std::optional<Bytes> ReadCrlFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status) ||
        std::filesystem::file_size(path, error) > kMaxCrlFile || error) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

int CheckCrl(const Context& context, X509_CRL* crl, X509* certificate, X509* issuer) {
    Trail trail{certificate};
    return CheckCrlFor(context, crl, certificate, issuer, trail);
}

int ValidateWithCrl(const Context& context, X509* certificate, X509* issuer, const std::string& url,
                    bool useCache) {
    Trail trail{certificate};
    return StatusByCrls(context, certificate, issuer, url, useCache, trail);
}

}  // namespace qvt::vtk
