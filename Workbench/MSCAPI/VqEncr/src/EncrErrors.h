// The encryption provider's result codes (family 0x8004c0xx) and the one mapping of each
// kind of platform result onto them.
#pragma once

#include "win/types.h"

namespace vqencr {

inline constexpr HRESULT VQENCR_E_BAD_ALGO = static_cast<HRESULT>(0x8004c002);
inline constexpr HRESULT VQENCR_E_BAD_KEYLEN = static_cast<HRESULT>(0x8004c003);
inline constexpr HRESULT VQENCR_E_BAD_DATATYPE = static_cast<HRESULT>(0x8004c004);
inline constexpr HRESULT VQENCR_E_INVALIDARG = static_cast<HRESULT>(0x8004c005);
inline constexpr HRESULT VQENCR_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004c010);
inline constexpr HRESULT VQENCR_E_WRITE_FILE = static_cast<HRESULT>(0x8004c016);
inline constexpr HRESULT VQENCR_E_CSP = static_cast<HRESULT>(0x8004c020);
inline constexpr HRESULT VQENCR_E_STORE = static_cast<HRESULT>(0x8004c021);
inline constexpr HRESULT VQENCR_E_CRYPTO = static_cast<HRESULT>(0x8004c022);
inline constexpr HRESULT VQENCR_E_ASN_ENCODE = static_cast<HRESULT>(0x8004c023);
inline constexpr HRESULT VQENCR_E_ASN_PARAM = static_cast<HRESULT>(0x8004c024);
inline constexpr HRESULT VQENCR_E_NOMEMORY = static_cast<HRESULT>(0x8004c026);
inline constexpr HRESULT VQENCR_E_INTERNAL = static_cast<HRESULT>(0x8004c027);

// A Win32 or CryptoAPI error (a last error, or an HRESULT). A file that could take no more
// (a full device, the file size limit) is VQENCR_E_WRITE_FILE.
HRESULT MapSystemError(DWORD error);
// A result code of the ASN.1 library.
HRESULT MapAsnError(int result);
// An internal result code of the CryptoAPI common routines.
HRESULT MapHelperError(int result);

}  // namespace vqencr
