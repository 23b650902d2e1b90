#include "EncrErrors.h"

#include <algorithm>
#include <initializer_list>

#include "capi/errors.h"

namespace vqencr {
namespace {

bool OneOf(DWORD code, std::initializer_list<DWORD> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

HRESULT MapSystemError(DWORD error) {
    if (error == 0) return S_OK;
    if (OneOf(error, {ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
                      static_cast<DWORD>(E_INVALIDARG)})) {
        return VQENCR_E_INVALIDARG;
    }
    if (OneOf(error, {ERROR_NOT_ENOUGH_MEMORY, NTE_NO_MEMORY})) return VQENCR_E_NOMEMORY;
    if (OneOf(error, {NTE_BAD_VER, NTE_PROV_TYPE_NOT_DEF, NTE_PROV_TYPE_ENTRY_BAD,
                      NTE_PROV_TYPE_NO_MATCH, NTE_PROVIDER_DLL_FAIL, NTE_PROV_DLL_NOT_FOUND})) {
        return VQENCR_E_CSP;
    }
    if (error == NTE_BAD_ALGID) return VQENCR_E_BAD_ALGO;
    if (OneOf(error, {CRYPT_E_BAD_LEN, CRYPT_E_NOT_FOUND, CRYPT_E_EXISTS, CRYPT_E_NO_PROVIDER,
                      CRYPT_E_SELF_SIGNED, CRYPT_E_DELETED_PREV, CRYPT_E_NO_KEY_PROPERTY})) {
        return VQENCR_E_STORE;
    }
    if ((error & 0xFFFF0000) == 0x80090000) return VQENCR_E_CRYPTO;
    if (static_cast<HRESULT>(error) > 0) return static_cast<HRESULT>(0x80070000 | (error & 0xFFFF));
    return static_cast<HRESULT>(error);
}

HRESULT MapAsnError(int result) {
    switch (result) {
        case 0:
            return S_OK;
        case 1:
        case 2:
        case 7:
        case 8:
            return VQENCR_E_ASN_ENCODE;
        case 3:
        case 4:
        case 5:
        case 10:
            return VQENCR_E_ASN_PARAM;
        case 6:
            return VQENCR_E_NOMEMORY;
        default:
            return VQENCR_E_INTERNAL;
    }
}

HRESULT MapHelperError(int result) {
    switch (result) {
        case 0:
            return S_OK;
        case 1:
            return VQENCR_E_NOMEMORY;
        case 2:
            return VQENCR_E_CRYPTO;
        case 11:
            return VQENCR_E_CSP;
        case 12:
        case 14:
        case 15:
            return VQENCR_E_STORE;
        default:
            return VQENCR_E_INTERNAL;
    }
}

}  // namespace vqencr
