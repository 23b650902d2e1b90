/*
 * Carries two per-user settings between the registry and a settings page. Construction reads them
 * and writes whichever is missing, the data exchange and OnSetActive put them into the controls,
 * and OnOK takes them back out. The operation is stored without further conditions, whereas the
 * switch is stored only after the shell extension's own export has answered S_OK. Failures on the
 * way are logged or passed over, and the page still closes normally.
 */
#include "ZulSignHelperPropertyPage.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "zulsignhelper/FileClasses.h"
#include "ZulSignHelperApp.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::zulsignhelper {

namespace {

constexpr char kEnableShellExt[] = "EnableShellExt";
constexpr char kDefaultOperation[] = "DefaultOperation";

// The settings key of the user's, opened for reading and writing (made when missing).
bool OpenSettings(win::RegKey& key) {
    // Create runs only when Open has failed. It asks for write access alone, which is enough for a
    // key just made: there is nothing in it to read yet, only defaults to write.
    return key.Open(HKEY_CURRENT_USER, kOfficeKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS ||
           key.Create(HKEY_CURRENT_USER, kOfficeKey, KEY_WRITE) == ERROR_SUCCESS;
}

using ServerFunction = HRESULT (*)();

struct LibraryDeleter {
    // unique_ptr calls its deleter for non-null pointers only, so a failed LoadLibrary never leads
    // to a FreeLibrary.
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

// The operation as the add-in always stored it: a string without its terminating zero.
void WriteOperation(const win::RegKey& key, const char* operation) {
    const std::string_view text(operation);
    // size() leaves the terminating zero out: "Sign" is stored as 4 bytes, "Decrypt/Verify" as 14.
    // A reader of the raw data must go by its length.
    key.WriteData(kDefaultOperation, REG_SZ,
                  std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()));
}

}  // namespace

BEGIN_MESSAGE_MAP(CZulSignHelperPropertyPage, CPropertyPage)
ON_BN_CLICKED(IDC_ENABLE_SHELLEXT, OnModified)
ON_CONTROL(CBN_CLOSEUP, IDC_DEFAULT_OPERATION, OnModified)
END_MESSAGE_MAP()

CZulSignHelperPropertyPage::CZulSignHelperPropertyPage()
    : CPropertyPage(IDD_DESKTOP_SETTINGS), defaultOperation_(kDecryptVerify) {
    // Registry failures are not reported: the page shows the defaults.
    {
        win::RegKey key;
        if (OpenSettings(key)) {
            const auto stored = key.ReadDword(kEnableShellExt);
            if (stored.Found()) {
                // Reduced to 0 or 1 because the value goes to a check box; a stored 2 becomes 1.
                enabled_ = *stored != 0 ? 1 : 0;
            } else {
                key.WriteDword(kEnableShellExt, 1);
            }
        }
    }
    win::RegKey key;
    if (OpenSettings(key)) {
        const auto stored = key.ReadString(kDefaultOperation);
        if (stored.Found()) {
            // Only the exact text names the decryption; any other is the signing.
            defaultOperation_ = *stored == kDecryptVerify ? kDecryptVerify : kSign;
        } else {
            WriteOperation(key, kDecryptVerify);
        }
    }
}

void CZulSignHelperPropertyPage::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    // operations_ has no window until this exchange has run, so OnSetActive and OnOK depend on it.
    DDX_Control(dx, IDC_DEFAULT_OPERATION, operations_);
    DDX_Check(dx, IDC_ENABLE_SHELLEXT, enabled_);
}

BOOL CZulSignHelperPropertyPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    return TRUE;
}

BOOL CZulSignHelperPropertyPage::OnSetActive() {
    // A page is activated again whenever the user returns to its tab; the count keeps the two
    // entries from being added twice.
    if (operations_.GetCount() == 0) {
        operations_.AddString(kDecryptVerify);
        operations_.AddString(kSign);
    }
    // With -1 the search starts at the first entry. It matches by prefix, which is unambiguous
    // here because neither text begins with the other.
    operations_.SelectString(-1, defaultOperation_ == kDecryptVerify ? kDecryptVerify : kSign);
    return CPropertyPage::OnSetActive();
}

void CZulSignHelperPropertyPage::OnModified() { SetModified(TRUE); }

void CZulSignHelperPropertyPage::OnOK() {
    const int selected = operations_.GetCurSel();
    CString chosen;
    // Without a selection the index is negative and chosen stays empty; the comparison below then
    // stores "Decrypt/Verify".
    if (selected >= 0) operations_.GetLBText(selected, chosen);
    defaultOperation_ = chosen;
    {
        win::RegKey key;
        if (key.Open(HKEY_CURRENT_USER, kOfficeKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
            WriteOperation(key, defaultOperation_ == kSign ? kSign : kDecryptVerify);
        }
    }
    // Must come before enabled_ is used below, which until now holds the value from before the
    // user's change.
    UpdateData(TRUE);

    const std::string path = win::InstalledFile(InstallDirectory(), "ZulShellExt.dll");
    // Loaded for the call only: the file managers load the shell extension themselves.
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter> library(
        LoadLibrary(path.c_str()));
    HMODULE shellExt = library.get();
    if (shellExt == nullptr) {
        QVT_LOG_ERROR(kLogTag, "LoadLibrary(%s) failed: %lu", path.c_str(),
                      static_cast<unsigned long>(GetLastError()));
    } else {
        const char* name = enabled_ != 0 ? "DllRegisterServer" : "DllUnregisterServer";
        auto* server = reinterpret_cast<ServerFunction>(GetProcAddress(shellExt, name));
        // A missing export counts as a failed call, so the stored switch stays as it was.
        const HRESULT hr = server != nullptr ? server() : E_FAIL;
        QVT_LOG_TRACE(kLogTag, "%s() of %s returned 0x%x.", name, path.c_str(),
                      static_cast<unsigned>(hr));
        if (hr == S_OK) {
            win::RegKey key;
            if (OpenSettings(key)) key.WriteDword(kEnableShellExt, enabled_ != 0 ? 1 : 0);
        }
    }
    CPropertyPage::OnOK();
}

}  // namespace qvt::zulsignhelper
