// The time-value class. Conversions between UTC and local time go through the platform's
// FILETIME services, which follow the process's time zone at the instant converted.
#include "wintime/WinTime.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "log/QvtLog.h"
#include "win/windows.h"

#ifndef WINTIME_LOG_TAG
#error "WINTIME_LOG_TAG must name the component tag of the deliverable that compiles CWinTime in"
#endif

namespace {

// 100-nanosecond steps per minute, the unit of a zone offset taken off a file time.
constexpr int64_t kTicksPerMinute = 600000000LL;

// Names as printed by Format, each within a 10-character slot.
constexpr char kDayNames[7][10] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                   "Thursday", "Friday", "Saturday"};
constexpr char kMonthNames[12][10] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};

bool IsZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// The same time with the day of the week of its date (unchanged when the date is not one).
SYSTEMTIME WithDayOfWeek(SYSTEMTIME st) {
    FILETIME ft{};
    SYSTEMTIME normal{};
    if (SystemTimeToFileTime(&st, &ft) && FileTimeToSystemTime(&ft, &normal)) {
        st.wDayOfWeek = normal.wDayOfWeek;
    }
    return st;
}

// UTC to local time. A failing step is logged and leaves no time.
void UtcToLocal(const SYSTEMTIME& utc, SYSTEMTIME* local) {
    FILETIME ft{};
    FILETIME localFt{};
    *local = SYSTEMTIME{};
    if (!SystemTimeToFileTime(&utc, &ft)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "SystemTimeToFileTime Win32 function Fail %d",
                      static_cast<int>(GetLastError()));
        return;
    }
    if (!FileTimeToLocalFileTime(&ft, &localFt)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "FileTimeToLocalFileTime Win32 function Fail %d",
                      static_cast<int>(GetLastError()));
        return;
    }
    if (!FileTimeToSystemTime(&localFt, local)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "FileTimeToSystemTime Win32 function Fail %d",
                      static_cast<int>(GetLastError()));
        *local = SYSTEMTIME{};
    }
}

// Local time to UTC. A failing step is logged and leaves no time.
void LocalToUtc(const SYSTEMTIME& local, SYSTEMTIME* utc) {
    FILETIME localFt{};
    FILETIME ft{};
    *utc = SYSTEMTIME{};
    if (!SystemTimeToFileTime(&local, &localFt)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG,
                      " exiting ConvertToUTC :SystemTimeToFileTime Win32 function Fail %d",
                      static_cast<int>(GetLastError()));
        return;
    }
    if (!LocalFileTimeToFileTime(&localFt, &ft)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "LocalFileTimeToFileTime Win32 function Fail %d",
                      static_cast<int>(GetLastError()));
        return;
    }
    if (!FileTimeToSystemTime(&ft, utc)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "FileTimeToSystemTime Win32 function Fail %d",
                      static_cast<int>(GetLastError()));
        *utc = SYSTEMTIME{};
    }
}

// ---- Format ------------------------------------------------------------------------------

void Append(std::string& out, const char* format, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

const char* DayName(const SYSTEMTIME& t) { return t.wDayOfWeek < 7 ? kDayNames[t.wDayOfWeek] : ""; }
const char* MonthName(const SYSTEMTIME& t) {
    return t.wMonth >= 1 && t.wMonth <= 12 ? kMonthNames[t.wMonth - 1] : "";
}

struct Conversion {
    char letter;
    void (*write)(std::string& out, const SYSTEMTIME& t);
};

// The conversions after "%"; "%#c" is the one conversion with a flag.
constexpr Conversion kConversions[] = {
    {'A', [](std::string& o, const SYSTEMTIME& t) { o += DayName(t); }},
    {'a', [](std::string& o, const SYSTEMTIME& t) { o.append(DayName(t), 0, 3); }},
    {'B', [](std::string& o, const SYSTEMTIME& t) { o += MonthName(t); }},
    {'b', [](std::string& o, const SYSTEMTIME& t) { o.append(MonthName(t), 0, 3); }},
    {'d', [](std::string& o, const SYSTEMTIME& t) { Append(o, "%u", t.wDay); }},
    {'m', [](std::string& o, const SYSTEMTIME& t) { Append(o, "%02u", t.wMonth); }},
    {'Y', [](std::string& o, const SYSTEMTIME& t) { Append(o, "%04u", t.wYear); }},
    {'y', [](std::string& o, const SYSTEMTIME& t) { Append(o, "%02u", t.wYear % 100u); }},
    {'H', [](std::string& o, const SYSTEMTIME& t) { Append(o, "%02u", t.wHour); }},
    {'M', [](std::string& o, const SYSTEMTIME& t) { Append(o, "%02u", t.wMinute); }},
    {'S', [](std::string& o, const SYSTEMTIME& t) { Append(o, "%02u", t.wSecond); }},
    {'%', [](std::string& o, const SYSTEMTIME&) { o += '%'; }},
};

void LongForm(std::string& out, const SYSTEMTIME& t) {
    out += DayName(t);
    out += ", ";
    out += MonthName(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u, %04u, %02u:%02u:%02u  ", t.wDay, t.wYear, t.wHour,
                  t.wMinute, t.wSecond);
    out += buf;
}

}  // namespace

CWinTime::CWinTime() : m_time{} {}

CWinTime::CWinTime(const UTCtime& time) : m_time{} { SetTime(time); }

CWinTime::CWinTime(const struct tm& time, bool isUTC) : m_time{} { SetTime(time, isUTC); }

CWinTime::CWinTime(const SYSTEMTIME& time, bool isUTC) : m_time{} { SetTime(time, isUTC); }

CWinTime::CWinTime(int year, int month, int day, int hour, int minute, int second, bool isUTC)
    : m_time{} {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    if (isUTC) {
        m_time = st;
    } else {
        LocalToUtc(st, &m_time);
    }
}

CWinTime::~CWinTime() = default;

void CWinTime::SetTime(const UTCtime& time) {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering SetTime(UTCtime");
    if (IsZero(&time, sizeof time)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "exiting SetTime");
        m_time = SYSTEMTIME{};
        return;
    }
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(time.year);
    st.wMonth = static_cast<WORD>(time.month);
    st.wDay = static_cast<WORD>(time.day);
    st.wHour = static_cast<WORD>(time.hour);
    st.wMinute = static_cast<WORD>(time.min);
    st.wSecond = static_cast<WORD>(time.sec);
    if ((time.flags & AU_UT_ZONE) && time.zone != 0) {
        // Local time at the zone, less the zone, is UTC.
        FILETIME ft{};
        bool ok = SystemTimeToFileTime(&st, &ft);
        if (ok) {
            const FILETIME utc = qvt::win::TicksToFileTime(qvt::win::FileTimeToTicks(ft) -
                                                           time.zone * kTicksPerMinute);
            ok = FileTimeToSystemTime(&utc, &st);
        }
        if (!ok) {
            QVT_LOG_ERROR(WINTIME_LOG_TAG,
                          "SetTime: time %04d-%02d-%02d %02d:%02d:%02d cannot take off its zone",
                          time.year, time.month, time.day, time.hour, time.min, time.sec);
            m_time = SYSTEMTIME{};
            return;
        }
        st.wDayOfWeek = 0;
    }
    m_time = st;
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving SetTime");
}

void CWinTime::SetTime(const struct tm& time, bool isUTC) {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering SetTime(tm,%d)", isUTC ? 1 : 0);
    // Seconds to the day of the year: the first eight fields.
    const int fields[8] = {time.tm_sec, time.tm_min,  time.tm_hour, time.tm_mday,
                           time.tm_mon, time.tm_year, time.tm_wday, time.tm_yday};
    if (IsZero(fields, sizeof fields)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "exiting SetTime");
        m_time = SYSTEMTIME{};
        return;
    }
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(time.tm_year + 1900);
    st.wMonth = static_cast<WORD>(time.tm_mon + 1);
    st.wDay = static_cast<WORD>(time.tm_mday);
    st.wHour = static_cast<WORD>(time.tm_hour);
    st.wMinute = static_cast<WORD>(time.tm_min);
    st.wSecond = static_cast<WORD>(time.tm_sec);
    if (isUTC) {
        m_time = st;
    } else {
        LocalToUtc(st, &m_time);
    }
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving SetTime");
}

void CWinTime::SetTime(const SYSTEMTIME& time, bool isUTC) {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering SetTime(SYSTEMTIME,%d)", isUTC ? 1 : 0);
    if (IsZero(&time, sizeof time)) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "exiting SetTime");
        m_time = SYSTEMTIME{};
        return;
    }
    if (isUTC) {
        m_time = time;
    } else {
        LocalToUtc(time, &m_time);
    }
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving SetTime");
}

SYSTEMTIME CWinTime::GetSystemTime() const { return WithDayOfWeek(m_time); }

SYSTEMTIME CWinTime::GetLocalTime() const {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering GetLocalTime");
    SYSTEMTIME local{};
    UtcToLocal(m_time, &local);
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving GetLocaltime(SYSTEMTIME)");
    return local;
}

SYSTEMTIME CWinTime::SetCurrentTime() {
    ::GetSystemTime(&m_time);
    return m_time;
}

SYSTEMTIME CWinTime::GetCurrentLocalTime() {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering GetCurrentLocalTime");
    ::GetSystemTime(&m_time);
    SYSTEMTIME local{};
    UtcToLocal(m_time, &local);
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving GetCurrentLocalTime(SYSTEMTIME)");
    return local;
}

bool CWinTime::GetCRTtm(struct tm* out, bool utc) const {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering GetCRTtm(%d)", utc ? 1 : 0);
    bool ok = false;
    if (out != nullptr) {
        SYSTEMTIME st = m_time;
        if (!utc) UtcToLocal(m_time, &st);
        *out = tm{};
        out->tm_sec = st.wSecond;
        out->tm_min = st.wMinute;
        out->tm_hour = st.wHour;
        out->tm_mday = st.wDay;
        out->tm_mon = st.wMonth - 1;
        out->tm_year = st.wYear - 1900;
        out->tm_isdst = -1;
        // A UTC record is normalised as UTC, so no local daylight-saving rule moves it.
        const time_t t = utc ? timegm(out) : mktime(out);
        ok = t >= 0;
    }
    if (ok) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "exiting GetCRTtm : returning true");
    } else {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "exiting GetCRTtm : returning false");
    }
    return ok;
}

void CWinTime::GetUTCtime(UTCtime* out) const {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering GetUTCtime");
    if (out != nullptr) {
        out->year = m_time.wYear;
        out->month = m_time.wMonth;
        out->day = m_time.wDay;
        out->hour = m_time.wHour;
        out->min = m_time.wMinute;
        out->sec = m_time.wSecond;
        out->zone = 0;
        out->flags = AU_UT_ZONE | AU_UT_SEC;
    }
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving GetUTCtime");
}

#ifndef WINTIME_VARIANT_B
void CWinTime::ConvertToLocal(const SYSTEMTIME* utc, SYSTEMTIME* local) const {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering ConvertToLocal(SYSTEMTIME,SYSTEMTIME)");
    if (utc != nullptr && local != nullptr) UtcToLocal(*utc, local);
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving ConvertToLocal");
}

void CWinTime::ConvertToUTC(const SYSTEMTIME* local, SYSTEMTIME* utc) const {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering ConvertToUTC(SYSTEMTIME,SYSTEMTIME)");
    if (local != nullptr && utc != nullptr) LocalToUtc(*local, utc);
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving ConvertToUTC");
}
#endif

bool CWinTime::operator==(const CWinTime& other) const {
    const SYSTEMTIME& a = m_time;
    const SYSTEMTIME& b = other.m_time;
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

bool CWinTime::operator!=(const CWinTime& other) const { return !(*this == other); }

// Field by field from the year down to the milliseconds: the order of the file times for
// every real date, and a total order for values that are none (no time sorts first).
bool CWinTime::operator<(const CWinTime& other) const {
    const SYSTEMTIME& a = m_time;
    const SYSTEMTIME& b = other.m_time;
    return std::tie(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond, a.wMilliseconds) <
           std::tie(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond, b.wMilliseconds);
}

bool CWinTime::operator>(const CWinTime& other) const { return other < *this; }
bool CWinTime::operator<=(const CWinTime& other) const { return !(other < *this); }
bool CWinTime::operator>=(const CWinTime& other) const { return !(*this < other); }

std::string CWinTime::Format(const char* format, bool utc) const {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering Format(%s,%d)", format != nullptr ? format : "",
                  utc ? 1 : 0);
    std::string out;
    if (format != nullptr) {
        SYSTEMTIME t{};
        if (utc) {
            t = WithDayOfWeek(m_time);
        } else {
            UtcToLocal(m_time, &t);
        }
        for (const char* p = format; *p != '\0'; ++p) {
            if (*p != '%') {
                out += *p;
                continue;
            }
            const char c = *++p;
            if (c == '\0') break;
            if (c == '#') {
                const char flagged = *++p;
                if (flagged == '\0') break;
                if (flagged == 'c') LongForm(out, t);
                continue;
            }
            for (const Conversion& conversion : kConversions) {
                if (conversion.letter == c) {
                    conversion.write(out, t);
                    break;
                }
            }
        }
    }
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "leaving Format :return szOutput");
    return out;
}

bool CWinTime::IsValid() const {
    QVT_LOG_TRACE(WINTIME_LOG_TAG, "entering IsValid");
    const bool valid = !IsZero(&m_time, sizeof m_time);
    if (valid) {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "exiting IsValid :returning true");
    } else {
        QVT_LOG_ERROR(WINTIME_LOG_TAG, "exiting IsValid :returning false");
    }
    return valid;
}
