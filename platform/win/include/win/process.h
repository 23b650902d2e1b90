// Starting programs. A program is started from an argument vector, never from a command
// text given to a shell, so no argument can change what runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace qvt::win {

struct ProcessOptions {
    // Folder the program starts in; empty keeps the caller's.
    std::string workingDirectory;
    // Extra "NAME=value" entries added to the caller's environment (ChildEnvironment).
    std::vector<std::string> extraEnvironment;
    // An open file (a descriptor) that is the program itself: it is started from that file
    // (fexecve), not by a path, so what runs is exactly what was written and checked through
    // it; argv[0] is then only the name the program sees. -1: start argv[0] by its path.
    int programFile = -1;
};

// The environment variable that the installed answers read the credential's password from.
inline constexpr char kCredentialPasswordVariable[] = "QVT_CREDENTIAL_PASSWORD";

// Marks an environment variable as holding a secret the suite reads (a text the answers type
// into a dialog): no program the suite starts gets it. kCredentialPasswordVariable always is.
QVT_WIN_API void KeepFromChildren(std::string_view name);
// The environment a started program gets, "NAME=value" each: the process's own without the
// variables that hold a secret.
QVT_WIN_API std::vector<std::string> ChildEnvironment();

// Starts argv[0] (searched in PATH when it has no slash; a Windows path is mapped) with
// the arguments argv[1..]. Returns a process handle for WaitForSingleObject,
// GetExitCodeProcess and CloseHandle, or nullptr with the last error set.
QVT_WIN_API HANDLE StartProcess(const std::vector<std::string>& argv,
                                const ProcessOptions& options = {});

}  // namespace qvt::win

inline constexpr DWORD STILL_ACTIVE = 259;
QVT_WIN_API BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
