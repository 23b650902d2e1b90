// The records of certificate validation: the request (certificate, mechanism with its
// servers, user-interface switches), the result (the status word, a chain with one status
// word per certificate, the raw responses used) and the decoded form of stored responses.
// They cross three boundaries alike: ICertValidation (certval/ICertValidation.h), the five
// exports of every validation provider (the contract at the end of this file) and the
// records of policy enforcement.
//
// Texts are NUL-terminated 8-bit strings. Times are C calendar records (`tm`) in UTC, all
// zero when a time is absent. Counts and status words are 32 bits wide; pointers are
// pointer-sized.
//
// Ownership: inputs stay the caller's. What ICertValidation returns is allocated from the C
// heap and goes back through its eWardenFree with the matching VQ_EWARDEN_FREETYPE; what a
// provider returns goes back through that provider's own VqVSP_FreeCertChain and
// VqVSP_FreeResponse while it is loaded and initialised.
#pragma once

#include <ctime>

#include "win/types.h"
#include "workbench/ProviderRecords.h"

// ---- Mechanisms and status ----------------------------------------------------------------

// How a certificate is checked; 0: no mechanism given.
enum VAL_MECHANISM : LONG {
    VQ_CAM = 1,   // the CAM validation service; provider "Quenda"
    VQ_OCSP = 2,  // OCSP (RFC 2560); provider "Valicert"
    VQ_CRL = 3,   // certificate revocation lists; provider "Valicert"
    VQ_PIN = 4,   // the token credential validation provider "KQPINVSP"
};

// The certificate status word: the overall finding of a validation and the `valStatus` of
// each certificate of a chain. Bits 0x400 to 0x4000 belong to the signing engine.
inline constexpr DWORD VAL_STATUS_EXPIRED = 0x1;      // validity period ended
inline constexpr DWORD VAL_STATUS_NOT_EXPIRED = 0x2;  // validity period checked, not ended
inline constexpr DWORD VAL_STATUS_UNTRUSTED = 0x4;    // the chain ends in no trusted root
inline constexpr DWORD VAL_STATUS_TRUSTED = 0x8;      // the chain ends in a trusted root
inline constexpr DWORD VAL_STATUS_REVOKED = 0x10;
inline constexpr DWORD VAL_STATUS_GOOD = 0x20;     // revocation checked: not revoked
inline constexpr DWORD VAL_STATUS_UNKNOWN = 0x40;  // revocation status unknown or not checked
// The stored OCSP response that covers the certificate is past its next-update time; the
// three revocation bits are cleared when it is set.
inline constexpr DWORD VAL_STATUS_RESPONSE_EXPIRED = 0x100;
// Set by policy enforcement beside VAL_STATUS_UNTRUSTED: the container's policy named trust
// anchors or servers that were not used, its signer not being one of the user's trusted roots.
inline constexpr DWORD VAL_STATUS_POLICY_TRUST_NOT_USED = 0x200;
inline constexpr DWORD VAL_STATUS_REVOCATION_BITS =
    VAL_STATUS_REVOKED | VAL_STATUS_GOOD | VAL_STATUS_UNKNOWN;

// A revocation reason. X.509 CRLReason values 0 to 6 keep their number, removeFromCRL (8)
// becomes 7, any other value (and a missing reason) Reason_unspecified.
enum REVOCATION_REASON : LONG {
    Reason_unspecified = 0,
    Reason_keyCompromise = 1,
    Reason_cACompromise = 2,
    Reason_affiliationChanged = 3,
    Reason_superseded = 4,
    Reason_cessationOfOperation = 5,
    Reason_certificateHold = 6,
    Reason_removeFromCRL = 7,
};

// What eWardenFree releases. Any other value releases nothing and succeeds.
enum VQ_EWARDEN_FREETYPE : LONG {
    VQ_TRUST_BYTE_ARR = 0,                   // one plain buffer
    VQ_TRUST_ENCODED_CERT_STATUS_CHAIN = 1,  // st_VQ_ENCODED_CERT_STATUS_CHAIN
    VQ_TRUST_VAL_RESPONSE = 2,               // st_VQ_VAL_RESPONSE
    VQ_TRUST_DECODED_RESPONSE_LIST = 3,      // st_VQ_DECODED_RESPONSE_LIST
};

// ---- The request ---------------------------------------------------------------------------

struct st_signOCSPRequest {
    LONG signOCSPReq;  // non-zero: sign the OCSP request to this server
};

// One validation server.
struct st_VQ_SERVER {
    ZUL_DATA_BLOB IssuerDN;            // DER Name of the issuer it answers for; may be empty
    LPSTR lpszServerURL;               // OCSP responder URL
    st_VQ_DATA_BLOB_LIST serverCerts;  // the server's own certificates (DER)
    LPSTR lpszServerName;              // CAM server host name or dotted address
    LONG* portNo;                      // CAM server port
    LPSTR userId;                      // CAM agency application identifier
    st_signOCSPRequest* signOCSPRequest;
};

struct st_VQ_SERVER_LIST {
    LONG sizeOfList;
    st_VQ_SERVER* serverList;
};

struct st_VQ_VAL_MECHANISM {
    VAL_MECHANISM valMechanism;
    st_VQ_SERVER_LIST* servers;  // or null
};

// User-interface switches of one validation; every pointer may be null.
struct st_VQ_VAL_UI {
    LONG bSilentMode;          // non-zero: no dialog
    LPSTR lpszOnlineStr;       // shown while an online request runs
    LONG* pbShowOnlinePrompt;  // ask before going online
    LPSTR lpszOnlinePromptStr;
};

// ---- The result ----------------------------------------------------------------------------

struct st_VQ_ENCODED_CERT_STATUS {
    ZUL_DATA_BLOB certEncoded;  // DER certificate
    DWORD valStatus;
};

// End-entity certificate first, each followed by its issuer, the root (or the last
// certificate that could be found) last.
struct st_VQ_ENCODED_CERT_STATUS_CHAIN {
    DWORD countOfCerts;
    st_VQ_ENCODED_CERT_STATUS* encodedCertChainStatus;
};

// The raw responses of one validation; also what a container stores for offline checks.
// Responses: VQ_OCSP and VQ_CAM the DER of an OCSP ResponseBytes (RFC 2560 §4.2.1) of type
// id-pkix-ocsp-basic; VQ_CRL the path of a CRL file as text, cbData counting the
// terminating zero (readers copy cbData bytes and add their own terminator).
struct st_VQ_VAL_RESPONSE {
    LONG NoOfResponses;
    ZUL_DATA_BLOB* Responses;
    LPSTR* pServerURL;  // where each response came from; the array or entries may be null
    VAL_MECHANISM mechanismType;
    ZUL_DATA_BLOB* pBlobCertIssuerDNs;  // VQ_CRL: the DER Name of each CRL's issuer; else null
};

// ---- Decoded stored responses --------------------------------------------------------------

struct st_VQ_CERT_STATUS {
    DWORD certStatus;  // VAL_STATUS_GOOD, VAL_STATUS_REVOKED or VAL_STATUS_UNKNOWN
    tm revocationTime;
    REVOCATION_REASON revocationReason;
};

struct st_VQ_OCSP_RESPONSE {
    LPSTR szResponderID;  // "CN = ..." of a responder named by name; "key hash" else
    tm tmOCSPProducedAt;
    st_VQ_CERT_STATUS certStatusInfo;
    tm tmCertThisUpdate;
    tm tmCertNextUpdate;
    st_VQ_ENCODED_CERT_STATUS_CHAIN* ocspSignerCerts;  // always null
    ZUL_DATA_BLOB enOcspResponse;                      // copy of the stored response
};

struct st_VQ_CRL_RESPONSE {
    LPSTR szResponderID;  // the CRL issuer's display texts, in a zero-filled 500-byte buffer
    st_VQ_CERT_STATUS certStatusInfo;
    tm tmCertThisUpdate;
    tm tmCertNextUpdate;
    ZUL_DATA_BLOB enCrlResponseFileName;  // copy of the stored response (the file path)
};

// Declared for the interface; stored CAM responses are decoded as OCSP responses.
struct st_VQ_CAM_RESPONSE {
    tm tmCAMProducedAt;
    st_VQ_CERT_STATUS certStatusInfo;
    LPSTR aaId;
    LPSTR signerId;
    LPSTR caIssuerStr;
    LPSTR certSerialNo;
    st_VQ_ENCODED_CERT_STATUS_CHAIN* respSignerCerts;
    ZUL_DATA_BLOB enCAMResponse;
};

// Exactly the array that matches mechanismType (VQ_OCSP or VQ_CRL) is set.
struct st_VQ_DECODED_RESPONSE_LIST {
    LONG NoOfResponses;
    VAL_MECHANISM mechanismType;
    st_VQ_OCSP_RESPONSE* ocspResponses;
    st_VQ_CRL_RESPONSE* crlResponses;
    st_VQ_CAM_RESPONSE* camResponses;
};

// ---- The provider contract -----------------------------------------------------------------

// A kind-1 chain entry: five words, the second and fourth buffers owned by the provider.
struct VqVspCertExtEntry {
    DWORD word1;
    BYTE* buffer2;
    DWORD word3;
    BYTE* buffer4;
    DWORD word5;
};

// The chain as a provider returns it. The providers of this system return kind 0.
struct VqVspCertChain {
    DWORD count;
    DWORD kind;                          // 0: entries; 1: extEntries
    st_VQ_ENCODED_CERT_STATUS* entries;  // kind 0, in chain order
    VqVspCertExtEntry* extEntries;       // kind 1
};

// The `doOnLineChecking` values.
inline constexpr DWORD VQ_CHECK_OFFLINE = 0;  // chain only; revocation from stored responses
inline constexpr DWORD VQ_CHECK_ONLINE = 1;   // online (how 1 and 2 differ: per provider)
inline constexpr DWORD VQ_CHECK_ONLINE_2 = 2;
inline constexpr DWORD VQ_CHECK_CHAIN_ONLY = 3;  // build the chain only

// A validation provider is a shared library exporting these five functions by name. Its
// path is the string value named after it under HKLM "Software\Quenda Technologies\quenda
// QVT\QVT Validation". One validation: load, VqVSP_Initialize, VqVSP_ValidateCert, copy the
// results, VqVSP_FreeCertChain and VqVSP_FreeResponse for what it returned,
// VqVSP_UnInitialize, unload; all on one thread. Several threads may use one loaded provider,
// each with its own Initialize/UnInitialize.
//
// VqVSP_ValidateCert sets *pCertChain to null first and fills it when bReturnCertChain is 1;
// stores a record of its own in *pValResponse when bReturnValResponse is 1 and it obtained
// responses (else leaves the pointer as it found it); ORs its findings into *status. It
// answers a success code when the check ran (the outcome is in the word), a failure code of
// its own family when it could not check. The two booleans are exactly 0 or 1.
using PFN_VqVSP_Initialize = HRESULT (*)();
using PFN_VqVSP_ValidateCert = HRESULT (*)(
    ZUL_DATA_BLOB* certToValidate, st_VQ_VAL_MECHANISM* valMechanism, DWORD doOnLineChecking,
    st_VQ_DATA_BLOB_LIST* listOfIntermidiateCACerts, st_VQ_DATA_BLOB_LIST* listOfTrustedCACerts,
    st_VQ_VAL_UI* valUiParam, BOOL bReturnCertChain, BOOL bReturnValResponse,
    VqVspCertChain** pCertChain, st_VQ_VAL_RESPONSE** pValResponse, DWORD* status);
using PFN_VqVSP_FreeResponse = HRESULT (*)(st_VQ_VAL_RESPONSE* response);
using PFN_VqVSP_FreeCertChain = HRESULT (*)(VqVspCertChain* chain);
using PFN_VqVSP_UnInitialize = HRESULT (*)();

// The five exports as a provider declares them (in its public header, once).
#define QVT_VALIDATION_PROVIDER_EXPORTS                                                           \
    extern "C" __attribute__((visibility("default"))) HRESULT VqVSP_Initialize();                 \
    extern "C" __attribute__((visibility("default"))) HRESULT VqVSP_ValidateCert(                 \
        ZUL_DATA_BLOB* certToValidate, st_VQ_VAL_MECHANISM* valMechanism, DWORD doOnLineChecking, \
        st_VQ_DATA_BLOB_LIST* listOfIntermidiateCACerts,                                          \
        st_VQ_DATA_BLOB_LIST* listOfTrustedCACerts, st_VQ_VAL_UI* valUiParam,                     \
        BOOL bReturnCertChain, BOOL bReturnValResponse, VqVspCertChain** pCertChain,              \
        st_VQ_VAL_RESPONSE** pValResponse, DWORD* status);                                        \
    extern "C" __attribute__((visibility("default"))) HRESULT VqVSP_FreeResponse(                 \
        st_VQ_VAL_RESPONSE* response);                                                            \
    extern "C" __attribute__((visibility("default"))) HRESULT VqVSP_FreeCertChain(                \
        VqVspCertChain* chain);                                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT VqVSP_UnInitialize()

inline constexpr char kVqVspInitialize[] = "VqVSP_Initialize";
inline constexpr char kVqVspValidateCert[] = "VqVSP_ValidateCert";
inline constexpr char kVqVspFreeResponse[] = "VqVSP_FreeResponse";
inline constexpr char kVqVspFreeCertChain[] = "VqVSP_FreeCertChain";
inline constexpr char kVqVspUnInitialize[] = "VqVSP_UnInitialize";
