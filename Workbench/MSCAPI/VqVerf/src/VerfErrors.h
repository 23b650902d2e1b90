// The verification provider's result codes (family 0x8004b8xx) and the system codes it
// answers as they are, and Xcptn, the error object its verification routines raise: one
// HRESULT, caught by the routine that owns the resources and returned as its result.
#pragma once

#include "win/types.h"

namespace vqverf {

inline constexpr HRESULT VQVERF_E_INVALID_PARAMETER = static_cast<HRESULT>(0x8004b801);
// Content in parts whose file is missing or does not hold what its part names.
inline constexpr HRESULT VQVERF_E_INPUT_FILE = static_cast<HRESULT>(0x8004b812);
inline constexpr HRESULT VQVERF_E_SIGNATURE_FILE = static_cast<HRESULT>(0x8004b810);
inline constexpr HRESULT VQVERF_E_NO_SIGNER_CERT = static_cast<HRESULT>(0x8004b816);
inline constexpr HRESULT VQVERF_E_ALGORITHM = static_cast<HRESULT>(0x8004b817);
inline constexpr HRESULT VQVERF_E_NO_SIGNATURE = static_cast<HRESULT>(0x8004b819);
inline constexpr HRESULT VQVERF_E_STORE = static_cast<HRESULT>(0x8004b822);
inline constexpr HRESULT VQVERF_E_BAD_SIGNATURE = static_cast<HRESULT>(0x8004b824);
inline constexpr HRESULT VQVERF_E_NOT_SIGNED = static_cast<HRESULT>(0x8004b826);
inline constexpr HRESULT VQVERF_E_ASN_ENCODE = static_cast<HRESULT>(0x8004b827);
inline constexpr HRESULT VQVERF_E_GENERAL = static_cast<HRESULT>(0x8004b82a);
// A signature that verifies, by a signer whose certificate may not sign (SignerUsage.h).
inline constexpr HRESULT VQVERF_E_SIGNER_NOT_ALLOWED = static_cast<HRESULT>(0x8004b82b);
// A signature, data, temporary or output file that cannot be opened or created.
inline constexpr HRESULT VQVERF_E_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002);
// Content that cannot be read from the temporary data file or written to its destination.
inline constexpr HRESULT VQVERF_E_CONTENT_IO = static_cast<HRESULT>(0x80070780);

class Xcptn {
public:
    explicit Xcptn(HRESULT code) : code_(code) {}
    HRESULT Code() const { return code_; }

private:
    HRESULT code_;
};

// A Win32 or CryptoAPI error as an HRESULT: a positive code c becomes 0x80070000 | (c &
// 0xFFFF); zero and negative codes stay as they are.
HRESULT AsHResult(DWORD error);
// Raises the thread's last error as an HRESULT (VQVERF_E_GENERAL when there is none).
[[noreturn]] void ThrowLastError();

}  // namespace vqverf
