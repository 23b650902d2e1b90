/*
 * Check tests a certificate's dates, then its revocation, then its key usage, and returns the
 * first objection with its words. For revocation, RevokedOn has ReadIssuers load the CA
 * certificates once, picks those whose subject is the certificate's issuer, and searches the CRLs
 * in the folder named by each one's key. What was read stays in the checker, so checking several
 * certificates with one object saves the repeated reading.
 */
#include "RecipientCheck.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "crlcache/CrlCacheLayout.h"
#include "crlcache/CrlCacheNames.h"
#include "log/QvtLog.h"
#include "win/time.h"

namespace qvt::zedivaz {
namespace {

constexpr char kLogTag[] = "ZEDIVAZ";
constexpr HRESULT kExpired = static_cast<HRESULT>(0x800B0101);     // CERT_E_EXPIRED
constexpr HRESULT kRevoked = static_cast<HRESULT>(0x80092010);     // CRYPT_E_REVOKED
constexpr HRESULT kWrongUsage = static_cast<HRESULT>(0x800B0110);  // CERT_E_WRONG_USAGE

// The free function is a template argument, so the owning pointers below store no deleter and
// release each OpenSSL object with its own function.
template <class T, void (*Free)(T*)>
struct FreeWith {
    void operator()(T* object) const noexcept { Free(object); }
};
using CertificatePtr = std::unique_ptr<X509, FreeWith<X509, X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, FreeWith<X509_CRL, X509_CRL_free>>;

// Null when OpenSSL cannot parse the bytes. Parsing advances the local pointer only, and bytes
// after the certificate go unnoticed here; CertificateName is the one that looks for them.
CertificatePtr ReadCertificate(const void* der, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(der);
    return CertificatePtr(d2i_X509(nullptr, &bytes, static_cast<long>(size)));
}

// The date of a certificate time as YYYY-MM-DD (UTC).
std::string DateOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "an unknown date";
    char text[40] = {};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 are printed as 2026-03.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return text;
}

// A file that is missing or fails while being read gives an empty vector, so callers handle both
// cases alike and never see half a file.
std::vector<BYTE> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) bytes.clear();
    return bytes;
}

// The CRLs installed in the folder of one key: "latest.crl", then those of some reasons in a
// stable order.
std::vector<std::filesystem::path> InstalledCrlFiles(const std::filesystem::path& folder) {
    // Named without looking whether it exists: a missing file reads as empty, parses to no CRL and
    // is passed over by RevokedOn.
    std::vector<std::filesystem::path> files = {folder / crlcache::kLatestCrl};
    std::error_code error;
    // A folder that does not exist sets the error and ends the loop at once, which leaves only the
    // first entry.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with(crlcache::kSomeReasonsPrefix) && name.ends_with(".crl")) {
            files.push_back(entry->path());
        }
    }
    // Directory order is unspecified, hence the sort; it starts after the first entry to keep the
    // latest CRL in front.
    std::sort(files.begin() + 1, files.end());
    return files;
}

}  // namespace

void RecipientChecker::ReadIssuers() {
    // Set before reading, so a failure is logged once and not tried again for each certificate;
    // the check goes on with the issuers that could be read.
    issuersRead_ = true;
    if (const HRESULT hr = crlcache::AddUserAuthorityCertificates(&issuerDers_); FAILED(hr)) {
        QVT_LOG_WARNING(kLogTag, "The user's CA certificates cannot be read: 0x%08x",
                        static_cast<unsigned>(hr));
    }
    const std::filesystem::path cache = crlcache::CacheFolder();
    for (const char* extra : {crlcache::kExtraRootFile, crlcache::kExtraCaFile}) {
        if (std::vector<BYTE> der = ReadBytes(cache / extra); !der.empty()) {
            issuerDers_.push_back(std::move(der));
        }
    }
    for (const std::vector<BYTE>& der : issuerDers_) {
        // The same CA certificate can come from the user's stores and from the cache's extra
        // files; issuers_ takes it once, compared byte for byte.
        const bool known = std::any_of(issuers_.begin(), issuers_.end(),
                                       [&](const Issuer& issuer) { return issuer.der == der; });
        if (!known) issuers_.push_back({der, std::nullopt});
    }
}

// No date means only that no installed CRL lists the certificate. It is also the answer when no
// issuer or no CRL is found, so a missing CRL does not block a recipient.
std::optional<std::string> RecipientChecker::RevokedOn(const std::string& der) {
    const CertificatePtr certificate = ReadCertificate(der.data(), der.size());
    if (certificate == nullptr) return std::nullopt;
    const X509_NAME* issuerName = X509_get_issuer_name(certificate.get());
    if (!issuersRead_) ReadIssuers();
    const std::filesystem::path cache = crlcache::CacheFolder();
    std::vector<std::string> looked;
    for (Issuer& issuer : issuers_) {
        const CertificatePtr candidate = ReadCertificate(issuer.der.data(), issuer.der.size());
        // The name alone does not settle the issuer: several CA certificates can bear it with
        // different keys, so the loop goes on through all of them.
        if (candidate == nullptr ||
            X509_NAME_cmp(X509_get_subject_name(candidate.get()), issuerName) != 0) {
            continue;
        }
        if (!issuer.keyHex) {
            std::string hex;
            // An empty string records that the digest failed, so it is not computed again for the
            // next certificate; the test below skips such an issuer.
            issuer.keyHex = SUCCEEDED(crlcache::KeyHex(issuer.der, &hex)) ? hex : std::string();
        }
        // CA certificates with the same key share one folder, whose CRLs need reading only once
        // for each certificate checked.
        if (issuer.keyHex->empty() ||
            std::find(looked.begin(), looked.end(), *issuer.keyHex) != looked.end()) {
            continue;
        }
        looked.push_back(*issuer.keyHex);
        for (const std::filesystem::path& file : InstalledCrlFiles(cache / *issuer.keyHex)) {
            const std::vector<BYTE> crlDer = ReadBytes(file);
            const unsigned char* cursor = crlDer.data();
            const CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(crlDer.size())));
            // A listing counts only after the CRL has parsed, names this issuer and verifies with
            // its key; a file that fails one of these is skipped and the next one tried.
            if (crl == nullptr || X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), issuerName) != 0 ||
                !crlcache::CrlSignatureVerifies(crlDer, issuer.der, issuerDers_)) {
                continue;
            }
            X509_REVOKED* entry = nullptr;
            // 1: listed; 2: listed as removed from the CRL (no longer on hold).
            if (X509_CRL_get0_by_cert(crl.get(), &entry, certificate.get()) == 1) {
                return DateOf(X509_REVOKED_get0_revocationDate(entry));
            }
        }
    }
    return std::nullopt;
}

RecipientCheck RecipientChecker::Check(const std::string& der, const std::string& name) {
    const CertificatePtr certificate = ReadCertificate(der.data(), der.size());
    if (certificate == nullptr) return {};
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    time_t seconds = static_cast<time_t>(win::FileTimeToUnixTime(now));
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    const std::string quoted = "\"" + name + "\"";
    // X509_cmp_time gives -1 for a time before or equal to the given one, so a certificate is
    // expired from the very second of its notAfter.
    if (X509_cmp_time(notAfter, &seconds) < 0) {
        const std::string date = DateOf(notAfter);
        return {kExpired, "Expired " + date,
                "The certificate of " + quoted + " expired on " + date +
                    ": the file cannot be encrypted for it."};
    }
    // The same rule makes a certificate usable from the second of its notBefore. One not yet valid
    // shares the code kExpired, and only the words tell the two apart.
    if (X509_cmp_time(notBefore, &seconds) > 0) {
        const std::string date = DateOf(notBefore);
        return {kExpired, "Valid from " + date,
                "The certificate of " + quoted + " is valid only from " + date +
                    ": the file cannot be encrypted for it."};
    }
    // Comes after the date tests, which need no files, so an expired certificate is reported
    // without reading any CRL.
    if (const std::optional<std::string> date = RevokedOn(der)) {
        return {kRevoked, "Revoked " + *date,
                "The certificate of " + quoted + " was revoked on " + *date +
                    ": the file cannot be encrypted for it."};
    }
    // Only a key usage extension that is present restricts the key; a certificate without one
    // passes.
    const uint32_t flags = X509_get_extension_flags(certificate.get());
    if ((flags & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(certificate.get()) & KU_KEY_ENCIPHERMENT) == 0) {
        return {kWrongUsage, "Not for encryption",
                "The certificate of " + quoted +
                    " may not receive keys (its key usage has no key encipherment): the file "
                    "cannot be encrypted for it."};
    }
    return {};
}

// The checker lasts for this one call, so the issuers are read anew each time; for a list, keep
// one RecipientChecker.
RecipientCheck CheckRecipient(const std::string& der, const std::string& name) {
    return RecipientChecker().Check(der, name);
}

std::string CertificateName(const std::string& der, bool* valid) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* bytes = start;
    // Parsing moves `bytes` past the certificate, so it equals start plus the size only when
    // nothing follows.
    const CertificatePtr certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    *valid = certificate != nullptr && bytes == start + der.size();
    if (!*valid) return {};
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    char name[256] = {};
    // The result is the name's length, or -1 without a common name; an empty name also falls
    // through to the whole subject.
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) > 0) return name;
    // With a null buffer OpenSSL allocates the line itself, so it must go back through
    // OPENSSL_free once copied.
    char* line = X509_NAME_oneline(subject, nullptr, 0);
    std::string text = line != nullptr ? line : "";
    OPENSSL_free(line);
    return text;
}

}  // namespace qvt::zedivaz
