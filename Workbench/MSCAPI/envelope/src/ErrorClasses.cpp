/*
 * Sorts numeric error codes into a few classes by comparing them with fixed lists, and converts
 * Win32 errors to HRESULTs. The functions keep no state, and a code that no list or case names
 * still gets a catch-all class.
 */
#include "envelope/ErrorClasses.h"

#include <algorithm>
#include <initializer_list>

#include "capi/errors.h"

namespace qvt::envelope {
namespace {

bool OneOf(DWORD code, std::initializer_list<DWORD> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

CapiErrorClass ClassifyCapiError(DWORD code) {
    if (code == 0) return CapiErrorClass::None;
    if (OneOf(code, {ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, 0x80070057})) {
        return CapiErrorClass::InvalidArgument;
    }
    if (OneOf(code, {ERROR_NOT_ENOUGH_MEMORY, NTE_NO_MEMORY})) return CapiErrorClass::OutOfMemory;
    // This list and those after it must come before the 0x8009xxxx test below. NTE_BAD_KEY, for
    // example, is 0x80090003 and would otherwise end up as OtherCrypto.
    if (OneOf(code,
              {NTE_BAD_UID, NTE_BAD_HASH, NTE_BAD_KEY, NTE_BAD_DATA, NTE_BAD_SIGNATURE,
               NTE_BAD_FLAGS, NTE_BAD_TYPE, NTE_NO_KEY, NTE_EXISTS, NTE_BAD_PROV_TYPE,
               NTE_BAD_KEYSET, NTE_KEYSET_NOT_DEF, NTE_KEYSET_ENTRY_BAD, NTE_SIGNATURE_FILE_BAD,
               NTE_BAD_KEYSET_PARAM, 0x8009100E, CRYPT_E_UNEXPECTED_MSG_TYPE, CRYPT_E_NO_SIGNER})) {
        return CapiErrorClass::BadData;
    }
    if (OneOf(code, {NTE_BAD_VER, NTE_PROV_TYPE_NOT_DEF, NTE_PROV_TYPE_ENTRY_BAD,
                     NTE_PROV_TYPE_NO_MATCH, NTE_PROVIDER_DLL_FAIL, NTE_PROV_DLL_NOT_FOUND})) {
        return CapiErrorClass::ProviderInstall;
    }
    if (code == NTE_BAD_ALGID) return CapiErrorClass::BadAlgorithm;
    if (OneOf(code, {CRYPT_E_BAD_LEN, CRYPT_E_NOT_FOUND, CRYPT_E_EXISTS, CRYPT_E_NO_PROVIDER,
                     CRYPT_E_SELF_SIGNED, CRYPT_E_DELETED_PREV, CRYPT_E_NO_KEY_PROPERTY})) {
        return CapiErrorClass::CertificateStore;
    }
    // The upper half of the code holds the HRESULT's failure bit and facility, so this catches the
    // CryptoAPI codes not listed above.
    if ((code & 0xFFFF0000) == 0x80090000) return CapiErrorClass::OtherCrypto;
    return CapiErrorClass::Other;
}

AsnErrorClass ClassifyAsnResult(int code) {
    switch (code) {
        case 0:
            return AsnErrorClass::None;
        case 1:
        case 2:
        case 7:
        case 8:
            return AsnErrorClass::Encoding;
        case 3:
        case 4:
        case 5:
        case 10:
            return AsnErrorClass::Parameter;
        case 6:
            return AsnErrorClass::OutOfMemory;
        // Covers 9, negative numbers and anything above 10.
        default:
            return AsnErrorClass::Other;
    }
}

// The sign tells the two kinds apart: an HRESULT failure has its top bit set and is negative as a
// signed number. Error 5 becomes 0x80070005, while 0x80090008 and 0 come back as they are.
HRESULT Win32AsHResult(DWORD code) {
    return static_cast<HRESULT>(code) > 0 ? static_cast<HRESULT>(0x80070000 | (code & 0xFFFF))
                                          : static_cast<HRESULT>(code);
}

}  // namespace qvt::envelope
