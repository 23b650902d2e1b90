// qvt-regsvr: registers or unregisters in-process servers, as the installer and users do.
//
//   qvt-regsvr [/u] [/s] <server>...
//
// Loads each server in turn (a path; relative paths are taken from the current folder), calls
// its DllRegisterServer (or, with /u, DllUnregisterServer) on a thread with an initialised
// apartment, and reports the outcome on standard output (success) or standard error
// (failure); /s reports nothing. A server that fails keeps none of the others from being
// done. Options are also accepted with '-' and in any case.
//
// Exit codes (of the first server that failed):
//   0  every server registered (unregistered) itself
//   1  the command line is wrong
//   3  the server could not be loaded (missing file, not a library for this machine, its
//      start-up refused)
//   4  the library is not a server: it lacks the entry point
//   5  the entry point answered a failure; its code is in the message
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/help.h"
#include "com/runtime.h"
#include "win/module.h"

namespace {

enum ExitCode { kSuccess = 0, kUsage = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

struct Options {
    bool unregister = false;
    bool silent = false;
    std::vector<std::string> servers;
};

bool IsOption(std::string_view arg, char letter) {
    return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
           (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (IsOption(arg, 'u')) {
            options.unregister = true;
        } else if (IsOption(arg, 's')) {
            options.silent = true;
        } else if (!arg.empty() && arg[0] != '-' && !(arg.size() == 2 && arg[0] == '/')) {
            options.servers.emplace_back(arg);
        } else {
            return false;
        }
    }
    return !options.servers.empty();
}

// Why a load failed, in words, from the loader's error.
const char* LoadFailure(DWORD error) {
    switch (error) {
        case ERROR_MOD_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "the file was not found";
        case 193:  // ERROR_BAD_EXE_FORMAT
            return "the file is not a library for this machine";
        case ERROR_DLL_INIT_FAILED:
            return "its start-up refused to load";
        case ERROR_PROC_NOT_FOUND:
            return "a function it needs is missing";
        default:
            return "it could not be loaded";
    }
}

// A Linux path given relative to the current folder is made absolute; Windows paths and
// absolute paths go to the loader as they are.
std::string ServerPath(const std::string& given) {
    if (given.find('\\') != std::string::npos || (given.size() > 1 && given[1] == ':') ||
        given.front() == '/') {
        return given;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    return error ? given : absolute.string();
}

// Registers (or unregisters) one server; its exit code.
int Register(const Options& options, const std::string& server) {
    const char* entry = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const std::string path = ServerPath(server);
    auto fail = [&](int code, const std::string& message) {
        if (!options.silent) {
            std::fprintf(stderr, "qvt-regsvr: %s\n", message.c_str());
        }
        return code;
    };

    HMODULE module = LoadLibrary(path.c_str());
    if (module == nullptr) {
        const DWORD error = GetLastError();
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X",
                      static_cast<unsigned>(HRESULT_FROM_WIN32(error)));
        return fail(kLoadFailed, "the server \"" + server + "\" could not be loaded: " +
                                     LoadFailure(error) + " (" + code + ").");
    }
    using RegistrationFunction = HRESULT (*)();
    auto function = reinterpret_cast<RegistrationFunction>(GetProcAddress(module, entry));
    if (function == nullptr) {
        return fail(kNoEntryPoint, "\"" + server + "\" was loaded, but it has no " + entry +
                                       " entry point: it is not a server that " +
                                       (options.unregister ? "unregisters" : "registers") +
                                       " itself.");
    }
    const HRESULT initialised = CoInitialize(nullptr);
    const HRESULT hr = function();
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
    // The server stays loaded until the program ends: a server that started the dialog
    // layer keeps state in it that only the end of the process releases.
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return fail(kCallFailed, std::string(entry) + " in \"" + server +
                                     "\" failed with error code " + code + ".");
    }
    if (!options.silent) {
        std::printf("%s in \"%s\" succeeded.\n", entry, server.c_str());
    }
    return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    static constexpr char kUsageText[] =
        "usage: qvt-regsvr [/u] [/s] <server>...\n"
        "  /u  unregister the servers\n"
        "  /s  silent: report nothing, only the exit code\n";
    if (qvt::hosts::AsksForHelp(argc, argv)) {
        std::fputs(kUsageText, stdout);
        return kSuccess;
    }
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    int status = kSuccess;
    for (const std::string& server : options.servers) {
        const int done = Register(options, server);
        if (status == kSuccess) status = done;
    }
    return status;
}
