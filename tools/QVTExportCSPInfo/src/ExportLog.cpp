#include "ExportLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/QvtLog.h"
#include "win/registry.h"
#include "win/sync.h"

namespace qvtexportcspinfo {
namespace {

constexpr char kLogFile[] = "C:\\qvtlog.txt";
constexpr DWORD kTraceBit = 2;
DWORD g_level = 1;

}  // namespace

void ReadLogLevel() {
    std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", kLogFile);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", 0, KEY_READ,
                     &key) != ERROR_SUCCESS) {
        EXPORT_TRACE("Error while opening KEY_QVT_BASE");
        return;
    }
    // The type first: a value of another type (of any size) gives 2.
    DWORD type = 0;
    DWORD size = 0;
    DWORD value = 0;
    if (RegQueryValueEx(key, "LogLevel", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        EXPORT_TRACE("Error while Querying Value of VAL_LOGLEVEL");
    } else if (type != REG_DWORD) {
        g_level = 2;
    } else {
        size = sizeof value;
        if (RegQueryValueEx(key, "LogLevel", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                            &size) == ERROR_SUCCESS) {
            g_level = value & 0xFF;
        }
    }
    if (RegCloseKey(key) != ERROR_SUCCESS) EXPORT_TRACE("Error while closing hKey");
}

bool Tracing() { return (g_level & kTraceBit) != 0; }

void Trace(const char* sourcePath, int line, const char* format, ...) {
    if (!Tracing()) return;
    const char* slash = std::strrchr(sourcePath, '/');
    const char* name = slash != nullptr ? slash + 1 : sourcePath;
    char head[512];
    std::snprintf(head, sizeof head, "\n%d:%s:%s:%s:%d: ", static_cast<int>(GetCurrentThreadId()),
                  "INF", name, sourcePath, line);
    va_list arguments;
    va_start(arguments, format);
    char message[1024];
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    LogWriteLine((std::string(head) + message).c_str());
}

}  // namespace qvtexportcspinfo
