// The older form of the diagnostic log (DirectLog.h).
#include "log/DirectLog.h"

#include <atomic>
#include <cstdio>

#include "win/reg_key.h"
#include "win/sync.h"

// Turns a registry value into a level mask and writes diagnostic lines to one fixed file. The
// logging macros test the mask before calling DirectLogMessage, so a rule must be applied first or
// they stay silent. Formatting happens here, while locking and appending are left to
// LogWriteLineTo.
DWORD g_dwDirectLogLevel = 0;

namespace {

constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT";
// A line holds at most this many characters, as the logger's.
constexpr size_t kMaxLineLength = 2047;
std::atomic<bool> g_captureDialogOpened{false};

}  // namespace

DWORD DirectLogReadLevel(const DirectLogRule& rule) {
    qvt::win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) != ERROR_SUCCESS) {
        return rule.whenMissing;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Asks for the type alone, with no data buffer, so that an absent value and one of another
    // type can give different masks.
    if (RegQueryValueEx(key.Get(), "LogLevel", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return rule.whenMissing;
    }
    if (type != REG_DWORD) return rule.whenOtherType;
    const auto value = key.ReadDword("LogLevel");
    // With kDirectLogExport, 0x108 & 0xFF gives 8, errors only. A read that fails after the type
    // check counts as another type.
    return value ? (*value & rule.valueBits) : rule.whenOtherType;
}

void DirectLogSetLevel(const DirectLogRule& rule) { g_dwDirectLogLevel = DirectLogReadLevel(rule); }

void DirectLogCaptureDialogOpened() {
    // The exchange lets just one caller through, even when dialogs open on several threads at
    // once.
    if (g_captureDialogOpened.exchange(true)) return;
    g_dwDirectLogLevel = 1;
    DirectLogSetLevel(kDirectLogCapture);
}

void DirectLogResetCapture() {
    g_captureDialogOpened = false;
    g_dwDirectLogLevel = 0;
}

// The header is written as data, never used as a format, so a tag or source with a '%' in
// it cannot consume the caller's arguments.
std::string DirectLogFormatLine(DWORD threadId, int level, const char* tag, const char* source,
                                int line, const char* format, va_list args) {
    // Room for the longest int, sign and punctuation included.
    char number[32];
    std::snprintf(number, sizeof number, "\n%d:", static_cast<int>(threadId));
    std::string text = number;
    text += LogLevelName(level);
    text += ':';
    text += tag != nullptr ? tag : "";
    text += ':';
    text += source != nullptr ? source : "";
    std::snprintf(number, sizeof number, ":%d: ", line);
    text += number;
    if (format != nullptr) text += LogFormatMessage(format, args);
    // The line break leads the text, so cutting the tail cannot join this line to the next.
    if (text.size() > kMaxLineLength) text.resize(kMaxLineLength);
    return text;
}

void DirectLogMessage(int level, const char* tag, const char* source, int line, const char* format,
                      ...) {
    va_list args;
    va_start(args, format);
    const std::string text =
        DirectLogFormatLine(GetCurrentThreadId(), level, tag, source, line, format, args);
    va_end(args);
    LogWriteLineTo(kDirectLogFile, text.c_str());
}
