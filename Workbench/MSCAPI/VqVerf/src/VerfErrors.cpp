/*
 * Turns system error codes into HRESULTs, returned or thrown as Xcptn.
 */
#include "VerfErrors.h"

#include "envelope/ErrorClasses.h"

namespace vqverf {

HRESULT AsHResult(DWORD error) { return qvt::envelope::Win32AsHResult(error); }

void ThrowLastError() {
    const DWORD error = GetLastError();
    // Zero would stay S_OK, and Catching would return it as success.
    throw Xcptn(error == ERROR_SUCCESS ? VQVERF_E_GENERAL : AsHResult(error));
}

}  // namespace vqverf
