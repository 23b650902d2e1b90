// The signing-time texts of two-phase signing (PreparedTime.h).
#include "engine/PreparedTime.h"

#include <cstdio>
#include <ctime>

#include "engine/TimeTexts.h"
#include "engine/TimeValues.h"
#include "log/QvtLog.h"

namespace qvt::engine {
namespace {

// The longest text read, and the longest weekday or month word.
constexpr size_t kTextLimit = 99;

// The scans below store up to 19 characters and a terminating zero in each word, so kNameFieldSize
// must be at least 20.
struct ScannedTime {
    char weekday[kNameFieldSize] = {};
    char month[kNameFieldSize] = {};
    unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// The number of fields sscanf assigned, or EOF for a text with nothing to read.
int ScanTimeFirst(const char* text, ScannedTime* t) {
    // Reads "14:05:09,Tuesday March 5 2024GMT" as seven fields. The closing GMT does not show in
    // the count, since the last number is assigned before it is compared.
    return std::sscanf(text, "%u:%u:%u,%19s%19s%u%uGMT", &t->hour, &t->minute, &t->second,
                       t->weekday, t->month, &t->day, &t->year);
}

int ScanDateFirst(const char* text, ScannedTime* t) {
    // Reads "Tuesday, March 5 2024, 14:05:09 GMT". The set %[^,] neither skips spaces nor stops at
    // them, which is why CalendarOf trims the weekday.
    return std::sscanf(text, "%19[^,],%19s%u%u,%u:%u:%uGMT", t->weekday, t->month, &t->day,
                       &t->year, &t->hour, &t->minute, &t->second);
}

// The calendar time of seven scanned fields; none when a word is no name or a field is out
// of its range.
std::optional<SYSTEMTIME> CalendarOf(const ScannedTime& t) {
    // The date-first weekday is everything before the comma: spaces around it are no part
    // of the name.
    std::string_view weekday(t.weekday);
    while (!weekday.empty() && weekday.front() == ' ') weekday.remove_prefix(1);
    while (!weekday.empty() && weekday.back() == ' ') weekday.remove_suffix(1);
    const SHORT dayOfWeek = WeekDayIndex(std::string(weekday).c_str());
    const SHORT month = MonthIndex(t.month);
    // Each field is checked for itself: a day up to 31 passes in any month, and the weekday is not
    // compared with the date. A minus sign, which %u accepts, turns a number such as -5 into a
    // huge one that the upper bounds catch.
    if (dayOfWeek < 0 || month < 0 || t.day < 1 || t.day > 31 || t.year < 1601 || t.year > 9999 ||
        t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(t.year);
    time.wMonth = static_cast<WORD>(month + 1);
    time.wDayOfWeek = static_cast<WORD>(dayOfWeek);
    time.wDay = static_cast<WORD>(t.day);
    time.wHour = static_cast<WORD>(t.hour);
    time.wMinute = static_cast<WORD>(t.minute);
    time.wSecond = static_cast<WORD>(t.second);
    return time;
}

}  // namespace

HRESULT ScanSigningTimeText(std::string_view text, TimeTextForms forms,
                            std::optional<SYSTEMTIME>* time) {
    time->reset();
    // The view need not end in a zero, which sscanf needs. A text over 99 characters is cut, not
    // refused.
    const std::string copy(text.substr(0, kTextLimit));
    ScannedTime scanned;
    int fields = EOF;
    if (forms == TimeTextForms::TimeFirstOrDateFirst) {
        fields = ScanTimeFirst(copy.c_str(), &scanned);
        // A date-first text fails at its first letter and gives 0, the only count that leads to
        // the second form. A text that starts with a number but breaks off later, such as "12
        // March", gives 1 and is refused.
        if (fields == 0) {
            scanned = {};
            fields = ScanDateFirst(copy.c_str(), &scanned);
        }
    } else {
        fields = ScanDateFirst(copy.c_str(), &scanned);
    }
    if (fields == EOF) return S_OK;  // an empty text: no time
    if (fields == 7) *time = CalendarOf(scanned);
    // A count of 7 in the log means that CalendarOf turned the fields down; a lower one means that
    // the text did not fit the form.
    if (!*time) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "SignTime=\"%s\", retval=%d", copy.c_str(), fields);
        return E_INVALIDARG;
    }
    return S_OK;
}

std::string PreparedTimeText(const SYSTEMTIME& gmt) {
    char weekday[kNameFieldSize];
    char month[kNameFieldSize];
    WeekDayName(static_cast<SHORT>(gmt.wDayOfWeek), weekday);
    MonthNameFromNumber(static_cast<SHORT>(gmt.wMonth), month);
    char text[128];
    // The numbers are not padded, so 14:05:09 is written as 14:5:9; the date-first scan reads the
    // same values back.
    std::snprintf(text, sizeof text, "%s, %s %u %u, %u:%u:%u GMT", weekday, month,
                  unsigned{gmt.wDay}, unsigned{gmt.wYear}, unsigned{gmt.wHour},
                  unsigned{gmt.wMinute}, unsigned{gmt.wSecond});
    return text;
}

std::string SignerTimeAsGmtText(const std::string& localText) {
    const CWinTime local = ParseTimeText(localText.c_str());
    std::tm calendar{};
    if (!local.IsValid() || !local.GetCRTtm(&calendar, false)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "getSigningTime: could not convert to GMT");
        return {};
    }
    // With -1 mktime works out itself whether summer time applied at that local time.
    calendar.tm_isdst = -1;
    const time_t instant = std::mktime(&calendar);
    std::tm gmt{};
    if (instant == static_cast<time_t>(-1) || gmtime_r(&instant, &gmt) == nullptr) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "getSigningTime: could not convert to GMT");
        return {};
    }
    char weekday[kNameFieldSize];
    char month[kNameFieldSize];
    WeekDayName(static_cast<SHORT>(gmt.tm_wday), weekday);
    MonthName(static_cast<SHORT>(gmt.tm_mon), month);
    char text[128];
    // tm_year counts from 1900 and tm_mon from 0, hence the addition here and MonthName instead of
    // MonthNameFromNumber above.
    std::snprintf(text, sizeof text, "%s, %s %02d %d, %02d:%02d:%02d GMT", weekday, month,
                  gmt.tm_mday, gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
    return text;
}

}  // namespace qvt::engine
