// The English day and month names of the engine's time texts, their lookups, and the local
// date and time text of a GMT time.
#pragma once

#include <string>

#include "win/time.h"
#include "win/types.h"

namespace qvt::engine {

// Every name fits a field of this size with its terminating zero.
inline constexpr size_t kNameFieldSize = 20;

// Lookups, without regard to case: the index of a name, -1 for a name not in its table.
SHORT WeekDayIndex(const char* name);         // "Sunday" 0 ... "Saturday" 6
SHORT ShortWeekDayToShort(const char* name);  // "Sun" 0 ... "Sat" 6
SHORT MonthIndex(const char* name);           // "January" 0 ... "December" 11
SHORT ShortMonthToShort(const char* name);    // "Jan" 0 ... "Dec" 11

// Copies the name into `out` (at least kNameFieldSize bytes); an index outside its table
// gives an empty text.
void WeekDayName(SHORT index, char* out);          // 0-6
void MonthNameFromNumber(SHORT month, char* out);  // 1-12
void MonthName(SHORT index, char* out);            // 0-11

// "Monday, January 5 2026, 14:03:09 CET": the GMT time as the computer's local date and
// time, then the local zone's abbreviation in effect at that time. Empty when the time
// cannot be converted (none given, out of range).
std::string GetLocalTimeStringFromGMTSystemTime(const SYSTEMTIME* gmt);

// "Monday, January 05 2026,14:03:09": the signing-time text of a signature's attributes,
// in local time, from seconds since 1970 (UTC). Empty when the time cannot be converted.
std::string SigningTimeText(int64_t unixSeconds);

}  // namespace qvt::engine
