// The PKCS#11 interface of the software token: the standard declarations (the system's
// p11-kit copy of the OASIS header), the few standard records that header leaves out, and the
// token's vendor-defined values.
//
// The token serves one slot, number 2, under the provider name "Quenda Stand Alone
// Cryptographic Provider". Its credential objects (class CKO_QVT_CREDENTIAL) stand for a
// credential file opened with its password; each one presents an X.509 certificate object,
// its RSA public key and, for an own credential, an RSA private key, with one CKA_ID and the
// credential's name as CKA_LABEL.
#pragma once

#include <p11-kit/pkcs11.h>

// The slot the token answers on, and the name the provider registry lists it under.
inline constexpr CK_SLOT_ID kSoftTokenSlot = 2;
inline constexpr char kSoftTokenProviderName[] = "Quenda Stand Alone Cryptographic Provider";

// Vendor-defined values.
inline constexpr CK_OBJECT_CLASS CKO_QVT_CREDENTIAL = 0x80000001UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_QVT_PASSWORD = 0x80000001UL;     // text
inline constexpr CK_ATTRIBUTE_TYPE CKA_QVT_CERTIFICATE = 0x80000002UL;  // DER certificate
inline constexpr CK_ATTRIBUTE_TYPE CKA_QVT_NAME = 0x80000003UL;         // the file's path
inline constexpr CK_ATTRIBUTE_TYPE CKA_QVT_TYPE = 0x80000005UL;         // 32-bit, 1: key held
inline constexpr CK_ATTRIBUTE_TYPE CKA_QVT_TEMPORARY = 0x80000006UL;    // one byte
// CKA_CERTIFICATE_TYPE of credential objects: the credential's kind. A credential's
// certificate object is CKC_X_509, and a search for its credential's kind finds it too.
inline constexpr CK_CERTIFICATE_TYPE CKC_QVT_OWN_CREDENTIAL = 0x80000001UL;
inline constexpr CK_CERTIFICATE_TYPE CKC_QVT_PUBLIC_CREDENTIAL = 0x80000002UL;
// The password does not open the credential.
inline constexpr CK_RV CKR_QVT_WRONG_PASSWORD = 0x80000007UL;

// Standard mechanism parameters that the p11-kit header does not declare (PKCS #11 v2.40
// §2.8.3 RC2, §2.9.2 RC5, §2.21.1 PBE).
struct CK_RC2_CBC_PARAMS {
    CK_ULONG ulEffectiveBits;
    CK_BYTE iv[8];
};
struct CK_RC5_CBC_PARAMS {
    CK_ULONG ulWordsize;
    CK_ULONG ulRounds;
    CK_BYTE_PTR pIv;
    CK_ULONG ulIvLen;
};
struct CK_PBE_PARAMS {
    CK_BYTE_PTR pInitVector;
    CK_UTF8CHAR_PTR pPassword;
    CK_ULONG ulPasswordLen;
    CK_BYTE_PTR pSalt;
    CK_ULONG ulSaltLen;
    CK_ULONG ulIteration;
};
