// The diagnostic logger, compiled into every deliverable.
//
// All processes of the suite append to one text file, one line per call:
//   "<thread id, left-aligned in 5> <level name>:<source file>(<line>) <tag>: <message> \n"
// Lines are serialised across processes by the named semaphore "QVTLogSema"; the file is
// opened and closed for every line, so a line is on disk when the call returns. A line that
// waited two seconds for the semaphore is written without it, after a warning line; the
// process then only tries the semaphore, without waiting, until it gets it again, so a
// holder that never lets go slows no one down for more than that once.
//
// The file is created readable by its owner only. In a folder where someone else can add
// names (group- or other-writable, or another user's), a link at the path is not followed
// and only a regular file of ours is appended to; elsewhere the path is taken as given.
//
// LogReadSettings reads the level mask (DWORD `LogLevel`) and the file path (string
// `LogFile`, default "C:\qvtlog.txt", through the path map) once, from HKEY_LOCAL_MACHINE
// "SOFTWARE\Quenda Technologies\Quenda QVT". Call sites log through the macros below,
// which test the mask first, so nothing is formatted (and no argument is evaluated) when
// the level is off:
//   QVT_LOG_TRACE(kLogTag, "entered, %d", n);
// Level bits: 2 trace, 4 warning, 8 error. Never pass secrets.
//
// LogGuardFailure<kLogTag> is the reporter that a deliverable gives its boundary guard
// (win/guard.h): what escaped an export is logged as an error under the deliverable's tag.
#pragma once

#include <cstdarg>
#include <string>

#include "win/guard.h"
#include "win/types.h"

// The named level bits.
inline constexpr int kLogTrace = 2;
inline constexpr int kLogWarning = 4;
inline constexpr int kLogError = 8;

// Logs one line at `level` under `tag` when the mask holds the level; the format and its
// arguments are evaluated only then.
#define QVT_LOG(level, tag, ...)                                         \
    do {                                                                 \
        if ((g_dwLogLevel & static_cast<DWORD>(level)) != 0) {           \
            LogMessage((level), __FILE__, __LINE__, (tag), __VA_ARGS__); \
        }                                                                \
    } while (false)
#define QVT_LOG_TRACE(tag, ...) QVT_LOG(kLogTrace, tag, __VA_ARGS__)
#define QVT_LOG_WARNING(tag, ...) QVT_LOG(kLogWarning, tag, __VA_ARGS__)
#define QVT_LOG_ERROR(tag, ...) QVT_LOG(kLogError, tag, __VA_ARGS__)

// The level mask; 0 (nothing logged) until LogReadSettings finds a DWORD `LogLevel`.
extern DWORD g_dwLogLevel;
// The log file path as configured (a Windows or Linux path).
extern char g_szLogFile[MAX_PATH];

void LogReadSettings();
void LogMessage(int level, const char* sourceFile, int line, const char* tag, const char* format,
                ...) __attribute__((format(printf, 5, 6)));
void LogWriteLine(const char* text);
// Appends a finished text to the log file at `path` (a Windows path through the path map, or
// a Linux path) with the same semaphore, wait and safe opening as LogWriteLine.
void LogWriteLineTo(const char* path, const char* text);

// The level name for a level: its low four bits select "DBG", "INF", "WRN" or "ERR".
const char* LogLevelName(int level);
// The message of a format and its arguments (empty when nothing can be made of them).
std::string LogFormatMessage(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
// One finished line, as LogMessage writes it for the given thread id.
std::string LogFormatLine(DWORD threadId, int level, const char* sourceFile, int line,
                          const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 6, 0)));

// Logs what escaped a guarded body as an error line at the guard's call site:
//   "<file>(<line>) <tag>: <function>: <text>". Never throws (a line that cannot be made
// is dropped).
void LogBoundaryFailure(const char* tag, const qvt::win::GuardSite& where,
                        const char* what) noexcept;

// The guard reporter of a deliverable whose tag is `Tag` (a constexpr char array):
//   constexpr char kLogTag[] = "ASNKIT";
//   constexpr qvt::win::GuardCodes<int> kGuard{2, 1, LogGuardFailure<kLogTag>};
template <const char* Tag>
void LogGuardFailure(const qvt::win::GuardSite& where, const char* what) noexcept {
    LogBoundaryFailure(Tag, where, what);
}
