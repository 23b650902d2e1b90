// The result codes of the token signing provider (family 0x8004b0xx of the product's message
// table) and MapSignError, the one mapping of its platform's results onto them.
#pragma once

#include "win/types.h"

namespace kqsign {

inline constexpr HRESULT KQS_E_INVALID_HASH = static_cast<HRESULT>(0x8004b003);
inline constexpr HRESULT KQS_E_INVALID_KEY = static_cast<HRESULT>(0x8004b004);
inline constexpr HRESULT KQS_E_INTERNAL = static_cast<HRESULT>(0x8004b005);
inline constexpr HRESULT KQS_E_INVALID_PARAMETER = static_cast<HRESULT>(0x8004b006);
inline constexpr HRESULT KQS_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004b007);
inline constexpr HRESULT KQS_E_INPUT_FILE = static_cast<HRESULT>(0x8004b010);
inline constexpr HRESULT KQS_E_OUTPUT_FILE = static_cast<HRESULT>(0x8004b014);
inline constexpr HRESULT KQS_E_ASN = static_cast<HRESULT>(0x8004b025);
inline constexpr HRESULT KQS_E_PASSWORD_CANCELLED = static_cast<HRESULT>(0x8004b026);
inline constexpr HRESULT KQS_E_GENERAL = static_cast<HRESULT>(0x8004b027);
inline constexpr HRESULT KQS_E_WRONG_PASSWORD = static_cast<HRESULT>(0x8004b02b);
// "Warning : signer certificate not specified.": the output holds signed data without a
// signer, as the CryptoAPI signing provider answers for the same request.
inline constexpr HRESULT KQS_W_NO_SIGNER = static_cast<HRESULT>(0x8004b102);

// Where a result comes from.
enum class SignErrorKind : int {
    Asn = 1,       // the ASN.1 library's AU_ codes
    File = 2,      // file operations
    Token = 3,     // PKCS#11 and the token helper
    Internal = 4,  // the provider's own
};

// The provider's code for a result: 0 stays 0 (except for files), every other result has a
// row or its kind's default.
HRESULT MapSignError(SignErrorKind kind, unsigned long code);
inline HRESULT MapSignError(int kind, unsigned long code) {
    return MapSignError(static_cast<SignErrorKind>(kind), code);
}

}  // namespace kqsign
