// PKCS #12 (PFX) files: recognising one, checking its password, and importing its
// certificates and private keys (RFC 7292).
//
// PFXImportCertStore answers a new memory store (capi/certificates.h) holding the file's
// certificates. Each certificate whose private key the file holds (an RSA key) gets that key
// in a new key container of the default RSA provider (MS_ENHANCED_PROV, PROV_RSA_FULL), in
// its AT_KEYEXCHANGE slot, encrypted at rest like every container's key; the certificate's
// CERT_KEY_PROV_INFO_PROP_ID names the container. The password is the one the file's
// integrity MAC and encryption were made with (UTF-16, null or "" for none). RC2-40 and
// 3DES bags of older tools are read as well as the AES bags of newer ones.
//
// Flags: CRYPT_EXPORTABLE (the keys may be exported), CRYPT_USER_PROTECTED (nothing is ever
// asked), CRYPT_USER_KEYSET; CRYPT_MACHINE_KEYSET and anything else is NTE_BAD_FLAGS.
//
// Errors (last error after null or FALSE): ERROR_INVALID_PASSWORD when the password does
// not verify the file's MAC (nothing is created), CRYPT_E_BAD_ENCODE for bytes that are not
// a PFX, NTE_BAD_ALGID for a private key that is not RSA, E_INVALIDARG for a missing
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
// TRUE when the password verifies the PFX's integrity MAC. dwFlags must be 0.
QVT_CAPI_API BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
QVT_CAPI_API HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword,
                                           DWORD dwFlags);

}  // extern "C"
