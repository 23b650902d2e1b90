#include "EncrErrors.h"

#include <algorithm>
#include <initializer_list>

#include "log/QvtLog.h"

namespace kqencr {
namespace {

constexpr char kLogTag[] = "KqEncr";

struct TokenRow {
    std::initializer_list<CK_RV> codes;
    HRESULT result;
};

// PKCS#11 results by what went wrong: memory; the slot, device, session or token; the
// caller's arguments, keys, mechanism parameters, operation state, PIN or template; the data;
// the key size; the mechanism.
const TokenRow kTokenRows[] = {
    {{0x02, 0x150}, KQENCR_E_NOMEMORY},
    {{0x03, 0x30, 0x32, 0xB0, 0xB1, 0xB3, 0xB5, 0xB7, 0xB8, 0xE0, 0xE1, 0xE2}, KQENCR_E_CSP},
    {{0x07, 0x60, 0x69, 0x6A, 0x71, 0x82, 0x90, 0x91, 0xA0, 0xD0, 0xD1}, KQENCR_E_INVALIDARG},
    {{CKR_DATA_INVALID, CKR_DATA_LEN_RANGE}, KQENCR_E_CRYPTO},
    {{CKR_KEY_SIZE_RANGE}, KQENCR_E_BAD_KEYLEN},
    {{CKR_MECHANISM_INVALID}, KQENCR_E_BAD_ALGO},
};

bool OfThisFamily(CK_RV code) { return (code & 0xFFFFFF00UL) == 0x8004c000UL; }

HRESULT MapTokenError(CK_RV code) {
    if (code == CKR_OK) return S_OK;
    if (OfThisFamily(code)) return static_cast<HRESULT>(code);
    for (const TokenRow& row : kTokenRows) {
        if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) {
            if (row.result == KQENCR_E_CRYPTO) {
                QVT_LOG_TRACE(kLogTag,
                              "Error because of Either CKR_DATA_INVALID or CKR_DATA_LEN_RANGE");
            }
            return row.result;
        }
    }
    return KQENCR_E_INTERNAL;
}

HRESULT MapAsnError(CK_RV code) {
    switch (code) {
        case 0:
            return S_OK;
        case 1:
        case 2:
        case 7:
        case 8:
            return KQENCR_E_ASN_ENCODE;
        case 3:
        case 4:
        case 5:
        case 10:
            return KQENCR_E_ASN_PARAM;
        case 6:
            return KQENCR_E_NOMEMORY;
        default:
            return KQENCR_E_INTERNAL;
    }
}

HRESULT MapSystemError(CK_RV code) {
    const auto value = static_cast<HRESULT>(code);
    switch (code) {
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_PARAMETER:
        case 0x80070057:
            return KQENCR_E_INVALIDARG;
        case ERROR_NOT_ENOUGH_MEMORY:
            return KQENCR_E_NOMEMORY;
        default:
            // An HRESULT (or success) passes; a Win32 error becomes one.
            return value <= 0 ? value : static_cast<HRESULT>(0x80070000 | (code & 0xFFFF));
    }
}

}  // namespace

HRESULT MapEncryptError(ErrorKind kind, CK_RV code) {
    switch (kind) {
        case ErrorKind::Asn:
            return MapAsnError(code);
        case ErrorKind::System:
            return MapSystemError(code);
        case ErrorKind::Token:
            return MapTokenError(code);
    }
    return KQENCR_E_INTERNAL;
}

}  // namespace kqencr
