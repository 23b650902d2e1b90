// The decryption provider's result codes (family 0x8004c8xx) and VQDECR_CapError, the one
// mapping of platform results onto them.
#pragma once

#include "win/types.h"

namespace vqdecr {

inline constexpr HRESULT VQDECR_E_BAD_ALGO = static_cast<HRESULT>(0x8004c801);
inline constexpr HRESULT VQDECR_E_BAD_DATATYPE = static_cast<HRESULT>(0x8004c802);
inline constexpr HRESULT VQDECR_E_INVALIDARG = static_cast<HRESULT>(0x8004c803);
inline constexpr HRESULT VQDECR_E_BAD_DATA = static_cast<HRESULT>(0x8004c810);
inline constexpr HRESULT VQDECR_E_CSP = static_cast<HRESULT>(0x8004c821);
inline constexpr HRESULT VQDECR_E_NO_PRIVATE_KEY = static_cast<HRESULT>(0x8004c822);
inline constexpr HRESULT VQDECR_E_CRYPTO = static_cast<HRESULT>(0x8004c823);
inline constexpr HRESULT VQDECR_E_BAD_KEYLEN = static_cast<HRESULT>(0x8004c824);
inline constexpr HRESULT VQDECR_E_BAD_PARAMETER = static_cast<HRESULT>(0x8004c825);
inline constexpr HRESULT VQDECR_E_ASN_ENCODE = static_cast<HRESULT>(0x8004c826);
inline constexpr HRESULT VQDECR_E_ASN_PARAM = static_cast<HRESULT>(0x8004c827);
inline constexpr HRESULT VQDECR_E_NOMEMORY = static_cast<HRESULT>(0x8004c82a);
inline constexpr HRESULT VQDECR_E_INTERNAL = static_cast<HRESULT>(0x8004c82b);
inline constexpr HRESULT VQDECR_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004c82d);

// Where a code comes from.
enum class ErrorKind {
    Asn = 1,     // a result code of the ASN.1 library
    System = 2,  // a Win32 or CryptoAPI error (a last error, or an HRESULT)
};

HRESULT VQDECR_CapError(ErrorKind kind, DWORD code);

}  // namespace vqdecr
