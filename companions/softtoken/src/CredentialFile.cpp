#include "CredentialFile.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

#include "CryptoContext.h"
#include "pkcs12/Limits.h"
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
    if (p12 == nullptr || !qvt::pkcs12::IterationsWithin(p12.get())) {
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
