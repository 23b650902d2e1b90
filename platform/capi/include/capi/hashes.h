// Hashes, HMACs and RSA signatures over them.
//
// A hash keeps the context it was made from alive until CryptDestroyHash. Its value is
// fixed by the first HP_HASHVAL read or signature; data after that gives
// NTE_BAD_HASH_STATE. Errors besides those of capi/provider.h and capi/keys.h: NTE_BAD_HASH
// for a handle that is not a hash, NTE_BAD_SIGNATURE for a signature that does not verify.
#pragma once

#include "capi/types.h"

extern "C" {

// A hash of a provider's hash algorithm (hKey 0), or an HMAC (CALG_HMAC) keyed with the
// bytes of the session key hKey, whose inner hash HP_HMAC_INFO names before any data.
// dwFlags must be 0.
QVT_CAPI_API BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                  HCRYPTHASH* phHash);

// Adds data (dwFlags 0).
QVT_CAPI_API BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen,
                                DWORD dwFlags);

// HP_ALGID and HP_HASHSIZE (DWORDs), HP_HASHVAL (the value, which fixes it), with the size
// protocol; dwFlags 0.
QVT_CAPI_API BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData,
                                    DWORD* pdwDataLen, DWORD dwFlags);

// HP_HMAC_INFO (an HMAC_INFO; only the standard pads, so both strings null, else
// NTE_BAD_DATA) before any data; HP_HASHVAL (a value of the hash's size, for signing a
// hash computed elsewhere) on a hash that is not an HMAC. dwFlags 0.
QVT_CAPI_API BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData,
                                    DWORD dwFlags);

QVT_CAPI_API BOOL CryptDestroyHash(HCRYPTHASH hHash);

// Signs the hash's value with the key pair of the context's container slot dwKeySpec
// (NTE_NO_KEY when there is none): RSASSA-PKCS1-v1_5 over the DigestInfo of the hash
// (CRYPT_NOHASHOID: over the bare value), the signature little-endian as CryptoAPI gives it.
// szDescription is not used. Size protocol for pbSignature.
QVT_CAPI_API BOOL CryptSignHash(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription,
                                DWORD dwFlags, BYTE* pbSignature, DWORD* pdwSigLen);
#define CryptSignHashA CryptSignHash

// Checks a signature of that form against the hash's value with the RSA key hPubKey.
QVT_CAPI_API BOOL CryptVerifySignature(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                       HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags);
#define CryptVerifySignatureA CryptVerifySignature

}  // extern "C"
