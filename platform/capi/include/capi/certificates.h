// Certificates: certificate contexts and their properties, certificate stores, and the
// helpers that read a certificate's parts.
//
// Contexts. A PCCERT_CONTEXT points to a read-only CERT_CONTEXT whose encoding and
// CERT_INFO stay valid until the last CertFreeCertificateContext of it (every function
// answering a context hands the caller one reference; CertDuplicateCertificateContext adds
// one). CERT_INFO's blobs are the certificate's own bytes: Issuer and Subject are the DER
// names exactly as signed, SerialNumber is the INTEGER's content least significant byte
// first, extension values are the contents of their OCTET STRINGs. A pointer that is not a
// live context is refused (E_INVALIDARG), never followed.
//
// Stores.
//   CERT_STORE_PROV_MEMORY   a new, empty store in memory
//   CERT_STORE_PROV_SYSTEM   a system store by name (UTF-16; CERT_STORE_PROV_SYSTEM_A:
//                            UTF-8) of the current user (CERT_SYSTEM_STORE_CURRENT_USER, the
//                            default) or of the machine (CERT_SYSTEM_STORE_LOCAL_MACHINE)
//   CERT_STORE_PROV_PKCS7    the certificates of a PKCS#7 SignedData (CRYPT_DATA_BLOB*)
//   CERT_STORE_PROV_MSG      the certificates of a message (HCRYPTMSG, capi/messages.h)
// A system store is a folder "Crypto/SystemCertificates/<NAME>" under the system root
// (user) or the machine root, the name in upper case so that names compare without regard
// to case; each certificate is a DER file "<sequence>.cer" with its properties beside it in
// "<sequence>.prop", and the sequence number keeps the order of addition. Files are written
// through ReplaceFile, under a lock on the folder, so other processes see whole
// certificates only. A store handle sees the folder as it was when it was opened, and its
// own changes. A store opened on a provider context (hCryptProv) releases that context when
// it is closed, unless CERT_STORE_NO_CRYPT_RELEASE_FLAG is given.
//
// Errors (the thread's last error after FALSE, null or 0): E_INVALIDARG for a pointer that
// is not a live context or a missing required argument, ERROR_INVALID_HANDLE for a handle
// that is not a store, CRYPT_E_NOT_FOUND when a search or an enumeration ends or a
// property is absent, CRYPT_E_EXISTS for CERT_STORE_ADD_NEW of a certificate the store
// holds, E_ACCESSDENIED for a change to a read-only store, CRYPT_E_ASN1_BADTAG or
// CRYPT_E_ASN1_EOD for an encoding that is not a certificate, ERROR_MORE_DATA (with the
// size needed stored) for an output buffer too small.
//
// Threading: every function may be called from any thread; stores and contexts may be
// shared.
#pragma once

#include "capi/types.h"
#include "win/time.h"

using HCERTSTORE = void*;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CERT_RDN_VALUE_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_DATA_BLOB = CRYPT_DATA_BLOB*;
using PCERT_NAME_BLOB = CERT_NAME_BLOB*;
using PCERT_RDN_VALUE_BLOB = CERT_RDN_VALUE_BLOB*;

struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;

inline constexpr DWORD CERT_V1 = 0;
inline constexpr DWORD CERT_V2 = 1;
inline constexpr DWORD CERT_V3 = 2;

struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// ---- Names --------------------------------------------------------------------------------------
// Value types of a relative distinguished name's attribute. Decoded with X509_NAME, the
// values of the 8-bit string types are the string's bytes; those of UTF8String, BMPString
// and UniversalString are UTF-16 (char16_t) without a terminator; any other ASN.1 type is
// CERT_RDN_ENCODED_BLOB with the whole encoded value.
inline constexpr DWORD CERT_RDN_ANY_TYPE = 0;
inline constexpr DWORD CERT_RDN_ENCODED_BLOB = 1;
inline constexpr DWORD CERT_RDN_OCTET_STRING = 2;
inline constexpr DWORD CERT_RDN_NUMERIC_STRING = 3;
inline constexpr DWORD CERT_RDN_PRINTABLE_STRING = 4;
inline constexpr DWORD CERT_RDN_TELETEX_STRING = 5;
inline constexpr DWORD CERT_RDN_T61_STRING = 5;
inline constexpr DWORD CERT_RDN_VIDEOTEX_STRING = 6;
inline constexpr DWORD CERT_RDN_IA5_STRING = 7;
inline constexpr DWORD CERT_RDN_GRAPHIC_STRING = 8;
inline constexpr DWORD CERT_RDN_VISIBLE_STRING = 9;
inline constexpr DWORD CERT_RDN_ISO646_STRING = 9;
inline constexpr DWORD CERT_RDN_GENERAL_STRING = 10;
inline constexpr DWORD CERT_RDN_UNIVERSAL_STRING = 11;
inline constexpr DWORD CERT_RDN_BMP_STRING = 12;
inline constexpr DWORD CERT_RDN_UTF8_STRING = 13;

struct CERT_RDN_ATTR {
    LPSTR pszObjId;
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
};
using PCERT_RDN_ATTR = CERT_RDN_ATTR*;

struct CERT_RDN {
    DWORD cRDNAttr;
    PCERT_RDN_ATTR rgRDNAttr;
};
using PCERT_RDN = CERT_RDN*;

struct CERT_NAME_INFO {
    DWORD cRDN;
    PCERT_RDN rgRDN;
};
using PCERT_NAME_INFO = CERT_NAME_INFO*;

// CryptDecodeObject structure types (small numbers passed as the type's "name"). X509_NAME
// is also the name of an OpenSSL type: code that includes OpenSSL's headers defines
// QVT_CAPI_NO_X509_NAME and uses QVT_CAPI_X509_NAME_STRUCT.
#define QVT_CAPI_X509_NAME_STRUCT (reinterpret_cast<LPCSTR>(7))
#ifndef QVT_CAPI_NO_X509_NAME
#define X509_NAME QVT_CAPI_X509_NAME_STRUCT
#endif

// ---- Stores -------------------------------------------------------------------------------------
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(2))
#define CERT_STORE_PROV_PKCS7 (reinterpret_cast<LPCSTR>(5))
#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(9))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(10))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

// CertOpenStore flags.
inline constexpr DWORD CERT_STORE_NO_CRYPT_RELEASE_FLAG = 0x00000001;
inline constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x00002000;
inline constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
inline constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
inline constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;

// CertCloseStore flags.
inline constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x00000001;
inline constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x00000002;

// CertAddCertificateContextToStore dispositions. A store holds a certificate once: two
// encodings with the same SHA-1 hash are the same certificate.
inline constexpr DWORD CERT_STORE_ADD_NEW = 1;
inline constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
inline constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES = 5;

// CertVerifySubjectCertificateContext and CertGetIssuerCertificateFromStore checks: each
// flag that passes is cleared.
inline constexpr DWORD CERT_STORE_SIGNATURE_FLAG = 0x00000001;
inline constexpr DWORD CERT_STORE_TIME_VALIDITY_FLAG = 0x00000002;

// CertFindCertificateInStore search types.
inline constexpr DWORD CERT_FIND_ANY = 0;
inline constexpr DWORD CERT_FIND_SHA1_HASH = 0x00010000;  // CRYPT_HASH_BLOB*
inline constexpr DWORD CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
inline constexpr DWORD CERT_FIND_MD5_HASH = 0x00040000;      // CRYPT_HASH_BLOB*
inline constexpr DWORD CERT_FIND_ISSUER_NAME = 0x00020004;   // CERT_NAME_BLOB*, exact DER
inline constexpr DWORD CERT_FIND_SUBJECT_NAME = 0x00020007;  // CERT_NAME_BLOB*, exact DER
inline constexpr DWORD CERT_FIND_SUBJECT_CERT = 0x000B0000;  // CERT_INFO*: Issuer, SerialNumber
inline constexpr DWORD CERT_FIND_EXISTING = 0x000D0000;      // PCCERT_CONTEXT
// CRYPT_HASH_BLOB*: the certificate whose subjectKeyIdentifier extension holds the key
// identifier (this library does not derive one for a certificate without the extension).
inline constexpr DWORD CERT_FIND_KEY_IDENTIFIER = 0x000F0000;

// A certificate named by its subject key identifier (a signer or recipient of RFC 5652
// §5.3 and §6.2.1) stands in a CERT_INFO as an Issuer of one RDN of this type, whose value
// is the identifier as an OCTET STRING, and a SerialNumber of one zero byte. The message
// functions name such signers so; CERT_FIND_SUBJECT_CERT (and
// CertGetSubjectCertificateFromStore) finds by it the certificate whose subjectKeyIdentifier
// extension holds the identifier.
#define szOID_KEYID_RDN "1.3.6.1.4.1.311.10.7.1"

// ---- Properties ---------------------------------------------------------------------------------
inline constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
inline constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
inline constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;
inline constexpr DWORD CERT_MD5_HASH_PROP_ID = 4;
inline constexpr DWORD CERT_KEY_SPEC_PROP_ID = 6;
inline constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;

// Where a certificate's private key is: read back as one block holding the record and its
// texts. Provider parameters are not kept (cProvParam reads 0).
struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};
struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    CRYPT_KEY_PROV_PARAM* rgProvParam;
    DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

// ---- Certificate trust lists ------------------------------------------------------------------
// A trust list is a signed message (PKCS#7 SignedData) whose content, of type
// 1.3.6.1.4.1.311.10.1, lists subjects (certificates, by their hash under the list's
// subject algorithm) with attributes. Stores keep them beside their certificates, as
// "<sequence>.ctl" in a system store's folder. A list counts only when its signature
// verifies with a certificate that chains to a certificate in the current user's "ROOT"
// store: CertEnumCTLsInStore passes over every other list, so a file written into a store
// decides nothing on its own.
struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    CRYPT_DATA_BLOB* rgValue;  // each value's whole encoding
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};

struct CTL_ENTRY {
    CRYPT_DATA_BLOB SubjectIdentifier;
    DWORD cAttribute;
    PCRYPT_ATTRIBUTE rgAttribute;
};
using PCTL_ENTRY = CTL_ENTRY*;

struct CTL_INFO {
    DWORD dwVersion;
    CTL_USAGE SubjectUsage;
    CRYPT_DATA_BLOB ListIdentifier;
    CRYPT_INTEGER_BLOB SequenceNumber;  // least significant byte first
    FILETIME ThisUpdate;
    FILETIME NextUpdate;  // zero when absent
    CRYPT_ALGORITHM_IDENTIFIER SubjectAlgorithm;
    DWORD cCTLEntry;
    PCTL_ENTRY rgCTLEntry;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCTL_INFO = CTL_INFO*;

using HCRYPTMSG = void*;

struct CTL_CONTEXT {
    DWORD dwMsgAndCertEncodingType;
    BYTE* pbCtlEncoded;
    DWORD cbCtlEncoded;
    PCTL_INFO pCtlInfo;
    HCERTSTORE hCertStore;
    HCRYPTMSG hCryptMsg;  // not kept: always null
    BYTE* pbCtlContent;
    DWORD cbCtlContent;
};
using PCTL_CONTEXT = CTL_CONTEXT*;
using PCCTL_CONTEXT = const CTL_CONTEXT*;

// CertFindSubjectInCTL subject types: a certificate context, or an identifier under an
// algorithm (CTL_ANY_SUBJECT_INFO).
inline constexpr DWORD CTL_ANY_SUBJECT_TYPE = 1;
inline constexpr DWORD CTL_CERT_SUBJECT_TYPE = 2;
struct CTL_ANY_SUBJECT_INFO {
    CRYPT_ALGORITHM_IDENTIFIER SubjectAlgorithm;
    CRYPT_DATA_BLOB SubjectIdentifier;
};

extern "C" {

// ---- Contexts -----------------------------------------------------------------------------------
// A context of its own (in no store) over a copy of the encoding.
QVT_CAPI_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                         const BYTE* pbCertEncoded,
                                                         DWORD cbCertEncoded);
QVT_CAPI_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// Null is accepted (TRUE).
QVT_CAPI_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// Properties, with the size-query protocol. CERT_SHA1_HASH_PROP_ID and
// CERT_MD5_HASH_PROP_ID are computed from the encoding; CERT_KEY_SPEC_PROP_ID falls back on
// the key-provider information's dwKeySpec. Setting pvData null removes a property. A
// context of a store reads and writes the store's copy (persisted for a system store).
QVT_CAPI_API BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                    void* pvData, DWORD* pcbData);
QVT_CAPI_API BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                    DWORD dwFlags, const void* pvData);

// ---- Stores -------------------------------------------------------------------------------------
QVT_CAPI_API HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                      HCRYPTPROV hCryptProv, DWORD dwFlags, const void* pvPara);
// The current user's system store of that name.
QVT_CAPI_API HCERTSTORE CertOpenSystemStore(HCRYPTPROV hProv, LPCSTR szSubsystemProtocol);
#define CertOpenSystemStoreA CertOpenSystemStore
// Contexts taken from the store stay valid after it is closed. With
// CERT_CLOSE_STORE_CHECK_FLAG, TRUE with CRYPT_E_PENDING_CLOSE as the last error tells
// that some are still held.
QVT_CAPI_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// The certificate after pPrevCertContext (the first with null), in the store's order; the
// previous context is freed. Null with CRYPT_E_NOT_FOUND after the last.
QVT_CAPI_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                        PCCERT_CONTEXT pPrevCertContext);
// The next certificate after pPrevCertContext that matches (see the search types above);
// the previous context is freed. A serial number is compared as CERT_INFO holds it (least
// significant byte first).
QVT_CAPI_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                       DWORD dwCertEncodingType, DWORD dwFindFlags,
                                                       DWORD dwFindType, const void* pvFindPara,
                                                       PCCERT_CONTEXT pPrevCertContext);
// The certificate with pCertId's Issuer and SerialNumber.
QVT_CAPI_API PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore,
                                                               DWORD dwCertEncodingType,
                                                               PCERT_INFO pCertId);
// The next certificate of the store whose subject is pSubjectContext's issuer (the first
// after pPrevIssuerContext, which is freed). *pdwFlags asks for checks of the subject
// against it (signature, time validity); those that pass are cleared. A self-signed
// subject has no issuer here: null with CRYPT_E_SELF_SIGNED.
QVT_CAPI_API PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE hCertStore,
                                                              PCCERT_CONTEXT pSubjectContext,
                                                              PCCERT_CONTEXT pPrevIssuerContext,
                                                              DWORD* pdwFlags);
// Adds a copy of the certificate and its properties. REPLACE_EXISTING keeps the replaced
// certificate's place in the order.
QVT_CAPI_API BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore,
                                                   PCCERT_CONTEXT pCertContext,
                                                   DWORD dwAddDisposition,
                                                   PCCERT_CONTEXT* ppStoreContext);
QVT_CAPI_API BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                   const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                                   DWORD dwAddDisposition,
                                                   PCCERT_CONTEXT* ppCertContext);
// Removes the context's certificate from its store; the context is freed in any case.
QVT_CAPI_API BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

// ---- Reading certificates -----------------------------------------------------------------------
// -1 when the time (now when null) is before NotBefore, 1 when after NotAfter, else 0.
QVT_CAPI_API LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, PCERT_INFO pCertInfo);
// The key-usage extension's bits (the BIT STRING's bytes, as many as fit); FALSE with last
// error 0 when the certificate has none.
QVT_CAPI_API BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo,
                                          BYTE* pbKeyUsage, DWORD cbKeyUsage);
// The key's length in bits (an RSA key's modulus); 0 when it cannot be read.
QVT_CAPI_API DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType,
                                          PCERT_PUBLIC_KEY_INFO pPublicKey);
// Checks the subject against the issuer: CERT_STORE_SIGNATURE_FLAG (the subject's
// signature verifies with the issuer's key) and CERT_STORE_TIME_VALIDITY_FLAG (the subject
// is valid now); each check that passes clears its flag. FALSE with E_INVALIDARG for other
// flags or a missing issuer for the signature check.
QVT_CAPI_API BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject,
                                                      PCCERT_CONTEXT pIssuer, DWORD* pdwFlags);

// Decodes a structure (X509_NAME into CERT_NAME_INFO) into one block, with the
// size-query protocol. CRYPT_E_ASN1_BADTAG or CRYPT_E_ASN1_EOD for a malformed encoding,
// ERROR_FILE_NOT_FOUND for a structure type not offered.
QVT_CAPI_API BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                                    const BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                    void* pvStructInfo, DWORD* pcbStructInfo);
// The first attribute of the name with that OID; null with CRYPT_E_NOT_FOUND.
QVT_CAPI_API PCERT_RDN_ATTR CertFindRDNAttr(LPCSTR pszObjId, PCERT_NAME_INFO pName);
// A value as text (UTF-8) into psz of csz characters, terminated; answers the characters
// written with the terminator, or those needed when psz is null or csz 0. A value type
// without a text form gives "".
QVT_CAPI_API DWORD CertRDNValueToStr(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPSTR psz,
                                     DWORD csz);
#define CertRDNValueToStrA CertRDNValueToStr

// ---- Certificate trust lists ------------------------------------------------------------------
// Adds an encoded trust list (dispositions as for certificates; the same list is the same
// encoding). CRYPT_E_ASN1_BADTAG or CRYPT_E_UNEXPECTED_MSG_TYPE for what is not one.
QVT_CAPI_API BOOL CertAddEncodedCTLToStore(HCERTSTORE hCertStore, DWORD dwMsgAndCertEncodingType,
                                           const BYTE* pbCtlEncoded, DWORD cbCtlEncoded,
                                           DWORD dwAddDisposition, PCCTL_CONTEXT* ppCtlContext);
// The trust list after pPrevCtlContext (which is freed) that verifies (see above); null
// with CRYPT_E_NOT_FOUND after the last.
QVT_CAPI_API PCCTL_CONTEXT CertEnumCTLsInStore(HCERTSTORE hCertStore,
                                               PCCTL_CONTEXT pPrevCtlContext);
QVT_CAPI_API PCCTL_CONTEXT CertDuplicateCTLContext(PCCTL_CONTEXT pCtlContext);
QVT_CAPI_API BOOL CertFreeCTLContext(PCCTL_CONTEXT pCtlContext);
// The list's entry for a subject: a certificate is looked for by its hash under the list's
// subject algorithm (SHA-1 or MD5). Null with CRYPT_E_NOT_FOUND when the list does not
// name it.
QVT_CAPI_API PCTL_ENTRY CertFindSubjectInCTL(DWORD dwEncodingType, DWORD dwSubjectType,
                                             void* pvSubject, PCCTL_CONTEXT pCtlContext,
                                             DWORD dwFlags);

}  // extern "C"
