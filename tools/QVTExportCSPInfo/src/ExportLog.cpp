// The trace lines of QVTExportCSPInfo, through the older log form (log/DirectLog.h).
#include "ExportLog.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "log/DirectLog.h"
#include "win/sync.h"

namespace qvtexportcspinfo {

// Sets the global level that Tracing tests, so WinMain calls it ahead of its first trace line.
void ReadLogLevel() { DirectLogSetLevel(kDirectLogExport); }

bool Tracing() { return (g_dwDirectLogLevel & kLogTrace) != 0; }

// The level is tested before any formatting, but callers' arguments are evaluated even with
// tracing off.
void Trace(const char* sourcePath, int line, const char* format, ...) {
    if (!Tracing()) return;
    const char* slash = std::strrchr(sourcePath, '/');
    // "src/main.cpp" gives "main.cpp"; a path without a slash is used whole.
    const char* name = slash != nullptr ? slash + 1 : sourcePath;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = DirectLogFormatLine(GetCurrentThreadId(), kLogTrace, name, sourcePath,
                                                 line, format, arguments);
    va_end(arguments);
    LogWriteLineTo(kDirectLogFile, text.c_str());
}

}  // namespace qvtexportcspinfo
