// The one mapping of platform results onto a token provider's result family: the ASN.1
// library's result codes, Win32 errors and PKCS#11 results each become a code of the family
// (the encryption family 0x8004c0xx, the decryption family 0x8004c8xx), by a table each
// provider gives.
#pragma once

#include <p11-kit/pkcs11.h>

#include <initializer_list>
#include <span>

#include "win/types.h"

namespace qvt::token {

enum class ErrorKind {
    Asn = 1,     // a result of the ASN.1 library
    System = 2,  // a Win32 error (or an HRESULT already)
    Token = 3,   // a PKCS#11 result (or a code of the family already)
};

// PKCS#11 results that become one code of the family.
struct TokenErrorRow {
    std::initializer_list<CK_RV> codes;
    HRESULT result;
};

struct ErrorFamily {
    CK_RV prefix;              // the family's codes are prefix | 0x00..0xFF and pass unchanged
    HRESULT asnEncoding;       // ASN.1 1, 2, 7, 8: encoding, decoding, conversion
    HRESULT asnParameter;      // ASN.1 3, 4, 5, 10: not found, argument, OID text, type
    HRESULT noMemory;          // ASN.1 6, ERROR_NOT_ENOUGH_MEMORY
    HRESULT invalidParameter;  // ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, E_INVALIDARG
    HRESULT internal;          // everything else
    std::span<const TokenErrorRow> tokenRows;
};

// A result of `kind` as a code of the family: 0 stays 0; a positive Win32 error without a row
// becomes its HRESULT (0x8007xxxx) and an HRESULT passes.
HRESULT MapProviderError(const ErrorFamily& family, ErrorKind kind, CK_RV code);

}  // namespace qvt::token
