// CWinTime: the suite's calendar-time value. It holds one time in UTC (a SYSTEMTIME; all
// zero means "no time"), is set from an ASN.1 time record, a C calendar record, a
// SYSTEMTIME or date and time parts, converts to local time (the process's time zone,
// TZ) on request, compares, and formats with English day and month names.
//
// A source module: each deliverable compiles it in with its own log tag (the macro
// WINTIME_LOG_TAG) and its own logger settings. Two variants behave alike: the default one
// offers ConvertToLocal and ConvertToUTC as members; with WINTIME_VARIANT_B (asnkit's) the
// same steps run inside the other members and there is no conversion member.
//
// A value object with no resources; it belongs to the thread that uses it.
#pragma once

#include <ctime>
#include <string>

#include "asnkit/asnkit.h"
#include "win/time.h"

class CWinTime {
public:
    CWinTime();
    explicit CWinTime(const UTCtime& time);
    CWinTime(const struct tm& time, bool isUTC);
    CWinTime(const SYSTEMTIME& time, bool isUTC);
    // Parts are taken as 16-bit values; day of week and milliseconds are 0.
    CWinTime(int year, int month, int day, int hour, int minute, int second, bool isUTC);
    virtual ~CWinTime();

    // Each setter with an all-zero input leaves the value without a time.
    // The zone of a record with a zone flag is taken off; microseconds are dropped.
    void SetTime(const UTCtime& time);
    void SetTime(const struct tm& time, bool isUTC);
    void SetTime(const SYSTEMTIME& time, bool isUTC);

    // The stored time in UTC, and in local time. Every SYSTEMTIME handed out carries the
    // day of the week of its date.
    SYSTEMTIME GetSystemTime() const;
    SYSTEMTIME GetLocalTime() const;
    // Stores the current time (the platform's clock, which tests can fix) and returns it in
    // UTC, or in local time.
    SYSTEMTIME SetCurrentTime();
    SYSTEMTIME GetCurrentLocalTime();

    // Fills a C calendar record from the time in UTC (utc true) or in local time, with the
    // day of the week and of the year; false when the C library cannot represent it (times
    // before 1970 included).
    bool GetCRTtm(struct tm* out, bool utc) const;
    // Year to second of the UTC time, zone 0, flags zone and seconds; `usec` is not written.
    void GetUTCtime(UTCtime* out) const;

#ifndef WINTIME_VARIANT_B
    // UTC to local time and back, through the platform's time-zone rules. A step that fails
    // is logged and gives the all-zero SYSTEMTIME (no time).
    void ConvertToLocal(const SYSTEMTIME* utc, SYSTEMTIME* local) const;
    void ConvertToUTC(const SYSTEMTIME* local, SYSTEMTIME* utc) const;
#endif

    // Equal when year, month, day, hour, minute and second agree (milliseconds and day of
    // week do not count); ordered by the instant, milliseconds included.
    bool operator==(const CWinTime& other) const;
    bool operator!=(const CWinTime& other) const;
    bool operator<(const CWinTime& other) const;
    bool operator>(const CWinTime& other) const;
    bool operator<=(const CWinTime& other) const;
    bool operator>=(const CWinTime& other) const;

    // The format text with its conversions applied to the UTC (utc true) or local time:
    // %A %a day name (full, three letters), %B %b month name, %d day (no padding), %m %Y %y
    // %H %M %S (two digits; four for %Y), %% a "%", %#c the long form
    // "Tuesday, June19, 2007, 14:05:09  ". Any other conversion writes nothing.
    std::string Format(const char* format, bool utc) const;

    // Whether a time is set.
    bool IsValid() const;

private:
    SYSTEMTIME m_time;  // UTC
};
