// Calendar and clock: SYSTEMTIME, FILETIME and their conversions, UTC and local time.
//
// Local time follows the process's time zone (TZ). The clock can be fixed for tests with
// qvt::win::SetClockOverride, or for a whole process tree with the environment variable
// QVT_FIXED_TIME (seconds since 1970, UTC); every time read of the system goes through it.
#pragma once

#include <optional>

#include "win/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

QVT_WIN_API void GetSystemTime(SYSTEMTIME* lpSystemTime);
QVT_WIN_API void GetLocalTime(SYSTEMTIME* lpSystemTime);
QVT_WIN_API void GetSystemTimeAsFileTime(FILETIME* lpFileTime);
QVT_WIN_API BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);
QVT_WIN_API BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);
QVT_WIN_API BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime);
QVT_WIN_API BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, FILETIME* lpFileTime);
QVT_WIN_API LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);
QVT_WIN_API DWORD GetTickCount();
QVT_WIN_API ULONGLONG GetTickCount64();
QVT_WIN_API void Sleep(DWORD dwMilliseconds);

namespace qvt::win {

// FILETIME ticks between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
inline constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

QVT_WIN_API int64_t FileTimeToTicks(const FILETIME& ft);
QVT_WIN_API FILETIME TicksToFileTime(int64_t ticks);
// Seconds since 1970 (UTC) <-> FILETIME.
QVT_WIN_API FILETIME UnixTimeToFileTime(int64_t seconds);
QVT_WIN_API int64_t FileTimeToUnixTime(const FILETIME& ft);

// The current time as the system sees it: the real clock, or the fixed time.
QVT_WIN_API int64_t CurrentUnixTime();
// Fixes "now" for this process (seconds since 1970, UTC); std::nullopt restores the clock.
QVT_WIN_API void SetClockOverride(std::optional<int64_t> unixSeconds);

}  // namespace qvt::win
