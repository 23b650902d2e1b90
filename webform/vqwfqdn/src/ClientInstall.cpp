/*
 * Downloads a setup into a temporary file, hands it to StartSignedSetup and remembers the started
 * path; later polls read the registry for an error text or a completion mark. The status text and
 * the flags installStarted and upgradeChecked live in the WfqState given to the constructor, the
 * path to delete stays in the object, and the count of unfinished polls is one per process. A poll
 * looks for the error first, then the mark, then counts towards the question to the user. An
 * error, or a user who gives up, leads to CleanUp, which asks DeleteRegHKCUEntries before it
 * removes the user's client key.
 */
#include "ClientInstall.h"

#include <cctype>
#include <climits>
#include <filesystem>

#include "vqwfqdn/ClientSetup.h"
#include "vqwfqdn/DownloadEngine.h"
#include "com/server.h"
#include "log/DirectLog.h"
#include "res/resources.h"
#include "resource.h"
#include "ui/user.h"
#include "vqwfqdn/WfqResults.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace qvt::vqwfqdn {

namespace {

constexpr char kTag[] = "VQWFQDN";
constexpr char kVendorKey[] = "Software\\Quenda Technologies";
// Read under two roots: HKEY_LOCAL_MACHINE holds the completion mark, HKEY_CURRENT_USER the
// trusted sites and what CleanUp removes.
constexpr char kClientKey[] = "Software\\Quenda Technologies\\Quenda WFQ";
// The web-page host's value under the client key.
constexpr char kTrustedSites[] = "TrustedSites";
constexpr char kAppsKey[] = "Software\\Quenda Technologies\\QuendaApps";
constexpr char kCountKey[] = "Software\\Quenda Technologies\\QuendaCount";
constexpr char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char kNetscapeKey[] = "SOFTWARE\\Netscape\\Netscape Navigator";
constexpr char kCompleted[] = "plugininstallcompleted";
constexpr char kSetupName[] = "extract";
// The platform reports Windows NT 5.0, whose command interpreter deletes the files.
constexpr char kDeletePrefix[] = "cmd /c del ";
// Path buffers are declared one byte longer than this; registry strings of this length or more are
// not used as a version or a folder.
constexpr DWORD kMaxPath = 260;
// The setup's error text was read into 1024 bytes with the terminator.
constexpr size_t kMaxError = 1023;
// Every fifth unfinished check asks the user.
constexpr int kChecksPerQuestion = 5;

// Unfinished completion checks of all controls of the process: they all run on the page's
// thread.
int gPendingChecks = 0;

// An id without a string gives an empty text, because the buffer starts zeroed; a longer text is
// cut to 1023 characters.
std::string LoadText(UINT id) {
    char text[1024] = {};
    LoadString(com::ThisModule(), id, text, sizeof text);
    return text;
}

// The error_code overload turns a failed lookup into false instead of an exception. A folder of
// that name does not count.
bool FileExists(const std::string& windowsPath) {
    const std::string path = win::MapPath(windowsPath);
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

}  // namespace

LONG CClientInstall::VersionNumber(const std::string& text) {
    size_t at = 0;
    long major = 0;
    // The cast keeps isdigit defined for characters above 127, which are negative where char is
    // signed.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        if (major > (LONG_MAX / 10) / 10) return -1;
        major = major * 10 + (text[at++] - '0');
    }
    // No digit was consumed: "" and "v5" both end here.
    if (at == 0) return -1;
    long minor = 0;
    // The length test comes first so that both reads stay inside the text. "5." and "5.x" keep
    // minor 0 and give 50; "12.34" gives 12 × 10 + 3 = 123, and "5.10" gives 51, the same as
    // "5.1".
    if (at + 1 < text.size() && text[at] == '.' &&
        std::isdigit(static_cast<unsigned char>(text[at + 1])) != 0) {
        minor = text[at + 1] - '0';
    }
    return static_cast<LONG>(major * 10 + minor);
}

// TRUE means that the setup was started, not that it finished; CheckInstallCompletion finds that
// out. Each FALSE path leaves its reason in the status text, replacing the success text set near
// the start.
BOOL CClientInstall::InstallClient(const std::string& setupUrl) {
    QVT_DIRECT_TRACE(kTag, "Inside function InstallClient. URL : %s", UrlForLog(setupUrl).c_str());
    if (setupUrl.empty()) {
        RemoveFilesOnMachineRestart();
        QVT_DIRECT_ERROR(kTag, "AutoDownload EXE URL is empty!");
        state_.status.SetStatus(IDS_SECFRK);
        return FALSE;
    }
    state_.status.SetText(kSuccess);
    // A setup is code that will run: only over a channel that proves the server.
    if (!IsHttpsUrl(setupUrl)) {
        QVT_DIRECT_ERROR(kTag, "A setup is fetched over https only");
        state_.status.SetStatus(IDS_CANNOT_INSTALL);
        return FALSE;
    }
    char folder[kMaxPath + 1] = {};
    char name[kMaxPath + 1] = {};
    const DWORD length = GetTempPath(sizeof folder, folder);
    // GetTempPath answers 0 on failure and the needed size when the buffer is too small, so both
    // ends are tested. With 0 as its number, GetTempFileName also creates the empty file, which
    // reserves the name.
    if (length == 0 || length > kMaxPath || GetTempFileName(folder, "Zul", 0, name) == 0) {
        QVT_DIRECT_ERROR(kTag, "Temp Directory Could not be created");
        state_.status.SetStatus(IDS_CANNOT_INSTALL);
        return FALSE;
    }
    std::string file = name;
    // The proxy setting is read, but the server's marks are not honoured, so the body is stored as
    // received and the file keeps its name.
    DownloadProfile profile{state_.userAgent, true, false};
    profile.clientSetup = true;
    const HRESULT hr = gDownLoadResource(profile, setupUrl, &file, 0, 0, nullptr);
    if (hr != S_OK) {
        // A failed download leaves the target as it was, here the empty file GetTempFileName made,
        // so it is removed on this path.
        DeleteFile(file.c_str());
        if (hr == result::kNoCredentials) {
            state_.status.SetStatus(IDS_NO_PASSWORD);
        } else if (hr == result::kForbidden) {
            state_.status.SetStatus(IDS_FORBIDDEN);
        } else {
            QVT_DIRECT_ERROR(kTag, "gDownLoadResource function is failed , file : %s , hr : %x",
                             file.c_str(), static_cast<unsigned>(hr));
            state_.status.SetText(LoadText(IDS_DOWNLOAD_FILE) + " : " + file);
        }
        return FALSE;
    }
    std::string started;
    // StartSignedSetup deletes the downloaded file in every case, so no DeleteFile is needed from
    // here on. An untrusted signature and a failed start give the user the same text.
    if (StartSignedSetup(file, kSetupName, kTag, &started) != SetupStart::kStarted) {
        state_.status.SetStatus(IDS_CANNOT_INSTALL);
        return FALSE;
    }
    // A setup this control started earlier and never saw finish is not its to delete now.
    setup_ = started;
    state_.installStarted = 1;
    QVT_DIRECT_TRACE(kTag, "Autodownload installation");
    return TRUE;
}

// TRUE tells the page to stop polling, whether the setup completed, reported an error or was given
// up; the status text tells these apart. FALSE means poll again.
BOOL CClientInstall::CheckInstallCompletion() {
    QVT_DIRECT_TRACE(kTag, "Inside function CheckInstallCompletion");
    state_.status.SetText(kSuccess);
    {
        win::RegKey vendor;
        if (vendor.Open(HKEY_CURRENT_USER, kVendorKey, KEY_READ | KEY_SET_VALUE) == ERROR_SUCCESS) {
            if (auto error = vendor.ReadString("QuendaError")) {
                // Removed once read, so that the next poll does not report the same error again;
                // this is why the key is opened with KEY_SET_VALUE.
                vendor.DeleteValue("QuendaError");
                std::string text = *error;
                if (text.size() > kMaxError) text.resize(kMaxError);
                QVT_DIRECT_ERROR(kTag, "The setup reports : %s", text.c_str());
                state_.status.SetText(std::move(text));
                vendor.Close();
                CleanUp();
                return TRUE;
            }
        }
    }
    win::RegKey client;
    if (client.Open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ) == ERROR_SUCCESS) {
        // Must come before the mark is read. The flag is set only once the check gets as far as
        // removing a mark, so a check that returned early runs again at the next poll, and a mark
        // written after the removal is left alone.
        if (state_.upgradeChecked == 0) CheckAndPrepareForUpgrade();
        const auto completed = client.ReadData(kCompleted);
        // The mark counts by its presence and a size of at most four bytes; its content is not
        // looked at, so a DWORD 0 also means completed.
        if (completed && completed->size() <= 4) {
            QVT_DIRECT_TRACE(kTag, "Found Reg value : %s, WFQ-Plugin is installed", kCompleted);
            // Without a setup started here, as when the client was already installed, there is no
            // file to delete.
            if (state_.installStarted != 0) {
                if (!DeleteStartedSetup(setup_)) {
                    QVT_DIRECT_ERROR(kTag, "Error deleting file: %s", setup_.c_str());
                }
                setup_.clear();
                state_.installStarted = 0;
            }
            return TRUE;
        }
    }
    // Polls one to four return FALSE here; the fifth resets the count and asks, so a Yes buys four
    // more silent polls.
    if (++gPendingChecks < kChecksPerQuestion) return FALSE;
    gPendingChecks = 0;
    const std::string question = LoadText(IDS_CONTINUE_INSTALL);
    if (MessageBox(nullptr, question.c_str(), "WFQ Plug-In Install", MB_YESNO | MB_ICONQUESTION) ==
        IDYES) {
        return FALSE;
    }
    state_.status.SetStatus(IDS_INSTALL_CANCELLED);
    CleanUp();
    return TRUE;
}

// The trusted sites are read before the tree is deleted and written back with their original
// registry type and bytes. The inner scope closes the reading handle before the deletion.
void CClientInstall::CleanUp() {
    if (!DeleteRegHKCUEntries()) return;
    // The web-page host keeps the sites the user trusts in the same key: they are not the
    // client's to remove.
    win::RegValue<std::vector<BYTE>> trusted;
    {
        win::RegKey client;
        if (client.Open(HKEY_CURRENT_USER, kClientKey, KEY_READ) == ERROR_SUCCESS) {
            trusted = client.ReadData(kTrustedSites);
        }
    }
    const LONG deleted = RegDeleteTree(HKEY_CURRENT_USER, kClientKey);
    // A key that does not exist is already the wanted result, so it is not logged.
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
        QVT_DIRECT_ERROR(kTag, "The client key of the user cannot be removed : %ld",
                         static_cast<long>(deleted));
    }
    if (!trusted.Found()) return;
    win::RegKey client;
    LONG kept = client.Create(HKEY_CURRENT_USER, kClientKey, KEY_WRITE);
    if (kept == ERROR_SUCCESS) kept = client.WriteData(kTrustedSites, trusted.type, *trusted);
    if (kept != ERROR_SUCCESS) {
        QVT_DIRECT_ERROR(kTag, "The trusted sites of the user cannot be kept : %ld",
                         static_cast<long>(kept));
    }
}

// Deletes nothing itself: it only answers whether CleanUp may. A missing QuendaAppRef counts as 0,
// but a count key that cannot be opened gives FALSE, and the user's key then stays.
BOOL CClientInstall::DeleteRegHKCUEntries() {
    win::RegKey count;
    const LONG opened = count.Open(HKEY_LOCAL_MACHINE, kCountKey, KEY_READ);
    if (opened != ERROR_SUCCESS) {
        QVT_DIRECT_ERROR(kTag, "DeleteRegHKCUEntries: cannot open %s : %ld", kCountKey,
                         static_cast<long>(opened));
        return FALSE;
    }
    return count.ReadDword("QuendaAppRef").ValueOr(0) == 0 ? TRUE : FALSE;
}

void CClientInstall::CheckAndPrepareForUpgrade() {
    win::RegKey apps;
    LONG status = apps.Open(HKEY_LOCAL_MACHINE, kAppsKey, KEY_READ);
    const auto version =
        status == ERROR_SUCCESS ? apps.ReadString("WFQC") : win::RegValue<std::string>{};
    if (status == ERROR_SUCCESS) status = version.status;
    // The status is tested first, so the text is measured only when it was read.
    if (status != ERROR_SUCCESS || version->size() >= kMaxPath) {
        QVT_DIRECT_ERROR(kTag, "CheckAndPrepareForUpgrade: returning reading %s with error %lx",
                         "WFQC", static_cast<unsigned long>(status));
        return;
    }
    const LONG installed = VersionNumber(*version);
    QVT_DIRECT_TRACE(kTag, "CheckAndPrepareForUpgrade: version got %ld and version is %ld",
                     static_cast<long>(installed), static_cast<long>(state_.protocolVersion));
    // Both numbers are on the major × 10 scale: protocol 51 against an installed "4.0" (40) goes
    // on to remove the mark, against "5.1" (51) it does not. An unreadable version leaves the mark
    // in place.
    if (installed < 0 || state_.protocolVersion <= installed) return;
    win::RegKey client;
    if (client.Open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ | KEY_SET_VALUE) != ERROR_SUCCESS) {
        return;
    }
    client.DeleteValue(kCompleted);
    state_.upgradeChecked = 1;
}

// Unregisters the old control at once, but only records the file deletions, as RunOnce commands. A
// control that cannot be loaded or unregistered does not stop the later steps.
void CClientInstall::RemoveFilesOnMachineRestart() {
    char windows[kMaxPath + 1] = {};
    const UINT length = GetWindowsDirectory(windows, sizeof windows);
    if (length == 0 || length > kMaxPath) {
        QVT_DIRECT_ERROR(kTag, "GetSystemDirectory() function failed");
        return;
    }
    const std::string control = std::string(windows) + "\\system32\\vqwfqdn.ocx";
    if (FileExists(control)) {
        HMODULE old = LoadLibrary(control.c_str());
        if (old == nullptr) {
            QVT_DIRECT_ERROR(kTag, "Cannot load %s", control.c_str());
        } else {
            using Unregister = HRESULT (*)();
            const auto unregister =
                reinterpret_cast<Unregister>(GetProcAddress(old, "DllUnregisterServer"));
            if (unregister == nullptr) {
                QVT_DIRECT_ERROR(kTag, "DllUnregisterServer not found in %s", control.c_str());
            } else {
                unregister();
            }
            // Comes after the call, since the function pointer is valid only while the library is
            // loaded.
            FreeLibrary(old);
        }
    }
    std::string plugins;
    {
        win::RegKey navigator;
        if (navigator.Open(HKEY_LOCAL_MACHINE, kNetscapeKey, KEY_READ) == ERROR_SUCCESS) {
            const auto current = navigator.ReadString("CurrentVersion");
            win::RegKey main;
            // CurrentVersion names the subkey to read: "4.7" leads to "Netscape
            // Navigator\4.7\main".
            if (current && current->size() < 255 &&
                main.Open(HKEY_LOCAL_MACHINE,
                          (std::string(kNetscapeKey) + "\\" + *current + "\\main").c_str(),
                          KEY_READ) == ERROR_SUCCESS) {
                const auto folder = main.ReadString("Plugins Directory");
                if (folder && folder->size() < kMaxPath) plugins = *folder;
            }
        }
    }
    const std::string plugin = plugins + "\\npwfqdn.dll";
    const std::string applet = plugins + "\\wfqdownload.class";
    // Without the test for an empty folder, the path would become "\npwfqdn.dll", in the root of
    // the drive.
    const bool pluginExists = !plugins.empty() && FileExists(plugin);
    const bool appletExists = !plugins.empty() && FileExists(applet);
    win::RegKey runOnce;
    const LONG opened = runOnce.Create(HKEY_LOCAL_MACHINE, kRunOnceKey, KEY_READ | KEY_SET_VALUE);
    if (opened != ERROR_SUCCESS) {
        QVT_DIRECT_ERROR(kTag, "Cannot open the RunOnce key : %ld", static_cast<long>(opened));
        return;
    }
    const auto write = [&](const char* name, const std::string& command) {
        if (runOnce.WriteString(name, command) != ERROR_SUCCESS) {
            QVT_DIRECT_ERROR(kTag, "Cannot write the RunOnce value %s", name);
        }
    };
    // Written whether or not the control exists, unlike the next two, which need their file to be
    // there.
    write("delete", kDeletePrefix + control);
    // Quoted because a plug-in folder may have spaces in its path, which del would take as
    // separators.
    if (pluginExists) write("delete1", std::string(kDeletePrefix) + "\"" + plugin + "\"");
    if (appletExists) write("delete2", std::string(kDeletePrefix) + "\"" + applet + "\"");
}

}  // namespace qvt::vqwfqdn
