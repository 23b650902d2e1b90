// Starting programs. A program is started from an argument vector, never from a command
// text given to a shell, so no argument can change what runs.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::win {

struct ProcessOptions {
    // Folder the program starts in; empty keeps the caller's.
    std::string workingDirectory;
    // Extra "NAME=value" entries added to the caller's environment.
    std::vector<std::string> extraEnvironment;
    // An open file (a descriptor) that is the program itself: it is started from that file
    // (fexecve), not by a path, so what runs is exactly what was written and checked through
    // it; argv[0] is then only the name the program sees. -1: start argv[0] by its path.
    int programFile = -1;
};

// Starts argv[0] (searched in PATH when it has no slash; a Windows path is mapped) with
// the arguments argv[1..]. Returns a process handle for WaitForSingleObject,
// GetExitCodeProcess and CloseHandle, or nullptr with the last error set.
QVT_WIN_API HANDLE StartProcess(const std::vector<std::string>& argv,
                                const ProcessOptions& options = {});

}  // namespace qvt::win

inline constexpr DWORD STILL_ACTIVE = 259;
QVT_WIN_API BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
