// The exports of ldapfind: dialogs made on the library's heap, kept in a list of the
// dialogs made and not yet freed, so that a pointer the host did not get from us is refused.
#include "ldapfind/ldapfind.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "LDAPSearchDlg.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/module.h"

namespace {

constexpr char kLogTag[] = "CLDAPSearchDlg";

// The host holds raw pointers to these dialogs. They stay valid when the vector grows, as that
// moves the unique_ptrs and not the dialogs. The mutex guards the list, not the dialogs in it.
struct Dialogs {
    std::mutex mutex;
    std::vector<std::unique_ptr<CLDAPSearchDlg>> made;
};

Dialogs& Made() {
    // Built on first use, which C++ makes thread-safe, so no global constructor has to run at load
    // time.
    static Dialogs dialogs;
    return dialogs;
}

void* Keep(std::unique_ptr<CLDAPSearchDlg> dialog) {
    Dialogs& dialogs = Made();
    std::lock_guard lock(dialogs.mutex);
    dialogs.made.push_back(std::move(dialog));
    return dialogs.made.back().get();
}

// The dialog behind a pointer the host holds, or null when it is not one of ours.
CLDAPSearchDlg* Known(void* dialog) {
    if (dialog == nullptr) return nullptr;
    Dialogs& dialogs = Made();
    std::lock_guard lock(dialogs.mutex);
    for (const auto& made : dialogs.made) {
        if (made.get() == dialog) return made.get();
    }
    return nullptr;
}

// The failure values match what the exports return for an unknown dialog, null from GetMapPtr()
// and -1 from DisplayUI(), so the host has one value to test for.
constexpr qvt::win::GuardCodes<void*> kPointerGuard{nullptr, nullptr, LogGuardFailure<kLogTag>};
constexpr qvt::win::GuardCodes<int> kResultGuard{-1, -1, LogGuardFailure<kLogTag>};

BOOL LdapfindMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LogReadSettings();
    return TRUE;
}

}  // namespace

QVT_DLLMAIN(LdapfindMain)

QVT_ORDINAL_TABLE({1, "GetSearchDialog"}, {2, "DisplayUI"}, {3, "GetMapPtr"},
                  {4, "FreeSearchDialog"}, {5, "GetSearchDialogWithParams"},
                  {6, "GetSearchDialogWithParamsAndReturn"});

void* GetSearchDialog() {
    return qvt::win::Guard(kPointerGuard, [&]() -> void* {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        return Keep(std::make_unique<CLDAPSearchDlg>());
    });
}

void* GetSearchDialogWithParamsAndReturn(const char* server, const char* baseDn, int port, BOOL ssl,
                                         CMapStringToPtr* callersMap) {
    return qvt::win::Guard(kPointerGuard, [&]() -> void* {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        return Keep(std::make_unique<CLDAPSearchDlg>(server, baseDn, port, ssl, callersMap));
    });
}

void* GetSearchDialogWithParams(const char* server, const char* baseDn, int port, BOOL ssl) {
    return GetSearchDialogWithParamsAndReturn(server, baseDn, port, ssl, nullptr);
}

int DisplayUI(void* dialog) {
    return qvt::win::Guard(kResultGuard, [&]() -> int {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        // Known() has released the mutex when it returns, so other exports can run while the
        // dialog is open. The host must not free this dialog until DoModal() returns.
        CLDAPSearchDlg* known = Known(dialog);
        if (known == nullptr) return -1;
        return static_cast<int>(known->DoModal());
    });
}

// The map is a member of the dialog, so the pointer holds until FreeSearchDialog(). After IDOK
// without a caller's map it contains the selected certificates; after a cancel it is empty.
CMapStringToPtr* GetMapPtr(void* dialog) {
    void* map = qvt::win::Guard(kPointerGuard, [&]() -> void* {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        CLDAPSearchDlg* known = Known(dialog);
        return known != nullptr ? &known->m_certMap : nullptr;
    });
    return static_cast<CMapStringToPtr*>(map);
}

void FreeSearchDialog(void* dialog) {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        // Declared outside the locked block so that the dialog is destroyed after the mutex is
        // released. Its destructor may wait for a worker thread, and other exports would be held
        // up for that long.
        std::unique_ptr<CLDAPSearchDlg> taken;
        {
            Dialogs& dialogs = Made();
            std::lock_guard lock(dialogs.mutex);
            const auto it = std::find_if(dialogs.made.begin(), dialogs.made.end(),
                                         [&](const auto& made) { return made.get() == dialog; });
            // A null, unknown or already freed pointer ends here without effect.
            if (it == dialogs.made.end()) return;
            taken = std::move(*it);
            dialogs.made.erase(it);
        }
        // The map object goes with the dialog; the BSTRs still in it are the host's.
        taken->m_certMap.RemoveAll();
    });
}
