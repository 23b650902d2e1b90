/*
 * Shared helpers behind the add-ins' exports, most of them resting on InstallDirectory, which
 * finds in the registry the folders of the help files and of the settings program. The settings
 * program runs as a separate process, and its exit status is folded into the caller's error code.
 */
#include "office/ExportFrame.h"

#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/process.h"
#include "win/reg_key.h"
#include "win/sync.h"

namespace qvt::office {

VARIANT EmptyVariant() noexcept {
    VARIANT empty{};
    VariantInit(&empty);
    return empty;
}

std::string InstallDirectory(const char* key) {
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS) return {};
    return product.ReadString("InstallDirectory").ValueOr(std::string());
}

std::string OfficeHelpFile() { return InstallDirectory(kOfficeKey) + "\\inkwright.CHM"; }

void ShowOfficeHelp(const std::string& helpFile) {
    HtmlHelp(nullptr, helpFile.c_str(), HH_HELP_CONTEXT, 1806);
}

void ShowProductHelp() {
    const std::string help = InstallDirectory(kProductKey) + "\\qvt.CHM>$global_show";
    HtmlHelp(nullptr, help.c_str(), HH_HELP_CONTEXT, 2100);
}

bool RunSettingsManager(DWORD* error) {
    *error = ERROR_SUCCESS;
    const std::string folder = InstallDirectory(kProductKey);
    const std::string program = folder + "\\ZulConfig.exe";
    SHELLEXECUTEINFO start{};
    start.cbSize = sizeof start;
    // Without this flag hProcess is not filled in, and there would be nothing to wait on; with it
    // the handle is ours to close.
    start.fMask = SEE_MASK_NOCLOSEPROCESS;
    start.lpVerb = "open";
    start.lpFile = program.c_str();
    start.lpParameters = "-active zuloffice.dll 1";
    start.lpDirectory = folder.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteEx(&start)) {
        *error = GetLastError();
        return false;
    }
    // The shell can succeed without starting a process, leaving the handle null; that counts as
    // success without a wait.
    if (start.hProcess != nullptr) {
        WaitDispatchingMessages(start.hProcess, INFINITE);
        DWORD status = 0;
        const BOOL ended = GetExitCodeProcess(start.hProcess, &status);
        CloseHandle(start.hProcess);
        // The manager said why it failed (an answer missing, a wrong answers file).
        if (ended && status != 0) {
            *error = kSettingsManagerEnded | (status & 0xFFFF);
            return false;
        }
    }
    return true;
}

void DestroyPages(settings::PageList* pages) {
    if (pages == nullptr) return;
    // Each temporary unique_ptr deletes its page at once. The list still holds the old pointers,
    // so it must not be passed here twice.
    for (CPropertyPage* page : *pages) std::unique_ptr<CPropertyPage> destroyed(page);
}

}  // namespace qvt::office
