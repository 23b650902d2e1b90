// Day and month names and the engine's time texts (TimeTexts.h).
#include "engine/TimeTexts.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "log/QvtLog.h"

namespace qvt::engine {
namespace {

// Sunday comes first because the time texts below index this table directly with tm_wday, which
// counts days from Sunday as 0. Reordering it would put wrong weekdays in those texts.
constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Zero-based like tm_mon, so January is 0. A calendar month number from 1 to 12 has to be lowered
// by one before it indexes this table.
constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Linear search that ignores case but compares whole names: "MONDAY" gives 1 in the full day
// table, while "Mon" gives -1 there. A null name also gives -1, so callers must test for a
// negative result before using it as an index.
template <size_t N>
SHORT IndexOf(const std::array<const char*, N>& table, const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < N; ++i) {
        if (strcasecmp(table[i], name) == 0) return static_cast<SHORT>(i);
    }
    return -1;
}

// `out` must have room for kNameFieldSize characters. It is emptied before the index is checked,
// so a bad index leaves an empty string and not the buffer's old content.
template <size_t N>
void CopyName(const std::array<const char*, N>& table, SHORT index, char* out) {
    if (out == nullptr) return;
    out[0] = '\0';
    // The sign is tested first because a negative SHORT cast to size_t would become a huge number.
    if (index < 0 || static_cast<size_t>(index) >= N) return;
    std::snprintf(out, kNameFieldSize, "%s", table[static_cast<size_t>(index)]);
}

// The local calendar time of an instant, with its zone abbreviation (tm_zone).
bool LocalCalendar(int64_t unixSeconds, std::tm* local) {
    // localtime_r, unlike localtime, is not required to pick up a changed TZ setting by itself.
    tzset();  // the zone as it is set now
    const auto seconds = static_cast<time_t>(unixSeconds);
    return localtime_r(&seconds, local) != nullptr;
}

}  // namespace

SHORT WeekDayIndex(const char* name) { return IndexOf(kDays, name); }

SHORT ShortWeekDayToShort(const char* name) {
    const SHORT index = IndexOf(kShortDays, name);
    QVT_LOG_TRACE(QVT_LOG_TAG, "ShortWeekDayToShort: wd %s, index %d", name ? name : "",
                  static_cast<int>(index));
    return index;
}

SHORT MonthIndex(const char* name) { return IndexOf(kMonths, name); }

// ParseTimeText passes the first three letters of a month word here and adds one to the result:
// "December" is cut to "Dec", gives 11 and becomes month 12.
SHORT ShortMonthToShort(const char* name) {
    const SHORT index = IndexOf(kShortMonths, name);
    QVT_LOG_TRACE(QVT_LOG_TAG, "ShortMonthToShort: month %s, index %d", name ? name : "",
                  static_cast<int>(index));
    return index;
}

void WeekDayName(SHORT index, char* out) { CopyName(kDays, index, out); }
// Takes months from 1: 12 becomes index 11, "December". Both 0 and 13 fall outside the table and
// give an empty string.
void MonthNameFromNumber(SHORT month, char* out) {
    CopyName(kMonths, static_cast<SHORT>(month - 1), out);
}
void MonthName(SHORT index, char* out) { CopyName(kMonths, index, out); }

// For example, 23:30:00 UTC on 17 December 2026 in a zone one hour ahead, CET, gives "Friday,
// December 18 2026, 00:30:00 CET". The weekday comes from the converted local date, not from the
// input's own field. Null or unconvertible input gives an empty string.
std::string GetLocalTimeStringFromGMTSystemTime(const SYSTEMTIME* gmt) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "Entered GetLocalTimeStringFromGMTSystemTime()");
    if (gmt == nullptr) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "Param LPSYSTEMTIME pSysTime==NULL");
        return {};
    }
    FILETIME instant{};
    if (!SystemTimeToFileTime(gmt, &instant)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "SystemTimeToFileTime() failed with GetLastError=%d",
                      static_cast<int>(GetLastError()));
        return {};
    }
    // The zone and its offset are those in effect at the given time, so that a winter date
    // reads in winter time whenever the text is made.
    std::tm local{};
    if (!LocalCalendar(qvt::win::FileTimeToUnixTime(instant), &local)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "FileTimeToLocalFileTime() failed with GetLastError=%d",
                      static_cast<int>(ERROR_INVALID_PARAMETER));
        return {};
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s, %s %d %d, %02d:%02d:%02d",
                  kDays[static_cast<size_t>(local.tm_wday)],
                  kMonths[static_cast<size_t>(local.tm_mon)], local.tm_mday, local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string result = text;
    const char* zone = local.tm_zone;
    // Without an abbreviation the text simply ends after the seconds, with no trailing blank.
    if (zone != nullptr && *zone != '\0') {
        QVT_LOG_TRACE(QVT_LOG_TAG, "Zone name is [%s]", zone);
        result += ' ';
        result += zone;
    }
    QVT_LOG_TRACE(QVT_LOG_TAG,
                  "Leaving GetLocalTimeStringFromGMTSystemTime() normally. Returning time "
                  "string '%s'",
                  result.c_str());
    return result;
}

// The long form that ParseTimeText reads back, so the commas and the field order must stay in step
// with its scan pattern. Unlike the text above, it pads the day to two digits, has no blank before
// the hour and names no zone: "Friday, December 18 2026,00:30:00".
std::string SigningTimeText(int64_t unixSeconds) {
    std::tm local{};
    if (!LocalCalendar(unixSeconds, &local)) return {};
    char text[128];
    std::snprintf(text, sizeof text, "%s, %s %02d %d,%02d:%02d:%02d",
                  kDays[static_cast<size_t>(local.tm_wday)],
                  kMonths[static_cast<size_t>(local.tm_mon)], local.tm_mday, local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace qvt::engine
