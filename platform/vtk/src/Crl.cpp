#include "Crl.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Http.h"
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

// The whole of a regular file; nullopt when it is missing or no regular file.
std::optional<Bytes> ReadRegularFile(const std::string& path) {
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

bool IsCurrent(X509_CRL* crl, time_t now) {
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    return next == nullptr || X509_cmp_time(next, &now) > 0;
}

// The CRL of the URL: from the cache while it is current (or whatever the cache holds when
// only the cache may answer), else from the file or the network, checked and then cached.
CrlPtr ObtainCrl(const Context& context, X509* issuer, const std::string& url, bool useCache,
                 X509* certificate) {
    std::string cachePath;
    CrlPtr cached;
    if (!context.options.crlCacheFolder.empty()) {
        cachePath =
            context.options.crlCacheFolder + "/" + CacheFolderName(issuer, url) + "/" + kCachedFile;
        if (std::optional<Bytes> bytes = ReadRegularFile(cachePath)) {
            context.Line(VTK_LOG_INFO, kCacheLine + cachePath, kLogDetailCache);
            cached = DecodeCrl(*bytes);
            if (cached == nullptr) {
                context.Line(VTK_LOG_ERROR, "CRL: the cached CRL is corrupt: " + cachePath);
            }
        }
    }
    if (cached != nullptr &&
        (context.options.crlCacheOnly || (useCache && IsCurrent(cached.get(), Now())))) {
        return cached;
    }
    const std::optional<std::string> filePath = FileUrlPath(url);
    if (context.options.crlCacheOnly && !filePath) {
        context.Line(VTK_LOG_ERROR, "CRL: no cached CRL for " + url);
        throw KitError(VTK_ERR_CRL_UNUSABLE, "no CRL in the cache");
    }
    Bytes fetched;
    if (filePath) {
        std::optional<Bytes> bytes = ReadRegularFile(*filePath);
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
    CheckCrl(context, crl.get(), certificate, issuer);
    // An older CRL of the same issuer and distribution point (a server that hands out an
    // earlier list, by mistake or to undo a revocation) neither replaces the cached one nor
    // decides: the newer list does, stale or not.
    if (cached != nullptr &&
        X509_NAME_cmp(X509_CRL_get_issuer(cached.get()), X509_CRL_get_issuer(crl.get())) == 0 &&
        ASN1_TIME_compare(X509_CRL_get0_lastUpdate(crl.get()),
                          X509_CRL_get0_lastUpdate(cached.get())) < 0) {
        context.Line(VTK_LOG_ERROR, "CRL: " + url + " gave a CRL older than the cached one");
        context.Line(VTK_LOG_INFO, kCacheLine + cachePath, kLogDetailCache);
        return cached;
    }
    if (!cachePath.empty()) {
        const Bytes der = EncodeDer<i2d_X509_CRL>(crl.get());
        const std::string folder = win::FolderOf(cachePath);
        if (win::MakeFolders(folder) != 0 ||
            win::ReplaceFile(cachePath, std::string_view(reinterpret_cast<const char*>(der.data()),
                                                         der.size())) != 0) {
            context.Line(VTK_LOG_ERROR, "CRL: the CRL could not be cached at " + cachePath);
        } else {
            context.Line(VTK_LOG_INFO, kCacheLine + cachePath, kLogDetailCache);
        }
    }
    return crl;
}

}  // namespace

std::string CacheFolderName(X509* issuer, const std::string& url) {
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(issuer);
    if (key == nullptr) throw KitError(VTK_ERR_BAD_CERTIFICATE, "the issuer has no public key");
    using Ia5Ptr = Owned<ASN1_IA5STRING, ASN1_IA5STRING_free>;
    Ia5Ptr text(ASN1_IA5STRING_new());
    if (text == nullptr || !ASN1_STRING_set(text.get(), url.data(), static_cast<int>(url.size()))) {
        throw std::bad_alloc();
    }
    const Bytes urlDer = EncodeDer<i2d_ASN1_IA5STRING>(text.get());
    return Sha1Hex({ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key))}) +
           Sha1Hex(urlDer);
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

int CheckCrl(const Context& context, X509_CRL* crl, X509* certificate, X509* issuer) {
    if ((X509_get_extension_flags(certificate) & EXFLAG_CRITICAL) != 0) {
        context.Line(VTK_LOG_ERROR, "CRL: the certificate has an unknown critical extension");
        throw KitError(VTK_ERR_UNKNOWN_CRITICAL, "an unknown critical extension");
    }
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(certificate)) != 0) {
        context.Line(VTK_LOG_ERROR, "CRL: the CRL's issuer is not the certificate's issuer");
        throw KitError(VTK_ERR_CRL_ISSUER_MISMATCH, "the CRL's issuer differs");
    }
    if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(issuer) & KU_CRL_SIGN) == 0) {
        context.Line(VTK_LOG_ERROR, "CRL: the issuer's key usage does not allow CRL signing");
        throw KitError(VTK_ERR_CRL_NOT_AUTHORISED, "the issuer may not sign CRLs");
    }
    if (X509_CRL_verify(crl, X509_get0_pubkey(issuer)) != 1) {
        context.Line(VTK_LOG_ERROR, kSignatureLine);
        throw KitError(VTK_ERR_BAD_SIGNATURE, "the CRL's signature is invalid");
    }
    // Delta CRL indicators and any other critical extension the kit does not process make
    // the CRL unusable (RFC 3280 §5.2).
    for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
        X509_EXTENSION* extension = X509_CRL_get_ext(crl, i);
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
        if (X509_EXTENSION_get_critical(extension) && nid != NID_issuing_distribution_point &&
            nid != NID_authority_key_identifier && nid != NID_crl_number) {
            context.Line(VTK_LOG_ERROR, "CRL: the CRL has an unknown critical extension");
            throw KitError(VTK_ERR_UNKNOWN_CRITICAL, "an unknown critical CRL extension");
        }
    }
    IssuingPointPtr point(static_cast<ISSUING_DIST_POINT*>(
        X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, nullptr, nullptr)));
    if (point != nullptr) {
        const bool authority = X509_check_ca(certificate) != 0;
        if (point->onlyuser && authority) {
            throw KitError(VTK_ERR_IDP_NO_CA, "the CRL covers end-entity certificates only");
        }
        if (point->onlyCA && !authority) {
            throw KitError(VTK_ERR_IDP_NO_END_ENTITY, "the CRL covers CA certificates only");
        }
    }
    X509_REVOKED* entry = nullptr;
    // 1: listed; 2: listed as removeFromCRL, which is no revocation (RFC 3280 §5.3.1).
    int status =
        X509_CRL_get0_by_cert(crl, &entry, certificate) == 1 ? VTK_STATUS_REVOKED : VTK_STATUS_GOOD;
    if (!IsCurrent(crl, Now())) status |= VTK_STATUS_STALE;
    return status;
}

int ValidateWithCrl(const Context& context, X509* certificate, X509* issuer, const std::string& url,
                    bool useCache) {
    CrlPtr crl = ObtainCrl(context, issuer, url, useCache, certificate);
    return CheckCrl(context, crl.get(), certificate, issuer);
}

}  // namespace qvt::vtk
