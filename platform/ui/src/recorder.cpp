// Help calls and started programs: recorded for tests; opened with the desktop's viewer
// when real windows are shown.
#include "backend.h"
#include "ui/recorder.h"
#include "ui/user.h"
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

// "file.chm>window" and "file.chm::/topic.htm" name a window or topic after the file.
std::string HelpFileOnly(const std::string& file) {
    std::string path = file;
    for (const char* mark : {">", "::"}) {
        const size_t at = path.find(mark);
        if (at != std::string::npos) path.resize(at);
    }
    return qvt::win::MapPath(path);
}

}  // namespace

const std::vector<HelpCall>& HelpCalls() { return Records().help; }
const std::vector<StartedProgram>& StartedPrograms() { return Records().programs; }
void ClearRecorders() { Records() = Recorded{}; }

}  // namespace qvt::ui

using namespace qvt::ui;

BOOL WinHelp(HWND, LPCSTR helpFile, UINT command, ULONG_PTR data) {
    const std::string file = helpFile ? helpFile : "";
    Records().help.push_back(HelpCall{"WinHelp", file, command, data});
    if (command != HELP_QUIT && detail::ActiveBackend().ShowsRealWindows()) OpenWithViewer(HelpFileOnly(file));
    return TRUE;
}

HWND HtmlHelp(HWND, LPCSTR file, UINT command, DWORD_PTR data) {
    const std::string name = file ? file : "";
    Records().help.push_back(HelpCall{"HtmlHelp", name, command, data});
    if (command != HH_CLOSE_ALL && detail::ActiveBackend().ShowsRealWindows()) OpenWithViewer(HelpFileOnly(name));
    return nullptr;
}

HINSTANCE ShellExecute(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, int) {
    StartedProgram program{operation ? operation : "open", file ? file : "", parameters ? parameters : "",
                           directory ? directory : ""};
    Records().programs.push_back(program);
    if (detail::ActiveBackend().ShowsRealWindows()) OpenWithViewer(qvt::win::MapPath(program.file));
    // As ShellExecute: a value above 32 means success.
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
}
