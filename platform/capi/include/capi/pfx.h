// PKCS #12 (PFX) files: recognising one, checking its password, and importing its
// certificates and private keys (RFC 7292).
//
// PFXImportCertStore answers a new memory store (capi/certificates.h) holding the file's
// certificates. Every key bag of the file is read (RFC 7292 §4.2, nested safe contents
// included), and each key is paired with the certificates it belongs to: the one whose bag's
// localKeyID names it, else one whose public key is the key's; a key is never paired with a
// certificate whose public key is not its own. Each paired key (an RSA key) goes into a new key
// container of the default RSA provider (MS_ENHANCED_PROV, PROV_RSA_FULL), in its
// AT_KEYEXCHANGE slot, encrypted at rest like every container's key; each of its certificates'
// CERT_KEY_PROV_INFO_PROP_ID names the container. A key that no certificate of the file has is
// not kept (no certificate could name its container): a file of keys only answers an empty
// store, and callers that want a certificate with its key check for one. The password is the
// one the file's integrity MAC and encryption were made with (UTF-16, null or "" for none).
// RC2-40 and 3DES bags of older tools are read as well as the AES bags of newer ones.
//
// Flags: CRYPT_EXPORTABLE (the keys may be exported), CRYPT_USER_PROTECTED (nothing is ever
// asked), CRYPT_USER_KEYSET; CRYPT_MACHINE_KEYSET and anything else is NTE_BAD_FLAGS.
//
// Errors (last error after null or FALSE): ERROR_INVALID_PASSWORD when the password does
// not verify the file's MAC or, in a file without a MAC, does not open its encrypted parts
// (nothing is created; without a MAC a damaged encrypted part reads the same);
// CRYPT_E_BAD_ENCODE for bytes that are not a PFX or a PFX whose parts do not decode,
// NTE_BAD_ALGID for a paired private key that is not RSA, E_INVALIDARG for a missing
// argument. On any failure no container is left behind.
//
// Threading: every function may be called from any thread.
#pragma once

#include "capi/certificates.h"
#include "capi/types.h"

inline constexpr DWORD CRYPT_USER_KEYSET = 0x00001000;
inline constexpr DWORD ERROR_INVALID_PASSWORD = 86;

extern "C" {

// TRUE when the bytes are one whole DER PKCS #12 PFX.
QVT_CAPI_API BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX);
// TRUE when the password verifies the PFX's integrity MAC, or, in a PFX without one, decrypts
// its encrypted parts. dwFlags must be 0.
QVT_CAPI_API BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
QVT_CAPI_API HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword,
                                           DWORD dwFlags);

}  // extern "C"
