/*
 * Keeps one process-wide application object that opens the dialogs' help, with AfxGetApp()
 * standing in while none is set.
 */
#include "dialogs/HelpOwner.h"

#include <atomic>

namespace qvt::zulbnr {
namespace {

std::atomic<CWinApp*> g_owner{nullptr};

}  // namespace

void SetHelpOwner(CWinApp* app) { g_owner.store(app); }

void ShowDialogHelp(DWORD_PTR context) {
    CWinApp* app = g_owner.load();
    if (app == nullptr) app = AfxGetApp();
    if (app != nullptr) app->WinHelp(context);
}

}  // namespace qvt::zulbnr
