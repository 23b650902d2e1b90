/* The validation kit (vctoolkit): certificate stores, chain building, OCSP (RFC 2560) and
 * CRL checking (RFC 3280) with a CRL cache on disk, over OpenSSL 3 and libcurl.
 *
 * A C interface of handles and integer results. Every object lives in a context: a
 * context holds the options, the log, the certificates it trusts and the validation
 * authorities (VAs) named for issuers. Objects are numbered handles, never pointers; a
 * handle of the wrong kind, a stale one or 0 is refused with VTK_ERR_BAD_HANDLE. Deleting
 * a context releases every object made in it that is still alive.
 *
 * Results: 0 on success, else one of the kit's error numbers below (Vtk_ErrorToString
 * gives its text). Kit certificate status values are VTK_STATUS_*.
 *
 * Threads: the functions may be called from any thread, but one context and its objects
 * are used by one thread at a time. Callbacks (chain building, log, proxy credentials) run
 * on the thread that called the kit.
 *
 * Network: OCSP requests are POSTed over HTTP or HTTPS; CRLs come from http, https,
 * ldap, ldaps and file URLs ("file:///c:/x.crl" is read through the platform's path map).
 * HTTPS and LDAPS peers are verified against the roots of option VTK_OPT_SSL, or the
 * system's roots when it is not set. Every exchange is bounded in time and its answer in size
 * (options VTK_OPT_EXCHANGE_TIMEOUT, VTK_OPT_MAX_CRL_SIZE, VTK_OPT_MAX_OCSP_SIZE). */
#ifndef VTK_VTK_H
#define VTK_VTK_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VTK_API __attribute__((visibility("default")))

typedef uint32_t VTK_CTX;
typedef uint32_t VTK_CERT;
typedef uint32_t VTK_CERTSTORE;
typedef uint32_t VTK_VALIDATION;
typedef uint32_t VTK_VADATA;

/* ---- Error numbers ------------------------------------------------------------------- */
enum {
    VTK_OK = 0,
    VTK_ERR_BAD_ARGUMENT = 1,  /* a null pointer or a value out of range */
    VTK_ERR_BAD_HANDLE = 2,    /* not a live handle of that kind */
    VTK_ERR_BAD_SIGNATURE = 3, /* an OCSP response's or a CRL's signature is invalid */
    VTK_ERR_NO_MEMORY = 4,
    VTK_ERR_CRL_UNUSABLE = 5,         /* no CRL in the cache, or a cached CRL is corrupt */
    VTK_ERR_BAD_CERTIFICATE = 6,      /* a certificate cannot be decoded */
    VTK_ERR_NO_REQUEST = 7,           /* a VA data object holds no request */
    VTK_ERR_BAD_RESPONSE = 8,         /* a response or CRL from a server cannot be decoded */
    VTK_ERR_NOT_INITIALISED = 9,      /* Vtk_Init has not been called */
    VTK_ERR_NO_CRL_SOURCE = 10,       /* no distribution point could be used */
    VTK_ERR_BAD_OPTION = 11,          /* an unknown option, or a value the kit refuses */
    VTK_ERR_NOT_FOUND = 12,           /* no such entry (index out of range) */
    VTK_ERR_NO_VA = 13,               /* no validation authority named for the certificate */
    VTK_ERR_NO_TRUST = 14,            /* trust could not be established: no trusted root */
    VTK_ERR_CRL_ISSUER_MISMATCH = 15, /* the CRL's issuer is not the certificate's issuer */
    VTK_ERR_LOG = 16,                 /* the log's open callback refused */
    VTK_ERR_INTERNAL = 17,            /* an unexpected failure inside the kit */
    VTK_ERR_BAD_URL = 19,             /* a URL the kit cannot use */
    VTK_ERR_TOO_LARGE = 24,           /* an answer larger than the context's limit for it */
    VTK_ERR_VA_UNTRUSTED = 23,        /* the responder's certificate is absent or untrusted */
    VTK_ERR_CONNECT = 27,             /* the server cannot be reached */
    VTK_ERR_SEND = 28,                /* the request could not be sent or answered */
    VTK_ERR_NO_RESPONSE = 30,         /* no response: an empty one, or none whole within the
                                         exchange's time-out */
    VTK_ERR_RESPONSE_REFUSED = 31,    /* the response is not an answer to the request */
    VTK_ERR_UNSUPPORTED_SCHEME = 33,  /* a URL scheme the kit does not fetch from */
    VTK_ERR_NO_CONTEXT = 48,          /* a context could not be created */
    VTK_ERR_NO_VALIDATION = 49,       /* a validation object could not be created */
    VTK_ERR_NO_STORE = 50,            /* a certificate store could not be created */
    VTK_ERR_SIG_REQUIRED = 51,        /* the responder demands a signed request */
    VTK_ERR_UNKNOWN_CRITICAL = 76,    /* an unknown critical extension (certificate or CRL) */
    VTK_ERR_CRL_NOT_AUTHORISED = 80,  /* the CRL's signer may not sign it: its keyUsage lacks
                                         cRLSign, or (a key of the CRL issuer other than the
                                         one that signed the certificate) its certificate has
                                         no valid path to the certificate's trust anchor, or
                                         is revoked or of unknown status */
    VTK_ERR_IDP_NO_END_ENTITY = 84,   /* the CRL's issuing distribution point: CA certs only */
    VTK_ERR_IDP_NO_CA = 85,           /* the CRL's issuing distribution point: user certs only */
    VTK_ERR_CRL_OUT_OF_SCOPE = 86,    /* the CRL does not cover the certificate: its issuing
                                         distribution point is none the certificate names, or
                                         it lists attribute certificates only */
    VTK_ERR_CRL_SOME_REASONS = 87,    /* the CRL covers only some revocation reasons and does
                                         not list the certificate, so it cannot tell it good */
    VTK_ERR_CRL_UNSUPPORTED = 88      /* an indirect CRL or a delta CRL: the kit uses neither */
};

/* ---- Certificate status (Vtk_ValidationValidate, Vtk_VaDataValidate) ------------------ */
enum {
    VTK_STATUS_GOOD = 0x1,
    VTK_STATUS_UNKNOWN = 0x2,
    VTK_STATUS_REVOKED = 0x4,
    VTK_STATUS_STALE = 0x20 /* the revocation information is past its next-update time, or
                               an OCSP answer without one older than VTK_OPT_OCSP_MAX_AGE */
};

/* ---- Mechanisms of a validation authority --------------------------------------------- */
enum { VTK_VM_OCSP = 2, VTK_VM_CRL = 3 };

/* ---- Kinds of certificates a context is given (Vtk_CtxtAddCerts) ----------------------- */
enum {
    VTK_CERTS_VA = 1,          /* trusted to sign OCSP responses (and their issuers) */
    VTK_CERTS_TRUSTED = 2,     /* trusted roots */
    VTK_CERTS_INTERMEDIATE = 4 /* untrusted certificates chain building may use */
};

/* ---- Context options (Vtk_CtxtSetOption); the value points to what the option takes --- */
enum {
    VTK_OPT_OCSP_NONCE_REQUIRED = 3,      /* int, default 1: a response lacking the request's nonce
                                             is refused; 0: its absence is only logged. A nonce
                                             that differs is always refused. */
    VTK_OPT_HTTP_PROXY = 4,               /* text "host:port" or a URL; "" for none */
    VTK_OPT_CRL_CACHE_DIR = 8,            /* text, the folder of the CRL cache: the CRL of each
                                             issuer and distribution point, and the CRLs installed
                                             there (one folder per signing key), all of which the
                                             kit weighs for a certificate of their issuer */
    VTK_OPT_CHECK_BASIC_CONSTRAINTS = 14, /* int, 1 only: basic constraints are always checked,
                                             0 is refused */
    VTK_OPT_OCSP_NONCE = 15,              /* int, default 1: requests carry a nonce */
    VTK_OPT_CRL_CACHE_ONLY = 16,          /* int, default 0; 1: CRLs come from the cache (and from
                                             file URLs) only, never from the network */
    VTK_OPT_SSL = 17,                     /* VTK_SSL_SETTINGS: roots for HTTPS peers */
    VTK_OPT_OCSP_MAX_AGE = 18,            /* int, seconds, default 86400 (24 hours): an OCSP single
                                             response without nextUpdate is current only while its
                                             thisUpdate is at most this old, later it is stale
                                             (RFC 6960 §2.4); a negative value is refused */
    VTK_OPT_PROXY_AUTH = 26,              /* VTK_PROXY_AUTH: asked when a proxy wants credentials */
    VTK_OPT_EXCHANGE_TIMEOUT = 27,        /* unsigned int, milliseconds, default 15000: the time one
                                             exchange with a server may take as a whole, from
                                             connecting to the last byte of the answer. A server not
                                             reached within it gives VTK_ERR_CONNECT, one whose answer
                                             is not complete within it VTK_ERR_NO_RESPONSE. */
    VTK_OPT_MAX_CRL_SIZE = 28,            /* unsigned int, bytes, default 64 MiB: the largest answer
                                             read for a CRL (an HTTP body, or all the messages of an
                                             LDAP search); reading stops as soon as an answer is
                                             announced or received beyond it: VTK_ERR_TOO_LARGE */
    VTK_OPT_MAX_OCSP_SIZE = 29            /* unsigned int, bytes, default 1 MiB: the same for OCSP
                                             answers */
};

/* VTK_OPT_SSL. The kit keeps its own copy of the store's certificates. */
typedef struct VTK_SSL_SETTINGS {
    int verify;          /* 2: verify the peer's chain and its host name (the only mode) */
    int reserved1;       /* 0 */
    int reserved2;       /* 0 */
    VTK_CERTSTORE roots; /* the roots trusted for HTTPS */
} VTK_SSL_SETTINGS;

/* Fills `user` and `password` (zero-terminated, at most `size` bytes each) for the proxy's
 * challenge `realm`; answers 0 when it did, non-zero to give up (the exchange then fails). */
typedef int (*VTK_PROXY_AUTH_CALLBACK)(void* userData, const char* realm, char* user,
                                       char* password, size_t size);
typedef struct VTK_PROXY_AUTH {
    VTK_PROXY_AUTH_CALLBACK callback;
    void* userData;
} VTK_PROXY_AUTH;

/* ---- Validation authorities ------------------------------------------------------------- */
/* Where the VA of an issuer's certificates is found (Vtk_CtxtSetVaInfo). */
enum {
    VTK_VA_FROM_CERTIFICATE = 0x1, /* without a URL: the certificate's own (cRLDistributionPoints
                                      or authorityInfoAccess OCSP location) */
    VTK_VA_FROM_DEFAULT = 0x2      /* without a URL: the context's default VA */
};
typedef struct VTK_VA_OPTIONS {
    int sources;  /* VTK_VA_FROM_* */
    int useCache; /* 1: a CRL of the cache may answer while it is current */
    int reserved; /* 0 */
} VTK_VA_OPTIONS;

/* Addresses a VA data object (Vtk_VaDataInfoSet). */
typedef struct VTK_VA_INFO {
    int mechanism;         /* VTK_VM_OCSP */
    const char* url;       /* the responder */
    VTK_CERTSTORE vaCerts; /* certificates trusted for its responses; 0: the context's */
    int reserved;          /* 0 */
} VTK_VA_INFO;

/* ---- Buffers ------------------------------------------------------------------------------ */
typedef struct VTK_BUFFER {
    size_t length;
    unsigned char* data;
} VTK_BUFFER;

enum { VTK_FORMAT_DER = 1 };

/* One single response of an OCSP answer. */
typedef struct VTK_CERT_ID {
    char hashAlgorithm[64]; /* dotted OID text, e.g. "1.3.14.3.2.26" */
    unsigned char issuerNameHash[64];
    size_t issuerNameHashLength;
    unsigned char issuerKeyHash[64];
    size_t issuerKeyHashLength;
    char serialNumber[132]; /* upper-case hexadecimal, two digits per octet */
} VTK_CERT_ID;

typedef struct VTK_SINGLE_DETAILS {
    VTK_CERT_ID certId;
    int status;            /* VTK_STATUS_GOOD, _REVOKED or _UNKNOWN, with VTK_STATUS_STALE */
    int reason;            /* CRLReason when revoked with a reason, else -1 */
    time_t revocationTime; /* 0 unless revoked */
    time_t thisUpdate;
    time_t nextUpdate; /* 0 when absent */
} VTK_SINGLE_DETAILS;

/* ---- Log ------------------------------------------------------------------------------------ */
/* Line types. */
enum { VTK_LOG_ERROR = 0, VTK_LOG_INFO = 1, VTK_LOG_TRACE = 2, VTK_LOG_DATA = 3 };

typedef int (*VTK_LOG_OPEN)(void* userData);
typedef void (*VTK_LOG_CLOSE)(void* userData);
/* One line: its type (VTK_LOG_*), its text (zero-terminated, `length` bytes). Lines the kit
 * relies on being read:
 *   VTK_LOG_DATA  "OCSP Response: <base64 of the OCSPResponse DER>" after each response;
 *   VTK_LOG_INFO  "Vtk_GetCRLFromCache Getting CRL from <path>" when a cached CRL is used;
 *   VTK_LOG_ERROR "crlCheck: Signature verification failed" for a CRL that fails it. */
typedef void (*VTK_LOG_WRITE)(void* userData, int lineType, const char* text, size_t length);

typedef struct VTK_LOG_SETTINGS {
    int level;      /* lines of types 0 to `level` are written (3: all) */
    int detail;     /* bit 1: data lines, bit 2: CRL cache lines (3: both) */
    int reserved1;  /* 0 */
    int reserved2;  /* 0 */
    void* userData; /* handed to the callbacks */
    VTK_LOG_OPEN open;
    VTK_LOG_CLOSE close;
    VTK_LOG_WRITE write;
} VTK_LOG_SETTINGS;

/* Chain building: called for each issuer found, from the certificate's issuer up to the
 * root (or the last certificate found). The handle belongs to the kit (released with the
 * context). A non-zero answer ends the building with that result. */
typedef int (*VTK_CHAIN_CALLBACK)(void* userData, VTK_CERT issuer);

/* ---- Library --------------------------------------------------------------------------- */
VTK_API int Vtk_Init(void); /* counted; each call is matched by Vtk_Finish */
VTK_API int Vtk_Finish(void);
VTK_API const char* Vtk_ErrorToString(int error); /* never null */

/* ---- Context --------------------------------------------------------------------------- */
VTK_API int Vtk_CtxtNew(VTK_CTX* ctx); /* VTK_ERR_NO_CONTEXT on failure */
VTK_API int Vtk_CtxtDelete(VTK_CTX ctx);
VTK_API int Vtk_CtxtSetOption(VTK_CTX ctx, int option, const void* value);
/* Copies the store's certificates into the context as `kind` (VTK_CERTS_*). */
VTK_API int Vtk_CtxtAddCerts(VTK_CTX ctx, int kind, VTK_CERTSTORE store);
/* Names the VA for certificates issued by `issuer`: its mechanism and URL (null: by
 * `options`, or, without options, the default VA). `flags` is 0. */
VTK_API int Vtk_CtxtSetVaInfo(VTK_CTX ctx, VTK_CERT issuer, const char* url, int mechanism,
                              const VTK_VA_OPTIONS* options, int flags);
/* The VA asked when an issuer's VA names no URL. */
VTK_API int Vtk_CtxtSetDefaultVa(VTK_CTX ctx, const char* url, int mechanism);
VTK_API int Vtk_OpenLog(VTK_CTX ctx, const VTK_LOG_SETTINGS* settings);
VTK_API int Vtk_CloseLog(VTK_CTX ctx);

/* ---- Certificates and stores ----------------------------------------------------------- */
VTK_API int Vtk_CertNew(VTK_CTX ctx, VTK_CERT* cert);
VTK_API int Vtk_CertInit(VTK_CTX ctx, VTK_CERT cert, const unsigned char* der, size_t length);
VTK_API int Vtk_CertDelete(VTK_CTX ctx, VTK_CERT cert);
/* The certificate's encoding (VTK_FORMAT_DER), released with Vtk_BufferDelete. */
VTK_API int Vtk_CertExport(VTK_CTX ctx, VTK_CERT cert, int format, VTK_BUFFER** out);
/* The certificate's issuer among the context's certificates (its signature checked); a new
 * handle the caller releases with Vtk_CertDelete. VTK_ERR_NO_TRUST when none is known. */
VTK_API int Vtk_CertGetIssuer(VTK_CTX ctx, VTK_CERT cert, VTK_CERT* issuer);
VTK_API void Vtk_BufferDelete(VTK_BUFFER* buffer);

VTK_API int Vtk_CertStoreNew(VTK_CTX ctx, VTK_CERTSTORE* store); /* VTK_ERR_NO_STORE */
VTK_API int Vtk_CertStoreAddCertRaw(VTK_CTX ctx, VTK_CERTSTORE store, const unsigned char* der,
                                    size_t length);
VTK_API int Vtk_CertStoreAddCert(VTK_CTX ctx, VTK_CERTSTORE store, VTK_CERT cert);
VTK_API int Vtk_CertStoreDelete(VTK_CTX ctx, VTK_CERTSTORE store);

/* ---- Validation ------------------------------------------------------------------------- */
VTK_API VTK_VALIDATION Vtk_ValidationNew(VTK_CTX ctx); /* 0 on failure */
VTK_API int Vtk_ValidationDelete(VTK_VALIDATION validation);
/* Builds the certificate's chain from the context's trusted and intermediate certificates
 * (signatures, basic constraints, key usage and critical extensions checked; validity
 * periods are not: expiry is the caller's finding). 0 when it ends in a trusted root, else
 * VTK_ERR_NO_TRUST (the callback still saw the issuers found). `flags` is 0. */
VTK_API int Vtk_ValidationAddCertificateChain(VTK_CTX ctx, VTK_VALIDATION validation, VTK_CERT cert,
                                              int flags, VTK_CHAIN_CALLBACK callback,
                                              void* userData);
/* Queues a certificate with its issuer. For an issuer whose VA is OCSP the request is
 * prepared in a VA data object of the validation (one per responder). `flags` is 0. */
VTK_API int Vtk_ValidationAddCert(VTK_CTX ctx, VTK_VALIDATION validation, VTK_CERT cert,
                                  VTK_CERT issuer, int flags);
/* Checks every queued certificate with its issuer's VA; `status` is the worst status
 * (revoked, else unknown, else good, with the stale flag of any). */
VTK_API int Vtk_ValidationValidate(VTK_CTX ctx, VTK_VALIDATION validation, int* status);
VTK_API int Vtk_ValidationVaDataGetCount(VTK_CTX ctx, VTK_VALIDATION validation, int* count);
/* A VA data object of the validation; it belongs to the validation. */
VTK_API int Vtk_ValidationVaDataGetith(VTK_CTX ctx, VTK_VALIDATION validation, int index,
                                       VTK_VADATA* vaData);

/* ---- VA data: one OCSP request and its response ------------------------------------------ */
VTK_API int Vtk_VaDataNew(VTK_CTX ctx, int mechanism, VTK_VADATA* vaData);
VTK_API int Vtk_VaDataDelete(VTK_CTX ctx, VTK_VADATA vaData);
VTK_API int Vtk_VaDataInfoSet(VTK_CTX ctx, VTK_VADATA vaData, const VTK_VA_INFO* info);
/* Takes an OCSPRequest DER (signed or not) as the request. */
VTK_API int Vtk_VaDataRequestInit(VTK_CTX ctx, VTK_VADATA vaData, const VTK_BUFFER* request);
VTK_API int Vtk_VaDataHasRequest(VTK_CTX ctx, VTK_VADATA vaData); /* 1 or 0 */
VTK_API int Vtk_VaDataRequestGetRaw(VTK_CTX ctx, VTK_VADATA vaData, int format, VTK_BUFFER** out);
/* Sends the request and checks the answer: response status, signature, the responder's
 * trust, the nonce, and that it answers the request's CertIDs. `status` is that of the
 * request's `index`-th certificate, or with -1 the worst over all of them; it is
 * VTK_STATUS_UNKNOWN whenever the result is not 0. */
VTK_API int Vtk_VaDataValidate(VTK_CTX ctx, VTK_VADATA vaData, int index, int* status);
/* The `index`-th single response of the checked answer; VTK_ERR_NOT_FOUND when none. */
VTK_API int Vtk_VaDataResponseSingleDetailsGetith(VTK_CTX ctx, VTK_VADATA vaData, int index,
                                                  VTK_SINGLE_DETAILS* details);

#ifdef __cplusplus
}
#endif

#endif /* VTK_VTK_H */
