// The diagnostic logger: settings from the registry, line formatting, and appending under
// the cross-process semaphore.
#include "log/QvtLog.h"

#include <cstdio>
#include <cstring>

#include "win/paths.h"
#include "win/registry.h"
#include "win/sync.h"

DWORD g_dwLogLevel = 0;
char g_szLogFile[MAX_PATH] = "C:\\qvtlog.txt";

namespace {

constexpr const char* kDefaultLogFile = "C:\\qvtlog.txt";
constexpr const char* kSettingsKey = "SOFTWARE\\Quenda Technologies\\Quenda QVT";
constexpr const char* kSemaphoreName = "QVTLogSema";
// A line holds at most this many characters, its line break included.
constexpr size_t kMaxLineLength = 2047;

// Level names by the low four bits of the level.
constexpr const char* kLevelNames[16] = {
    "DBG", "DBG", "INF", "INF", "WRN", "WRN", "WRN", "WRN",
    "ERR", "ERR", "ERR", "ERR", "ERR", "ERR", "ERR", "ERR",
};

std::string FormatV(const char* format, va_list args) {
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

}  // namespace

const char* LogLevelName(int level) { return kLevelNames[level & 0x0F]; }

void LogReadSettings() {
    g_dwLogLevel = 0;
    std::strcpy(g_szLogFile, kDefaultLogFile);

    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD type = 0;
    DWORD level = 0;
    DWORD size = sizeof level;
    if (RegQueryValueEx(key, "LogLevel", nullptr, &type, reinterpret_cast<BYTE*>(&level),
                        &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
        g_dwLogLevel = level;
    }
    char path[MAX_PATH] = {};
    size = sizeof path;
    if (RegQueryValueEx(key, "LogFile", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        // The stored text may lack its terminator; take it only if it ends inside the buffer.
        if (size < sizeof path) {
            path[size] = '\0';
        }
        if (std::memchr(path, '\0', sizeof path) != nullptr) {
            std::strcpy(g_szLogFile, path);
        }
    }
    RegCloseKey(key);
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
    text += format != nullptr ? FormatV(format, args) : std::string();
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

void LogWriteLine(const char* text) {
    HANDLE semaphore = CreateSemaphore(nullptr, 1, 1, kSemaphoreName);
    if (semaphore != nullptr) {
        WaitForSingleObject(semaphore, INFINITE);
    }
    const std::string path = qvt::win::MapPath(g_szLogFile);
    if (FILE* file = std::fopen(path.c_str(), "a+"); file != nullptr) {
        std::fputs(text, file);
        std::fclose(file);
    }
    if (semaphore != nullptr) {
        ReleaseSemaphore(semaphore, 1, nullptr);
        CloseHandle(semaphore);
    }
}

void LogBoundaryFailure(const char* tag, const qvt::win::GuardSite& where,
                        const char* what) noexcept {
    if ((g_dwLogLevel & kLogError) == 0) {
        return;
    }
    try {
        LogMessage(kLogError, where.file, where.line, tag, "%s: %s",
                   where.function != nullptr ? where.function : "", what != nullptr ? what : "");
    } catch (...) {
        // Out of memory while reporting a failure: the caller's code still says what happened.
    }
}
