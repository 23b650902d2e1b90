// The result codes of the token verification provider (family 0x8004b8xx of the product's
// message table) and MapVerifyError, the one mapping of its platform's results onto them.
#pragma once

#include "win/types.h"

namespace kqverf {

inline constexpr HRESULT KQV_E_INVALID_PARAMETER = static_cast<HRESULT>(0x8004b801);
inline constexpr HRESULT KQV_E_INPUT_FILE = static_cast<HRESULT>(0x8004b812);
inline constexpr HRESULT KQV_E_FILE_IN_USE = static_cast<HRESULT>(0x8004b813);
inline constexpr HRESULT KQV_E_ALGORITHM = static_cast<HRESULT>(0x8004b817);
inline constexpr HRESULT KQV_E_NO_SIGNATURE = static_cast<HRESULT>(0x8004b819);
inline constexpr HRESULT KQV_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004b821);
inline constexpr HRESULT KQV_E_CRYPTO = static_cast<HRESULT>(0x8004b823);
inline constexpr HRESULT KQV_E_BAD_SIGNATURE = static_cast<HRESULT>(0x8004b824);
inline constexpr HRESULT KQV_E_NOT_SIGNED = static_cast<HRESULT>(0x8004b826);
inline constexpr HRESULT KQV_E_ASN_ENCODE = static_cast<HRESULT>(0x8004b827);
inline constexpr HRESULT KQV_E_TOKEN = static_cast<HRESULT>(0x8004b828);
inline constexpr HRESULT KQV_E_MEMORY = static_cast<HRESULT>(0x8004b829);
inline constexpr HRESULT KQV_E_GENERAL = static_cast<HRESULT>(0x8004b82a);
// A signature that verifies, by a signer whose certificate may not sign (SignerUsage.h).
inline constexpr HRESULT KQV_E_SIGNER_NOT_ALLOWED = static_cast<HRESULT>(0x8004b82b);
// The content cannot be written whole to the output file: HRESULT_FROM_WIN32 of
// ERROR_CANT_ACCESS_FILE, the code the CryptoAPI verification provider answers for it.
inline constexpr HRESULT KQV_E_CONTENT_IO = static_cast<HRESULT>(0x80070780);
// The inner content type is not the one the caller expects: CRYPT_E_OID_FORMAT, the code
// the CryptoAPI verification provider answers for it.
inline constexpr HRESULT KQV_E_OID_FORMAT = static_cast<HRESULT>(0x80091003);

// Where a result comes from.
enum class VerifyErrorKind : int {
    Asn = 1,       // the ASN.1 library's AU_ codes
    Token = 3,     // PKCS#11
    Internal = 4,  // the provider's own
};

// The provider's code for a result: a row, or its kind's default (KQV_E_GENERAL, or
// KQV_E_BAD_SIGNATURE for the token's).
HRESULT MapVerifyError(VerifyErrorKind kind, unsigned long code);
inline HRESULT MapVerifyError(int kind, unsigned long code) {
    return MapVerifyError(static_cast<VerifyErrorKind>(kind), code);
}

}  // namespace kqverf
