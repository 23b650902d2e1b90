/*
 * Turns an error code into the HRESULT of the calling provider family. The kind selects one of
 * three mappers, and the family supplies the results, so one raw code can give different answers
 * for different families. An unknown kind ends as the family's internal error.
 */
#include "token/ProviderErrors.h"

#include <algorithm>

namespace qvt::token {
namespace {

HRESULT MapAsn(const ErrorFamily& family, CK_RV code) {
    switch (code) {
        case 0:
            return S_OK;
        case 1:
        case 2:
        case 7:
        case 8:
            return family.asnEncoding;
        case 3:
        case 4:
        case 5:
        case 10:
            return family.asnParameter;
        case 6:
            return family.noMemory;
        default:
            return family.internal;
    }
}

HRESULT MapSystem(const ErrorFamily& family, CK_RV code) {
    switch (code) {
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_PARAMETER:
        case 0x80070057:
            return family.invalidParameter;
        case ERROR_NOT_ENOUGH_MEMORY:
            return family.noMemory;
        default: {
            // Zero and values with the top bit set are already HRESULTs and pass unchanged. A
            // positive code is wrapped, keeping only its low 16 bits: 5 becomes 0x80070005.
            const auto value = static_cast<HRESULT>(code);
            return value <= 0 ? value : static_cast<HRESULT>(0x80070000 | (code & 0xFFFF));
        }
    }
}

HRESULT MapToken(const ErrorFamily& family, CK_RV code) {
    if (code == CKR_OK) return S_OK;
    // A code that equals the family's prefix once its low byte is cleared is already a family
    // result, so it skips the rows. Otherwise the first row listing the code wins.
    if ((code & ~CK_RV{0xFF}) == family.prefix) return static_cast<HRESULT>(code);
    for (const TokenErrorRow& row : family.tokenRows) {
        if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) {
            return row.result;
        }
    }
    return family.internal;
}

}  // namespace

HRESULT MapProviderError(const ErrorFamily& family, ErrorKind kind, CK_RV code) {
    switch (kind) {
        case ErrorKind::Asn:
            return MapAsn(family, code);
        case ErrorKind::System:
            return MapSystem(family, code);
        case ErrorKind::Token:
            return MapToken(family, code);
    }
    return family.internal;
}

}  // namespace qvt::token
