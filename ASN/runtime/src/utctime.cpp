// UTCTime and GeneralizedTime texts, and the calendar operations on UTCtime records.
#include "asn1rt/utctime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

// Runtime-owned results.
UTCtime g_utc_result{};
// Each parser has its own record, overwritten by its next successful call. Callers must copy a
// result they want to keep and must not free it; threads share these records.
UTCtime g_gen_result{};
char g_time_text[64];
struct tm g_tm_result {};

// February has its common-year length here; users of the table add the leap day themselves.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Length of month `mon` (0 to 11) of full year `year`; 0 for a month outside the calendar.
int month_length(int mon, int64_t year) {
    if (mon < 0 || mon > 11) return 0;
    return kMonthDays[mon] + (mon == 1 && is_leap(year) ? 1 : 0);
}

// C++ division rounds toward zero, but counting leap years needs rounding down: floor_div(-1, 4)
// is -1, where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Reads text[at..at+count) as a decimal number; false when a character is not a digit.
class Cursor {
public:
    Cursor(const char* text, int len) : text_(text), len_(len) {}
    // The position moves and the output is set only when all count characters are digits. The
    // value's range is not looked at, so a month of 13 is read as 13.
    bool digits(int count, int32_t* out) {
        if (len_ - at_ < count) return false;
        int32_t v = 0;
        for (int i = 0; i < count; ++i) {
            char c = text_[at_ + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        at_ += count;
        *out = v;
        return true;
    }
    bool at_end() const { return at_ >= len_; }
    char peek() const { return at_end() ? '\0' : text_[at_]; }
    bool peek_digit() const { return !at_end() && text_[at_] >= '0' && text_[at_] <= '9'; }
    void skip() { ++at_; }

    // "+hhmm" or "-hhmm" into minutes east of UTC.
    bool offset(int32_t* minutes) {
        char sign = peek();
        if (sign != '+' && sign != '-') return false;
        skip();
        int32_t hh = 0;
        int32_t mm = 0;
        // "+0530" gives 330 and "-0130" gives -90; the sign applies to hours and minutes together.
        if (!digits(2, &hh) || !digits(2, &mm)) return false;
        *minutes = (sign == '-' ? -1 : 1) * (hh * 60 + mm);
        return true;
    }

private:
    const char* text_;
    int len_;
    int at_ = 0;
};

// Appends formatted text to the runtime-owned time text.
__attribute__((format(printf, 2, 3))) void append(size_t& at, const char* format, ...) {
    // vsnprintf returns the length it wanted, even if it had to cut the text, so at can pass the
    // end of the buffer. This test then stops later appends from writing outside it.
    if (at >= sizeof g_time_text) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(g_time_text + at, sizeof g_time_text - at, format, args);
    va_end(args);
    if (n > 0) at += static_cast<size_t>(n);
}

}  // namespace

// Takes yymmddhhmm, optional seconds and an optional zone. The flags record which optional parts
// were present, so that time2str can write the same form back.
UTCtime* str2utct(const char* text, int len) {
    if (text == nullptr || len < 0) return nullptr;
    int before_zone = len;
    for (int i = 0; i < len; ++i) {
        if (text[i] == '+' || text[i] == '-' || text[i] == 'Z') {
            before_zone = i;
            break;
        }
    }
    // An odd count before the zone: the text carries one leading character too many.
    if (before_zone % 2 != 0) {
        // With 11 characters before "Z", the first is dropped and the remaining ten are read as
        // yymmddhhmm.
        ++text;
        --len;
    }
    Cursor c(text, len);
    UTCtime t{};
    int32_t yy = 0;
    if (!c.digits(2, &yy) || !c.digits(2, &t.month) || !c.digits(2, &t.day) ||
        !c.digits(2, &t.hour) || !c.digits(2, &t.min))
        return nullptr;
    // Two digits cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
    t.year = yy < 50 ? 2000 + yy : 1900 + yy;
    if (c.peek_digit()) {
        if (!c.digits(2, &t.sec)) return nullptr;
        t.flags |= UT_SEC;
    }
    if (!c.at_end()) {
        if (c.peek() == 'Z') {
            c.skip();
            t.zone = 0;
        } else if (!c.offset(&t.zone)) {
            return nullptr;
        }
        t.flags |= UT_ZONE;
    }
    // Leftover characters make the whole text invalid. The shared record is assigned only after
    // this test, so a failed parse leaves the previous result intact.
    if (!c.at_end()) return nullptr;
    g_utc_result = t;
    return &g_utc_result;
}

UTCtime* str2gent(const char* text, int len) {
    if (text == nullptr || len < 0) return nullptr;
    Cursor c(text, len);
    UTCtime t{};
    if (!c.digits(4, &t.year) || !c.digits(2, &t.month) || !c.digits(2, &t.day) ||
        !c.digits(2, &t.hour))
        return nullptr;
    // The unit that a fraction refers to: 3600 s after the hour, 60 s after the minutes,
    // 1 s after the seconds.
    int64_t fraction_unit_s = 3600;
    // Minutes and seconds are each optional, and the last unit present decides what a following
    // fraction means.
    if (c.peek_digit()) {
        if (!c.digits(2, &t.min)) return nullptr;
        fraction_unit_s = 60;
        if (c.peek_digit()) {
            if (!c.digits(2, &t.sec)) return nullptr;
            t.flags |= UT_SEC;
            fraction_unit_s = 1;
        }
    }
    if (c.peek() == '.' || c.peek() == ',') {
        c.skip();
        if (!c.peek_digit()) return nullptr;
        // Up to six digits are significant (microseconds); further digits are read and dropped.
        int64_t micro = 0;
        int digits = 0;
        // Digits after the sixth must still be consumed, or the end test would reject the text.
        while (c.peek_digit()) {
            int32_t d = 0;
            c.digits(1, &d);
            if (digits < 6) {
                micro = micro * 10 + d;
                ++digits;
            }
        }
        // Short fractions are filled up to microseconds: ".5" becomes 500000.
        for (; digits < 6; ++digits) micro *= 10;
        if (fraction_unit_s == 1) {
            t.usec = static_cast<int32_t>(micro);
            t.flags |= UT_USEC;
        } else {
            // A fraction of an hour or of a minute is spread over minutes, seconds and
            // microseconds.
            int64_t us = micro * fraction_unit_s;
            // For "2024010112.123" the fraction is 123000 * 3600 = 442800000 microseconds: 7
            // minutes, then 22 seconds and 800000 microseconds. A fraction of a minute is always
            // below 60 seconds, so the minutes read from the text stay.
            if (fraction_unit_s == 3600) t.min = static_cast<int32_t>(us / 60000000);
            us %= 60000000;
            t.sec = static_cast<int32_t>(us / 1000000);
            t.usec = static_cast<int32_t>(us % 1000000);
            t.flags |= UT_SEC;
            if (t.usec != 0) t.flags |= UT_USEC;
        }
    }
    if (c.peek() == 'Z') {
        // "Z" is a zone: the time is UTC, and writing it back must say so.
        c.skip();
        t.zone = 0;
        t.flags |= UT_ZONE;
    }
    if (c.peek() == '+' || c.peek() == '-') {
        if (!c.offset(&t.zone)) return nullptr;
        t.flags |= UT_ZONE;
    }
    if (!c.at_end()) return nullptr;
    g_gen_result = t;
    return &g_gen_result;
}

// The text is in a shared buffer that the next call overwrites, and it is not to be freed. A null
// time gives an empty text, not a null pointer.
char* time2str(const UTCtime* t, int generalized) {
    g_time_text[0] = '\0';
    if (t == nullptr) {
        note_param();
        return g_time_text;
    }
    size_t at = 0;
    if (generalized) {
        // A year below 1900 is taken as counted from 1900, so 99 is written as 1999.
        append(at, "%04d", t->year < 1900 ? t->year + 1900 : t->year);
    } else {
        // The second modulo keeps the result in 0 to 99 for negative years: -1 gives 99.
        append(at, "%02d", ((t->year % 100) + 100) % 100);
    }
    append(at, "%02d%02d%02d%02d", t->month, t->day, t->hour, t->min);
    // A fraction belongs to the seconds, so they are written whenever microseconds follow, even
    // without UT_SEC.
    if ((t->flags & UT_SEC) || (generalized && (t->flags & UT_USEC))) append(at, "%02d", t->sec);
    if (generalized && (t->flags & UT_USEC)) append(at, ".%06d", t->usec);
    if (t->flags & UT_ZONE) {
        if (t->zone == 0) {
            append(at, "Z");
        } else {
            // The sign is taken off first, so that division and remainder are both positive: -90
            // is written as "-0130".
            int32_t z = t->zone < 0 ? -t->zone : t->zone;
            append(at, "%c%02d%02d", t->zone < 0 ? '-' : '+', z / 60, z % 60);
        }
    }
    return g_time_text;
}

UTCtime* prim2time(PE* pe, int generalized) {
    if (pe == nullptr) {
        note_param();
        return nullptr;
    }
    // An empty primitive has no text, and an element still in encoded form is refused. Other forms
    // are left to prim2str.
    if ((pe->form == PE_FORM_PRIM && (pe->len == 0 || pe->prim == nullptr)) ||
        pe->form == PE_FORM_ENCODED) {
        pe->error = PE_ERR_PRIM;
        note_param();
        return nullptr;
    }
    uint32_t len = 0;
    char* text = prim2str(pe, &len);
    if (text == nullptr) return nullptr;
    UTCtime* t =
        generalized ? str2gent(text, static_cast<int>(len)) : str2utct(text, static_cast<int>(len));
    // The parsers copy the fields into their own record, so the text can be freed before the
    // result is used.
    std::free(text);
    if (t == nullptr) {
        pe->error = generalized ? PE_ERR_GENT : PE_ERR_UTCT;
        note_param();
    }
    return t;
}

// Gives 0 for Sunday to 6 for Saturday; a null time also gives 0. The sum counts weekday shifts up
// to the date, of which only the remainder by 7 matters.
int day_of_week(const UTCtime* t) {
    if (t == nullptr) return 0;
    int64_t y = t->year < 1900 ? t->year + 1900 : t->year;
    int64_t s = floor_div(y + 3, 4) + y + 4;
    // The line above counts every fourth year as leap. This takes out the century years from 1800
    // on and puts back those divisible by 400, such as 2000.
    if (y > 1800) s += floor_div(y - 1601, 400) - floor_div(y - 1701, 100);
    if (y > 1752) s += 3;
    if (is_leap(y) && t->month >= 3) s += 1;
    for (int m = 1; m < t->month && m <= 12; ++m) s += kMonthDays[m - 1];
    // For 2024-01-01, s is 506 + 2024 + 4 - 2 + 3 = 2535, and 2535 % 7 is 1, a Monday.
    int64_t r = (t->day + s - 1) % 7;
    return static_cast<int>(r < 0 ? r + 7 : r);
}

struct tm* ut2tm(const UTCtime* t) {
    g_tm_result = {};
    if (t == nullptr) {
        note_param();
        return &g_tm_result;
    }
    struct tm& r = g_tm_result;
    r.tm_sec = t->sec;
    // Local time less its offset is UTC. Remainder and quotient carry the sign of the zone, so
    // both parts move the same way: 01:00 at +0530 becomes hour -4, minute -30, and the loops
    // below make it 19:30 the day before.
    r.tm_min = t->min - t->zone % 60;
    r.tm_hour = t->hour - t->zone / 60;
    r.tm_mday = t->day;
    r.tm_mon = t->month - 1;
    r.tm_year = t->year >= 1900 ? t->year - 1900 : t->year;
    while (r.tm_min < 0) {
        r.tm_min += 60;
        --r.tm_hour;
    }
    while (r.tm_min > 59) {
        r.tm_min -= 60;
        ++r.tm_hour;
    }
    // Days carry across month and year ends; a month outside the calendar is left as it is.
    while (r.tm_hour < 0 && r.tm_mon >= 0 && r.tm_mon <= 11) {
        r.tm_hour += 24;
        // The month steps back before its length is looked up, as the new day is the last of the
        // earlier month. January 1 goes to December 31 of the year before.
        if (--r.tm_mday < 1) {
            if (--r.tm_mon < 0) {
                r.tm_mon = 11;
                --r.tm_year;
            }
            r.tm_mday = month_length(r.tm_mon, r.tm_year + 1900);
        }
    }
    while (r.tm_hour > 23 && r.tm_mon >= 0 && r.tm_mon <= 11) {
        r.tm_hour -= 24;
        // The length depends on the year: after February 28 comes March 1 in 2023 but February 29
        // in 2024.
        if (++r.tm_mday > month_length(r.tm_mon, r.tm_year + 1900)) {
            r.tm_mday = 1;
            if (++r.tm_mon > 11) {
                r.tm_mon = 0;
                ++r.tm_year;
            }
        }
    }
    UTCtime adjusted{};
    adjusted.year = r.tm_year + 1900;
    adjusted.month = r.tm_mon + 1;
    adjusted.day = r.tm_mday;
    // The weekday is taken from the shifted date, as the move to UTC can change the day. The day
    // of the year is not computed and stays 0.
    r.tm_wday = day_of_week(&adjusted);
    r.tm_yday = 0;
    r.tm_isdst = 0;
    return &g_tm_result;
}

void tm2ut(const struct tm* tm, UTCtime* out) {
    if (tm == nullptr || out == nullptr) {
        note_param();
        return;
    }
    *out = UTCtime{};
    out->year = tm->tm_year + 1900;
    out->month = tm->tm_mon + 1;
    out->day = tm->tm_mday;
    out->hour = tm->tm_hour;
    out->min = tm->tm_min;
    out->sec = tm->tm_sec;
    // The zone is 0 from the reset above, and UT_ZONE marks it as known, so the broken-down time
    // is taken as UTC and is written with "Z".
    out->flags = UT_ZONE | UT_SEC;
}

int64_t tm2secs(const struct tm* tm) {
    if (tm == nullptr) return -1;
    // Hour 24 is accepted and counts as midnight of the next day, while second 60 is refused. Days
    // are checked against 31 only, so February 30 runs on into March.
    if (tm->tm_sec < 0 || tm->tm_sec > 59 || tm->tm_min < 0 || tm->tm_min > 59 || tm->tm_hour < 0 ||
        tm->tm_hour > 24 || tm->tm_mday < 1 || tm->tm_mday > 31 || tm->tm_mon < 0 ||
        tm->tm_mon > 11)
        return -1;
    // Both year forms are accepted: 124 and 2024 mean the same year.
    int64_t year = tm->tm_year < 1900 ? static_cast<int64_t>(tm->tm_year) + 1900 : tm->tm_year;
    // Days from 1970-01-01 to January 1 of `year` (negative before 1970), Gregorian rule.
    int64_t y = year - 1;
    int64_t days = 365 * (year - 1970) + (floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400)) -
                   (492 - 19 + 4);  // leap days before 1970: 1969/4 - 1969/100 + 1969/400
    for (int m = 0; m < tm->tm_mon; ++m) days += kMonthDays[m];
    // The table leaves out the leap day, which matters only from March on. For 2000-03-01 the days
    // are 10950 + 7 + 59 + 1 = 11017, giving 951868800 seconds at midnight.
    if (tm->tm_mon >= 2 && is_leap(year)) ++days;
    days += tm->tm_mday - 1;
    return tm->tm_sec + 60 * static_cast<int64_t>(tm->tm_min) +
           3600 * static_cast<int64_t>(tm->tm_hour) + 86400 * days;
}

}  // namespace asn1rt
