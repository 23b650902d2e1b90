// ASN.1 time texts (UTCTime, GeneralizedTime) and the calendar operations built on them.
//
// The parsers and the text writer return runtime-owned results, overwritten by the next
// call of the same operation; callers copy what they keep.
#pragma once

#include <cstdint>
#include <ctime>

namespace asn1rt {

struct PE;

// Flags of UTCtime.
inline constexpr int32_t UT_ZONE = 0x01;  // a zone was given (`zone` is meaningful)
inline constexpr int32_t UT_SEC = 0x02;   // seconds were given
inline constexpr int32_t UT_USEC = 0x04;  // a fraction of a second was given

struct UTCtime {
    int32_t year;   // full year, e.g. 1999
    int32_t month;  // 1 to 12
    int32_t day;    // 1 to 31
    int32_t hour;
    int32_t min;
    int32_t sec;
    int32_t usec;
    int32_t zone;   // minutes east of UTC
    int32_t flags;  // UT_*
};

// Parse a UTCTime / GeneralizedTime text of `len` characters (no terminator needed). The
// runtime-owned record (one for each form), or null when the text does not parse.
UTCtime* str2utct(const char* text, int len);
UTCtime* str2gent(const char* text, int len);
// The time as UTCTime (generalized 0) or GeneralizedTime text, runtime-owned.
char* time2str(const UTCtime* t, int generalized);
// The time text held by an element (primitive or constructed), parsed; null with
// "Invalid parameters" and element error 4 (UTCTime) or 5 (GeneralizedTime), or 7 when the
// element has no contents.
UTCtime* prim2time(PE* pe, int generalized);
// The time in UTC as a runtime-owned C broken-down time (zone offset applied).
struct tm* ut2tm(const UTCtime* t);
// Fills `out` from a C broken-down time: microseconds 0, offset 0, flags UT_ZONE | UT_SEC.
void tm2ut(const struct tm* tm, UTCtime* out);
// Day of the week of the record's date: 0 Sunday to 6 Saturday.
int day_of_week(const UTCtime* t);
// Seconds since 1970-01-01 00:00 of a C time taken as UTC; -1 when a field is out of range.
int64_t tm2secs(const struct tm* tm);

}  // namespace asn1rt
