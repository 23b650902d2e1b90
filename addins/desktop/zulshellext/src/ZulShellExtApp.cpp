// zulshellext's module: the application object, the class factory and the exports
// (OnClickDecryptVerify, DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer).
#include "KVRShSgn.h"
#include "PropertyPages.h"
#include "Registration.h"
#include "ui/afxwin.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/guard.h"
#include "win/reg_key.h"
#include "zulshellext/ZulShellExt.h"
#include "zulsignhelper/Outcomes.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulshellext {

namespace {

// The module object: its help opens the desktop add-in's help file.
class CZulShellExtApp : public CWinApp {
public:
    CZulShellExtApp() : CWinApp("ZulShellExt") {}
    BOOL InitInstance() override {
        LogReadSettings();
        return TRUE;
    }
    void WinHelp(DWORD_PTR, UINT) override {
        win::RegKey office;
        std::string directory;
        if (office.Open(HKEY_LOCAL_MACHINE, kOfficeKey, KEY_READ) == ERROR_SUCCESS) {
            directory = office.ReadString("InstallDirectory").ValueOr(std::string());
        }
        const std::string file = directory + "/Inkwright.chm>$global_show";
        ::HtmlHelp(nullptr, file.c_str(), HH_HELP_CONTEXT, 1900);
    }
};

CZulShellExtApp& App() {
    static CZulShellExtApp app;
    return app;
}

BOOL ZulShellExtMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        App().m_hInstance = instance;
        return App().InitInstance();
    }
    return TRUE;
}

constexpr com::ObjectEntry kObjectMap[] = {
    com::ObjectMapEntry<CKVRShSgn>(CLSID_KVRShSgn, 0),
};

}  // namespace
}  // namespace qvt::zulshellext

QVT_DLLMAIN(qvt::zulshellext::ZulShellExtMain)

QVT_ORDINAL_TABLE({1, "OnClickDecryptVerify"}, {2, "DllCanUnloadNow"}, {3, "DllGetClassObject"},
                  {4, "DllRegisterServer"}, {5, "DllUnregisterServer"});

void OnClickDecryptVerify(HWND, HINSTANCE, LPSTR commandLine, int) {
    qvt::win::Guard(LogGuardFailure<qvt::zulshellext::kLogTag>, [&] {
        // The file's path as it is, blanks and case included: only the quotes around it go.
        std::string file = commandLine != nullptr ? commandLine : "";
        if (!file.empty() && file.front() == '"') file.erase(0, 1);
        if (!file.empty() && file.back() == '"') file.pop_back();
        ZulSignHelperNames files{CString(file.c_str())};
        ZulSignHelperNames originals, temporaries;
        ZulSignHelperResults results{0};
        const HRESULT shown =
            ZulSignHelperDecVerResultDialog(&files, &originals, &temporaries, &results,
                                            "Desktop Add-In - Decryption/Verification result");
        for (const CString& temporary : temporaries) {
            if (!temporary.IsEmpty()) ZulSignHelperShredFile(temporary);
        }
        // The runner learns a file that could not be decrypted or verified, or whose signature
        // was found invalid, or a save that failed (the dialog showed why), from the thread's
        // last error.
        const HRESULT outcome = FAILED(shown) ? shown : results.empty() ? E_FAIL : results.front();
        const bool invalid =
            qvt::zulsignhelper::ActionsFor(outcome).icon == qvt::zulsignhelper::ResultIcon::Cross;
        SetLastError(FAILED(outcome) || invalid ? static_cast<DWORD>(outcome) : ERROR_SUCCESS);
    });
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return qvt::com::ModuleGetClassObject(qvt::zulshellext::kObjectMap, rclsid, riid, ppv);
}

// Not while an object or a page handed to the file manager lives.
STDAPI DllCanUnloadNow() {
    return qvt::com::ModuleLockCount() == 0 && qvt::zulshellext::PageReferences() == 0 ? S_OK
                                                                                       : S_FALSE;
}

STDAPI DllRegisterServer() { return qvt::zulshellext::RegisterServer(); }

STDAPI DllUnregisterServer() { return qvt::zulshellext::UnregisterServer(); }
