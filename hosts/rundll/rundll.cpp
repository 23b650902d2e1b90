// qvt-rundll: runs an entry point of a library with a command line, as the system's
// programs and installers start functions of its libraries.
//
//   qvt-rundll <module>,<entry> [command line...]
//
// The entry has the form void entry(HWND window, HINSTANCE module, LPSTR commandLine,
// int show): it is called with no window, the loaded module, the remaining arguments
// joined by single spaces, and SW_SHOWNORMAL (1). The apartment of the calling thread is
// initialised around the call. When no person is there, the dialogs and message boxes the
// entry shows are answered by the rules of the file QVT_UI_ANSWERS names.
//
// An entry that did not do its work leaves its failure as the thread's last error (the
// runner clears it before the call); the runner says so in words.
//
// Exit codes: 0 the entry ran; 1 the command line or the answers file is wrong; 2 a dialog
// or message box no rule answered; 3 the module could not be loaded; 4 the module has no
// such entry; 5 the entry reported a failure.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/failure_words.h"
#include "hosts/help.h"
#include "hosts/temp_folder.h"
#include "com/runtime.h"
#include "ui/application.h"
#include "ui/answers.h"
#include "win/module.h"

// The window handle type of the dialog layer, only passed (as null) here.
struct HWND__;

namespace {

enum ExitCode {
    kSuccess = 0,
    kUsage = 1,
    kUnexpectedDialog = 2,
    kLoadFailed = 3,
    kNoEntryPoint = 4,
    kEntryFailed = 5
};

using EntryFunction = void (*)(HWND__* window, HINSTANCE module, LPSTR commandLine, int show);
constexpr int kShowNormal = 1;

}  // namespace

int main(int argc, char** argv) {
    static constexpr char kUsageText[] = "usage: qvt-rundll <module>,<entry> [command line...]\n";
    if (qvt::hosts::AsksForHelp(argc, argv)) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    const std::string_view target = argc > 1 ? argv[1] : "";
    const size_t comma = target.rfind(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 == target.size()) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    const std::string path(target.substr(0, comma));
    const std::string entry(target.substr(comma + 1));
    std::string commandLine;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) {
            commandLine += ' ';
        }
        commandLine += argv[i];
    }

    HMODULE module = LoadLibrary(path.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "qvt-rundll: the module \"%s\" could not be loaded (0x%08X).\n",
                     path.c_str(), static_cast<unsigned>(HRESULT_FROM_WIN32(GetLastError())));
        return kLoadFailed;
    }
    auto function = reinterpret_cast<EntryFunction>(GetProcAddress(module, entry.c_str()));
    if (function == nullptr) {
        std::fprintf(stderr, "qvt-rundll: the module \"%s\" has no entry point \"%s\".\n",
                     path.c_str(), entry.c_str());
        return kNoEntryPoint;
    }
    std::string error;
    qvt::ui::HostAnswers dialogs;
    if (!dialogs.Start({}, &error)) {
        std::fprintf(stderr, "qvt-rundll: %s\n", error.c_str());
        return kUsage;
    }
    if (!qvt::hosts::PrivateTempFolderUsable("qvt-rundll")) return kLoadFailed;
    const HRESULT initialised = CoInitialize(nullptr);
    SetLastError(ERROR_SUCCESS);
    function(nullptr, module, commandLine.data(), kShowNormal);
    const DWORD failure = GetLastError();
    qvt::ui::EndApplication();
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
    std::fflush(stdout);
    const std::vector<std::string> failures = dialogs.Finish();
    for (const std::string& failure : failures) {
        std::fprintf(stderr, "qvt-rundll: %s\n", failure.c_str());
    }
    if (!failures.empty()) {
        return kUnexpectedDialog;
    }
    if (failure != ERROR_SUCCESS) {
        std::fprintf(stderr, "qvt-rundll: %s failed: %s\n", entry.c_str(),
                     qvt::hosts::FailureWords(static_cast<HRESULT>(failure)).c_str());
        return kEntryFailed;
    }
    // The module stays loaded until the program ends, with whatever state its entry left.
    return kSuccess;
}
