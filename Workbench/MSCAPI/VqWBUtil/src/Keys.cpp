// The key and file methods of VqWBUtil: a certificate imported with its private key into a
// new key container, a certificate deleted with or without its key container, and a file
// shredded.

#include <openssl/x509.h>
#include <sys/random.h>

#include <cstring>

#include "Methods.h"
#include "com/guid.h"
#include "mscapi/Addfns.h"
#include "win/secret.h"
#include "win/strings.h"
#include "workbench/WBUtilCommon.h"

namespace vqwbutil {
namespace {

using namespace qvt::mscapi;

constexpr char kBaseProvider[] = "Microsoft Base Cryptographic Provider v1.0";

bool HasData(const ZUL_DATA_BLOB* blob) {
    return blob != nullptr && blob->pbData != nullptr && blob->cbData != 0;
}

// The import and delete methods answer platform failures without the mapper: a Win32 error
// as an HRESULT, CryptoAPI's own codes as they are.
HRESULT PlatformError() {
    const DWORD error = GetLastError();
    const auto code = static_cast<HRESULT>(error);
    return code > 0 ? static_cast<HRESULT>(0x80070000 | (error & 0xFFFF)) : code;
}

// The store a certificate kind is imported into or deleted from; null for another kind.
const char* StoreOf(CERT_TYPE type) {
    switch (type) {
        case VQ_USER_CERTS:
            return "ADDRESSBOOK";
        case VQ_INTERMEDIATE_CA_CERTS:
            return "CA";
        case VQ_CA_CERTS:
            return "ROOT";
        case VQ_USER_CERTS_WITH_PVT_KEY:
            return "MY";
        default:
            return nullptr;
    }
}

// A new container name: a random GUID in its registry form.
std::string NewContainerName() {
    GUID guid{};
    auto* bytes = reinterpret_cast<unsigned char*>(&guid);
    if (getrandom(bytes, sizeof guid, 0) != static_cast<ssize_t>(sizeof guid)) return {};
    guid.Data3 = static_cast<WORD>((guid.Data3 & 0x0FFF) | 0x4000);    // version 4
    guid.Data4[0] = static_cast<BYTE>((guid.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return qvt::com::GuidToString(guid);
}

// The privateKey octets of a DER PKCS #8 PrivateKeyInfo (a private key: held as a secret);
// empty when it is not one.
qvt::win::SecretBytes PrivateKeyOctets(const ZUL_DATA_BLOB& blob) {
    const unsigned char* in = blob.pbData;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, blob.cbData);
    qvt::win::SecretBytes octets;
    const unsigned char* key = nullptr;
    int length = 0;
    if (info != nullptr && PKCS8_pkey_get0(nullptr, &key, &length, nullptr, info) == 1 &&
        length > 0) {
        octets.assign(key, static_cast<size_t>(length));
    }
    PKCS8_PRIV_KEY_INFO_free(info);  // wipes the key it held
    return octets;
}

// A key container made for an import; deleted again unless the import completes.
class NewContainer {
public:
    ~NewContainer() {
        if (provider_ != 0) CryptReleaseContext(provider_, 0);
        if (!name_.empty() && !kept_) {
            HCRYPTPROV gone = 0;
            CryptAcquireContext(&gone, name_.c_str(), kBaseProvider, PROV_RSA_FULL,
                                CRYPT_DELETEKEYSET);
        }
    }
    bool Create(std::string name) {
        if (!CryptAcquireContext(&provider_, name.c_str(), kBaseProvider, PROV_RSA_FULL,
                                 CRYPT_NEWKEYSET)) {
            provider_ = 0;
            return false;
        }
        name_ = std::move(name);
        return true;
    }
    HCRYPTPROV Get() const { return provider_; }
    const std::string& Name() const { return name_; }
    void Keep() { kept_ = true; }

private:
    HCRYPTPROV provider_ = 0;
    std::string name_;
    bool kept_ = false;
};

// Sets a certificate's key-provider property to the imported exchange key.
bool SetKeyProvider(PCCERT_CONTEXT certificate, const std::string& container) {
    std::u16string containerName = qvt::win::Utf8ToUtf16(container);
    std::u16string providerName = qvt::win::Utf8ToUtf16(kBaseProvider);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = containerName.data();
    info.pwszProvName = providerName.data();
    info.dwProvType = PROV_RSA_FULL;
    info.dwFlags = 1;
    info.dwKeySpec = AT_KEYEXCHANGE;
    return CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) !=
           FALSE;
}

}  // namespace

HRESULT ImportCertAndPrivateKey(ZUL_DATA_BLOB* certificate, CERT_TYPE type,
                                ZUL_DATA_BLOB* privateKey, EnumPvtKeyBlobType keyType) {
    const char* storeName = StoreOf(type);
    // Everything that can be refused is refused before a key container exists.
    if (storeName == nullptr) return WBU_E_INVALID_PARAMETER;
    const bool withKey = HasData(privateKey);
    qvt::win::SecretBytes keyBlob;
    if (withKey) {
        if (keyType != BASEPROV_PRIVATE_KEYBLOB) return WBU_E_INVALID_PARAMETER;
        keyBlob = PrivateKeyOctets(*privateKey);
        if (keyBlob.empty()) return WBU_E_ASN_BAD_DATA;
    }
    NewContainer container;
    HCRYPTPROV provider = 0;
    if (withKey) {
        if (!container.Create(NewContainerName())) return PlatformError();
        HCRYPTKEY key = 0;
        if (!CryptImportKey(container.Get(), keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0,
                            CRYPT_EXPORTABLE, &key)) {
            return PlatformError();
        }
        CryptDestroyKey(key);
        provider = container.Get();
    }
    if (HasData(certificate)) {
        const qvt::capi::StoreHandle store(CertOpenSystemStore(provider, storeName));
        if (!store) return PlatformError();
        const qvt::capi::CertificateHandle context(CertCreateCertificateContext(
            X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate->pbData, certificate->cbData));
        if (!context) return PlatformError();
        if (withKey && !SetKeyProvider(context.Get(), container.Name())) return PlatformError();
        if (!CertAddCertificateContextToStore(store.Get(), context.Get(),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            return PlatformError();
        }
    }
    container.Keep();
    return S_OK;
}

HRESULT DeleteCertAndPrivateKey(ZUL_DATA_BLOB* certificate, CERT_TYPE type, LONG deleteKey) {
    const char* storeName = StoreOf(type);
    if (storeName == nullptr || !HasData(certificate)) return WBU_E_INVALID_PARAMETER;
    const qvt::capi::StoreHandle store(CertOpenSystemStore(0, storeName));
    if (!store) return PlatformError();
    const qvt::capi::CertificateHandle context(CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate->pbData, certificate->cbData));
    if (!context) return PlatformError();
    qvt::capi::CertificateHandle found(
        CertGetSubjectCertificateFromStore(store.Get(), X509_ASN_ENCODING, context->pCertInfo));
    if (!found) return PlatformError();
    if (deleteKey != 0) {
        KeyProvider key;
        if (!ReadKeyProvider(found.Get(), key)) return PlatformError();
        HCRYPTPROV gone = 0;
        if (!CryptAcquireContext(&gone, key.container.c_str(), key.provider.c_str(), key.type,
                                 CRYPT_DELETEKEYSET)) {
            return PlatformError();
        }
    }
    return CertDeleteCertificateFromStore(found.Release()) ? S_OK : PlatformError();
}

HRESULT ShredFile(LPCSTR fileName) {
    if (fileName == nullptr) return WBU_E_INVALID_PARAMETER;
    const DWORD error = qvt::workbench::ShredFile(fileName);
    return error == ERROR_SUCCESS ? S_OK : VqWBUtil_CapError(kSystemError, error);
}

}  // namespace vqwbutil
