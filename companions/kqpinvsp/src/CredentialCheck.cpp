#include "CredentialCheck.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "SoftTokenCredentials.h"
#include "kqpinvsp/KqPinVsp.h"
#include "log/QvtLog.h"
#include "win/time.h"

namespace qvt::kqpinvsp {

namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The certificate when the bytes are exactly one DER certificate.
X509Ptr Decode(std::span<const BYTE> der) {
    const unsigned char* in = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    if (certificate != nullptr && in != der.data() + der.size()) certificate.reset();
    return certificate;
}

// Whether `key` verifies the certificate's signature. OpenSSL's reasons for a refusal stay
// out of the thread's error queue, which belongs to the caller.
bool SignedWith(X509* certificate, EVP_PKEY* key) {
    const bool verified = key != nullptr && X509_verify(certificate, key) == 1;
    ERR_clear_error();
    return verified;
}

// Whether the signature verifies: with the certificate's own key when it is self-issued
// (RFC 5280 §6.1: issuer and subject are the same Name), else with the key of a token
// credential's certificate whose subject is its issuer.
std::optional<bool> SignatureVerifies(X509* certificate, SoftTokenCredentials& token) {
    const X509_NAME* issuer = X509_get_issuer_name(certificate);
    if (X509_NAME_cmp(issuer, X509_get_subject_name(certificate)) == 0) {
        return SignedWith(certificate, X509_get0_pubkey(certificate));
    }
    std::vector<Bytes> held;
    if (const CK_RV rv = token.Certificates(held); rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "the token's certificates cannot be listed: 0x%lx", rv);
        return std::nullopt;
    }
    for (const Bytes& der : held) {
        const X509Ptr candidate = Decode(der);
        if (candidate != nullptr &&
            X509_NAME_cmp(X509_get_subject_name(candidate.get()), issuer) == 0 &&
            SignedWith(certificate, X509_get0_pubkey(candidate.get()))) {
            return true;
        }
    }
    return false;
}

// Whether the validity period (RFC 5280 §4.1.2.5, both ends inclusive) covers `now`;
// nothing when a time cannot be compared.
std::optional<bool> WithinValidity(const X509* certificate, time_t now) {
    const int notBefore = ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate), now);
    const int notAfter = ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificate), now);
    if (notBefore == -2 || notAfter == -2) return std::nullopt;
    return notBefore <= 0 && notAfter >= 0;
}

}  // namespace

HRESULT CheckCredentialCertificate(std::span<const BYTE> der, DWORD& status) {
    status = 0;
    const X509Ptr certificate = Decode(der);
    if (certificate == nullptr) {
        ERR_clear_error();
        QVT_LOG_ERROR(kLogTag, "the certificate does not decode");
        return KQPINVSP_E_CERT_DECODE;
    }
    SoftTokenCredentials token;
    if (const CK_RV rv = token.Open(); rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "the software token cannot be opened: 0x%lx", rv);
        return KQPINVSP_E_NO_TOKEN;
    }
    if (!token.Holds(der)) {
        QVT_LOG_TRACE(kLogTag, "no credential on the token holds the certificate");
        status = VAL_STATUS_UNTRUSTED | VAL_STATUS_UNKNOWN;
        return S_OK;
    }
    const std::optional<bool> signature = SignatureVerifies(certificate.get(), token);
    if (!signature) return KQPINVSP_E_NO_TOKEN;
    if (!*signature) {
        QVT_LOG_TRACE(kLogTag, "the certificate's signature does not verify");
        status = VAL_STATUS_UNTRUSTED | VAL_STATUS_UNKNOWN;
        return S_OK;
    }
    const std::optional<bool> valid =
        WithinValidity(certificate.get(), static_cast<time_t>(win::CurrentUnixTime()));
    if (!valid) return KQPINVSP_E_CERT_EXPIRY;
    status = (*valid ? VAL_STATUS_NOT_EXPIRED : VAL_STATUS_EXPIRED) | VAL_STATUS_TRUSTED |
             VAL_STATUS_GOOD;
    return S_OK;
}

}  // namespace qvt::kqpinvsp
