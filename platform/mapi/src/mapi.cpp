/*
 * Sends a simple MAPI message by turning it into command-line arguments for an external mail
 * program and waiting for that program to exit. The program is looked up when the module is loaded
 * and again at each send, so a composer that has gone since the load is still noticed. The message
 * is checked while the argument list is built, which means a bad attachment or address returns
 * before a process is started. The exit status then becomes the MAPI result.
 */
#include "mapi/mapi.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "win/module.h"
#include "win/paths.h"
#include "win/process.h"
#include "win/reg_key.h"

namespace {

constexpr char kMailKey[] = "Software\\Quenda Technologies\\quenda QVT\\Mail";
constexpr char kComposer[] = "xdg-email";

// The regular-file test matters because a folder can also carry the execute permission. A symbolic
// link counts as what it points to.
bool IsExecutable(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The composer: the configured program when it is one, else xdg-email from PATH; "" when
// there is neither.
std::string MailProgram() {
    qvt::win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kMailKey, KEY_READ) == ERROR_SUCCESS) {
        const std::string program = key.ReadString("Program").ValueOr(std::string());
        if (!program.empty()) {
            const std::string mapped = qvt::win::MapPath(program);
            // A configured program that cannot be run ends the search here; PATH is tried only
            // when nothing is configured.
            return IsExecutable(mapped) ? mapped : std::string();
        }
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string folder(folders.substr(0, colon));
        // The last entry has no colon, so the rest becomes empty and ends the loop: "/a::/b" gives
        // "/a", an empty entry that is skipped, then "/b".
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + kComposer;
        if (IsExecutable(candidate)) return candidate;
    }
    return {};
}

bool IsFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    struct stat status {};
    // The same mapping is applied when the argument is built, so the file tested is the file
    // handed over.
    const std::string mapped = qvt::win::MapPath(path);
    return !mapped.empty() && ::stat(mapped.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The composer's exit status as a result.
ULONG ResultOfExit(int status) {
    switch (status) {
        case 0:
            return SUCCESS_SUCCESS;
        case 2:
            return MAPI_E_ATTACHMENT_NOT_FOUND;
        case 3:
            return MAPI_E_LOGON_FAILURE;
        default:
            return MAPI_E_FAILURE;
    }
}

BOOL MapiMain(HINSTANCE, DWORD reason, LPVOID) {
    // Without a composer there is no simple MAPI: the load is refused.
    return reason != DLL_PROCESS_ATTACH || !MailProgram().empty() ? TRUE : FALSE;
}

}  // namespace

QVT_DLLMAIN(MapiMain)

ULONG MAPISendMail(LHANDLE, ULONG_PTR, MapiMessage* message, FLAGS, ULONG) {
    if (message == nullptr) return MAPI_E_INVALID_MESSAGE;
    const std::string program = MailProgram();
    if (program.empty()) return MAPI_E_LOGON_FAILURE;
    std::vector<std::string> arguments{program};
    if (message->lpszSubject != nullptr && *message->lpszSubject != '\0') {
        arguments.insert(arguments.end(), {"--subject", message->lpszSubject});
    }
    if (message->lpszNoteText != nullptr && *message->lpszNoteText != '\0') {
        arguments.insert(arguments.end(), {"--body", message->lpszNoteText});
    }
    // A null lpFiles with a non-zero count yields a null path, which is refused as a missing
    // attachment.
    for (ULONG index = 0; index < message->nFileCount; ++index) {
        const char* file =
            message->lpFiles != nullptr ? message->lpFiles[index].lpszPathName : nullptr;
        if (!IsFile(file)) return MAPI_E_ATTACHMENT_NOT_FOUND;
        arguments.insert(arguments.end(), {"--attach", qvt::win::MapPath(file)});
    }
    for (ULONG index = 0; index < message->nRecipCount && message->lpRecips != nullptr; ++index) {
        const char* address = message->lpRecips[index].lpszAddress;
        if (address == nullptr || *address == '\0') continue;
        std::string text = address;
        // The prefix goes before the dash test, so "SMTP:--exec=x" is refused as "--exec=x". The
        // match is case-sensitive.
        if (text.rfind("SMTP:", 0) == 0) text.erase(0, 5);
        // An address is never taken for an option of the composer.
        if (text.empty() || text[0] == '-') return MAPI_E_INVALID_RECIPS;
        arguments.push_back(text);
    }
    // These pointers refer into the strings of `arguments`, which must stay unchanged until the
    // spawn. The list ends with a null pointer.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = qvt::win::ChildEnvironment();
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) {
        return MAPI_E_FAILURE;
    }
    int status = 0;
    // A wait interrupted by a signal is resumed; the caller blocks until the composer exits.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return MAPI_E_FAILURE;
    }
    // A composer killed by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) ? ResultOfExit(WEXITSTATUS(status)) : MAPI_E_FAILURE;
}
