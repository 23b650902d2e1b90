/*
 * Runs a program under ptrace and kills it just before a system call the caller picks, so that
 * tests can see what an interruption at that point leaves behind. RunKilledBefore stops the child
 * at each system call entry and hands the call to the caller's predicate. The predicate can use
 * TracedText and RenamedTo to read the call's arguments from the child's memory, which works only
 * while the child is stopped there.
 */
#include "testing/Traced.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace qvt::test {

// Only the program itself is traced, not processes or threads it starts. The predicate also sees
// the child's calls leading up to its execve. On Killed and NotTraceable, exitCode is left
// untouched.
TracedEnd RunKilledBefore(const std::vector<std::string>& argv,
                          const std::function<bool(const TracedCall&)>& killBefore, int* exitCode) {
    // Everything the child needs is made before the fork: after it, only exec-safe calls.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // LeakSanitizer does not work under ptrace, so its check is turned off. An inherited
    // ASAN_OPTIONS is dropped to leave this as the only entry.
    std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, 13) != "ASAN_OPTIONS=") {
            environment.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    // These pointers reach into the strings, so environment must not grow from here on.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(none, STDIN_FILENO);
        ::dup2(none, STDOUT_FILENO);
        ::dup2(none, STDERR_FILENO);
        // Exit code 126 ends the child before its first stop, which the parent reports as
        // NotTraceable. A failed execve comes later and is reported as Finished with exit code
        // 127.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
        ::raise(SIGSTOP);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(none);
    // The first wait normally returns at the child's own SIGSTOP, which gives the parent time to
    // set the options before the program starts.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return TracedEnd::NotTraceable;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return TracedEnd::Finished;
        }
        deliver = 0;
        const int signal = WSTOPSIG(status);
        // PTRACE_O_TRACESYSGOOD sets bit 7 on system call stops: SIGTRAP is 5, so they show up as
        // 133 and differ from a real SIGTRAP.
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
                ::kill(pid, SIGKILL);  // a kernel before Linux 5.3
                ::waitpid(pid, &status, 0);
                return TracedEnd::NotTraceable;
            }
            // A system call stops the child on entry and again on exit; only the entry is offered
            // to the predicate.
            if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
            TracedCall call;
            call.pid = pid;
            call.number = info.entry.nr;
            for (size_t i = 0; i < call.args.size(); ++i) call.args[i] = info.entry.args[i];
            // At the entry stop the call has not run yet, so a kill here means it never takes
            // effect.
            if (killBefore(call)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return TracedEnd::Killed;
            }
        } else if (signal != SIGTRAP) {
            deliver = signal;  // the program's own signals; the trap after exec is ours
        }
    }
}

std::string TracedText(pid_t pid, uint64_t address) {
    // Read through ptrace itself: /proc/<pid>/mem is closed to its tracer too once the program
    // made itself undumpable (as it does while it holds a secret).
    std::string text;
    while (text.size() < 4096) {
        errno = 0;
        // The peeked word is the return value, so -1 can be valid data and only errno tells a
        // failure. An unreadable address ends the text with what was read before it.
        const long word = ::ptrace(PTRACE_PEEKDATA, pid, address + text.size(), nullptr);
        if (errno != 0) break;
        const auto* bytes = reinterpret_cast<const char*>(&word);
        for (size_t i = 0; i < sizeof word; ++i) {
            if (bytes[i] == '\0') return text;
            text.push_back(bytes[i]);
        }
    }
    return text;
}

std::string RenamedTo(const TracedCall& call) {
    uint64_t target = 0;
    switch (call.number) {
        case SYS_renameat:
        case SYS_renameat2:
            // The new path is the fourth argument here, after the old folder, old path and new
            // folder; plain rename has it second.
            target = call.args[3];
            break;
#ifdef SYS_rename
        case SYS_rename:
            target = call.args[1];
            break;
#endif
        default:
            return {};
    }
    const std::string path = TracedText(call.pid, target);
    // Keeps the last path component: "/tmp/a.pem" gives "a.pem". Without a slash, rfind gives
    // npos, which plus 1 wraps to 0 and keeps the whole text.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace qvt::test
