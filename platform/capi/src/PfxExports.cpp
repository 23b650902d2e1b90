// The PKCS #12 exports (capi/pfx.h), over OpenSSL's PKCS #12 reader.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "KeyContainers.h"
#include "Library.h"
#include "OpenSsl.h"
#include "capi/pfx.h"
#include "win/secret.h"
#include "win/strings.h"

namespace qvt::capi {
namespace {

using Pkcs12 = std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12, PKCS12_free>>;
using X509Cert = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

struct X509StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509Stack = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// While alive, OpenSSL's calls on this thread that take no library context use the
// library's own (with the legacy provider, for the RC2 and 3DES bags of older files).
// PKCS12 objects read by d2i_PKCS12 carry no context of their own.
class LibraryContextScope {
public:
    LibraryContextScope() : previous_(OSSL_LIB_CTX_set0_default(LibraryContext())) {}
    ~LibraryContextScope() { OSSL_LIB_CTX_set0_default(previous_); }
    LibraryContextScope(const LibraryContextScope&) = delete;
    LibraryContextScope& operator=(const LibraryContextScope&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

// The whole blob as a PFX, or null.
Pkcs12 ReadPfx(const CRYPT_DATA_BLOB* blob) {
    if (blob == nullptr || (blob->pbData == nullptr && blob->cbData > 0)) return nullptr;
    const unsigned char* data = blob->pbData;
    Pkcs12 pfx(d2i_PKCS12(nullptr, &data, static_cast<long>(blob->cbData)));
    if (pfx == nullptr || data != blob->pbData + blob->cbData) return nullptr;
    return pfx;
}

// The password as the UTF-8 text OpenSSL derives the PKCS #12 keys from (RFC 7292
// Appendix B.1: BMPString with its terminator, which OpenSSL makes from UTF-8).
win::SecretString PasswordOf(LPCWSTR password) {
    win::SecretString text;
    if (password == nullptr || *password == 0) return text;
    std::string converted = win::Utf16ToUtf8(password);
    text.assign(converted);
    win::CleanseMemory(converted.data(), converted.size());
    return text;
}

// Checks the MAC; an empty password is tried both as an empty BMPString and as none, since
// tools write either.
bool MacVerifies(PKCS12* pfx, const win::SecretString& password) {
    if (!PKCS12_mac_present(pfx)) return true;
    if (PKCS12_verify_mac(pfx, password.c_str(), static_cast<int>(password.size())) == 1) {
        return true;
    }
    return password.empty() && PKCS12_verify_mac(pfx, nullptr, 0) == 1;
}

std::u16string NewContainerName() {
    unsigned char random[16];
    if (RAND_bytes_ex(LibraryContext(), random, sizeof random, 0) != 1) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = "pfx-";
    for (size_t i = 0; i < sizeof random; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) name.push_back('-');
        name.push_back(kDigits[random[i] >> 4]);
        name.push_back(kDigits[random[i] & 0x0F]);
    }
    return win::Utf8ToUtf16(name);
}

// The containers made so far by one import; deleted unless the import succeeds.
class NewContainers {
public:
    NewContainers() = default;
    NewContainers(const NewContainers&) = delete;
    NewContainers& operator=(const NewContainers&) = delete;
    ~NewContainers() {
        for (const std::u16string& name : names_) DeleteContainer(win::Utf16ToUtf8(name));
    }
    void Add(std::u16string name) { names_.push_back(std::move(name)); }
    void Keep() { names_.clear(); }

private:
    std::vector<std::u16string> names_;
};

// Closes a store unless released.
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StoreHolder = std::unique_ptr<void, StoreCloser>;

struct ContextFreer {
    void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using ContextHolder = std::unique_ptr<const CERT_CONTEXT, ContextFreer>;

// Adds a certificate's encoding to the store; `context` receives the store's copy.
Status AddCertificate(HCERTSTORE store, X509* certificate, ContextHolder* context) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate, &der);
    if (size <= 0) return CRYPT_E_BAD_ENCODE;
    PCCERT_CONTEXT added = nullptr;
    const BOOL ok =
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(size),
                                         CERT_STORE_ADD_USE_EXISTING, &added);
    OPENSSL_free(der);
    if (!ok) return GetLastError();
    context->reset(added);
    return ERROR_SUCCESS;
}

// Stores the key in a new container and links the certificate to it.
Status ImportKey(EVP_PKEY* key, bool exportable, PCCERT_CONTEXT certificate,
                 NewContainers* containers) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return NTE_BAD_ALGID;
    std::u16string name = NewContainerName();
    if (name.empty()) return NTE_FAIL;
    const std::string utf8 = win::Utf16ToUtf8(name);
    Status status = CreateContainer(utf8);
    if (status != ERROR_SUCCESS) return status;
    containers->Add(name);
    status = StoreKey(utf8, AT_KEYEXCHANGE, key, exportable);
    if (status != ERROR_SUCCESS) return status;
    std::u16string provider = win::Utf8ToUtf16(MS_ENHANCED_PROV);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = name.data();
    info.pwszProvName = provider.data();
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_KEYEXCHANGE;
    if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

Status ImportPfx(CRYPT_DATA_BLOB* blob, LPCWSTR password, DWORD flags, HCERTSTORE* result) {
    if (blob == nullptr) return E_INVALIDARG;
    if ((flags & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_USER_KEYSET)) != 0) {
        return NTE_BAD_FLAGS;
    }
    LibraryContextScope scope;
    const Pkcs12 pfx = ReadPfx(blob);
    if (pfx == nullptr) {
        ERR_clear_error();
        return CRYPT_E_BAD_ENCODE;
    }
    const win::SecretString secret = PasswordOf(password);
    if (!MacVerifies(pfx.get(), secret)) {
        ERR_clear_error();
        return ERROR_INVALID_PASSWORD;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawOthers = nullptr;
    const int parsed =
        PKCS12_parse(pfx.get(), secret.c_str(), &rawKey, &rawCertificate, &rawOthers);
    const EvpPkey key(rawKey);
    const X509Cert certificate(rawCertificate);
    const X509Stack others(rawOthers);
    if (parsed != 1) {
        ERR_clear_error();
        return CRYPT_E_BAD_ENCODE;
    }

    StoreHolder store(CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr));
    if (store == nullptr) return GetLastError();
    NewContainers containers;
    if (certificate != nullptr) {
        ContextHolder context;
        Status status = AddCertificate(store.get(), certificate.get(), &context);
        if (status != ERROR_SUCCESS) return status;
        if (key != nullptr) {
            status =
                ImportKey(key.get(), (flags & CRYPT_EXPORTABLE) != 0, context.get(), &containers);
            if (status != ERROR_SUCCESS) return status;
        }
    }
    for (int i = 0; others != nullptr && i < sk_X509_num(others.get()); ++i) {
        ContextHolder context;
        const Status status = AddCertificate(store.get(), sk_X509_value(others.get(), i), &context);
        if (status != ERROR_SUCCESS) return status;
    }
    containers.Keep();
    *result = store.release();
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace qvt::capi

using namespace qvt::capi;

BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX) {
    BOOL answer = FALSE;
    Export([&]() -> Status {
        LibraryContextScope scope;
        answer = ReadPfx(pPFX) != nullptr ? TRUE : FALSE;
        ERR_clear_error();
        return ERROR_SUCCESS;
    });
    return answer;
}

BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
    BOOL answer = FALSE;
    const BOOL ok = Export([&]() -> Status {
        if (dwFlags != 0) return NTE_BAD_FLAGS;
        LibraryContextScope scope;
        const Pkcs12 pfx = ReadPfx(pPFX);
        if (pfx == nullptr) {
            ERR_clear_error();
            return CRYPT_E_BAD_ENCODE;
        }
        answer = MacVerifies(pfx.get(), PasswordOf(szPassword)) ? TRUE : FALSE;
        ERR_clear_error();
        return answer ? ERROR_SUCCESS : ERROR_INVALID_PASSWORD;
    });
    return ok && answer;
}

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
    return ExportPointer<HCERTSTORE>(
        [&](HCERTSTORE* out) -> Status { return ImportPfx(pPFX, szPassword, dwFlags, out); });
}
