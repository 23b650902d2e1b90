// Common: the routines that the CryptoAPI providers (VqSign, VqEncr, VqDecr) compile in.
//
//   - base64 with 72-column lines (mscapi/Base64.h, a library of its own), carrying a
//     certificate's encoding as text between the key-certificate enumeration and its callers;
//   - the certificate time check in which a missing end of validity never expires;
//   - CCapiHelper: the installed providers by algorithm class, the certificates of a store
//     whose private key lives in a given provider, a certificate's display name and
//     multi-line description, and the mapping of CryptoAPI errors onto small internal codes
//     that each provider maps on to its own result family;
//   - wrappers that ask a CryptoAPI function for the size, allocate and fetch.
//
// Texts are English and fixed; they come from the module's string table (CertTexts),
// which every module linking this library carries.
//
// Threading: a CCapiHelper belongs to the thread of the provider method that made it (the
// providers are apartment-threaded). Its enumerations keep their state in the object, so
// two helpers may enumerate at the same time; the base64 functions keep no state at all.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capi/wincrypt.h"
#include "mscapi/Base64.h"
#include "win/secret.h"
#include "workbench/ProviderRecords.h"

namespace qvt::mscapi {

// ---- Internal result codes ------------------------------------------------------------------
// What CCapiHelper answers; each provider maps them onto its own HRESULTs.
inline constexpr DWORD CAPI_SUCCESS = 0;
inline constexpr DWORD CAPI_NO_MEMORY = 1;          // ERROR_NOT_ENOUGH_MEMORY, NTE_NO_MEMORY
inline constexpr DWORD CAPI_BAD_KEYSET = 2;         // key set missing or damaged
inline constexpr DWORD CAPI_CRYPT_ERROR = 8;        // any other cryptographic error
inline constexpr DWORD CAPI_OTHER_ERROR = 9;        // anything else, or a missing argument
inline constexpr DWORD CAPI_END_OF_ENUM = 10;       // an enumeration has no more entries
inline constexpr DWORD CAPI_PROVIDER_INSTALL = 11;  // a provider is not installed properly
inline constexpr DWORD CAPI_CERT_EXISTS = 12;       // CRYPT_E_EXISTS
inline constexpr DWORD CAPI_SELF_SIGNED = 13;       // CRYPT_E_SELF_SIGNED
inline constexpr DWORD CAPI_NOT_FOUND = 14;         // CRYPT_E_NOT_FOUND
inline constexpr DWORD CAPI_STORE_ERROR = 15;       // certificate store or key property

// ---- Time validity --------------------------------------------------------------------------
// The current UTC time as a FILETIME (the platform's clock, which tests can fix).
void GetCurrentFileTime(FILETIME* now);

// -1 when `time` (now when null) is before the certificate's start, 1 when after its end,
// 0 otherwise. A certificate whose NotAfter is zero never expires. `info` is only read.
LONG CheckCertTimeValidity(const FILETIME* time, const CERT_INFO* info);

// ---- Buffers --------------------------------------------------------------------------------
// A buffer a wrapper allocated, and the number of bytes the CryptoAPI function wrote.
struct CapiBuffer {
    std::unique_ptr<BYTE[]> data;
    DWORD size = 0;

    explicit operator bool() const { return data != nullptr; }
    // The contents as the structure the function wrote (CERT_NAME_INFO, PROV_ENUMALGS...).
    template <class T>
    const T* As() const {
        return reinterpret_cast<const T*>(data.get());
    }
    void Reset() {
        data.reset();
        size = 0;
    }
};

// The SubjectPublicKeyInfo of the key pair `keySpec` of the provider's container, as a
// CERT_PUBLIC_KEY_INFO in one buffer. False with the thread's last error set on failure
// (ERROR_NOT_ENOUGH_MEMORY when memory runs out); `out` is then empty.
bool ExportPublicKeyInfo(HCRYPTPROV provider, DWORD keySpec, DWORD encoding, CapiBuffer& out);
// A key blob (CryptExportKey). Blobs may carry key material in the clear, so the output is
// a secret. False with the thread's last error set on failure; `out` is then empty.
bool ExportKeyBlob(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags,
                   qvt::win::SecretBytes& out);

// ---- CCapiHelper ----------------------------------------------------------------------------
class CCapiHelper {
public:
    // `missingInfoText` is the description of a certificate context without certificate
    // information (VqSign: "Signer certificate information is not available.").
    explicit CCapiHelper(std::string_view missingInfoText = kMissingInfoText);
    ~CCapiHelper();
    CCapiHelper(const CCapiHelper&) = delete;
    CCapiHelper& operator=(const CCapiHelper&) = delete;

    static constexpr std::string_view kMissingInfoText =
        "Certificate information is not available.";

    // Providers, from HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Cryptography\Defaults\Provider"
    // in registry order. DSS providers (types 3 and 13) and providers that cannot be opened
    // are passed over. With `algorithmClass` 0 or ALG_CLASS_SIGNATURE every other provider
    // is returned; with another class (ALG_CLASS_DATA_ENCRYPT...) only one that has an
    // algorithm of that class with an OID. CAPI_SUCCESS with the next one, CAPI_END_OF_ENUM
    // at the end (also when the registry key cannot be read).
    void ResetProviderEnum();
    DWORD EnumProviders(std::string& name, DWORD& type, ALG_ID algorithmClass);

    // The certificates of `store` with a private key in the provider `providerName` of type
    // `providerType`, in store order. `*keyUsage` holds the wanted key-usage bits (the
    // first byte of the extension; 0x20 also asks for an AT_KEYEXCHANGE key); a certificate
    // without a key-usage extension passes. For each match: its display name, its encoding
    // as base64 text, a duplicate of its context when `context` is given (the caller frees
    // it), and `*keyUsage` rewritten as 2 (digital signature) + 1 (key encipherment), 0
    // without a key-usage extension. CAPI_SUCCESS with the next match, CAPI_END_OF_ENUM at
    // the end (and after it, until the next restart), CAPI_OTHER_ERROR without `keyUsage`,
    // or MapError of a failure, which ends the enumeration.
    void ResetKeyCertEnum();
    DWORD EnumKeyCerts(HCERTSTORE store, std::string_view providerName, DWORD providerType,
                       std::string& displayName, std::string& certificateText, BYTE* keyUsage,
                       PCCERT_CONTEXT* context = nullptr);

    // The multi-line description: subject, issuer, validity (local time), serial number,
    // algorithms, intended key usage, key length, fingerprints and version. False when a
    // name cannot be decoded (the text then holds what was written before).
    bool GetCertDescription(PCCERT_CONTEXT context, std::string& text);
    // One line "\t<value>\r\n" per attribute present and not empty, the address on one line.
    std::string GetNameText(const CERT_NAME_INFO& name);
    // The value of the first attribute present of: commonName, emailAddress, givenName,
    // title, organizationalUnitName, organizationName, streetAddress, localityName,
    // stateOrProvinceName, postalCode, generationQualifier; "" when none is.
    std::string GetDisplayName(const CERT_NAME_INFO& name);
    // The first attribute of that type as text; false when absent.
    bool GetRDNValue(const CERT_NAME_INFO& name, const char* oid, std::string& value);
    // The name of a dotted OID, or "Unknown signature algorithm\r\n(<oid>)" /
    // "Unknown public key algorithm.\r\n(<oid>)".
    std::string GetAlgorithmName(const char* oid, bool signature);
    // "Version: \tV1\r\n" (0), "...V2..." (1), "...V3..." (2), else "".
    std::string GetVersionText(DWORD version);
    // "(sha1): XXXXXXXX:...": CALG_SHA1 or CALG_MD5, "" for another algorithm or when the
    // hash cannot be read.
    std::string GetFingerprint(PCCERT_CONTEXT context, ALG_ID algorithm);

    // The internal code of a Win32 or CryptoAPI error.
    static DWORD MapError(DWORD error);

    // Size, allocate, fetch. False with the thread's last error set (ERROR_NOT_ENOUGH_MEMORY
    // when memory runs out); `out` is then empty.
    static bool GetCertProperty(PCCERT_CONTEXT context, DWORD propertyId, CapiBuffer& out);
    static bool DecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded,
                             DWORD encodedLength, DWORD flags, CapiBuffer& out);
    // A provider parameter. An empty `buffer` is allocated with the size the provider asks
    // for; later calls reuse it (walking PP_ENUMALGS: CRYPT_FIRST, then 0). A failure,
    // the end of the walk included, releases the buffer.
    static bool GetProvParam(HCRYPTPROV provider, DWORD parameter, CapiBuffer& buffer, DWORD flags);

private:
    DWORD providerIndex_ = 0;
    bool restartKeyCerts_ = true;
    bool keyCertsEnded_ = false;
    PCCERT_CONTEXT cursor_ = nullptr;  // where the key-certificate enumeration stands
    std::string missingInfoText_;
};

}  // namespace qvt::mscapi
