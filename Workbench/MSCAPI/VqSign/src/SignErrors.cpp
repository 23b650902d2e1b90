/*
 * Turns error codes of the system and of the common routines into the provider's own results.
 * MapSystemError and MapHelperError choose a result by meaning, while LastErrorOr and AsHResult
 * keep the system's code and only change its form.
 */
#include "SignErrors.h"

#include "capi/errors.h"
#include "envelope/ErrorClasses.h"
#include "mscapi/Common.h"

namespace vqsign {
namespace {

constexpr DWORD kErrorFileInvalid = 1006;

struct ErrorEntry {
    DWORD error;
    HRESULT result;
};

// The errors named one by one; any other 0x8009xxxx code is a cryptographic error.
constexpr ErrorEntry kSystemErrors[] = {
    {ERROR_INVALID_HANDLE, VQSIGN_E_CRYPTO},
    {ERROR_INVALID_PARAMETER, VQSIGN_E_CRYPTO},
    {ERROR_NOT_ENOUGH_MEMORY, VQSIGN_E_NOMEMORY},
    {NTE_NO_MEMORY, VQSIGN_E_NOMEMORY},
    {ERROR_SHARING_VIOLATION, VQSIGN_E_INPUT_IN_USE},
    {kErrorFileInvalid, VQSIGN_E_BAD_INPUT},
    {NTE_BAD_VER, VQSIGN_E_CSP},
    {NTE_PROV_TYPE_NOT_DEF, VQSIGN_E_CSP},
    {NTE_PROV_TYPE_ENTRY_BAD, VQSIGN_E_CSP},
    {NTE_PROV_TYPE_NO_MATCH, VQSIGN_E_CSP},
    {NTE_SIGNATURE_FILE_BAD, VQSIGN_E_CSP},
    {NTE_PROVIDER_DLL_FAIL, VQSIGN_E_CSP},
    {NTE_PROV_DLL_NOT_FOUND, VQSIGN_E_CSP},
    {NTE_NO_KEY, VQSIGN_E_BAD_KEYSET},
    {NTE_BAD_KEYSET, VQSIGN_E_BAD_KEYSET},
    {NTE_KEYSET_NOT_DEF, VQSIGN_E_BAD_KEYSET},
    {NTE_KEYSET_ENTRY_BAD, VQSIGN_E_BAD_KEYSET},
    {CRYPT_E_BAD_LEN, VQSIGN_E_STORE},
    {CRYPT_E_NO_PROVIDER, VQSIGN_E_STORE},
    {CRYPT_E_DELETED_PREV, VQSIGN_E_STORE},
    {CRYPT_E_NO_KEY_PROPERTY, VQSIGN_E_STORE},
    {CRYPT_E_NOT_FOUND, VQSIGN_E_STORE_NOT_FOUND},
};

}  // namespace

HRESULT MapSystemError(DWORD error) {
    if (error == 0) return S_OK;
    // The table goes first because several of its codes also lie in the 0x8009 range below:
    // NTE_BAD_KEYSET (0x80090016) must give VQSIGN_E_BAD_KEYSET, while NTE_BAD_SIGNATURE
    // (0x80090006) has no entry and falls through to VQSIGN_E_CRYPTO.
    for (const ErrorEntry& entry : kSystemErrors) {
        if (entry.error == error) return entry.result;
    }
    if ((error & 0xFFFF0000) == 0x80090000) return VQSIGN_E_CRYPTO;
    // 0x80070005 passes through here as it is, while a plain 5 matches no rule and ends as
    // VQSIGN_E_INTERNAL.
    if ((error & 0xF0000000) == 0x80000000) return static_cast<HRESULT>(error);
    return VQSIGN_E_INTERNAL;
}

HRESULT MapHelperError(DWORD result) {
    switch (result) {
        case qvt::mscapi::CAPI_SUCCESS:
            return S_OK;
        case qvt::mscapi::CAPI_NO_MEMORY:
            return VQSIGN_E_NOMEMORY;
        case qvt::mscapi::CAPI_BAD_KEYSET:
            return VQSIGN_E_BAD_KEYSET;
        case qvt::mscapi::CAPI_CRYPT_ERROR:
            return VQSIGN_E_CRYPTO;
        case qvt::mscapi::CAPI_PROVIDER_INSTALL:
            return VQSIGN_E_CSP;
        case qvt::mscapi::CAPI_NOT_FOUND:
            return VQSIGN_E_STORE_NOT_FOUND;
        case qvt::mscapi::CAPI_STORE_ERROR:
            return VQSIGN_E_STORE;
        // The end of an enumeration has no case of its own, so EnumCSPKeys must test for it before
        // it maps a status.
        default:
            return VQSIGN_E_INTERNAL;
    }
}

HRESULT AsHResult(DWORD error) { return qvt::envelope::Win32AsHResult(error); }

HRESULT LastErrorOr(HRESULT fallback) {
    // Call this straight after the failing function, since a later system call may replace the
    // thread's last error.
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? fallback : AsHResult(error);
}

}  // namespace vqsign
