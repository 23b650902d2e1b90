// Starting programs from an argument vector, and process handles.
#include "win/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "win/paths.h"
#include "win/sync.h"

extern char** environ;

namespace {

// Holds one child by its pid. After the child is reaped the system may reuse that pid, so the
// result is stored once and waitpid is not called again; mutex_ guards this state.
class ProcessObject final : public qvt::win::KernelObject {
public:
    explicit ProcessObject(pid_t pid) : pid_(pid) {}

    ~ProcessObject() override {
        // Reap a child that has already ended; a running one goes on by itself.
        std::lock_guard lock(mutex_);
        Poll();
    }

    DWORD Wait(DWORD milliseconds) override {
        // Also computed for INFINITE, where the loop ignores it.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // Polling comes before the deadline test, so a timeout of 0 still checks the child
                // once. The lock is dropped before the sleep, so other threads can ask for the
                // exit code meanwhile.
                if (Poll()) {
                    return WAIT_OBJECT_0;
                }
            }
            if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) {
                return WAIT_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    DWORD ExitCode() {
        std::lock_guard lock(mutex_);
        // Stored codes are 0 to 255 or have the high bits set, so an ended child cannot be
        // mistaken for STILL_ACTIVE, which is 259.
        return Poll() ? exitCode_ : STILL_ACTIVE;
    }

private:
    // Whether the child has ended; reaps it the first time.
    bool Poll() {
        // The caller must hold mutex_.
        if (ended_) {
            return true;
        }
        int status = 0;
        // WNOHANG makes this return 0 at once while the child runs, which leaves ended_ false.
        const pid_t result = waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            ended_ = true;
            // A normal exit keeps its code; death by signal 11 becomes 0xC000000B.
            if (WIFEXITED(status)) {
                exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
            } else if (WIFSIGNALED(status)) {
                // As Windows reports a crashed process: a status code with the high bit set.
                exitCode_ = 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
            }
        } else if (result < 0 && errno == ECHILD) {
            // There is no such child left to wait for, so its code stays 0. Without this case an
            // INFINITE wait would not end.
            ended_ = true;
        }
        return ended_;
    }

    std::mutex mutex_;
    pid_t pid_;
    bool ended_ = false;
    DWORD exitCode_ = 0;
};

}  // namespace

namespace qvt::win {

namespace {

// Starts the program of an open file in a new process: the child changes to the folder, makes
// a copy of the descriptor that stays open across the exec (a script's interpreter reads the
// program through it) and executes the file. The child tells an exec failure through a pipe
// that the exec closes. Only async-signal-safe calls run between fork and exec.
pid_t StartFromFile(int file, const std::string& folder, char* const* args, char* const* env,
                    int* error) {
    int report[2];
    // Close-on-exec also keeps both ends out of programs that other threads start meanwhile.
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *error = errno;
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        int failure = 0;
        if (!folder.empty() && chdir(folder.c_str()) != 0) failure = errno;
        // dup does not carry over the close-on-exec flag, so the copy stays open even if the
        // original has it.
        const int program = failure == 0 ? dup(file) : -1;
        if (failure == 0 && program < 0) failure = errno;
        if (failure == 0) {
            // Returns only on failure, so the next line is reached just then.
            fexecve(program, args, env);
            failure = errno;
        }
        [[maybe_unused]] const ssize_t told = write(report[1], &failure, sizeof failure);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which must not
        // run or be flushed twice.
        _exit(127);
    }
    // The parent must drop its write end before reading, or the pipe would never reach its end and
    // read would block after a good exec.
    close(report[1]);
    int failure = 0;
    ssize_t got = 0;
    do {
        // Blocks until the exec closes the pipe (0 bytes) or the child sends its errno; a signal
        // only restarts the read.
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        // No ProcessObject will be made for this child, so it is reaped here.
        waitpid(pid, &status, 0);
        *error = failure;
        return -1;
    }
    return pid;
}

// Names that ChildEnvironment leaves out, matched exactly and with case. The transparent
// std::less<> allows lookup by string_view without building a string.
struct SecretVariables {
    std::mutex lock;
    std::set<std::string, std::less<>> names{kCredentialPasswordVariable};
};

SecretVariables& Secrets() {
    // Built on first use, so it also works when called during static initialization.
    static SecretVariables secrets;
    return secrets;
}

}  // namespace

// Affects children started afterwards; a name cannot be taken back, and adding it twice changes
// nothing.
void KeepFromChildren(std::string_view name) {
    if (name.empty()) return;
    SecretVariables& secrets = Secrets();
    std::lock_guard hold(secrets.lock);
    secrets.names.emplace(name);
}

std::vector<std::string> ChildEnvironment() {
    SecretVariables& secrets = Secrets();
    std::lock_guard hold(secrets.lock);
    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Compares the part before the first '='; an entry without one counts as a name in full.
        if (secrets.names.contains(entry.substr(0, entry.find('=')))) continue;
        environment.emplace_back(entry);
    }
    return environment;
}

HANDLE StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string program = argv[0];
    // A backslash or a drive letter, as in "C:tool", marks a Windows path; "ls" or "/bin/ls" is
    // used as given.
    const bool windowsPath =
        program.find('\\') != std::string::npos || (program.size() >= 2 && program[1] == ':');
    if (windowsPath) {
        program = MapPath(program);
        if (program.empty()) {
            return nullptr;
        }
    }

    std::vector<std::string> arguments(argv);
    // With an open program file the child sees argv[0] as the caller wrote it; otherwise it gets
    // the mapped path.
    if (options.programFile < 0) arguments[0] = program;
    // These pointers lead into the strings of arguments, which must stay unchanged until the child
    // has started.
    std::vector<char*> args;
    args.reserve(arguments.size() + 1);
    for (auto& a : arguments) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);

    std::vector<std::string> environment = ChildEnvironment();
    // Added after the filtering, so a name kept from children can still be passed to this one. It
    // must also come before the pointers below are taken, since growth may move the strings.
    environment.insert(environment.end(), options.extraEnvironment.begin(),
                       options.extraEnvironment.end());
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (auto& e : environment) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);

    std::string folder;
    if (!options.workingDirectory.empty()) {
        folder = MapPath(options.workingDirectory);
        if (folder.empty()) {
            return nullptr;
        }
    }
    // posix_spawn takes a path, not a descriptor, so an open file goes through fork and fexecve.
    if (options.programFile >= 0) {
        int error = 0;
        const pid_t pid =
            StartFromFile(options.programFile, folder, args.data(), env.data(), &error);
        if (pid < 0) {
            SetLastError(Win32ErrorFromErrno(error));
            return nullptr;
        }
        return AddHandle(std::make_shared<ProcessObject>(pid));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) {
        // The change of folder happens in the child; this process keeps its own current folder.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t pid = 0;
    // A bare name such as "ls" is looked up on PATH; one with a slash is taken as a path.
    const bool searchPath = program.find('/') == std::string::npos;
    const int rc =
        searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), env.data())
                   : posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(rc));
        return nullptr;
    }
    return AddHandle(std::make_shared<ProcessObject>(pid));
}

}  // namespace qvt::win

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    // The cast gives null for handles of other kinds, and the shared pointer keeps the object
    // alive during the call.
    auto process = std::dynamic_pointer_cast<ProcessObject>(qvt::win::LookupHandle(hProcess));
    if (!process || lpExitCode == nullptr) {
        // When both arguments are bad, the handle error is the one reported.
        SetLastError(process ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = process->ExitCode();
    return TRUE;
}
