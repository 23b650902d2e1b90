// The records and enumerations that the five provider interfaces share (IVqWBUtil, IVqSign,
// IVqVerify, IVqEncrypt, IVqDecrypt), the same for the CryptoAPI and the token family.
//
// Texts are NUL-terminated 8-bit strings (UTF-8); wide texts are UTF-16. Certificates are
// DER, signatures and enveloped data DER PKCS #7, names DER `Name`, serial numbers the
// big-endian octets of the INTEGER. Counts and flags are 32 bits wide; pointers are
// pointer-sized.
//
// Ownership: inputs belong to the caller. Every output is allocated by the object that
// returns it and goes back to that same object's free method (VqWBUtilFree, VqSignFree,
// VqVerfFree, VqEncrFree, VqDecrFree) with the eDataType that names it; never to another
// object's free method, never to the caller's own heap. Records the caller passes for filling
// stay the caller's: the free method releases only what the provider put into them, except
// under eByteArr, ePZULDataBlob and eASNEncodedCert, which release the pointer itself (and,
// for ePZULDataBlob, its bytes first). A kind the class does not handle releases nothing.
#pragma once

#include "win/types.h"

// ---- Blobs and lists -----------------------------------------------------------------------

// A byte string; an output blob's bytes are the provider's. The policy library's header
// declares the same record under the same guard, so either header may come first.
#ifndef QVT_ZUL_DATA_BLOB_DEFINED
#define QVT_ZUL_DATA_BLOB_DEFINED
struct ZUL_DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
#endif

// A list of encoded certificates (or CRLs).
struct st_VQ_DATA_BLOB_LIST {
    DWORD dwSizeOfList;
    ZUL_DATA_BLOB* pListOfBlob;
};

// ---- Providers, keys and algorithms --------------------------------------------------------

// A provider: a CryptoAPI provider name or a token slot name, and the CryptoAPI type.
struct CSPINFO {
    LPSTR cspName;
    LONG cspType;
};

struct CSPINFO_ARR {
    DWORD nCSPs;
    CSPINFO* pCSPs;
};

// A signing key and its certificate.
struct _KEYINFO {
    LPSTR cspName;
    LONG cspType;
    LPSTR keyContainer;
    DWORD dwKeyUsage;  // 1: key exchange (key encipherment), plus 2: signing
    LPSTR keyDNName;   // the certificate's subject as text
    LPSTR keyName;     // a display name of the key
    ZUL_DATA_BLOB* keyCert;
    LPSTR keyCertInfo;  // a description of the certificate
    LONG lKeyExpired;   // -1 not yet valid, 0 valid, 1 expired
};

struct KEYINFO_ARR {
    DWORD nKeys;
    _KEYINFO* pKeys;
};

struct HASHINFO {
    LPSTR cspName;
    LONG cspType;
    LPSTR hashName;  // the algorithm's name as the provider reports it
    LPSTR hashData;  // its OID, dotted
};

struct HASHINFO_ARR {
    DWORD nHashAlgs;
    HASHINFO* pHashAlgs;
};

// A bulk cipher.
struct ENCALG {
    LPSTR lpszencAlg;  // display name
    LPSTR lpszalgOID;  // OID, dotted
};

struct ENCALG_ARR {
    DWORD nAlgos;
    ENCALG* pencAlgos;
};

// Key lengths in bits.
struct KEYLENGTH_ARR {
    DWORD nKeylengths;
    DWORD* pKeyLengths;
};

// A recipient certificate.
struct ENCKEYINFO {
    LPSTR szname;        // display name of the subject
    LPSTR szcertstring;  // multi-line description of the certificate
    ZUL_DATA_BLOB certblob;
    LONG lKeyExpired;  // as in _KEYINFO
};

struct ENCKEYINFO_ARR {
    DWORD nkeys;
    ENCKEYINFO* pkeyinfo;
};

// Subject or issuer of a generated certificate; a null text is absent.
struct nameinfo {
    LPCSTR lpszCommonName;
    LPCSTR lpszSurName;
    LPCSTR lpszOrganizationUnit;
    LPCSTR lpszTitle;
    LPCSTR lpszOrganization;
    LPCSTR lpszCountryName;
    LPCSTR lpszLocalityName;
    LPCSTR lpszStateOrProvinceName;
    LPCSTR lpszStreetAddress;
    LPCSTR lpszPostalCode;
    LPCSTR lpszEmailAddress;
};

// ---- Enumerations --------------------------------------------------------------------------

// What a free method releases (see the ownership rule above).
enum eDataType : LONG {
    eByteArr = 0,             // the pointer itself: a text or byte buffer
    eCSPInfo = 1,             // cspName of a caller-held CSPINFO
    eCSPInfoArr = 2,          // every cspName and the array of a CSPINFO_ARR
    eHashInfo = 3,            // the texts of one HASHINFO
    eHashInfoArr = 4,         // the texts of every entry and the array of a HASHINFO_ARR
    eKeyInfo = 5,             // every text and the certificate blob of a caller-held _KEYINFO
    eKeyInfoArr = 6,          // the contents of every entry and the array of a KEYINFO_ARR
    eZULDataBlob = 7,         // the bytes of a caller-held ZUL_DATA_BLOB
    ePZULDataBlob = 8,        // the bytes and the ZUL_DATA_BLOB record, both the provider's
    ePZUL_ATTRIBUTE = 9,      // an attribute record (token verification only)
    ePZUL_ATTRIBUTES = 10,    // a list of attribute records (token verification only)
    eKeyLengthArr = 11,       // the array of a KEYLENGTH_ARR
    eEncAlgoArr = 12,         // both texts of every entry and the array of an ENCALG_ARR
    eEncKeyInfo = 13,         // the texts and certificate bytes of one ENCKEYINFO
    eEncKeyInfoArr = 14,      // the same for every entry, and the array of an ENCKEYINFO_ARR
    eVQ_DATA_BLOB_LIST = 15,  // the bytes of every blob and the array of a st_VQ_DATA_BLOB_LIST
    eASNEncodedCert = 16,     // a buffer of the ASN.1 library, released through AU_Free
};

// Which certificates the certificate utility enumerates.
enum CERT_TYPE : LONG {
    VQ_USER_CERTS = 0,  // the user's and correspondents' certificates
    VQ_INTERMEDIATE_CA_CERTS = 1,
    VQ_CA_CERTS = 2,  // root certification authorities
    VQ_USER_CERTS_WITH_PVT_KEY = 3,
    VQ_TRUSTED_CERTS = 4,
};

// The form of a private key handed to ImportCertAndPrivateKey.
enum EnumPvtKeyBlobType : LONG {
    RSA_PRIVATEKEY = 0,
    BASEPROV_PRIVATE_KEYBLOB = 1,  // a CryptoAPI private-key blob of the base provider
};

// The certificates put into a signature.
enum eCertsToInclude : LONG {
    ADD_NO_CERTS = 0,
    ADD_USER_CERT = 1,
    ADD_CERT_CHAIN = 2,
};

// ---- Operation parameters ------------------------------------------------------------------
// Input is a file name or, when it is null, a blob; output likewise.

// One signing operation.
struct SIGN_OPN_PARAMS {
    _KEYINFO* pKeyInfo;
    LPCSTR lpszHashAlg;
    LPCSTR lpszInnerOID;  // content type of the signed content
    BOOL bDetached;       // signature without the content
    BOOL bBare;
    eCertsToInclude certsToInclude;
    LPCSTR lpszInFilename;
    ZUL_DATA_BLOB* pDataToSign;
    LPCSTR lpszOutFilename;
    ZUL_DATA_BLOB* pSignedData;
};

// One verification.
struct VERF_OPN_PARAMS {
    LPCSTR lpszInDataFilename;  // the detached content
    ZUL_DATA_BLOB* pDataToVerify;
    LPCSTR lpszSigFilename;
    ZUL_DATA_BLOB* pSignatureBlob;
    ZUL_DATA_BLOB* pdbSignerCert;  // receives the signer's certificate
    BOOL bBare;
    LPCSTR lpszInnerOID;     // the content type the signature must carry
    LPCSTR lpszOutFilename;  // receives the content
    ZUL_DATA_BLOB* pOutData;
};

// One enveloping.
struct ENCR_OPN_PARAMS {
    LPCSTR szDataFile;
    ZUL_DATA_BLOB* pDataToBeEncr;
    CSPINFO* pCSPInfo;
    LPCSTR szOIDEncrAlgo;  // the bulk cipher
    DWORD dwKeyLen;        // bits
    DWORD dwRcptCount;
    ZUL_DATA_BLOB* pRcptCertBlobs;  // dwRcptCount certificates
    LPCSTR szEncrptdFile;
    ZUL_DATA_BLOB* pEncptdDataBlob;
    ZUL_DATA_BLOB* pRcptBlob;  // recipient data
};

// Symmetric or password-based encryption.
struct SYMM_ENCR_OPN_PARAMS {
    ZUL_DATA_BLOB* pSymmKey;
    ZUL_DATA_BLOB* pIVBlob;
    LPCSTR szOIDEncrAlgo;
    ZUL_DATA_BLOB* pebPassowrdBlob;
    ZUL_DATA_BLOB* pebSaltBlob;
    DWORD dwIterationCount;
    LPCSTR szDataFile;
    ZUL_DATA_BLOB* pDataToBeEncr;
    LPCSTR szEncrptdFile;
    ZUL_DATA_BLOB* pEncptdDataBlob;
};

// One opening of enveloped data.
struct DECR_OPN_PARAMS {
    LPCSTR szEncrptdFile;
    ZUL_DATA_BLOB* pEncptdDataBlob;
    ZUL_DATA_BLOB* pRcptBlob;  // recipient data
    LPCSTR szDataFile;
    ZUL_DATA_BLOB* pDataBlob;
};

// Symmetric or password-based decryption. The cipher's OID comes before the initialisation
// vector here, after it in SYMM_ENCR_OPN_PARAMS.
struct SYMM_DECR_OPN_PARAMS {
    ZUL_DATA_BLOB* pSymmKey;
    LPCSTR szOIDEncrAlgo;
    ZUL_DATA_BLOB* pIVBlob;
    ZUL_DATA_BLOB* pebPassowrdBlob;
    ZUL_DATA_BLOB* pebSaltBlob;
    DWORD dwIterationCount;
    LPCSTR szEncrptdFile;
    ZUL_DATA_BLOB* pEncptdDataBlob;
    LPCSTR szDataFile;
    ZUL_DATA_BLOB* pDataBlob;
};
