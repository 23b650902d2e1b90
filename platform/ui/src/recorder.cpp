// Help calls and started programs: recorded for tests; opened with the desktop's viewer
// when real windows are shown.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "backend.h"
#include "ui/recorder.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/process.h"
#include "win/sync.h"

namespace qvt::ui {

namespace {

struct Recorded {
    std::vector<HelpCall> help;
    std::vector<StartedProgram> programs;
};
Recorded& Records() {
    static Recorded records;
    return records;
}

// Opens a file or address with the desktop's viewer; no shell sees the name.
void OpenWithViewer(const std::string& target) {
    if (target.empty()) return;
    HANDLE process = qvt::win::StartProcess({"xdg-open", target});
    if (process) CloseHandle(process);
}

// Windows programs that the system starts, and the desktop programs that do their work here:
// a program (compared without case) given parameters that begin with the prefix is started
// as the desktop program with the rest of the parameters as its one argument. A desktop
// program that is not installed fails the start, as a missing program does.
struct StartedProgramMapping {
    const char* windowsProgram;
    const char* parameterPrefix;
    const char* desktopProgram;
};
constexpr StartedProgramMapping kStartedPrograms[] = {
    // The certificate viewer of the shell: the desktop's certificate viewer.
    {"rundll32.exe", "cryptext.dll,CryptExtOpenCER ", "gcr-viewer"},
};

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The path of a program of the system as it is installed (the configuration manager started
// from the install directory), or the file unchanged.
std::string InstalledPathOf(const std::string& file) {
    const size_t slash = file.find_last_of("\\/");
    const std::string installed =
        qvt::win::InstalledName(file.substr(slash == std::string::npos ? 0 : slash + 1));
    // Only programs: a library of the installation is not started.
    if (!installed.starts_with("bin/")) return file;
    return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" +
           installed;
}

// ShellExecuteEx's hInstApp for a file that may not be run (as Windows gives it).
constexpr UINT kAccessDenied = 5;

// Whether a path names one of the system's programs where the installation keeps it
// ("<folder>/bin/ZulConfig").
bool IsInstalledProgram(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string installed = qvt::win::InstalledName(name + ".exe");
    return installed.starts_with("bin/") && (path == installed || path.ends_with("/" + installed));
}

// The argument vector of a mapped program, or an empty one when the program is not mapped.
std::vector<std::string> MappedProgram(const std::string& file, const std::string& parameters) {
    const std::string name = LowerCase(file.substr(file.find_last_of("\\/") + 1));
    for (const StartedProgramMapping& mapping : kStartedPrograms) {
        if (name == mapping.windowsProgram && parameters.rfind(mapping.parameterPrefix, 0) == 0) {
            return {mapping.desktopProgram,
                    parameters.substr(std::strlen(mapping.parameterPrefix))};
        }
    }
    return {};
}

// "file.chm>window" and "file.chm::/topic.htm" name a window or topic after the file.
std::string WithoutWindow(const std::string& file) {
    std::string path = file;
    for (const char* mark : {">", "::"}) {
        const size_t at = path.find(mark);
        if (at != std::string::npos) path.resize(at);
    }
    return path;
}

// The file a help call names, as this system's path: the programs join the install folder
// and the file's name with "\\", whatever the folder's own form.
std::string HelpPathOf(const std::string& file) {
    std::string path = WithoutWindow(file);
    std::replace(path.begin(), path.end(), '\\', '/');
    return qvt::win::MapPath(path);
}

// Opens the help file a call names, or says that there is none.
void OpenHelp(HWND owner, const std::string& file) {
    const std::string found = HelpFileOf(file);
    if (!found.empty()) {
        OpenWithViewer(found);
        return;
    }
    MessageBox(owner, MissingHelpText(file).c_str(), "Help", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

std::string MissingHelpText(const std::string& file) {
    const std::string path = HelpPathOf(file);
    const size_t slash = path.find_last_of('/');
    if (path.empty() || slash + 1 == path.size()) return "No help file is named for this help.";
    return "The help file " + path + " is not installed.";
}

std::string HelpFileOf(const std::string& file) {
    std::string path = HelpPathOf(file);
    if (path.empty()) return {};
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) return S_ISREG(status.st_mode) ? path : std::string();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = LowerCase(path.substr(slash == std::string::npos ? 0 : slash + 1));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (LowerCase(entry.path().filename().string()) == name && entry.is_regular_file(error)) {
            return entry.path().string();
        }
    }
    return {};
}

const std::vector<HelpCall>& HelpCalls() { return Records().help; }
const std::vector<StartedProgram>& StartedPrograms() { return Records().programs; }
void ClearRecorders() { Records() = Recorded{}; }

}  // namespace qvt::ui

using namespace qvt::ui;

BOOL WinHelp(HWND hwnd, LPCSTR helpFile, UINT command, ULONG_PTR data) {
    const std::string file = helpFile ? helpFile : "";
    Records().help.push_back(HelpCall{"WinHelp", file, command, data});
    if (command != HELP_QUIT && detail::ActiveBackend().ShowsRealWindows()) OpenHelp(hwnd, file);
    return TRUE;
}

HWND HtmlHelp(HWND caller, LPCSTR file, UINT command, DWORD_PTR data) {
    const std::string name = file ? file : "";
    Records().help.push_back(HelpCall{"HtmlHelp", name, command, data});
    if (command != HH_CLOSE_ALL && detail::ActiveBackend().ShowsRealWindows())
        OpenHelp(caller, name);
    return nullptr;
}

HINSTANCE ShellExecute(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                       int) {
    StartedProgram program{operation ? operation : "open", file ? file : "",
                           parameters ? parameters : "", directory ? directory : ""};
    Records().programs.push_back(program);
    if (detail::ActiveBackend().ShowsRealWindows()) OpenWithViewer(qvt::win::MapPath(program.file));
    // As ShellExecute: a value above 32 means success.
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
}

// A program of the system that is there but may not be run fails with ERROR_ACCESS_DENIED;
// it is not shown as a document instead.
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
    if (info == nullptr || info->lpFile == nullptr) return FALSE;
    info->hProcess = nullptr;
    StartedProgram program{info->lpVerb ? info->lpVerb : "open", info->lpFile,
                           info->lpParameters ? info->lpParameters : "",
                           info->lpDirectory ? info->lpDirectory : ""};
    Records().programs.push_back(program);
    if (std::vector<std::string> mapped = MappedProgram(program.file, program.parameters);
        !mapped.empty()) {
        HANDLE process = qvt::win::StartProcess(mapped);
        info->hInstApp = reinterpret_cast<HINSTANCE>(
            static_cast<uintptr_t>(process != nullptr ? 33 : SE_ERR_FNF));
        if (process == nullptr) return FALSE;
        if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
            info->hProcess = process;
        } else {
            CloseHandle(process);
        }
        return TRUE;
    }
    const std::string file = qvt::win::MapPath(InstalledPathOf(program.file));
    if (file.empty() || access(file.c_str(), X_OK) != 0) {
        // A program of the installation that cannot be run is not a document to be shown.
        if (IsInstalledProgram(file) && access(file.c_str(), F_OK) == 0) {
            info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(kAccessDenied));
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!file.empty() && access(file.c_str(), R_OK) == 0) {
            if (detail::ActiveBackend().ShowsRealWindows()) OpenWithViewer(file);
            info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
            return TRUE;
        }
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(SE_ERR_FNF));
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // A program: started from its path alone, no shell involved; the parameters are one
    // argument each when separated by spaces.
    std::vector<std::string> argv{file};
    std::string parameter;
    for (const char c : program.parameters + " ") {
        if (c != ' ') {
            parameter += c;
        } else if (!parameter.empty()) {
            argv.push_back(std::move(parameter));
            parameter.clear();
        }
    }
    qvt::win::ProcessOptions options;
    // A directory that names the program itself (as callers often pass) starts it in the
    // program's own folder.
    if (!program.directory.empty()) {
        std::string folder = qvt::win::MapPath(program.directory);
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            folder = qvt::win::FolderOf(folder);
        }
        options.workingDirectory = folder;
    }
    HANDLE process = qvt::win::StartProcess(argv, options);
    if (process == nullptr) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(SE_ERR_FNF));
        return FALSE;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
    if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
        info->hProcess = process;
    } else {
        CloseHandle(process);
    }
    return TRUE;
}

DWORD WaitDispatchingMessages(HANDLE handle, DWORD milliseconds) {
    // Short sleeps on the object itself: the thread is idle while nothing happens, and the
    // window events that came meanwhile are handled between them.
    constexpr DWORD kSlice = 50;
    DWORD waited = 0;
    for (;;) {
        detail::ActiveBackend().DispatchPending();
        const DWORD slice =
            milliseconds == INFINITE ? kSlice : std::min(kSlice, milliseconds - waited);
        const DWORD result = WaitForSingleObject(handle, slice);
        if (result != WAIT_TIMEOUT) return result;
        if (milliseconds != INFINITE) {
            waited += slice;
            if (waited >= milliseconds) return WAIT_TIMEOUT;
        }
    }
}
