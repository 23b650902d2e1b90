// CryptoAPI base types and constants: handles, algorithm identifiers, provider names and
// types, flags, parameter numbers, and the records that cross the interface.
//
// Handles (HCRYPTPROV, HCRYPTKEY, HCRYPTHASH) are numbers from the process's one handle
// number space (win/handle_table.h), never pointers: 0 is no handle, and a handle of one
// kind is never found among those of another.
//
// Key blobs are byte strings in the documented CryptoAPI layouts, all integers little-endian;
// BLOBHEADER and RSAPUBKEY describe their first bytes. Blobs are read and written byte by
// byte, so the records here are only a description for callers that build blobs.
#pragma once

#include "win/types.h"

#define QVT_CAPI_API __attribute__((visibility("default")))

using ALG_ID = unsigned int;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;

// ---- Algorithm identifiers: class | type | number --------------------------------------------
inline constexpr ALG_ID ALG_CLASS_ANY = 0;
inline constexpr ALG_ID ALG_CLASS_SIGNATURE = 1 << 13;
inline constexpr ALG_ID ALG_CLASS_MSG_ENCRYPT = 2 << 13;
inline constexpr ALG_ID ALG_CLASS_DATA_ENCRYPT = 3 << 13;
inline constexpr ALG_ID ALG_CLASS_HASH = 4 << 13;
inline constexpr ALG_ID ALG_CLASS_KEY_EXCHANGE = 5 << 13;

inline constexpr ALG_ID ALG_TYPE_ANY = 0;
inline constexpr ALG_ID ALG_TYPE_DSS = 1 << 9;
inline constexpr ALG_ID ALG_TYPE_RSA = 2 << 9;
inline constexpr ALG_ID ALG_TYPE_BLOCK = 3 << 9;
inline constexpr ALG_ID ALG_TYPE_STREAM = 4 << 9;

constexpr ALG_ID GET_ALG_CLASS(ALG_ID x) { return x & (7 << 13); }
constexpr ALG_ID GET_ALG_TYPE(ALG_ID x) { return x & (15 << 9); }

inline constexpr ALG_ID CALG_MD2 = ALG_CLASS_HASH | ALG_TYPE_ANY | 1;
inline constexpr ALG_ID CALG_MD4 = ALG_CLASS_HASH | ALG_TYPE_ANY | 2;
inline constexpr ALG_ID CALG_MD5 = ALG_CLASS_HASH | ALG_TYPE_ANY | 3;
inline constexpr ALG_ID CALG_SHA = ALG_CLASS_HASH | ALG_TYPE_ANY | 4;
inline constexpr ALG_ID CALG_SHA1 = CALG_SHA;
inline constexpr ALG_ID CALG_MAC = ALG_CLASS_HASH | ALG_TYPE_ANY | 5;
inline constexpr ALG_ID CALG_HMAC = ALG_CLASS_HASH | ALG_TYPE_ANY | 9;
inline constexpr ALG_ID CALG_SHA_256 = ALG_CLASS_HASH | ALG_TYPE_ANY | 12;
inline constexpr ALG_ID CALG_SHA_384 = ALG_CLASS_HASH | ALG_TYPE_ANY | 13;
inline constexpr ALG_ID CALG_SHA_512 = ALG_CLASS_HASH | ALG_TYPE_ANY | 14;
inline constexpr ALG_ID CALG_RSA_SIGN = ALG_CLASS_SIGNATURE | ALG_TYPE_RSA | 0;
inline constexpr ALG_ID CALG_DSS_SIGN = ALG_CLASS_SIGNATURE | ALG_TYPE_DSS | 0;
inline constexpr ALG_ID CALG_RSA_KEYX = ALG_CLASS_KEY_EXCHANGE | ALG_TYPE_RSA | 0;
inline constexpr ALG_ID CALG_DES = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 1;
inline constexpr ALG_ID CALG_RC2 = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 2;
inline constexpr ALG_ID CALG_3DES = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 3;
inline constexpr ALG_ID CALG_3DES_112 = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 9;
inline constexpr ALG_ID CALG_AES_128 = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 14;
inline constexpr ALG_ID CALG_AES_192 = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 15;
inline constexpr ALG_ID CALG_AES_256 = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_BLOCK | 16;
inline constexpr ALG_ID CALG_RC4 = ALG_CLASS_DATA_ENCRYPT | ALG_TYPE_STREAM | 1;

// ---- Providers --------------------------------------------------------------------------------
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_SIG = 2;
inline constexpr DWORD PROV_DSS = 3;
inline constexpr DWORD PROV_DSS_DH = 13;
inline constexpr DWORD PROV_RSA_AES = 24;

#define MS_DEF_PROV "Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV "Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_ENH_RSA_AES_PROV "Microsoft Enhanced RSA and AES Cryptographic Provider"

// CryptAcquireContext flags.
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
inline constexpr DWORD CRYPT_SILENT = 0x00000040;

// CryptGetProvParam parameters and flags.
inline constexpr DWORD PP_ENUMALGS = 1;
inline constexpr DWORD PP_IMPTYPE = 3;
inline constexpr DWORD PP_NAME = 4;
inline constexpr DWORD PP_CONTAINER = 6;
inline constexpr DWORD CRYPT_FIRST = 1;
inline constexpr DWORD CRYPT_NEXT = 2;
// PP_IMPTYPE answers.
inline constexpr DWORD CRYPT_IMPL_HARDWARE = 1;
inline constexpr DWORD CRYPT_IMPL_SOFTWARE = 2;

// One entry of PP_ENUMALGS.
struct PROV_ENUMALGS {
    ALG_ID aiAlgid;
    DWORD dwBitLen;   // the default key length (hash algorithms: the hash length)
    DWORD dwNameLen;  // of szName, with its terminator
    CHAR szName[20];
};

// ---- Keys -------------------------------------------------------------------------------------
inline constexpr DWORD AT_KEYEXCHANGE = 1;
inline constexpr DWORD AT_SIGNATURE = 2;

// CryptGenKey and CryptImportKey flags (CryptGenKey takes the key length in bits in the
// upper 16 bits).
inline constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
inline constexpr DWORD CRYPT_USER_PROTECTED = 0x00000002;
inline constexpr DWORD CRYPT_CREATE_SALT = 0x00000004;
inline constexpr DWORD CRYPT_NO_SALT = 0x00000010;
inline constexpr DWORD CRYPT_OAEP = 0x00000040;
inline constexpr DWORD CRYPT_IPSEC_HMAC_KEY = 0x00000100;

// Key blob types and version.
inline constexpr BYTE SIMPLEBLOB = 0x1;
inline constexpr BYTE PUBLICKEYBLOB = 0x6;
inline constexpr BYTE PRIVATEKEYBLOB = 0x7;
inline constexpr BYTE PLAINTEXTKEYBLOB = 0x8;
inline constexpr BYTE CUR_BLOB_VERSION = 2;

// The first 8 bytes of every key blob.
struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};
using PUBLICKEYSTRUC = BLOBHEADER;

// Follows the header of PUBLICKEYBLOB and PRIVATEKEYBLOB; the modulus and (private blobs)
// the CRT components follow it.
struct RSAPUBKEY {
    DWORD magic;  // "RSA1" public, "RSA2" private
    DWORD bitlen;
    DWORD pubexp;
};
inline constexpr DWORD RSA1_MAGIC = 0x31415352;  // "RSA1" little-endian
inline constexpr DWORD RSA2_MAGIC = 0x32415352;  // "RSA2"

// CryptSetKeyParam and CryptGetKeyParam parameters.
inline constexpr DWORD KP_IV = 1;
inline constexpr DWORD KP_SALT = 2;
inline constexpr DWORD KP_PADDING = 3;
inline constexpr DWORD KP_MODE = 4;
inline constexpr DWORD KP_PERMISSIONS = 6;
inline constexpr DWORD KP_ALGID = 7;
inline constexpr DWORD KP_BLOCKLEN = 8;
inline constexpr DWORD KP_KEYLEN = 9;
inline constexpr DWORD KP_SALT_EX = 10;
inline constexpr DWORD KP_EFFECTIVE_KEYLEN = 19;

inline constexpr DWORD PKCS5_PADDING = 1;
inline constexpr DWORD CRYPT_MODE_CBC = 1;
inline constexpr DWORD CRYPT_MODE_ECB = 2;
inline constexpr DWORD CRYPT_MODE_OFB = 3;
inline constexpr DWORD CRYPT_MODE_CFB = 4;

// KP_PERMISSIONS bits.
inline constexpr DWORD CRYPT_ENCRYPT = 0x0001;
inline constexpr DWORD CRYPT_DECRYPT = 0x0002;
inline constexpr DWORD CRYPT_EXPORT = 0x0004;
inline constexpr DWORD CRYPT_READ = 0x0008;
inline constexpr DWORD CRYPT_WRITE = 0x0010;
inline constexpr DWORD CRYPT_MAC = 0x0020;

// ---- Hashes -----------------------------------------------------------------------------------
inline constexpr DWORD HP_ALGID = 1;
inline constexpr DWORD HP_HASHVAL = 2;
inline constexpr DWORD HP_HASHSIZE = 4;
inline constexpr DWORD HP_HMAC_INFO = 5;

// CryptSignHash and CryptVerifySignature flags.
inline constexpr DWORD CRYPT_NOHASHOID = 0x00000001;

// The hash inside an HMAC, and optional replacements for its inner and outer pads.
struct HMAC_INFO {
    ALG_ID HashAlgid;
    BYTE* pbInnerString;
    DWORD cbInnerString;
    BYTE* pbOuterString;
    DWORD cbOuterString;
};

// ---- Encoded data -----------------------------------------------------------------------------
inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DER_BLOB = CRYPTOAPI_BLOB;

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

// A SubjectPublicKeyInfo taken apart: the algorithm and the key's BIT STRING.
struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;
