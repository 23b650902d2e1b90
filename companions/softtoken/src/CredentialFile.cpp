#include "CredentialFile.h"

#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

#include "CryptoContext.h"
#include "win/files.h"
#include "win/secret.h"

namespace qvt::softtoken {
namespace {

// A credential file holds a key and a few certificates: tens of kilobytes. A file far beyond
// that is not one, and is refused before it is read.
constexpr size_t kMaxCredentialFileSize = size_t{8} << 20;

// Makes the token's context the calling thread's default while OpenSSL's PKCS#12 code runs
// (it decrypts in the thread's default context); the previous default comes back after.
class ScopedThreadContext {
public:
    ScopedThreadContext() : previous_(OSSL_LIB_CTX_set0_default(TokenLibraryContext())) {}
    ~ScopedThreadContext() { OSSL_LIB_CTX_set0_default(previous_); }
    ScopedThreadContext(const ScopedThreadContext&) = delete;
    ScopedThreadContext& operator=(const ScopedThreadContext&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

// The most iterations a key derivation of a credential file may ask for. Writers use a few
// thousand; a count near 2^31 would cost minutes of work for every try of a password, so a
// file that asks for more is no credential.
constexpr long kMaxIterations = 10'000'000;

struct Pkcs7StackDeleter {
    void operator()(STACK_OF(PKCS7) * s) const noexcept { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagStackDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const noexcept {
        sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
    }
};
struct PbeParamDeleter {
    void operator()(PBEPARAM* p) const noexcept { PBEPARAM_free(p); }
};
struct Pbe2ParamDeleter {
    void operator()(PBE2PARAM* p) const noexcept { PBE2PARAM_free(p); }
};
struct Pbkdf2ParamDeleter {
    void operator()(PBKDF2PARAM* p) const noexcept { PBKDF2PARAM_free(p); }
};

// An iteration count within the bound (a negative one is beyond what a long holds).
bool CountWithin(const ASN1_INTEGER* count) {
    if (count == nullptr) return true;
    const long value = ASN1_INTEGER_get(count);
    return value >= 0 && value <= kMaxIterations;
}

// Whether the key derivation of a bag's or a content's encryption stays within the bound:
// PKCS #12's and PKCS #5 v1's PBEParameter (RFC 7292 Appendix C, RFC 8018 A.3), and PBES2
// with PBKDF2 (RFC 8018 A.4, A.2). Parameters that do not decode are left to the parser.
bool AlgorithmWithin(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr || algorithm->parameter == nullptr) return true;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const std::unique_ptr<PBEPARAM, PbeParamDeleter> pbe(static_cast<PBEPARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        return pbe == nullptr || CountWithin(pbe->iter);
    }
    const std::unique_ptr<PBE2PARAM, Pbe2ParamDeleter> pbes2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (pbes2 == nullptr || pbes2->keyfunc == nullptr || pbes2->keyfunc->parameter == nullptr ||
        OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2) {
        return true;
    }
    const std::unique_ptr<PBKDF2PARAM, Pbkdf2ParamDeleter> kdf(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
    return kdf == nullptr || CountWithin(kdf->iter);
}

bool BagsWithin(const STACK_OF(PKCS12_SAFEBAG) * bags) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR* algorithm = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
                if (!AlgorithmWithin(algorithm)) return false;
                break;
            }
            case NID_safeContentsBag:
                if (!BagsWithin(PKCS12_SAFEBAG_get0_safes(bag))) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// Whether every iteration count of the file stays within the bound: its MAC's (RFC 7292
// §4, MacData), its encrypted contents' and its shrouded keys'. Read before anything is
// derived from the password.
bool IterationsWithin(const PKCS12* p12) {
    const ASN1_INTEGER* macIterations = nullptr;
    if (PKCS12_mac_present(p12) == 1) {
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12);
        if (!CountWithin(macIterations)) return false;
    }
    const std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackDeleter> safes(PKCS12_unpack_authsafes(p12));
    if (safes == nullptr) return true;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        switch (OBJ_obj2nid(safe->type)) {
            case NID_pkcs7_data: {
                const std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackDeleter> bags(
                    PKCS12_unpack_p7data(safe));
                if (bags != nullptr && !BagsWithin(bags.get())) return false;
                break;
            }
            case NID_pkcs7_encrypted:
                if (safe->d.encrypted != nullptr && safe->d.encrypted->enc_data != nullptr &&
                    !AlgorithmWithin(safe->d.encrypted->enc_data->algorithm)) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

struct Pkcs12Deleter {
    void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};
struct X509Deleter {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct X509StackDeleter {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};

}  // namespace

CredentialOpen OpenCredentialFile(const std::string& path, std::string_view password,
                                  CredentialContents& contents) {
    Bytes der;
    if (qvt::win::ReadRegularFile(path, kMaxCredentialFileSize, der) != ERROR_SUCCESS) {
        return CredentialOpen::Unreadable;
    }
    ScopedThreadContext context;
    const unsigned char* p = der.data();
    std::unique_ptr<PKCS12, Pkcs12Deleter> p12(
        d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
    if (p12 == nullptr || !IterationsWithin(p12.get())) {
        return CredentialOpen::Unreadable;
    }
    // OpenSSL's text form of the password, zero-terminated; an empty password is tried as
    // both the empty text and no password, as PKCS#12 writers differ (RFC 7292 B.1).
    const qvt::win::SecretString text(password);
    const char* pass = text.c_str();
    const bool hasMac = PKCS12_mac_present(p12.get()) == 1;
    if (hasMac) {
        if (PKCS12_verify_mac(p12.get(), pass, -1) != 1) {
            if (!text.empty() || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
                return CredentialOpen::WrongPassword;
            }
            pass = nullptr;
        }
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    if (PKCS12_parse(p12.get(), pass, &key, &cert, &others) != 1) {
        return hasMac ? CredentialOpen::Unreadable : CredentialOpen::WrongPassword;
    }
    contents.key.reset(key);
    std::unique_ptr<X509, X509Deleter> owned(cert);
    std::unique_ptr<STACK_OF(X509), X509StackDeleter> rest(others);
    if (owned == nullptr && rest != nullptr && sk_X509_num(rest.get()) > 0) {
        owned.reset(sk_X509_shift(rest.get()));
    }
    if (owned == nullptr) {
        return CredentialOpen::Unreadable;
    }
    const int length = i2d_X509(owned.get(), nullptr);
    if (length <= 0) {
        return CredentialOpen::Unreadable;
    }
    contents.certificate.resize(static_cast<size_t>(length));
    unsigned char* out = contents.certificate.data();
    i2d_X509(owned.get(), &out);
    return CredentialOpen::Opened;
}

}  // namespace qvt::softtoken
