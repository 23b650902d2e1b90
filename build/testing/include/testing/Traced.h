// Running a program under ptrace and killing it before a chosen system call: a test of what a
// kill at that moment leaves behind, made at the same moment on every run.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvt::test {

// A system call of the traced process, on its entry.
struct TracedCall {
    pid_t pid = 0;
    uint64_t number = 0;  // SYS_...
    std::array<uint64_t, 6> args{};
};

enum class TracedEnd {
    Killed,        // killed before the call that `killBefore` chose
    Finished,      // ended on its own first (its exit code in *exitCode)
    NotTraceable,  // ptrace is not allowed here (the caller skips its test)
};

// Runs argv (no shell; standard input empty, output dropped) under ptrace; `killBefore` sees
// each system call on entry and answers whether the program is killed before it runs. The
// leak check of a sanitizer build is off in the program: it cannot run traced.
TracedEnd RunKilledBefore(const std::vector<std::string>& argv,
                          const std::function<bool(const TracedCall&)>& killBefore,
                          int* exitCode = nullptr);

// The zero-terminated text at `address` in the traced process while it is stopped on a call
// (at most 4096 bytes).
std::string TracedText(pid_t pid, uint64_t address);

// The file name (without its folder) that a rename call gives its file, or "" for any other
// call.
std::string RenamedTo(const TracedCall& call);

}  // namespace qvt::test
