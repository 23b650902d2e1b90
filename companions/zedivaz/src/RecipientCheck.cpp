#include "RecipientCheck.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "win/time.h"

namespace qvt::zedivaz {
namespace {

constexpr HRESULT kExpired = static_cast<HRESULT>(0x800B0101);     // CERT_E_EXPIRED
constexpr HRESULT kWrongUsage = static_cast<HRESULT>(0x800B0110);  // CERT_E_WRONG_USAGE

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The date of a certificate time as YYYY-MM-DD (UTC).
std::string DateOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "an unknown date";
    char text[40] = {};
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return text;
}

}  // namespace

RecipientCheck CheckRecipient(const std::string& der, const std::string& name) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    if (certificate == nullptr) return {};
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    time_t seconds = static_cast<time_t>(win::FileTimeToUnixTime(now));
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    const std::string quoted = "\"" + name + "\"";
    if (X509_cmp_time(notAfter, &seconds) < 0) {
        const std::string date = DateOf(notAfter);
        return {kExpired, "Expired " + date,
                "The certificate of " + quoted + " expired on " + date +
                    ": the file cannot be encrypted for it."};
    }
    if (X509_cmp_time(notBefore, &seconds) > 0) {
        const std::string date = DateOf(notBefore);
        return {kExpired, "Valid from " + date,
                "The certificate of " + quoted + " is valid only from " + date +
                    ": the file cannot be encrypted for it."};
    }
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

}  // namespace qvt::zedivaz
