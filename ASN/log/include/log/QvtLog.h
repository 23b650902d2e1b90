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
// "SOFTWARE\Quenda Technologies\Quenda QVT". Callers test the mask before they call:
//   if (g_dwLogLevel & 2) LogMessage(2, __FILE__, __LINE__, "TAG", "entered, %d", n);
// Level bits: 2 trace, 4 warning, 8 error. Never pass secrets.
#pragma once

#include <cstdarg>
#include <string>

#include "win/types.h"

// The level mask; 0 (nothing logged) until LogReadSettings finds a DWORD `LogLevel`.
extern DWORD g_dwLogLevel;
// The log file path as configured (a Windows or Linux path).
extern char g_szLogFile[MAX_PATH];

void LogReadSettings();
void LogMessage(int level, const char* sourceFile, int line, const char* tag, const char* format,
                ...) __attribute__((format(printf, 5, 6)));
void LogWriteLine(const char* text);

// The level name for a level: its low four bits select "DBG", "INF", "WRN" or "ERR".
const char* LogLevelName(int level);
// One finished line, as LogMessage writes it for the given thread id.
std::string LogFormatLine(DWORD threadId, int level, const char* sourceFile, int line,
                          const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 6, 0)));
