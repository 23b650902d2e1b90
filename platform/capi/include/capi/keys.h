// Keys: session keys of the ciphers, RSA key pairs of a container and RSA public keys;
// their parameters, blobs, and chunked encryption and decryption.
//
// Handles: a key keeps the context it was made from alive until CryptDestroyKey; a key of
// a container slot is a copy of the stored pair (CryptGenKey and an imported
// PRIVATEKEYBLOB store the pair in the slot first). Errors besides those of
// capi/provider.h: NTE_BAD_KEY for a handle that is not a key or a key of the wrong kind,
// NTE_BAD_ALGID for an algorithm the provider does not offer, NTE_BAD_TYPE for an unknown
// parameter or blob type, NTE_BAD_KEY_STATE for exporting a key that is not exportable,
// NTE_BAD_DATA for data or blobs that are not what they must be (bad padding among them).
#pragma once

#include "capi/types.h"

extern "C" {

// A new key: AT_KEYEXCHANGE/CALG_RSA_KEYX or AT_SIGNATURE/CALG_RSA_SIGN makes an RSA key
// pair in the context's container (replacing the slot's pair; NTE_BAD_KEYSET in a
// verification context), any cipher of the provider a random session key. The upper 16
// bits of dwFlags give the length in bits (0: the provider's default; NTE_BAD_FLAGS when
// the provider does not take it); the lower ones may hold CRYPT_EXPORTABLE,
// CRYPT_USER_PROTECTED (nothing is ever asked) and CRYPT_NO_SALT (keys have no salt unless
// KP_SALT_EX sets one); anything else is NTE_BAD_FLAGS.
QVT_CAPI_API BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);

// The key pair of a container slot (AT_KEYEXCHANGE or AT_SIGNATURE); NTE_NO_KEY when the
// slot is empty or the context has no container.
QVT_CAPI_API BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);

QVT_CAPI_API BOOL CryptDestroyKey(HCRYPTKEY hKey);

// Key parameters (dwFlags 0). Session keys: KP_IV (the block length's bytes), KP_MODE
// (CRYPT_MODE_CBC, the default, ECB, OFB, CFB with 8-bit feedback; RC2 and two-key triple
// DES have no CFB), KP_PADDING (PKCS5_PADDING only), KP_EFFECTIVE_KEYLEN (RC2, 1 to 1024
// bits, the key's length by default), KP_SALT_EX (RC2 and RC4: a CRYPT_DATA_BLOB whose bytes
// follow the key's bytes when the cipher is keyed) can be set; setting any of them ends a
// chunked operation under way. Read: those (KP_SALT for the salt), KP_ALGID, KP_BLOCKLEN
// and KP_KEYLEN in bits, KP_PERMISSIONS. RSA keys: KP_ALGID, KP_KEYLEN and KP_BLOCKLEN
// (the modulus's bits), KP_PERMISSIONS; nothing can be set.
QVT_CAPI_API BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData,
                                   DWORD dwFlags);
QVT_CAPI_API BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                   DWORD dwFlags);

// An RSA public key (algorithm "1.2.840.113549.1.1.1", the key an RSAPublicKey) as a
// CALG_RSA_KEYX key of the context. dwCertEncodingType must hold X509_ASN_ENCODING.
// NTE_BAD_ALGID for another algorithm, CRYPT_E_ASN1_CORRUPT for a key that does not decode.
QVT_CAPI_API BOOL CryptImportPublicKeyInfo(HCRYPTPROV hProv, DWORD dwCertEncodingType,
                                           PCERT_PUBLIC_KEY_INFO pInfo, HCRYPTKEY* phKey);

// The public key of the container's key pair dwKeySpec as a CERT_PUBLIC_KEY_INFO in one
// block (rsaEncryption, NULL parameters, the RSAPublicKey), with the size protocol.
// NTE_NO_KEY when the slot is empty or the context has no container.
QVT_CAPI_API BOOL CryptExportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwKeySpec,
                                           DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                                           DWORD* pcbInfo);

// A key as a blob (types.h and the key blob layouts), with the size protocol:
//   PUBLICKEYBLOB     of an RSA key
//   PRIVATEKEYBLOB    of an exportable RSA key pair, in the clear (hExpKey 0)
//   SIMPLEBLOB        of an exportable session key, wrapped for the RSA key hExpKey with
//                     PKCS#1 v1.5 (CRYPT_OAEP: OAEP)
//   PLAINTEXTKEYBLOB  of an exportable session key
QVT_CAPI_API BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                                 BYTE* pbData, DWORD* pdwDataLen);

// A key from a blob. A PRIVATEKEYBLOB goes into the context's container slot of its
// algorithm (CALG_RSA_KEYX: AT_KEYEXCHANGE, CALG_RSA_SIGN: AT_SIGNATURE), replacing the
// slot's pair, when the context has a container; in a verification context it lives only
// as long as its handle. A SIMPLEBLOB is unwrapped with the key pair hPubKey (CRYPT_OAEP:
// OAEP); the other blobs take no hPubKey. Flags: CRYPT_EXPORTABLE, CRYPT_NO_SALT,
// CRYPT_OAEP, and CRYPT_IPSEC_HMAC_KEY, which lets an RC2 PLAINTEXTKEYBLOB carry a key of any
// length for HMAC.
QVT_CAPI_API BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen,
                                 HCRYPTKEY hPubKey, DWORD dwFlags, HCRYPTKEY* phKey);

// Chunked encryption with a session key, in place. A call that is not Final takes a
// multiple of the block length (NTE_BAD_DATA otherwise) and goes on from the previous
// call; the Final call adds PKCS#5 padding (block ciphers) and puts the key back to its IV.
// A null pbData stores the length the call would produce; a dwBufLen too small for it gives
// ERROR_MORE_DATA. Hashing along is not offered: hHash must be 0 (else NTE_BAD_HASH), and
// dwFlags 0.
QVT_CAPI_API BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                               BYTE* pbData, DWORD* pdwDataLen, DWORD dwBufLen);
// The reverse: every call takes a multiple of the block length; the Final call checks and
// removes the padding (NTE_BAD_DATA when it is not PKCS#5 padding). An RSA key-exchange pair
// (CALG_RSA_KEYX with its private key) decrypts one PKCS#1 v1.5 block, given little-endian
// as CryptoAPI holds it, in one Final call: the plaintext replaces the block (NTE_BAD_DATA
// for a block that does not decrypt, NTE_BAD_KEY for a public key or a signature pair).
QVT_CAPI_API BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                               BYTE* pbData, DWORD* pdwDataLen);

}  // extern "C"
