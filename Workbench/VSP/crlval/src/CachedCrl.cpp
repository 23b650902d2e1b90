/*
 * Finds a certificate's revocation status in a CRL file. findCertStatusInLocalCache sets the
 * order: decode, compare issuers, verify the signature, check the scope, and only then search the
 * entries and look at the next update. The other functions do a single step and take the earlier
 * ones for granted, so a status from CrlEntryStatus alone says nothing about who signed the list.
 * DecodedCrl carries the decoded list together with its original bytes, because the signature and
 * scope checks parse those bytes again.
 */
#include "CachedCrl.h"

#include <strings.h>

#include <ctime>
#include <optional>

#include "CertificateValue.h"
#include "CrlCacheFolders.h"
#include "CrlMessages.h"
#include "asnkit/record_values.h"
#include "crlcache/CrlCacheNames.h"
#include "log/QvtLog.h"
#include "vsp/KitStatus.h"
#include "win/time.h"

namespace qvt::vsp {

namespace {

namespace af = asnkit::schema::AuthenticationFramework;

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr char kKitSignatureLine[] = "crlCheck: Signature verification failed";
// The kit's errors for a CRL whose signature fails and one of another issuer.
constexpr int kInvalidSignature = VTK_ERR_BAD_SIGNATURE;
constexpr int kOtherIssuer = VTK_ERR_CRL_ISSUER_MISMATCH;
constexpr int kNotCovering = VTK_ERR_CRL_OUT_OF_SCOPE;

// An ASN.1 time as a point in time; nullopt when it does not read.
std::optional<std::chrono::system_clock::time_point> TimeOf(const af::Time& time) {
    std::vector<unsigned char> text;
    const bool utc = time.choice == af::Time::alt_utcTime;
    if (time.choice != af::Time::alt_utcTime && time.choice != af::Time::alt_generalizedTime) {
        return std::nullopt;
    }
    if (asnkit::QbufBytes(asnkit::Au(utc ? time.utcTime : time.generalizedTime), &text) !=
            AU_SUCCESS ||
        text.empty()) {
        return std::nullopt;
    }
    UTCtime* parsed = nullptr;
    const auto* chars = reinterpret_cast<const char*>(text.data());
    // The two parsers take length and text in opposite order.
    const int result = utc ? AU_str2utct(static_cast<int32_t>(text.size()), chars, &parsed)
                           : AU_str2gent(chars, static_cast<int32_t>(text.size()), &parsed);
    if (result != AU_SUCCESS || parsed == nullptr) return std::nullopt;
    // The calendar form holds whole seconds, so the fraction is set aside here and added back at
    // the end.
    const int32_t microseconds = parsed->usec;
    struct tm* calendar = nullptr;
    if (AU_ut2tm(parsed, &calendar) != AU_SUCCESS || calendar == nullptr) return std::nullopt;
    const time_t seconds = timegm(calendar);
    AU_Free(calendar);
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a time
    // beyond (a nextUpdate of 9999 says "no update expected") is the clock's last or first.
    using Clock = std::chrono::system_clock;
    // One second short of the clock's range, which leaves room for the microseconds: with
    // nanoseconds the maximum is 9223372036 whole seconds, so 9223372035 and later become the
    // clock's last moment.
    constexpr auto kReach =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
    if (seconds >= kReach) return Clock::time_point::max();
    if (seconds <= -kReach) return Clock::time_point::min();
    return Clock::from_time_t(seconds) + std::chrono::microseconds(microseconds);
}

}  // namespace

int DecodeCrl(std::span<const BYTE> der, DecodedCrl* crl) {
    crl->der.assign(der.begin(), der.end());
    // Checking toBeSigned here lets the functions below follow it after testing only `list`. On
    // failure `list` is reset, so a null list marks a CRL that was not decoded, though `der` keeps
    // the bytes.
    if (der.empty() || asnkit::DecodeInto(der, nullptr, &crl->list) != AU_SUCCESS ||
        crl->list->toBeSigned == nullptr) {
        crl->list.reset();
        return kCrlNotDecoded;
    }
    return 0;
}

// A file that cannot be read and one that is no CRL give different codes, and both are logged with
// the path.
int vq_DecodeCRLResponse(const std::string& path, DecodedCrl* crl) {
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) {
        QVT_LOG_ERROR(kLogTag, "vq_DecodeCRLResponse: %s cannot be read", path.c_str());
        return kCrlFileNotOpened;
    }
    const int result =
        DecodeCrl({reinterpret_cast<const BYTE*>(bytes->data()), bytes->size()}, crl);
    if (result != 0) QVT_LOG_ERROR(kLogTag, "vq_DecodeCRLResponse: %s is no CRL", path.c_str());
    return result;
}

// The outcome is in `*same`; a return of 0 means only that the certificate could be read. The
// encodings are compared byte by byte, so the same name in another string type or letter case
// counts as different.
int compareCRLIssuerAndCertIssuer(const DecodedCrl& crl, std::span<const BYTE> certificate,
                                  bool* same) {
    *same = false;
    const std::optional<std::vector<BYTE>> issuer = CertificateValue(certificate, AUCV_ISSUER_NAME);
    if (!issuer) return kCrlCertificateUnreadable;
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    // A missing list or an issuer that cannot be encoded is reported as a mismatch, not as an
    // error.
    if (crl.list == nullptr || AU_EncodeObject(AUT_X501_Name, crl.list->toBeSigned->issuer, &length,
                                               &bytes, nullptr) != AU_SUCCESS) {
        return 0;
    }
    const asnkit::AuMemory owned(bytes);
    *same = std::vector<BYTE>(bytes, bytes + length) == *issuer;
    return 0;
}

bool chkCrlExpiry(const DecodedCrl& crl, std::chrono::system_clock::time_point now) {
    if (crl.list == nullptr || crl.list->toBeSigned->nextUpdate == nullptr) return false;
    const auto next = TimeOf(*crl.list->toBeSigned->nextUpdate);
    // A list without a nextUpdate never expires, but one whose nextUpdate cannot be read counts as
    // expired.
    return !next || *next < now;
}

// Needs a decoded CRL: `crl.list` is followed without a test. An error leaves `*status` untouched.
int CrlEntryStatus(const DecodedCrl& crl, std::span<const BYTE> certificate,
                   std::chrono::system_clock::time_point now, DWORD* status) {
    const std::optional<std::vector<BYTE>> serial =
        CertificateValue(certificate, AUCV_SERIAL_NUMBER);
    if (!serial) return kCrlCertificateUnreadable;
    *status = kKitStatusGood;
    for (const af::ToSgnCertLst_revokedCertificates* entry =
             crl.list->toBeSigned->revokedCertificates;
         entry != nullptr; entry = entry->next) {
        std::vector<unsigned char> listed;
        // An entry whose serial number cannot be read is passed over and the search goes on.
        if (entry->element != nullptr &&
            asnkit::QbufBytes(asnkit::Au(entry->element->userCertificate), &listed) == AU_SUCCESS &&
            listed == *serial) {
            *status = kKitStatusRevoked;
            break;
        }
    }
    // Added to the result rather than replacing it, so a revoked certificate on an outdated list
    // carries both bits.
    if (chkCrlExpiry(crl, now)) *status |= kKitStatusPastNextUpdate;
    return 0;
}

// `*status` is unknown from the start and changes only when all steps succeed, so neither a
// refusal nor an error can leave an earlier value standing.
int findCertStatusInLocalCache(const std::string& path, const std::string& signatureError,
                               std::span<const BYTE> certificate, std::span<const BYTE> issuer,
                               DWORD* status) {
    *status = kKitStatusUnknown;
    // No cached file is not an error: the result is 0 with the status unknown, so callers must
    // look at both.
    if (path.empty()) return 0;
    // When the kit has already reported a bad signature, the file is not even opened.
    if (strcasecmp(signatureError.c_str(), kKitSignatureLine) == 0) return kInvalidSignature;
    DecodedCrl crl;
    int result = vq_DecodeCRLResponse(path, &crl);
    if (result != 0) return result;
    bool same = false;
    result = compareCRLIssuerAndCertIssuer(crl, certificate, &same);
    if (result != 0) return result;
    if (!same) {
        QVT_LOG_ERROR(kLogTag, "findCertStatusInLocalCache: %s has another issuer", path.c_str());
        return kOtherIssuer;
    }
    // A file in the cache is only as good as its signature.
    if (!crlcache::CrlSignatureVerifies(crl.der, issuer)) {
        QVT_LOG_ERROR(kLogTag, "findCertStatusInLocalCache: the signature of %s does not verify",
                      path.c_str());
        return kInvalidSignature;
    }
    // A CRL whose scope is narrower than its issuer's certificates, or one that may not list
    // every reason for this certificate, is the kit's to weigh: read here, it decides nothing.
    if (!crlcache::CoversEveryCertificate(crl.der, certificate)) {
        QVT_LOG_ERROR(kLogTag, "findCertStatusInLocalCache: %s may not cover the certificate",
                      path.c_str());
        return kNotCovering;
    }
    // Collected apart from `*status`, so that a failing search hands nothing over.
    DWORD found = kKitStatusUnknown;
    // The platform's clock, as every other time check of the system reads it.
    const auto now = std::chrono::system_clock::from_time_t(
        static_cast<std::time_t>(qvt::win::CurrentUnixTime()));
    result = CrlEntryStatus(crl, certificate, now, &found);
    if (result == 0) *status = found;
    return result;
}

}  // namespace qvt::vsp
