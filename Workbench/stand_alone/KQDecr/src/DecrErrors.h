// The token decryption provider's result codes (family 0x8004c8xx, shared with the CryptoAPI
// decryption provider) and the one mapping of each kind of platform result onto them.
#pragma once

#include <p11-kit/pkcs11.h>

#include "token/ProviderErrors.h"
#include "win/types.h"

namespace kqdecr {

inline constexpr HRESULT KQDECR_E_BAD_ALGO = static_cast<HRESULT>(0x8004c801);
inline constexpr HRESULT KQDECR_E_BAD_DATATYPE = static_cast<HRESULT>(0x8004c802);
inline constexpr HRESULT KQDECR_E_INVALIDARG = static_cast<HRESULT>(0x8004c803);
inline constexpr HRESULT KQDECR_E_BAD_DATA = static_cast<HRESULT>(0x8004c810);
inline constexpr HRESULT KQDECR_E_BAD_PASSWORD = static_cast<HRESULT>(0x8004c816);
inline constexpr HRESULT KQDECR_E_NO_TOKEN_KEY = static_cast<HRESULT>(0x8004c820);
inline constexpr HRESULT KQDECR_E_CSP = static_cast<HRESULT>(0x8004c821);
inline constexpr HRESULT KQDECR_E_CRYPTO = static_cast<HRESULT>(0x8004c823);
inline constexpr HRESULT KQDECR_E_BAD_KEYLEN = static_cast<HRESULT>(0x8004c824);
inline constexpr HRESULT KQDECR_E_BAD_PARAMETER = static_cast<HRESULT>(0x8004c825);
inline constexpr HRESULT KQDECR_E_ASN_ENCODE = static_cast<HRESULT>(0x8004c826);
inline constexpr HRESULT KQDECR_E_ASN_PARAM = static_cast<HRESULT>(0x8004c827);
inline constexpr HRESULT KQDECR_E_NOMEMORY = static_cast<HRESULT>(0x8004c82a);
inline constexpr HRESULT KQDECR_E_INTERNAL = static_cast<HRESULT>(0x8004c82b);
// The user cancelled the credential's password prompt (HRESULT_FROM_WIN32(ERROR_CANCELLED), as
// every cancelled operation answers).
inline constexpr HRESULT KQDECR_E_CANCELLED = static_cast<HRESULT>(0x800704C7);
// DoSymmDecryption: this provider decrypts with no caller's key.
inline constexpr HRESULT KQDECR_SYMMETRIC_NOT_OFFERED = 0x32;

using ErrorKind = qvt::token::ErrorKind;

// MapDecryptError: a result of `kind` as a code of the decryption family.
HRESULT MapDecryptError(ErrorKind kind, CK_RV code);

}  // namespace kqdecr
