// Calendar arithmetic between SYSTEMTIME, FILETIME and Unix time, and the process clock.
#include "win/time.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// Converts between calendar fields, 64-bit counts of 100 ns ticks since 1601 and Unix seconds, and
// supplies the current time. Each conversion passes through the tick count: calendar dates become
// day numbers relative to 1970, and local time is the tick count shifted by the zone's offset. The
// wall-clock getters all read NowTicks, so a time fixed by SetClockOverride or by QVT_FIXED_TIME
// reaches them together. The tick counters and Sleep use real time and ignore it. The two atomics
// below are the shared state of the override.
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kSecondsPerDay = 86400;
// FILETIME values with the top bit set are invalid.
constexpr int64_t kMaxTicks = 0x7FFFFFFFFFFFFFFFLL;

std::atomic<bool> g_clockFixed{false};
std::atomic<int64_t> g_fixedSeconds{0};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March; (153 * n + 2) / 5 gives the days before the nth month from March: 0, 31,
    // 61 and so on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 moves day zero from 0000-03-01 to 1970-01-01.
    // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same March-based eras. Day 0 gives era 4, year of era
// 369 and day of year 306, which is month 10 from March, so 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; callers check it first.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Ticks of the current instant, real or fixed.
int64_t NowTicks() {
    if (g_clockFixed.load()) {
        return qvt::win::kFileTimeUnixEpoch +
               g_fixedSeconds.load() * qvt::win::kFileTimeTicksPerSecond;
    }
    // Read again at each call. An empty value, or one with anything after the number, is ignored
    // and the system clock is used.
    if (const char* fixed = std::getenv("QVT_FIXED_TIME"); fixed != nullptr && *fixed != '\0') {
        char* end = nullptr;
        const long long seconds = std::strtoll(fixed, &end, 10);
        if (end != nullptr && *end == '\0') {
            return qvt::win::kFileTimeUnixEpoch + seconds * qvt::win::kFileTimeTicksPerSecond;
        }
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return qvt::win::kFileTimeUnixEpoch + ticks;
}

// Offset of local time from UTC, in seconds, at a UTC instant.
int64_t LocalOffsetAt(int64_t unixSeconds) {
    const auto t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        // A time that cannot be converted is treated as UTC.
        return 0;
    }
    return local.tm_gmtoff;
}

}  // namespace

namespace qvt::win {

int64_t FileTimeToTicks(const FILETIME& ft) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

FILETIME TicksToFileTime(int64_t ticks) {
    const auto u = static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

FILETIME UnixTimeToFileTime(int64_t seconds) {
    return TicksToFileTime(kFileTimeUnixEpoch + seconds * kFileTimeTicksPerSecond);
}

int64_t FileTimeToUnixTime(const FILETIME& ft) {
    // One tick before 1970 gives -1 here, where plain division would give 0.
    const int64_t ticks = FileTimeToTicks(ft) - kFileTimeUnixEpoch;
    // Floor division, so that instants before 1970 round down as well.
    return ticks >= 0 ? ticks / kFileTimeTicksPerSecond
                      : -((-ticks + kFileTimeTicksPerSecond - 1) / kFileTimeTicksPerSecond);
}

int64_t CurrentUnixTime() {
    FILETIME ft = TicksToFileTime(NowTicks());
    return FileTimeToUnixTime(ft);
}

void SetClockOverride(std::optional<int64_t> unixSeconds) {
    if (unixSeconds) {
        // The seconds are stored before the flag, so a thread that sees the flag set never reads
        // an older value than this one.
        g_fixedSeconds.store(*unixSeconds);
        g_clockFixed.store(true);
    } else {
        g_clockFixed.store(false);
    }
}

}  // namespace qvt::win

using qvt::win::FileTimeToTicks;
using qvt::win::TicksToFileTime;

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    // The month is checked before DaysInMonth uses it as an index. wDayOfWeek is not looked at,
    // and a refused call leaves *ft untouched.
    if (st == nullptr || ft == nullptr || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
        st->wMonth > 12 || st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    // Negative before 1970: 1601-01-01 is day -134774, which the epoch added below brings to tick
    // 0.
    const int64_t seconds =
        days * kSecondsPerDay + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    *ft =
        TicksToFileTime(qvt::win::kFileTimeUnixEpoch + seconds * qvt::win::kFileTimeTicksPerSecond +
                        st->wMilliseconds * kTicksPerMillisecond);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (ft == nullptr || st == nullptr || (ft->dwHighDateTime & 0x80000000u) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t ticks = FileTimeToTicks(*ft);
    const int64_t totalSeconds = ticks / qvt::win::kFileTimeTicksPerSecond;
    // Days since 1601-01-01, a Monday.
    const int64_t days1601 = totalSeconds / kSecondsPerDay;
    // The top-bit check above keeps ticks non-negative, so division and remainder need no rounding
    // correction.
    const int64_t secondOfDay = totalSeconds % kSecondsPerDay;
    const int64_t unixDays = days1601 - qvt::win::kFileTimeUnixEpoch /
                                            qvt::win::kFileTimeTicksPerSecond / kSecondsPerDay;
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(unixDays, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // Sunday is 0, so day 0, a Monday, gives 1; 1970-01-01 is day 134774 and gives 4, a Thursday.
    st->wDayOfWeek = static_cast<WORD>((days1601 + 1) % 7);
    st->wHour = static_cast<WORD>(secondOfDay / 3600);
    st->wMinute = static_cast<WORD>(secondOfDay % 3600 / 60);
    st->wSecond = static_cast<WORD>(secondOfDay % 60);
    // Ticks below a millisecond are dropped, so converting back may give a slightly earlier time.
    st->wMilliseconds =
        static_cast<WORD>(ticks % qvt::win::kFileTimeTicksPerSecond / kTicksPerMillisecond);
    return TRUE;
}

// Local time is the process's time zone (TZ) at the instant converted, so that a time in
// summer converts with the summer offset whatever the season is now.
BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* local) {
    if (ft == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t offset = LocalOffsetAt(qvt::win::FileTimeToUnixTime(*ft));
    const int64_t ticks = FileTimeToTicks(*ft) + offset * qvt::win::kFileTimeTicksPerSecond;
    // An offset west of UTC can push a time early in 1601 below zero, which FILETIME cannot hold.
    if (ticks < 0 || ticks > kMaxTicks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *local = TicksToFileTime(ticks);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* ft) {
    if (ft == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t localSeconds = qvt::win::FileTimeToUnixTime(*local);
    // The offset that applies to the local wall time: first guess from the instant read as
    // UTC, then correct once with the offset at the instant found.
    int64_t offset = LocalOffsetAt(localSeconds);
    // Say the offset goes from -5 to -4 hours at 07:00 UTC. Local 03:30 that day, read as UTC,
    // first finds -5, hence 08:30 UTC; the offset there is -4, so the result is 07:30 UTC.
    offset = LocalOffsetAt(localSeconds - offset);
    const int64_t ticks = FileTimeToTicks(*local) - offset * qvt::win::kFileTimeTicksPerSecond;
    if (ticks < 0 || ticks > kMaxTicks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ft = TicksToFileTime(ticks);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // Compared unsigned, so values with the top bit set sort last instead of as negatives. Both
    // pointers must be valid.
    const uint64_t ta = static_cast<uint64_t>(FileTimeToTicks(*a));
    const uint64_t tb = static_cast<uint64_t>(FileTimeToTicks(*b));
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

void GetSystemTimeAsFileTime(FILETIME* ft) { *ft = TicksToFileTime(NowTicks()); }

void GetSystemTime(SYSTEMTIME* st) {
    FILETIME ft = TicksToFileTime(NowTicks());
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
    FILETIME ft = TicksToFileTime(NowTicks());
    FILETIME local{};
    // Shifted before it is split into fields, so that a change of day, month or year carries
    // through.
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, st);
}

ULONGLONG GetTickCount64() {
    // A monotonic clock, so setting the system time does not disturb measured intervals.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Wraps after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the elapsed time across
// one wrap: 0x10 - 0xFFFFFFF0 is 32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
