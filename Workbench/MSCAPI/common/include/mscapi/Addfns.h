// Addfns: the store and display routines of the CryptoAPI certificate and key utility
// (VqWBUtil): the signer among a signature's own certificates, certificate collections from
// the user's system stores (all, by subject, by issuer and serial number, trusted through a
// certificate trust list, usable for signing), the providers that can verify a signature,
// the secure-delete switch, and the texts of certificates and names.
//
// Results: S_OK or a code of the utility's family (0x83ff04xx); platform and ASN.1 library
// errors pass through the utility's mapper, VqWBUtil_CapError. Outputs that cross the
// utility's interface (blobs, texts, blob lists) are malloc'ed and released by its free
// method. Texts come from the module's string table (identifiers 101 to 195).
//
// Threading: plain functions without state of their own; store handles are the caller's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capi/wincrypt.h"
#include "capi/owners.h"
#include "mscapi/Common.h"
#include "workbench/ProviderRecords.h"

namespace qvt::mscapi {

// ---- The utility's result codes -------------------------------------------------------------
inline constexpr HRESULT WBU_E_INVALID_PARAMETER = static_cast<HRESULT>(0x83ff0401);
inline constexpr HRESULT WBU_E_CERT_NOT_FOUND = static_cast<HRESULT>(0x83ff0402);
inline constexpr HRESULT WBU_E_STORE_OPEN = static_cast<HRESULT>(0x83ff0404);
inline constexpr HRESULT WBU_E_CTL_SEARCH = static_cast<HRESULT>(0x83ff0407);
inline constexpr HRESULT WBU_E_ASN_BAD_DATA = static_cast<HRESULT>(0x83ff0408);
inline constexpr HRESULT WBU_E_ASN_BAD_PARAM = static_cast<HRESULT>(0x83ff0409);
inline constexpr HRESULT WBU_E_ALLOC_FAIL = static_cast<HRESULT>(0x83ff040a);
inline constexpr HRESULT WBU_E_ASN_GENERAL_ERROR = static_cast<HRESULT>(0x83ff040b);
inline constexpr HRESULT WBU_E_CHECK_PARAMS = static_cast<HRESULT>(0x83ff040c);
inline constexpr HRESULT WBU_E_CERT_STORE_ERROR = static_cast<HRESULT>(0x83ff040d);
inline constexpr HRESULT WBU_E_FILE_ACCESS = static_cast<HRESULT>(0x83ff040e);
inline constexpr HRESULT WBU_E_VERF_CSP_NOTFOUND = static_cast<HRESULT>(0x83ff0411);

// What VqWBUtil_CapError maps.
inline constexpr int kAsnError = 1;     // an AU_ result code
inline constexpr int kSystemError = 2;  // a Win32 or CryptoAPI error

// An error of the platform in the utility's family; a code the table does not name passes
// unchanged, and 0 stays 0.
HRESULT VqWBUtil_CapError(int kind, DWORD code);

// ---- Signatures -----------------------------------------------------------------------------
// The certificates of a signature (DER ContentInfo of SignedData) are searched in the order
// the signature holds them.

// The leaf: the first certificate that issued none of the others. WBU_E_INVALID_PARAMETER
// without a signature; WBU_E_CERT_NOT_FOUND when every certificate issued another.
HRESULT AddfnGetUserCertFromSignature(const ZUL_DATA_BLOB* signature,
                                      qvt::capi::CertificateHandle& leaf);
// The signer's certificate: the one with the issuer and serial number of the first signer
// information, or, when none has them, the leaf. A copy of its encoding (malloc'ed) in
// `certificate`, which is cleared first. WBU_E_CERT_NOT_FOUND when the signature carries no
// certificates; decoding errors mapped as ASN.1 errors.
HRESULT AddfnGetSignerCertFromSignatureItself(const ZUL_DATA_BLOB* signature,
                                              ZUL_DATA_BLOB* certificate);
// The certificate of the caller's list (DER encodings) that the signature's first signer
// information names by issuer and serial number: S_OK with a malloc'ed copy in
// `certificate`, S_FALSE when it names none of them; decoding errors mapped as ASN.1 errors.
HRESULT AddfnGetSignerCertFromList(const ZUL_DATA_BLOB& signature, const ZUL_DATA_BLOB* list,
                                   DWORD count, ZUL_DATA_BLOB* certificate);
// The display name of the signer's subject (selector 1) or issuer (2), as a malloc'ed text.
inline constexpr DWORD kSignerSubject = 1;
inline constexpr DWORD kSignerIssuer = 2;
HRESULT AddfnGetSignerCertInfoFromSignatureItself(const ZUL_DATA_BLOB* signature, DWORD selector,
                                                  LPSTR* text);

// ---- Stores ---------------------------------------------------------------------------------
// Certificates collected from stores, each a copy of its encoding, in insertion order.
class CertCollection {
public:
    struct Entry {
        std::vector<BYTE> encoding;
        std::vector<BYTE> issuer;  // DER name
        std::vector<BYTE> serial;  // as CERT_INFO holds it
    };

    void Add(PCCERT_CONTEXT context);
    bool HasEncoding(PCCERT_CONTEXT context) const;
    bool HasIssuerAndSerial(PCCERT_CONTEXT context) const;
    const std::vector<Entry>& Entries() const { return entries_; }
    size_t Size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

// Each routine appends to `collection`, in store order; the end of the store is normal
// (S_OK), any other platform error ends it mapped. With `withKey`, only certificates that
// have a key-provider property.

// Every certificate whose encoding is not already collected.
HRESULT AddfnEnumCertsInStore(HCERTSTORE store, CertCollection& collection, bool withKey);
// Every certificate whose subject is exactly the DER name (no duplicate check).
HRESULT AddfnFindCertsWithSubDn(HCERTSTORE store, const ZUL_DATA_BLOB* subject,
                                CertCollection& collection, bool withKey);
// Every certificate with that DER issuer and serial number (big-endian, as in DER); the
// caller's bytes are only read.
HRESULT AddfnFindCertsWithSrnoIssuerDN(HCERTSTORE store, const ZUL_DATA_BLOB* issuer,
                                       const ZUL_DATA_BLOB* serial, CertCollection& collection,
                                       bool withKey);
// Every certificate that a trust list marks trusted, unless one with its issuer and serial
// number is collected; the same among those found by subject or by issuer and serial.
HRESULT AddfnGetTrustedCertsFromStore(HCERTSTORE store, CertCollection& collection);
HRESULT AddfnGetTrustedCertsFromStoreWithSubDN(HCERTSTORE store, const ZUL_DATA_BLOB* subject,
                                               CertCollection& collection);
HRESULT AddfnGetTrustedCertsFromStoreWithSrNoIssuerDN(HCERTSTORE store, const ZUL_DATA_BLOB* issuer,
                                                      const ZUL_DATA_BLOB* serial,
                                                      CertCollection& collection);
// Every certificate without a key-usage extension or whose key usage allows digital
// signatures, unless one with its issuer and serial number is collected.
HRESULT AddfnEnumSigningCertsInStore(HCERTSTORE store, CertCollection& collection);
// The collection as a new blob list (malloc'ed array and bytes; 0 entries: a null array);
// the collection is emptied. WBU_E_ALLOC_FAIL, with nothing handed out, when memory runs
// out.
HRESULT AddfnCopyVectorToArray(st_VQ_DATA_BLOB_LIST* list, CertCollection& collection);

// ---- Trust ----------------------------------------------------------------------------------
// The trust attribute of a trust-list entry, and its values.
inline constexpr char kTrustAttributeOid[] = "1.3.6.1.4.1.311.10.4.1";
inline constexpr DWORD kTrustNotTrusted = 0;
inline constexpr DWORD kTrustTrusted = 1;
inline constexpr DWORD kTrustDistrusted = 2;
inline constexpr DWORD kTrustOther = 3;

// Whether a trust list of the user's "trust" store (one that verifies under a root of the
// user's "ROOT" store) marks the certificate trusted (1). WBU_E_STORE_OPEN when the store
// cannot be opened, WBU_E_CTL_SEARCH when a lookup fails.
HRESULT AddfnIsCertTrusted(PCCERT_CONTEXT context, bool& trusted);
// The entry's trust (kTrust*): false when it has no readable trust attribute.
bool AddfnGetEntryTrust(const CTL_ENTRY& entry, DWORD& trust);
// The entry's first trust attribute (OID compared without case), or null: S_OK.
// WBU_E_INVALID_PARAMETER when it has no value or its first value is too short to hold one.
HRESULT AddfnFindTrustAttr(const CTL_ENTRY& entry, const CRYPT_ATTRIBUTE*& attribute);

// ---- Providers ------------------------------------------------------------------------------
struct VerificationProvider {
    std::string name;
    DWORD type = 0;
};
// The list never holds more than this many providers: the first ones qualifying.
inline constexpr size_t kMaxVerificationProviders = 12;

// The installed providers (DSS types aside) that offer both algorithms, in registry order.
// 0 with at least one; otherwise the registry's last status (nonzero) and an empty list.
LONG AddfnGetVerificationCSPList(ALG_ID digest, ALG_ID signature,
                                 std::vector<VerificationProvider>& providers);

// ---- Texts ----------------------------------------------------------------------------------
// The first attribute of that type as text: "" and true when absent, false when it cannot be
// converted.
bool AddfnGetNameInfoItemString(const CERT_NAME_INFO& name, const char* oid, std::string& text);
// The first attribute present and not empty of: commonName, givenName,
// organizationalUnitName, organizationName, title, streetAddress, localityName,
// stateOrProvinceName, postalCode, countryName, emailAddress, initials; "" when none (or
// without a name).
std::string AddfnszDisplayName(const CERT_NAME_INFO* name);
// The same of a DER name; "" when it cannot be decoded.
std::string AddfnstrDisplayName(const ZUL_DATA_BLOB& name);
// One "\t<value>\r\n" line per attribute, the address on one line.
std::string AddfnWriteNameToString(const CERT_NAME_INFO& name);
// The name of a dotted OID, or the unknown-algorithm text and "(<oid>)".
std::string AddfnWriteAlgidToString(const char* oid, bool signature);
std::string AddfnWriteVersionToString(DWORD version);
// "(sha1): ..." (CALG_SHA1) or "(md5): ..." (CALG_MD5); "" otherwise.
std::string AddfnGetHashString(PCCERT_CONTEXT context, ALG_ID algorithm);
// The multi-line description ("Subject:", "Issuer:", "Valid From: ", ...). False when a
// name cannot be decoded (the text then holds what was written before).
bool AddfnWriteCertToString(PCCERT_CONTEXT context, std::string& text);
// UTF-16 to the system's 8-bit texts (UTF-8; what is not valid UTF-16 becomes U+FFFD).
std::string AddfnWideToMultiByte(std::u16string_view text);
// -1 before the certificate's start, 1 after its end, 0 otherwise; no end never expires.
LONG AddfnTrustVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info);

// The DWORD `SecureDelete` under HKEY_CURRENT_USER "Software\Quenda Technologies\quenda QVT"
// (any four bytes); 0 when it is absent.
DWORD AddfnCheckRegForShredFile();

}  // namespace qvt::mscapi
