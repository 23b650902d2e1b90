// CCapiHelper: providers, key certificates, certificate texts and the error map.
#include <new>

#include "CertTexts.h"
#include "ProviderCatalogue.h"
#include "mscapi/Common.h"
#include "win/strings.h"

namespace qvt::mscapi {
namespace {

// The display name: the first of these attributes that the name has.
constexpr const char* kDisplayNameOrder[] = {
    "2.5.4.3",               // commonName
    "1.2.840.113549.1.9.1",  // emailAddress
    "2.5.4.42",              // givenName
    "2.5.4.12",              // title
    "2.5.4.11",              // organizationalUnitName
    "2.5.4.10",              // organizationName
    "2.5.4.9",               // streetAddress
    "2.5.4.7",               // localityName
    "2.5.4.8",               // stateOrProvinceName
    "2.5.4.17",              // postalCode
    "2.5.4.43",              // initials
};

// The internal codes of particular errors; any other 0x8009xxxx is CAPI_CRYPT_ERROR, and
// anything else CAPI_OTHER_ERROR.
struct ErrorCode {
    DWORD error;
    DWORD code;
};
// MapError takes the first row that matches. Plain Win32 codes need a row to count as
// CAPI_CRYPT_ERROR: ERROR_INVALID_HANDLE is 6, so its high word is not 0x8009 and it would
// otherwise end up as CAPI_OTHER_ERROR.
constexpr ErrorCode kErrorCodes[] = {
    {ERROR_NOT_ENOUGH_MEMORY, CAPI_NO_MEMORY},
    {NTE_NO_MEMORY, CAPI_NO_MEMORY},
    {NTE_NO_KEY, CAPI_BAD_KEYSET},
    {NTE_BAD_KEYSET, CAPI_BAD_KEYSET},
    {NTE_KEYSET_NOT_DEF, CAPI_BAD_KEYSET},
    {NTE_KEYSET_ENTRY_BAD, CAPI_BAD_KEYSET},
    {ERROR_INVALID_HANDLE, CAPI_CRYPT_ERROR},
    {ERROR_INVALID_PARAMETER, CAPI_CRYPT_ERROR},
    {NTE_PROV_TYPE_NOT_DEF, CAPI_PROVIDER_INSTALL},
    {NTE_PROV_TYPE_ENTRY_BAD, CAPI_PROVIDER_INSTALL},
    {NTE_PROV_TYPE_NO_MATCH, CAPI_PROVIDER_INSTALL},
    {NTE_SIGNATURE_FILE_BAD, CAPI_PROVIDER_INSTALL},
    {NTE_PROVIDER_DLL_FAIL, CAPI_PROVIDER_INSTALL},
    {NTE_PROV_DLL_NOT_FOUND, CAPI_PROVIDER_INSTALL},
    {CRYPT_E_EXISTS, CAPI_CERT_EXISTS},
    {CRYPT_E_SELF_SIGNED, CAPI_SELF_SIGNED},
    {CRYPT_E_NOT_FOUND, CAPI_NOT_FOUND},
    {CRYPT_E_BAD_LEN, CAPI_STORE_ERROR},
    {CRYPT_E_NO_PROVIDER, CAPI_STORE_ERROR},
    {CRYPT_E_DELETED_PREV, CAPI_STORE_ERROR},
    {CRYPT_E_NO_KEY_PROPERTY, CAPI_STORE_ERROR},
};

// Key-usage bits of the extension's first byte.
constexpr BYTE kDigitalSignature = 0x80;
constexpr BYTE kKeyEncipherment = 0x20;

// Calls fetch(buffer, &size) once for the size and once for the contents, into a new
// buffer.
template <class Fetch>
bool SizeAndFetch(CapiBuffer& out, Fetch fetch) {
    // Emptied first, so that a failure at any later step leaves no old contents behind.
    out.Reset();
    DWORD size = 0;
    if (!fetch(nullptr, &size)) return false;
    // At least one byte is allocated, so a null pointer here can only mean that memory ran out.
    // The nothrow form turns that into false and a last error, like the other failures.
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size == 0 ? 1 : size]);
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (!fetch(data.get(), &size)) return false;
    // The caller's buffer is filled only after both calls succeeded. Its size is the one from the
    // second call, which can be smaller than the size first announced.
    out.data = std::move(data);
    out.size = size;
    return true;
}

}  // namespace

CCapiHelper::CCapiHelper(std::string_view missingInfoText) : missingInfoText_(missingInfoText) {}

// The cursor is the certificate that EnumKeyCerts last stopped at, still owned by this object
// between calls. Freeing a null cursor does nothing.
CCapiHelper::~CCapiHelper() { CertFreeCertificateContext(cursor_); }

void CCapiHelper::ResetProviderEnum() { providerIndex_ = 0; }

// Gives one matching provider per call and goes on from providerIndex_ at the next. The catalogue
// is opened anew each time, so the index is the only position kept; name and type are written only
// on success.
DWORD CCapiHelper::EnumProviders(std::string& name, DWORD& type, ALG_ID algorithmClass) {
    win::RegKey catalogue;
    if (catalogue.Open(HKEY_LOCAL_MACHINE, kProviderKey, KEY_READ) != ERROR_SUCCESS) {
        return CAPI_END_OF_ENUM;
    }
    for (;;) {
        std::string candidate;
        DWORD candidateType = 0;
        const CatalogueEntry entry =
            ReadCatalogueEntry(catalogue, providerIndex_, candidate, candidateType);
        // The index is not advanced at the end, so further calls look at the same position again
        // until ResetProviderEnum.
        if (entry == CatalogueEntry::End) return CAPI_END_OF_ENUM;
        // Advanced before the checks, because each `continue` below relies on it; otherwise a
        // skipped entry would be read again forever.
        ++providerIndex_;
        if (entry == CatalogueEntry::Skipped || IsDssType(candidateType)) continue;
        const VerifyContext context(candidate, candidateType);
        if (!context) continue;
        // The classes ANY and SIGNATURE are accepted without listing the algorithms. Another class
        // needs at least one algorithm of that class which also has an OID: CALG_SHA1 (0x8004) has
        // the class bits 0x8000, so it satisfies ALG_CLASS_HASH.
        const bool offers =
            algorithmClass == ALG_CLASS_ANY || algorithmClass == ALG_CLASS_SIGNATURE ||
            FindAlgorithm(context.Get(), [algorithmClass](const PROV_ENUMALGS& algorithm) {
                return GET_ALG_CLASS(algorithm.aiAlgid) == algorithmClass &&
                       CertAlgIdToOID(algorithm.aiAlgid) != nullptr;
            });
        if (offers) {
            name = std::move(candidate);
            type = candidateType;
            return CAPI_SUCCESS;
        }
    }
}

// Only sets a flag; the old cursor is released by the next EnumKeyCerts call or by the destructor.
void CCapiHelper::ResetKeyCertEnum() { restartKeyCerts_ = true; }

// Hands out the next certificate of the store that fits the provider, its type and the wanted
// usage. On input *keyUsage is a mask of extension bits, on success it is overwritten with a
// different coding, so the caller must set it again before every call. The same store must be
// passed until the enumeration is restarted, since the cursor belongs to it.
DWORD CCapiHelper::EnumKeyCerts(HCERTSTORE store, std::string_view providerName, DWORD providerType,
                                std::string& displayName, std::string& certificateText,
                                BYTE* keyUsage, PCCERT_CONTEXT* context) {
    if (keyUsage == nullptr) return CAPI_OTHER_ERROR;
    if (restartKeyCerts_) {
        restartKeyCerts_ = false;
        keyCertsEnded_ = false;
        CertFreeCertificateContext(cursor_);
        cursor_ = nullptr;
    }
    // An enumeration that reached its end stays there until it is restarted.
    if (keyCertsEnded_) return CAPI_END_OF_ENUM;
    const BYTE wanted = *keyUsage;
    for (;;) {
        // The call frees the context passed in, so the old cursor must not be freed here as well.
        // At the end the cursor is null, which would start again at the first certificate;
        // keyCertsEnded_ prevents that.
        cursor_ = CertEnumCertificatesInStore(store, cursor_);
        if (cursor_ == nullptr) {
            const DWORD error = GetLastError();
            keyCertsEnded_ = true;
            return error == CRYPT_E_NOT_FOUND ? CAPI_END_OF_ENUM : MapError(error);
        }
        CapiBuffer property;
        // A certificate without this property is not linked to a private key and is passed over.
        if (!GetCertProperty(cursor_, CERT_KEY_PROV_INFO_PROP_ID, property)) continue;
        // The strings of this structure lie in the same buffer, so `property` must live as long as
        // `key` is used.
        const auto* key = property.As<CRYPT_KEY_PROV_INFO>();
        // Key encipherment needs an exchange key; for other usages either key specification is
        // accepted.
        if ((wanted & kKeyEncipherment) != 0 && key->dwKeySpec != AT_KEYEXCHANGE) continue;
        // The names are compared as UTF-8 and must match exactly, including case.
        if (key->pwszProvName == nullptr || win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(
                                                key->pwszProvName)) != providerName) {
            continue;
        }
        if (key->dwProvType != providerType) continue;
        BYTE usage = 0;
        const bool hasUsage =
            CertGetIntendedKeyUsage(X509_ASN_ENCODING, cursor_->pCertInfo, &usage, 1) != FALSE;
        // One common bit is enough: wanted 0xA0 accepts usage 0x80. A certificate whose usage
        // cannot be read passes for every mask, while a mask of 0 rejects each one whose usage can
        // be read.
        if (hasUsage && (usage & wanted) == 0) continue;

        const CERT_NAME_BLOB& subject = cursor_->pCertInfo->Subject;
        CapiBuffer name;
        if (!DecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0, name)) {
            // The error is read before the context is freed, which could change it. An undecodable
            // subject also ends the enumeration: later calls answer CAPI_END_OF_ENUM until a
            // restart.
            const DWORD code = MapError(GetLastError());
            CertFreeCertificateContext(cursor_);
            cursor_ = nullptr;
            keyCertsEnded_ = true;
            return code;
        }
        displayName = GetDisplayName(*name.As<CERT_NAME_INFO>());
        certificateText = Base64EncodeToString(cursor_->pbCertEncoded, cursor_->cbCertEncoded);
        // The caller gets a reference of its own and must free it; the cursor's reference is used
        // up by the next step of the enumeration.
        if (context != nullptr) *context = CertDuplicateCertificateContext(cursor_);
        *keyUsage = 0;
        // The result has its own coding, 2 for signing and 1 for key encipherment: usage 0xA0
        // gives 3, and a certificate without readable usage gives 0.
        if (hasUsage) {
            if ((usage & kDigitalSignature) != 0) *keyUsage |= 2;
            if ((usage & kKeyEncipherment) != 0) *keyUsage |= 1;
        }
        return CAPI_SUCCESS;
    }
}

bool CCapiHelper::GetCertDescription(PCCERT_CONTEXT context, std::string& text) {
    return DescribeCertificate(context, ValidityStyle::Provider, missingInfoText_, text);
}

std::string CCapiHelper::GetNameText(const CERT_NAME_INFO& name) { return NameLines(name); }

// Tries the attributes in order of preference: a name with only an organization and a locality
// shows the organization. An attribute that is there but empty also ends the search.
std::string CCapiHelper::GetDisplayName(const CERT_NAME_INFO& name) {
    std::string value;
    for (const char* oid : kDisplayNameOrder) {
        if (GetRDNValue(name, oid, value)) return value;
    }
    return {};
}

bool CCapiHelper::GetRDNValue(const CERT_NAME_INFO& name, const char* oid, std::string& value) {
    return RdnValue(name, oid, value);
}

std::string CCapiHelper::GetAlgorithmName(const char* oid, bool signature) {
    // A string_view must not be made from a null pointer, so a missing OID is treated as an empty
    // one.
    const std::string_view dotted = oid != nullptr ? oid : "";
    // The providers' copy names the arc 2.5.8 "DS Alg"; every other name is the utility's.
    if (dotted == "2.5.8") return "DS Alg";
    return AlgorithmName(dotted, signature);
}

std::string CCapiHelper::GetVersionText(DWORD version) { return VersionText(version); }

std::string CCapiHelper::GetFingerprint(PCCERT_CONTEXT context, ALG_ID algorithm) {
    return Fingerprint(context, algorithm);
}

DWORD CCapiHelper::MapError(DWORD error) {
    for (const ErrorCode& entry : kErrorCodes) {
        if (entry.error == error) return entry.code;
    }
    // For example NTE_BAD_SIGNATURE (0x80090006) has no row and gives CAPI_CRYPT_ERROR, while
    // ERROR_ACCESS_DENIED (5) gives CAPI_OTHER_ERROR. Even 0 is mapped to CAPI_OTHER_ERROR.
    return (error & 0xFFFF0000) == 0x80090000 ? CAPI_CRYPT_ERROR : CAPI_OTHER_ERROR;
}

bool CCapiHelper::GetCertProperty(PCCERT_CONTEXT context, DWORD propertyId, CapiBuffer& out) {
    return SizeAndFetch(out, [&](BYTE* data, DWORD* size) {
        return CertGetCertificateContextProperty(context, propertyId, data, size) != FALSE;
    });
}

// With flags 0 the decoded structure points to data inside `out`, so `out` must outlive every use
// of the structure.
bool CCapiHelper::DecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded,
                               DWORD encodedLength, DWORD flags, CapiBuffer& out) {
    return SizeAndFetch(out, [&](BYTE* data, DWORD* size) {
        return CryptDecodeObject(encoding, structType, encoded, encodedLength, flags, data, size) !=
               FALSE;
    });
}

// Allocates only when the buffer is empty, so that repeated calls for an enumerating parameter can
// share one buffer. Reset the buffer before asking for another parameter, because the old one may
// be too small.
bool CCapiHelper::GetProvParam(HCRYPTPROV provider, DWORD parameter, CapiBuffer& buffer,
                               DWORD flags) {
    if (!buffer) {
        DWORD size = 0;
        if (!CryptGetProvParam(provider, parameter, nullptr, &size, flags)) return false;
        buffer.data.reset(new (std::nothrow) BYTE[size == 0 ? 1 : size]);
        if (!buffer) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        buffer.size = size;
    }
    // A copy is passed because the call overwrites it with the length written; buffer.size keeps
    // the capacity for the next call and is not the length of the value.
    DWORD size = buffer.size;
    if (!CryptGetProvParam(provider, parameter, buffer.data.get(), &size, flags)) {
        // This also happens when an enumeration runs out of items; the next call then allocates
        // afresh.
        buffer.Reset();
        return false;
    }
    return true;
}

bool ExportPublicKeyInfo(HCRYPTPROV provider, DWORD keySpec, DWORD encoding, CapiBuffer& out) {
    return SizeAndFetch(out, [&](BYTE* data, DWORD* size) {
        return CryptExportPublicKeyInfo(provider, keySpec, encoding,
                                        reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(data),
                                        size) != FALSE;
    });
}

bool ExportKeyBlob(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags,
                   win::SecretBytes& out) {
    // Cleared first, so a failed export leaves no earlier key in `out`.
    out.clear();
    DWORD size = 0;
    if (!CryptExportKey(key, exchangeKey, blobType, flags, nullptr, &size)) return false;
    try {
        win::SecretBytes blob(size);
        if (!CryptExportKey(key, exchangeKey, blobType, flags, blob.data(), &size)) return false;
        // The second call may write fewer bytes than announced, so the blob is cut to the real
        // length before it is handed over.
        blob.resize(size);
        out = std::move(blob);
        return true;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

}  // namespace qvt::mscapi
