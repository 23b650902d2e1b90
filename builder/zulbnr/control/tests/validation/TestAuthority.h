// An authority for tests and benchmarks of validation: RSA keys, certificates issued with
// `openssl ca`, and OCSP answers about them made with `openssl ocsp` from the authority's
// index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "testing/Files.h"

namespace qvt::zulbnr::test {

inline constexpr int64_t kHour = 3600;
inline constexpr int64_t kDay = 24 * kHour;

// An instant (seconds since 1970) as an ASN.1 time: GeneralizedTime, or UTCTime as an index
// file of `openssl ca` keeps it.
std::string AsnTime(int64_t when, bool utcTime = false);

// An authority of RSA keys that issues with `openssl ca` and answers OCSP requests about
// what it issued with `openssl ocsp` from its index (responses signed by itself, next
// update a month after they are made). Its certificates name an OCSP responder, which the
// proxy setting replaces with the loopback one.
class Authority {
public:
    explicit Authority(const std::filesystem::path& folder);

    const std::string& Der() const { return der_; }

    // A signer key and a certificate valid from `notBefore` to `notAfter`, as
    // `folder`/signer.key and signer.pem; the certificate's serial number (hex, as the
    // index keeps it). Every signer has the same key.
    std::string Issue(const std::filesystem::path& folder, const std::string& name,
                      int64_t notBefore, int64_t notAfter);

    // Marks the certificate of the serial number revoked at `when` in the index.
    void Revoke(const std::string& serial, int64_t when);

    // The DER OCSPResponse to a DER request; the responder thread calls it.
    qvt::test::Bytes Answer(const qvt::test::Bytes& request);

    std::vector<qvt::test::Bytes> Answers() const;

private:
    void Run(const std::vector<std::string>& arguments) const;

    std::filesystem::path folder_;
    std::string der_;
    mutable std::mutex mutex_;
    std::vector<qvt::test::Bytes> answers_;
};

}  // namespace qvt::zulbnr::test
