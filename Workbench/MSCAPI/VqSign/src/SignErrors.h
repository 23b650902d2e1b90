// The signing provider's result codes (family 0x8004b0xx) and the two mappings of platform
// results onto them: Win32 and CryptoAPI errors, and the internal codes of the common
// routines (CCapiHelper).
#pragma once

#include "win/types.h"

namespace vqsign {

inline constexpr HRESULT VQSIGN_E_BAD_CSP = static_cast<HRESULT>(0x8004b002);
inline constexpr HRESULT VQSIGN_E_BAD_KEYSET = static_cast<HRESULT>(0x8004b005);
inline constexpr HRESULT VQSIGN_E_INVALIDARG = static_cast<HRESULT>(0x8004b006);
inline constexpr HRESULT VQSIGN_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004b007);
inline constexpr HRESULT VQSIGN_E_NO_INPUT = static_cast<HRESULT>(0x8004b010);
inline constexpr HRESULT VQSIGN_E_BAD_INPUT = static_cast<HRESULT>(0x8004b011);
inline constexpr HRESULT VQSIGN_E_INPUT_IN_USE = static_cast<HRESULT>(0x8004b012);
inline constexpr HRESULT VQSIGN_E_OUTPUT = static_cast<HRESULT>(0x8004b014);
inline constexpr HRESULT VQSIGN_E_RENAME = static_cast<HRESULT>(0x8004b016);
inline constexpr HRESULT VQSIGN_E_NOMEMORY = static_cast<HRESULT>(0x8004b020);
inline constexpr HRESULT VQSIGN_E_CSP = static_cast<HRESULT>(0x8004b021);
inline constexpr HRESULT VQSIGN_E_CRYPTO = static_cast<HRESULT>(0x8004b022);
inline constexpr HRESULT VQSIGN_E_STORE_NOT_FOUND = static_cast<HRESULT>(0x8004b023);
inline constexpr HRESULT VQSIGN_E_STORE = static_cast<HRESULT>(0x8004b024);
inline constexpr HRESULT VQSIGN_E_INTERNAL = static_cast<HRESULT>(0x8004b027);
// "Warning : signer certificate not specified.": the signer's certificate or key was not
// found; the output, if any, is a SignedData without signers.
inline constexpr HRESULT VQSIGN_E_NO_SIGNER = static_cast<HRESULT>(0x8004b102);

// A Win32 or CryptoAPI error met while enumerating keys (an HRESULT of another family
// passes unchanged; a positive code with no entry is a general failure).
HRESULT MapSystemError(DWORD error);
// An internal result code of the common routines.
HRESULT MapHelperError(DWORD result);
// A Win32 error as an HRESULT (0x8007xxxx); zero and HRESULTs pass unchanged.
HRESULT AsHResult(DWORD error);
// The thread's last error as an HRESULT; `fallback` when the system gave none.
HRESULT LastErrorOr(HRESULT fallback);

}  // namespace vqsign
