// The PKCS #12 exports (capi/pfx.h), over OpenSSL's PKCS #12 reader.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KeyContainers.h"
#include "Library.h"
#include "OpenSsl.h"
#include "capi/pfx.h"
#include "pkcs12/Limits.h"
#include "win/secret.h"
#include "win/strings.h"

namespace qvt::capi {
namespace {

using Pkcs12 = std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12, PKCS12_free>>;
using X509Cert = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO,
                              OpenSslDeleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

struct Pkcs7StackDeleter {
    void operator()(STACK_OF(PKCS7) * stack) const { sk_PKCS7_pop_free(stack, PKCS7_free); }
};
using Pkcs7Stack = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackDeleter>;

struct SafeBagStackDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * stack) const {
        sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
    }
};
using SafeBagStack = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackDeleter>;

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

// The whole blob as a PFX within the limits every reader applies, or null.
Pkcs12 ReadPfx(const CRYPT_DATA_BLOB* blob) {
    if (blob == nullptr || (blob->pbData == nullptr && blob->cbData > 0)) return nullptr;
    const unsigned char* data = blob->pbData;
    Pkcs12 pfx(d2i_PKCS12(nullptr, &data, static_cast<long>(blob->cbData)));
    if (pfx == nullptr || data != blob->pbData + blob->cbData) return nullptr;
    // A file that would have each try of a password cost minutes is not one to read.
    if (!pkcs12::IterationsWithin(pfx.get())) return nullptr;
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

// A password as OpenSSL's PKCS #12 functions take it: text null for none at all.
struct PasswordForm {
    const char* text;
    int length;
};

// The forms a password may have been written in: an empty one both as an empty BMPString and
// as none, since tools write either.
std::vector<PasswordForm> FormsOf(const win::SecretString& password) {
    std::vector<PasswordForm> forms{{password.c_str(), static_cast<int>(password.size())}};
    if (password.empty()) forms.push_back({nullptr, 0});
    return forms;
}

// The form of the password that verifies the file's MAC, or null.
const PasswordForm* MacForm(PKCS12* pfx, const std::vector<PasswordForm>& forms) {
    for (const PasswordForm& form : forms) {
        if (PKCS12_verify_mac(pfx, form.text, form.length) == 1) return &form;
    }
    return nullptr;
}

// A private key of the file, with the localKeyID attribute of its bag (empty when none).
struct KeyBag {
    EvpPkey key;
    std::vector<unsigned char> keyId;
};

// A certificate of the file, with the localKeyID attribute of its bag (empty when none).
struct CertificateBag {
    X509Cert certificate;
    std::vector<unsigned char> keyId;
};

struct Bags {
    std::vector<KeyBag> keys;
    std::vector<CertificateBag> certificates;
};

// How reading the bags ended. Undecryptable is a part that the password does not open: an
// encrypted safe or a shrouded key whose decryption fails or decrypts to something that does
// not decode (with a wrong password CBC padding fails, or, rarely, passes and leaves noise).
enum class BagsRead { kRead, kUndecodable, kUndecryptable };

// The localKeyID attribute of a bag (RFC 7292 §4.2, PKCS #9 localKeyId), empty when none.
std::vector<unsigned char> KeyIdOf(const PKCS12_SAFEBAG* bag) {
    const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (attribute == nullptr || attribute->type != V_ASN1_OCTET_STRING) return {};
    const ASN1_OCTET_STRING* id = attribute->value.octet_string;
    const unsigned char* data = ASN1_STRING_get0_data(id);
    return std::vector<unsigned char>(data, data + ASN1_STRING_length(id));
}

// Reads the keys and certificates of one SafeContents (RFC 7292 §4.2), nested ones included
// (their depth is bounded by the DER reader's nesting limit). Bags of other kinds (CRLs,
// secrets) and certificates other than X.509 are passed over.
BagsRead ReadSafeContents(const STACK_OF(PKCS12_SAFEBAG) * safe, const PasswordForm& password,
                          Bags* bags) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(safe); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(safe, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag: {
                const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
                EvpPkey key(info != nullptr ? EVP_PKCS82PKEY(info) : nullptr);
                if (key == nullptr) return BagsRead::kUndecodable;
                bags->keys.push_back({std::move(key), KeyIdOf(bag)});
                break;
            }
            case NID_pkcs8ShroudedKeyBag: {
                const Pkcs8 info(PKCS12_decrypt_skey(bag, password.text, password.length));
                if (info == nullptr) return BagsRead::kUndecryptable;
                EvpPkey key(EVP_PKCS82PKEY(info.get()));
                if (key == nullptr) return BagsRead::kUndecodable;
                bags->keys.push_back({std::move(key), KeyIdOf(bag)});
                break;
            }
            case NID_certBag: {
                if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
                X509Cert certificate(PKCS12_SAFEBAG_get1_cert(bag));
                if (certificate == nullptr) return BagsRead::kUndecodable;
                bags->certificates.push_back({std::move(certificate), KeyIdOf(bag)});
                break;
            }
            case NID_safeContentsBag: {
                const BagsRead read =
                    ReadSafeContents(PKCS12_SAFEBAG_get0_safes(bag), password, bags);
                if (read != BagsRead::kRead) return read;
                break;
            }
            default:
                break;
        }
    }
    return BagsRead::kRead;
}

// Reads every bag of the file's AuthenticatedSafe (RFC 7292 §4.1): its ContentInfos of plain
// data or password-encrypted data; public-key-encrypted (enveloped) ones are not read.
BagsRead ReadAllBags(PKCS12* pfx, const PasswordForm& password, Bags* bags) {
    const Pkcs7Stack safes(PKCS12_unpack_authsafes(pfx));
    if (safes == nullptr) return BagsRead::kUndecodable;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* info = sk_PKCS7_value(safes.get(), i);
        SafeBagStack safe;
        switch (OBJ_obj2nid(info->type)) {
            case NID_pkcs7_data:
                safe.reset(PKCS12_unpack_p7data(info));
                if (safe == nullptr) return BagsRead::kUndecodable;
                break;
            case NID_pkcs7_encrypted:
                if (info->d.encrypted == nullptr || info->d.encrypted->enc_data == nullptr ||
                    info->d.encrypted->enc_data->enc_data == nullptr) {
                    return BagsRead::kUndecodable;
                }
                safe.reset(PKCS12_unpack_p7encdata(info, password.text, password.length));
                if (safe == nullptr) return BagsRead::kUndecryptable;
                break;
            default:
                continue;
        }
        const BagsRead read = ReadSafeContents(safe.get(), password, bags);
        if (read != BagsRead::kRead) return read;
    }
    return BagsRead::kRead;
}

// The keys and certificates of the file. With a MAC, the password is the form that verifies
// it, and a part that then fails to decrypt is a damaged file. Without one, only decryption
// tells a wrong password: a part that no form of the password opens is
// ERROR_INVALID_PASSWORD (a damaged encrypted part of such a file reads the same).
Status ReadBags(PKCS12* pfx, const win::SecretString& password, Bags* bags) {
    const std::vector<PasswordForm> forms = FormsOf(password);
    if (PKCS12_mac_present(pfx)) {
        const PasswordForm* form = MacForm(pfx, forms);
        if (form == nullptr) return ERROR_INVALID_PASSWORD;
        return ReadAllBags(pfx, *form, bags) == BagsRead::kRead ? ERROR_SUCCESS
                                                                : CRYPT_E_BAD_ENCODE;
    }
    for (const PasswordForm& form : forms) {
        Bags read;
        switch (ReadAllBags(pfx, form, &read)) {
            case BagsRead::kRead:
                *bags = std::move(read);
                return ERROR_SUCCESS;
            case BagsRead::kUndecodable:
                return CRYPT_E_BAD_ENCODE;
            case BagsRead::kUndecryptable:
                break;
        }
    }
    return ERROR_INVALID_PASSWORD;
}

// The key of the file that belongs to a certificate: the one its bag's localKeyID names
// (RFC 7292 §4.2), else one whose public key is the certificate's. A key is only ever paired
// with a certificate whose public key it matches, so a file whose identifiers disagree with
// its keys links no certificate to a key that cannot sign for it. Null when none.
const KeyBag* KeyOf(const CertificateBag& certificate, const std::vector<KeyBag>& keys) {
    const EVP_PKEY* publicKey = X509_get0_pubkey(certificate.certificate.get());
    if (publicKey == nullptr) return nullptr;
    const auto fits = [&](const KeyBag& key) { return EVP_PKEY_eq(key.key.get(), publicKey) == 1; };
    if (!certificate.keyId.empty()) {
        for (const KeyBag& key : keys) {
            if (key.keyId == certificate.keyId && fits(key)) return &key;
        }
    }
    for (const KeyBag& key : keys) {
        if (fits(key)) return &key;
    }
    return nullptr;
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

// Stores the key in a new container; `name` receives the container's name.
Status ImportKey(EVP_PKEY* key, bool exportable, NewContainers* containers, std::u16string* name) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return NTE_BAD_ALGID;
    std::u16string made = NewContainerName();
    if (made.empty()) return NTE_FAIL;
    const std::string utf8 = win::Utf16ToUtf8(made);
    Status status = CreateContainer(utf8);
    if (status != ERROR_SUCCESS) return status;
    containers->Add(made);
    status = StoreKey(utf8, AT_KEYEXCHANGE, key, exportable);
    if (status != ERROR_SUCCESS) return status;
    *name = std::move(made);
    return ERROR_SUCCESS;
}

bool HasKeyProvider(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    return CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                             &size) != FALSE;
}

// Names the key container in the certificate's key-provider property.
Status LinkKey(PCCERT_CONTEXT certificate, std::u16string container) {
    std::u16string provider = win::Utf8ToUtf16(MS_ENHANCED_PROV);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = container.data();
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
    Bags bags;
    const Status read = ReadBags(pfx.get(), PasswordOf(password), &bags);
    ERR_clear_error();
    if (read != ERROR_SUCCESS) return read;

    StoreHolder store(CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr));
    if (store == nullptr) return GetLastError();
    NewContainers containers;
    // One container a key, however many certificates of the file share it.
    std::map<const KeyBag*, std::u16string> containerOf;
    for (const CertificateBag& certificate : bags.certificates) {
        ContextHolder context;
        Status status = AddCertificate(store.get(), certificate.certificate.get(), &context);
        if (status != ERROR_SUCCESS) return status;
        const KeyBag* key = KeyOf(certificate, bags.keys);
        ERR_clear_error();
        // A certificate the file holds twice is linked once.
        if (key == nullptr || HasKeyProvider(context.get())) continue;
        std::u16string& name = containerOf[key];
        if (name.empty()) {
            status = ImportKey(key->key.get(), (flags & CRYPT_EXPORTABLE) != 0, &containers, &name);
            if (status != ERROR_SUCCESS) return status;
        }
        status = LinkKey(context.get(), name);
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
        const qvt::win::SecretString password = PasswordOf(szPassword);
        Status status = ERROR_SUCCESS;
        if (PKCS12_mac_present(pfx.get())) {
            if (MacForm(pfx.get(), FormsOf(password)) == nullptr) status = ERROR_INVALID_PASSWORD;
        } else {
            // Without a MAC only decrypting the file tells whether the password is its own.
            Bags bags;
            status = ReadBags(pfx.get(), password, &bags);
        }
        ERR_clear_error();
        answer = status == ERROR_SUCCESS ? TRUE : FALSE;
        return status;
    });
    return ok && answer;
}

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
    return ExportPointer<HCERTSTORE>(
        [&](HCERTSTORE* out) -> Status { return ImportPfx(pPFX, szPassword, dwFlags, out); });
}
