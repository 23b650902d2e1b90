// The trace lines of QVTExportCSPInfo, in the older form this program writes itself: each
// line is appended to "c:\qvtlog.txt" (no LogFile value is read) under the named semaphore
// "QVTLogSema", as "\n<thread id>:INF:<source file name>:<source path>:<line>: " followed by
// the message, when bit 2 of the level is set (the older log form, log/DirectLog.h, with the
// file name as its tag). The level is read once, at start, from the
// value "LogLevel" of HKEY_LOCAL_MACHINE "Software\Quenda Technologies\quenda QVT": a
// REG_DWORD gives its low byte, another type 2; without the key or the value it stays 1 (no
// tracing). Never pass secrets.
#pragma once

#define EXPORT_TRACE(...) ::qvtexportcspinfo::Trace(__FILE__, __LINE__, __VA_ARGS__)

namespace qvtexportcspinfo {

void ReadLogLevel();
bool Tracing();
void Trace(const char* sourcePath, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qvtexportcspinfo
