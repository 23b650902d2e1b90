// Providers, key containers and random numbers.
//
// The catalogue. The providers installed are those registered under HKEY_LOCAL_MACHINE
// "SOFTWARE\Microsoft\Cryptography\Defaults\Provider", one subkey per provider name with
// its DWORD "Type"; the default provider of a type is the "Name" under
// "...\Defaults\Provider Types\Type NNN" (three decimal digits). This library implements
// three of them and registers them (DllRegisterServer, below):
//   "Microsoft Base Cryptographic Provider v1.0"             PROV_RSA_FULL
//   "Microsoft Enhanced Cryptographic Provider v1.0"         PROV_RSA_FULL (the type's default)
//   "Microsoft Enhanced RSA and AES Cryptographic Provider"  PROV_RSA_AES (the type's default)
// All are software providers of RSA keys (key exchange and signature), RC2, RC4, DES, MD5,
// SHA-1 and HMAC; Base makes 40-bit RC2 and RC4 keys and 512-bit RSA keys by default,
// Enhanced 128-bit and 1024-bit ones and adds two- and three-key triple DES; the AES
// provider adds AES-128/192/256 and SHA-256/384/512 to Enhanced. PP_ENUMALGS lists exactly
// what a provider does.
//
// Key containers belong to the user and are shared by the three providers (a container
// made in Base opens in Enhanced), as CryptoAPI's RSA providers share theirs. Each holds
// up to two key pairs, one per slot (AT_KEYEXCHANGE, AT_SIGNATURE), each marked
// exportable or not. Names compare without regard to case; the default container (no
// name) is named after the user. A container is a file "$QVT_ROOT/Crypto/RSA/<digest of
// the name>" of mode 0600 in a folder of mode 0700, written through ReplaceFile; private
// keys in it are PKCS#8 EncryptedPrivateKeyInfo (PBES2, AES-256-CBC) under the user's
// protection key, a random 256-bit key in "$QVT_ROOT/Crypto/Protect/masterkey" (mode 0600),
// made on first use. A process keeps the few private keys it decrypted last and uses one
// again only while its container holds the same encrypted key under the same protection key
// (both are read at every use); deleting a container drops them. Key material never reaches
// the log.
//
// Errors (the thread's last error after FALSE): NTE_BAD_UID for a handle that is not a
// provider context, NTE_BAD_FLAGS for flags a function does not take,
// ERROR_INVALID_PARAMETER for a missing required pointer, ERROR_MORE_DATA (with the size
// needed stored) for an output buffer too small; the functions add their own below.
//
// Threading: every function may be called from any thread; a context may be shared.
#pragma once

#include "capi/types.h"

// Opens a context of a provider (by name, or the default of dwProvType when null) on a
// key container (by name, or the default container when null):
//   0                    an existing container; NTE_BAD_KEYSET when it does not exist
//   CRYPT_NEWKEYSET      a new, empty container; NTE_EXISTS when it exists
//   CRYPT_DELETEKEYSET   deletes the container and its keys (*phProv is set to 0);
//                        NTE_BAD_KEYSET when it does not exist
//   CRYPT_VERIFYCONTEXT  no container: only public keys, session keys, hashes and random
//                        numbers; szContainer must be null (else NTE_BAD_FLAGS)
// CRYPT_SILENT may be added to any of them (no provider here ever asks the user anything).
// A provider name not in the catalogue gives NTE_KEYSET_NOT_DEF, a provider of another type
// NTE_PROV_TYPE_NO_MATCH, a type without a default provider NTE_PROV_TYPE_NOT_DEF, a
// registered provider that this library does not implement NTE_PROV_DLL_NOT_FOUND;
// CRYPT_MACHINE_KEYSET is not offered (NTE_BAD_FLAGS).
extern "C" {

QVT_CAPI_API BOOL CryptAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                      DWORD dwProvType, DWORD dwFlags);
#define CryptAcquireContextA CryptAcquireContext

// Releases a context (dwFlags must be 0). Keys and hashes made from it stay usable until
// they are destroyed.
QVT_CAPI_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

// Provider parameters, with the size-query protocol (null pbData stores the size):
//   PP_ENUMALGS  one PROV_ENUMALGS per call: CRYPT_FIRST restarts at the first algorithm,
//                each later call (dwFlags 0 or CRYPT_NEXT) gives the next one of this
//                context; after the last, ERROR_NO_MORE_ITEMS
//   PP_IMPTYPE   DWORD CRYPT_IMPL_SOFTWARE
//   PP_NAME      the provider's name, zero-terminated
//   PP_CONTAINER the container's name, zero-terminated (NTE_BAD_KEYSET for a verification
//                context)
// Any other parameter: NTE_BAD_TYPE.
QVT_CAPI_API BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData,
                                    DWORD* pdwDataLen, DWORD dwFlags);

// Fills pbBuffer with dwLen random bytes from OpenSSL's generator.
QVT_CAPI_API BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

// Registration, as a provider library does it (qvt-regsvr and the install step call them):
// DllRegisterServer writes the catalogue entries of the three providers and the two type
// defaults into HKEY_LOCAL_MACHINE; DllUnregisterServer removes the providers' keys, and
// the type defaults while they still name one of them. S_OK or the registry's error as an
// HRESULT.
QVT_CAPI_API HRESULT DllRegisterServer();
QVT_CAPI_API HRESULT DllUnregisterServer();

}  // extern "C"
