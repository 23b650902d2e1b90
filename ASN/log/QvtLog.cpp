// The diagnostic logger: settings from the registry, line formatting, and appending under
// the cross-process semaphore.
#include "log/QvtLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "win/paths.h"
#include "win/reg_key.h"
#include "win/scope_exit.h"
#include "win/sync.h"

DWORD g_dwLogLevel = 0;
char g_szLogFile[MAX_PATH] = "C:\\qvtlog.txt";

namespace {

constexpr const char* kDefaultLogFile = "C:\\qvtlog.txt";
constexpr const char* kSettingsKey = "SOFTWARE\\Quenda Technologies\\Quenda QVT";
constexpr const char* kSemaphoreName = "QVTLogSema";
// A line holds at most this many characters, its line break included.
constexpr size_t kMaxLineLength = 2047;
// How long a line waits for the semaphore before it is written without it.
constexpr DWORD kLockWaitMilliseconds = 2000;
// The last wait timed out: the holder may never let go.
std::atomic<bool> g_lockStuck{false};

// Level names by the low four bits of the level.
constexpr const char* kLevelNames[16] = {
    "DBG", "DBG", "INF", "INF", "WRN", "WRN", "WRN", "WRN",
    "ERR", "ERR", "ERR", "ERR", "ERR", "ERR", "ERR", "ERR",
};

// Whether someone other than us (or root) can add or replace names in a folder: there, a
// link or a file of theirs may stand at the log's path.
bool IsSharedFolder(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        return true;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != geteuid() && st.st_uid != 0);
}

// Appends the text in one write. The file is created private (0600); in a shared folder a
// link at the path is not followed and only a regular file of ours is written.
void AppendToLog(const std::string& path, const std::string& text) {
    if (path.empty()) {
        return;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const bool shared = IsSharedFolder(folder);
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
    if (shared) {
        flags |= O_NOFOLLOW | O_NONBLOCK;
    }
    const int fd = open(path.c_str(), flags, 0600);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (shared && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        return;
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// A line of the logger's own, for this thread.
__attribute__((format(printf, 3, 4))) std::string OwnLine(int level, int line, const char* format,
                                                          ...) {
    va_list args;
    va_start(args, format);
    std::string text =
        LogFormatLine(GetCurrentThreadId(), level, "QvtLog.cpp", line, "LOG", format, args);
    va_end(args);
    return text;
}

}  // namespace

const char* LogLevelName(int level) { return kLevelNames[level & 0x0F]; }

std::string LogFormatMessage(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

void LogReadSettings() {
    g_dwLogLevel = 0;
    std::strcpy(g_szLogFile, kDefaultLogFile);

    qvt::win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    g_dwLogLevel = key.ReadDword("LogLevel").ValueOr(0);
    // A path is taken up to its first NUL, and only when it fits the buffer.
    if (const auto path = key.ReadString("LogFile"); path && path.type == REG_SZ) {
        const std::string text = path->substr(0, path->find('\0'));
        if (text.size() < sizeof g_szLogFile) {
            std::strcpy(g_szLogFile, text.c_str());
        }
    }
}

// The header is written as data, never used as a format: a source path or tag with a '%'
// in it cannot consume the caller's arguments. A line longer than the limit is cut and
// keeps its line break, so it does not run into the next line.
std::string LogFormatLine(DWORD threadId, int level, const char* sourceFile, int line,
                          const char* tag, const char* format, va_list args) {
    char number[32];
    std::snprintf(number, sizeof number, "%-5d ", static_cast<int>(threadId));
    std::string text = number;
    text += LogLevelName(level);
    text += ':';
    text += sourceFile != nullptr ? sourceFile : "";
    std::snprintf(number, sizeof number, "(%d) ", line);
    text += number;
    text += tag != nullptr ? tag : "";
    text += ": ";
    text += format != nullptr ? LogFormatMessage(format, args) : std::string();
    text += " \n";
    if (text.size() > kMaxLineLength) {
        text.resize(kMaxLineLength - 1);
        text += '\n';
    }
    return text;
}

void LogMessage(int level, const char* sourceFile, int line, const char* tag, const char* format,
                ...) {
    va_list args;
    va_start(args, format);
    const std::string text =
        LogFormatLine(GetCurrentThreadId(), level, sourceFile, line, tag, format, args);
    va_end(args);
    LogWriteLine(text.c_str());
}

void LogWriteLine(const char* text) { LogWriteLineTo(g_szLogFile, text); }

void LogWriteLineTo(const char* path, const char* text) {
    // A caller logs a failure and then hands on why it failed: the line leaves the thread's
    // last error and errno as they were.
    const DWORD lastError = GetLastError();
    const int savedErrno = errno;
    const auto restore = qvt::win::ScopeExit([&] {
        SetLastError(lastError);
        errno = savedErrno;
    });
    HANDLE semaphore = CreateSemaphore(nullptr, 1, 1, kSemaphoreName);
    bool locked = false;
    std::string line;
    if (semaphore != nullptr) {
        // A holder that never lets go (a hung or hostile process) costs one bounded wait;
        // after that, lines only try the lock until they get it again.
        const bool stuck = g_lockStuck.load();
        locked = WaitForSingleObject(semaphore, stuck ? 0 : kLockWaitMilliseconds) == WAIT_OBJECT_0;
        g_lockStuck = !locked;
        if (!locked && !stuck) {
            line = OwnLine(4, __LINE__, "lock \"%s\" not free after %u ms; writing without it",
                           kSemaphoreName, static_cast<unsigned>(kLockWaitMilliseconds));
        }
    }
    line += text;
    AppendToLog(qvt::win::MapPath(path), line);
    if (semaphore != nullptr) {
        if (locked) {
            ReleaseSemaphore(semaphore, 1, nullptr);
        }
        CloseHandle(semaphore);
    }
}

void LogBoundaryFailure(const char* tag, const qvt::win::GuardSite& where,
                        const char* what) noexcept {
    if ((g_dwLogLevel & kLogError) == 0) {
        return;
    }
    try {
        const std::string_view function = qvt::win::GuardFunctionName(where.function);
        LogMessage(kLogError, where.file, where.line, tag, "%.*s: %s",
                   static_cast<int>(function.size()), function.data(), what != nullptr ? what : "");
    } catch (...) {
        // Out of memory while reporting a failure: the caller's code still says what happened.
    }
}
