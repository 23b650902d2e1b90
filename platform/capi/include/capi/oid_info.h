// Object identifiers of algorithms and their ALG_IDs.
//
// One table, in groups: hash algorithms (MD2, MD4, MD5, SHA-1, SHA-256/384/512), content
// encryption algorithms (RC2-CBC, RC4, DES-CBC, DES-EDE3-CBC, AES-128/192/256-CBC),
// public-key algorithms (rsaEncryption as CALG_RSA_KEYX, the OIW RSA signature and key
// exchange identifiers) and signature algorithms (md5RSA, sha1RSA, sha256RSA, sha384RSA,
// sha512RSA and their OIW forms; Algid is the hash, ExtraInfo one DWORD, the public-key
// ALG_ID). Looking up an ALG_ID takes the first entry in that order, so CALG_SHA1 gives the
// hash "1.3.14.3.2.26". The entries are static: callers never free them.
#pragma once

#include "capi/types.h"

inline constexpr DWORD CRYPT_HASH_ALG_OID_GROUP_ID = 1;
inline constexpr DWORD CRYPT_ENCRYPT_ALG_OID_GROUP_ID = 2;
inline constexpr DWORD CRYPT_PUBKEY_ALG_OID_GROUP_ID = 3;
inline constexpr DWORD CRYPT_SIGN_ALG_OID_GROUP_ID = 4;

// CryptFindOIDInfo's kinds of key.
inline constexpr DWORD CRYPT_OID_INFO_OID_KEY = 1;    // pvKey: the dotted OID (LPCSTR)
inline constexpr DWORD CRYPT_OID_INFO_NAME_KEY = 2;   // pvKey: the name (LPCWSTR), any case
inline constexpr DWORD CRYPT_OID_INFO_ALGID_KEY = 3;  // pvKey: an ALG_ID*
inline constexpr DWORD CRYPT_OID_INFO_SIGN_KEY = 4;   // pvKey: ALG_ID[2], hash and public key

#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_MD5RSA "1.2.840.113549.1.1.4"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_RSA_MD5 "1.2.840.113549.2.5"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"
#define szOID_RSA_RC2CBC "1.2.840.113549.3.2"
#define szOID_RSA_RC4 "1.2.840.113549.3.4"
#define szOID_RSA_DES_EDE3_CBC "1.2.840.113549.3.7"
#define szOID_OIWSEC_desCBC "1.3.14.3.2.7"

struct CRYPT_OID_INFO {
    DWORD cbSize;
    LPCSTR pszOID;
    LPCWSTR pwszName;
    DWORD dwGroupId;
    union {
        DWORD dwValue;
        ALG_ID Algid;
        DWORD dwLength;
    };
    CRYPT_DATA_BLOB ExtraInfo;
};
using PCCRYPT_OID_INFO = const CRYPT_OID_INFO*;

extern "C" {

// The entry of a key (see the kinds above) within a group (0: any group); null when there
// is none.
QVT_CAPI_API PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId);

// The OID of an ALG_ID, or null; the ALG_ID of an OID, or 0.
QVT_CAPI_API LPCSTR CertAlgIdToOID(DWORD dwAlgId);
QVT_CAPI_API DWORD CertOIDToAlgId(LPCSTR pszObjId);

}  // extern "C"
