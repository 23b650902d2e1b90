// CheckForSignature: a policy or profile counts as signed only when its signature verifies
// over its to-be-signed bytes and its signer is trusted (zulbpsui/Stores.h).
//
// A signature that merely matches the certificate it carries proves nothing: anyone can make
// a key and a certificate of their own. So the signer's certificate must also chain, offline,
// to a trusted root of the user's stores ("ROOT", with the user's "CA" certificates and the
// signature's own as intermediates), or, for a profile, name a private key that the user's
// stores hold (the user signed the profile). Both the signature and the trust are decided with
// OpenSSL on one certificate, the one the signature names as its signer's.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <vector>

#include "capi/errors.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "facades/PolicyFacades.h"
#include "signeddata/DigestRule.h"
#include "log/QvtLog.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;

struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct OpenSslFree {
    void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using CertificateStack = std::unique_ptr<STACK_OF(X509), StackFree>;

// The bytes of the policy's part the policy objects answer for (to-be-signed data or
// signature): empty when there is none or it cannot be read.
template <class Read>
std::vector<uint8_t> TwoCalls(Read read) {
    uint32_t size = 0;
    if (read(nullptr, &size) != POLICY_E_BUFFER_TOO_SMALL || size == 0) return {};
    std::vector<uint8_t> bytes(size);
    if (FAILED(read(bytes.data(), &size))) return {};
    bytes.resize(size);
    return bytes;
}

// Every certificate of one of the user's stores.
template <class Add>
void ForEachInStore(const char* name, Add add) {
    const capi::StoreHandle store(CertOpenSystemStore(0, name));
    if (!store) return;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store.Get(), context)) != nullptr) {
        const unsigned char* cursor = context->pbCertEncoded;
        Certificate parsed(d2i_X509(nullptr, &cursor, static_cast<long>(context->cbCertEncoded)));
        if (parsed) add(std::move(parsed));
    }
}

// Whether the certificate chains to a trusted root of the user's "ROOT" store at the present
// time, without looking for revocation (offline).
bool ChainsToTrustedRoot(X509* signer, STACK_OF(X509) * carried) {
    std::unique_ptr<X509_STORE, StoreFree> trusted(X509_STORE_new());
    CertificateStack intermediates(sk_X509_new_null());
    if (!trusted || !intermediates) return false;
    ForEachInStore("ROOT",
                   [&](Certificate root) { X509_STORE_add_cert(trusted.get(), root.get()); });
    ForEachInStore("CA", [&](Certificate ca) {
        if (sk_X509_push(intermediates.get(), ca.get()) > 0) static_cast<void>(ca.release());
    });
    for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i) {
        X509* certificate = sk_X509_value(carried, i);
        if (X509_up_ref(certificate) != 1) continue;
        if (sk_X509_push(intermediates.get(), certificate) <= 0) X509_free(certificate);
    }
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), trusted.get(), signer, intermediates.get()) != 1) {
        return false;
    }
    const bool verified = X509_verify_cert(context.get()) == 1;
    if (!verified) {
        QVT_LOG_WARNING(kLogTag, "Policy signer does not chain to a trusted root: %s",
                        X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    }
    return verified;
}

// Whether the user's stores hold the private key of the certificate.
bool UserHoldsKey(X509* signer) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(signer, &der);
    if (length <= 0) return false;
    const std::unique_ptr<unsigned char, OpenSslFree> owned(der);
    facades::CUnionWbUtil wbUtil(facades::FacadeVariant::kSelectionServer);
    if (FAILED(wbUtil.CreateInstances())) return false;
    ZUL_DATA_BLOB blob{static_cast<DWORD>(length), der};
    LONG held = 0;
    const HRESULT hr = wbUtil.DoesCertContainPvtKey(&blob, &held);
    wbUtil.Release();
    return SUCCEEDED(hr) && held == 1;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The certificate that made a detached CMS signature over `content`, with the certificates
// the signature carries; null when the signature does not verify.
//
// Which certificate signed and whether its key made the signature are decided here, on the
// same certificate, and it is that certificate whose trust the caller then decides. The
// signature has exactly one SignerInfo, and exactly one of the carried certificates matches
// its signer identifier (RFC 5652 §5.3): OpenSSL compares issuer names after normalising
// them, so a second certificate whose issuer is the trusted one's spelled otherwise, with the
// same serial number, would otherwise be a candidate as well. The signature is then checked
// with that certificate's key, over the signed attributes and the message digest of the
// content when there are signed attributes (RFC 5652 §5.4, §5.6).
Certificate VerifiedSigner(const std::vector<uint8_t>& content,
                           const std::vector<uint8_t>& signature, CertificateStack& carried) {
    const unsigned char* cursor = signature.data();
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature.size())));
    if (!cms) {
        QVT_LOG_ERROR(kLogTag, "The signature is not a CMS message");
        return nullptr;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        QVT_LOG_ERROR(kLogTag, "The signature does not have exactly one signer");
        return nullptr;
    }
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signers, 0);
    carried.reset(CMS_get1_certs(cms.get()));
    X509* match = nullptr;
    int matches = 0;
    for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
        X509* certificate = sk_X509_value(carried.get(), i);
        if (CMS_SignerInfo_cert_cmp(signerInfo, certificate) == 0) {
            match = certificate;
            ++matches;
        }
    }
    if (matches != 1) {
        QVT_LOG_ERROR(kLogTag, "The signature carries %d certificates of its signer", matches);
        return nullptr;
    }
    CMS_SignerInfo_set1_signer_cert(signerInfo, match);
    const std::unique_ptr<BIO, BioFree> data(
        BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    if (!data) return nullptr;
    // The signer's certificate is set: only it is used. Its chain is the caller's to decide.
    constexpr unsigned kFlags = CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY;
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, kFlags) != 1) {
        QVT_LOG_ERROR(kLogTag, "The signature does not verify with its signer's key");
        return nullptr;
    }
    if (X509_up_ref(match) != 1) return nullptr;
    return Certificate(match);
}

}  // namespace

HRESULT CheckForSignature(POLICY_HANDLE policy, LONG& flag, SignedObject kind) {
    flag = 0;
    std::vector<uint8_t> signedBytes = TwoCalls([policy](uint8_t* buffer, uint32_t* size) {
        return POLICY_GetTBSPolicyData(policy, size, buffer, true);
    });
    if (signedBytes.empty()) return S_OK;
    std::vector<uint8_t> signature = TwoCalls([policy](uint8_t* buffer, uint32_t* size) {
        return POLICY_GetSignature(policy, buffer, size);
    });
    if (signature.empty()) {
        QVT_LOG_TRACE(kLogTag, "No signatures found.");
        return S_OK;
    }

    // A policy's signature holds only over a digest the suite accepts, as any signature.
    if (const signeddata::DigestJudgement digest = signeddata::JudgeCmsSignature(signature);
        digest.verdict != signeddata::DigestVerdict::Holds) {
        QVT_LOG_ERROR(kLogTag, "The policy's signature rests on the digest %s",
                      digest.name.c_str());
        return static_cast<HRESULT>(NTE_BAD_SIGNATURE);
    }
    CertificateStack carried;
    const Certificate signer = VerifiedSigner(signedBytes, signature, carried);
    if (!signer) {
        QVT_LOG_ERROR(kLogTag, "Policy signature verification failed");
        return static_cast<HRESULT>(NTE_BAD_SIGNATURE);
    }
    const bool trusted = ChainsToTrustedRoot(signer.get(), carried.get()) ||
                         (kind == SignedObject::kProfile && UserHoldsKey(signer.get()));
    if (!trusted) {
        QVT_LOG_ERROR(kLogTag, "The policy's signer is not trusted");
        return PSUI_E_UNTRUSTED_SIGNER;
    }
    flag = 1;
    return S_OK;
}

}  // namespace qvt::psui
