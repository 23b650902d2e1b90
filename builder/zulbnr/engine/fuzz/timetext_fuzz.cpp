// Signing-time texts as signatures and hosts deliver them: any text is read or refused, never
// read beyond; what is read is a time of the calendar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/TimeValues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CWinTime time = qvt::engine::ParseTimeText(text.c_str());
    if (!time.IsValid()) return 0;
    const SYSTEMTIME utc = time.GetSystemTime();
    if (utc.wMonth < 1 || utc.wMonth > 12 || utc.wDay < 1 || utc.wDay > 31 || utc.wHour > 23 ||
        utc.wMinute > 59 || utc.wSecond > 59) {
        std::abort();
    }
    return 0;
}
