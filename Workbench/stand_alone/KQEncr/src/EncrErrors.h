// The token encryption provider's result codes (family 0x8004c0xx, shared with the CryptoAPI
// encryption provider) and the one mapping of each kind of platform result onto them.
#pragma once

#include <p11-kit/pkcs11.h>

#include "token/ProviderErrors.h"
#include "win/types.h"

namespace kqencr {

inline constexpr HRESULT KQENCR_E_BAD_ALGO = static_cast<HRESULT>(0x8004c002);
inline constexpr HRESULT KQENCR_E_BAD_KEYLEN = static_cast<HRESULT>(0x8004c003);
inline constexpr HRESULT KQENCR_E_BAD_DATATYPE = static_cast<HRESULT>(0x8004c004);
inline constexpr HRESULT KQENCR_E_INVALIDARG = static_cast<HRESULT>(0x8004c005);
inline constexpr HRESULT KQENCR_E_WRITE_FILE = static_cast<HRESULT>(0x8004c016);
inline constexpr HRESULT KQENCR_E_CSP = static_cast<HRESULT>(0x8004c020);
inline constexpr HRESULT KQENCR_E_CRYPTO = static_cast<HRESULT>(0x8004c022);
inline constexpr HRESULT KQENCR_E_ASN_ENCODE = static_cast<HRESULT>(0x8004c023);
inline constexpr HRESULT KQENCR_E_ASN_PARAM = static_cast<HRESULT>(0x8004c024);
inline constexpr HRESULT KQENCR_E_NOMEMORY = static_cast<HRESULT>(0x8004c026);
inline constexpr HRESULT KQENCR_E_INTERNAL = static_cast<HRESULT>(0x8004c027);
// DoSymmEncryption: this provider encrypts with no caller's key.
inline constexpr HRESULT KQENCR_SYMMETRIC_NOT_OFFERED = 0x32;

using ErrorKind = qvt::token::ErrorKind;

// MapEncryptError: a result of `kind` as a code of the encryption family; a file that could
// take no more (a full device, the file size limit) is KQENCR_E_WRITE_FILE.
HRESULT MapEncryptError(ErrorKind kind, CK_RV code);

}  // namespace kqencr
