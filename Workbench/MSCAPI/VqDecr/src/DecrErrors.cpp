#include "DecrErrors.h"

#include <algorithm>
#include <initializer_list>

#include "capi/errors.h"

namespace vqdecr {
namespace {

bool OneOf(DWORD code, std::initializer_list<DWORD> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

HRESULT AsWin32(DWORD code) {
    return static_cast<HRESULT>(code) > 0 ? static_cast<HRESULT>(0x80070000 | (code & 0xFFFF))
                                           : static_cast<HRESULT>(code);
}

HRESULT MapAsn(DWORD code) {
    switch (code) {
        case 0:
            return S_OK;
        case 1:
        case 2:
        case 7:
        case 8:
            return VQDECR_E_ASN_ENCODE;
        case 3:
        case 4:
        case 5:
        case 10:
            return VQDECR_E_ASN_PARAM;
        case 6:
            return VQDECR_E_NOMEMORY;
        default:
            return VQDECR_E_INTERNAL;
    }
}

HRESULT MapSystem(DWORD code) {
    if (code == 0) return S_OK;
    if (OneOf(code, {ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, 0x80070057})) {
        return VQDECR_E_INVALIDARG;
    }
    if (OneOf(code, {ERROR_NOT_ENOUGH_MEMORY, NTE_NO_MEMORY})) return VQDECR_E_NOMEMORY;
    if (OneOf(code, {NTE_BAD_UID, NTE_BAD_HASH, NTE_BAD_KEY, NTE_BAD_DATA, NTE_BAD_SIGNATURE,
                     NTE_BAD_FLAGS, NTE_BAD_TYPE, NTE_NO_KEY, NTE_EXISTS, NTE_BAD_PROV_TYPE,
                     NTE_BAD_KEYSET, NTE_KEYSET_NOT_DEF, NTE_KEYSET_ENTRY_BAD,
                     NTE_SIGNATURE_FILE_BAD, NTE_BAD_KEYSET_PARAM, 0x8009100E,
                     CRYPT_E_UNEXPECTED_MSG_TYPE, CRYPT_E_NO_SIGNER})) {
        return VQDECR_E_BAD_DATA;
    }
    if (OneOf(code, {NTE_BAD_VER, NTE_PROV_TYPE_NOT_DEF, NTE_PROV_TYPE_ENTRY_BAD,
                     NTE_PROV_TYPE_NO_MATCH, NTE_PROVIDER_DLL_FAIL, NTE_PROV_DLL_NOT_FOUND})) {
        return VQDECR_E_CSP;
    }
    if (code == NTE_BAD_ALGID) return VQDECR_E_BAD_ALGO;
    if (OneOf(code, {CRYPT_E_BAD_LEN, CRYPT_E_NOT_FOUND, CRYPT_E_EXISTS, CRYPT_E_NO_PROVIDER,
                     CRYPT_E_SELF_SIGNED, CRYPT_E_DELETED_PREV, CRYPT_E_NO_KEY_PROPERTY})) {
        return VQDECR_E_NO_PRIVATE_KEY;
    }
    if ((code & 0xFFFF0000) == 0x80090000) return VQDECR_E_CRYPTO;
    return AsWin32(code);
}

}  // namespace

HRESULT VQDECR_CapError(ErrorKind kind, DWORD code) {
    switch (kind) {
        case ErrorKind::Asn:
            return MapAsn(code);
        case ErrorKind::System:
            return MapSystem(code);
    }
    return AsWin32(code);
}

}  // namespace vqdecr
