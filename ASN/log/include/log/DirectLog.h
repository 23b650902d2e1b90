// The older form of the diagnostic log, in which some deliverables (the handwritten-signature
// controls, the web-form client, the Entrust profile manager, the provider export program)
// write their lines themselves. Each line is
//   "\n<thread id>:<level name>:<tag>:<source>:<line>: " followed by the message
// with the level name "INF" (2), "WRN" (4) or "ERR" (8), appended to the fixed file
// "c:\qvtlog.txt" (through the path map; no LogFile value is read) under the named semaphore
// "QVTLogSema", with the logger's rules: the file opened and closed per line and opened
// safely, a line that waited two seconds for the semaphore written without it.
//
// Each deliverable links its own copy of this module and so has its own mask, which starts
// at 0 (nothing written) and is set by the deliverable's rule, read from the REG_DWORD
// `LogLevel` of HKEY_LOCAL_MACHINE "Software\Quenda Technologies\quenda QVT". Never pass
// secrets.
#pragma once

#include <cstdarg>
#include <string>

#include "log/QvtLog.h"
#include "win/types.h"

// Writes one line at `level` under `tag` when the mask holds the level; nothing is formatted
// otherwise.
#define QVT_DIRECT_LOG(level, tag, ...)                                        \
    do {                                                                       \
        if ((g_dwDirectLogLevel & static_cast<DWORD>(level)) != 0) {           \
            DirectLogMessage((level), (tag), __FILE__, __LINE__, __VA_ARGS__); \
        }                                                                      \
    } while (false)
#define QVT_DIRECT_TRACE(tag, ...) QVT_DIRECT_LOG(kLogTrace, tag, __VA_ARGS__)
#define QVT_DIRECT_ERROR(tag, ...) QVT_DIRECT_LOG(kLogError, tag, __VA_ARGS__)

// The deliverable's mask.
extern DWORD g_dwDirectLogLevel;
// The one file the lines go to.
inline constexpr char kDirectLogFile[] = "C:\\qvtlog.txt";

// How a deliverable turns the `LogLevel` value into its mask: the mask without the key or
// the value, the mask for a value that is not a REG_DWORD, and the bits of a DWORD kept.
struct DirectLogRule {
    DWORD whenMissing;
    DWORD whenOtherType;
    DWORD valueBits;
};
// The handwritten-signature capture object, from its first capture dialog on.
inline constexpr DirectLogRule kDirectLogCapture{1, 1, 0xFFFFFFFF};
// The signature-image rendering control.
inline constexpr DirectLogRule kDirectLogRendering{1, 1, 0xFFFFFFFF};
// The web-form signing client, and the Entrust profile manager (whose registry reader gives
// 0 for anything it cannot read).
inline constexpr DirectLogRule kDirectLogWebForm{0, 0, 0xFFFFFFFF};
inline constexpr DirectLogRule kDirectLogEntrust{0, 0, 0xFFFFFFFF};
// The provider export program: the low byte of a DWORD.
inline constexpr DirectLogRule kDirectLogExport{1, 2, 0xFF};

// The mask by the rule, from the registry now.
DWORD DirectLogReadLevel(const DirectLogRule& rule);
// Sets the deliverable's mask by the rule.
void DirectLogSetLevel(const DirectLogRule& rule);
// The capture object's rule: its mask is 0 until its first capture dialog opens; then 1,
// then the `LogLevel` value when there is one. Later dialogs change nothing.
void DirectLogCaptureDialogOpened();
// Forgets that a capture dialog opened and sets the mask to 0 (for tests).
void DirectLogResetCapture();

// One finished line (without the file's handling), for the given thread.
std::string DirectLogFormatLine(DWORD threadId, int level, const char* tag, const char* source,
                                int line, const char* format, va_list args)
    __attribute__((format(printf, 6, 0)));
// Formats and appends one line, whatever the mask.
void DirectLogMessage(int level, const char* tag, const char* source, int line, const char* format,
                      ...) __attribute__((format(printf, 5, 6)));
