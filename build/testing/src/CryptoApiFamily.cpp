// The CryptoAPI provider family admitted in a test's system root (CryptoApiFamily.h).
#include "testing/CryptoApiFamily.h"

#include "capi/provider.h"
#include "win/reg_key.h"

namespace qvt::test {

HRESULT AdmitCryptoApiProviders() {
    win::RegKey key;
    LONG error = key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS);
    if (error == ERROR_SUCCESS) error = key.WriteDword("Sec_Frk", 1);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
    return DllRegisterServer();
}

}  // namespace qvt::test
