// UTCTime and GeneralizedTime texts and the calendar operations.
#include <cstring>

#include "test_support.h"

namespace asn1rt::test {
namespace {

class TimeTest : public RuntimeTest {};

struct Parsed {
    const char* text;
    bool generalized;
    int32_t year, month, day, hour, min, sec, usec, zone, flags;
    const char* written;  // time2str of the record in the same form
};

const Parsed kTexts[] = {
    {"991231235959Z", false, 1999, 12, 31, 23, 59, 59, 0, 0, 3, "991231235959Z"},
    {"0001010000+0130", false, 2000, 1, 1, 0, 0, 0, 0, 90, 1, "0001010000+0130"},
    {"9912312359", false, 1999, 12, 31, 23, 59, 0, 0, 0, 0, "9912312359"},
    {"4912312359-0800", false, 2049, 12, 31, 23, 59, 0, 0, -480, 1, "4912312359-0800"},
    {"5001010000Z", false, 1950, 1, 1, 0, 0, 0, 0, 0, 1, "5001010000Z"},
    {"070619140509Z", false, 2007, 6, 19, 14, 5, 9, 0, 0, 3, "070619140509Z"},
    {"X070619140509Z", false, 2007, 6, 19, 14, 5, 9, 0, 0, 3,
     "070619140509Z"},  // odd: first skipped
    // "Z" marks UTC: it is kept, so that writing back keeps the time in UTC.
    {"19991231235959.5Z", true, 1999, 12, 31, 23, 59, 59, 500000, 0, 7, "19991231235959.500000Z"},
    {"19991231235959+0100", true, 1999, 12, 31, 23, 59, 59, 0, 60, 3, "19991231235959+0100"},
    {"20070619140509Z", true, 2007, 6, 19, 14, 5, 9, 0, 0, 3, "20070619140509Z"},
    {"20070619140509", true, 2007, 6, 19, 14, 5, 9, 0, 0, 2, "20070619140509"},
    {"2007061914", true, 2007, 6, 19, 14, 0, 0, 0, 0, 0, "200706191400"},
    {"20070619140509,1234567Z", true, 2007, 6, 19, 14, 5, 9, 123456, 0, 7,
     "20070619140509.123456Z"},
    {"2007061914.5Z", true, 2007, 6, 19, 14, 30, 0, 0, 0, 3, "20070619143000Z"},   // half an hour
    {"200706191401.25", true, 2007, 6, 19, 14, 1, 15, 0, 0, 2, "20070619140115"},  // quarter minute
};

struct Refused {
    const char* text;
    bool generalized;
};

const Refused kRefused[] = {
    {"0706191405Q", false},    {"07061914", false},          {"070619140509Z1", false},
    {"0706191405+01", false},  {"07a619140509Z", false},     {"20070619140509.Z", true},
    {"2007a619140509Z", true}, {"20070619140509Z+01", true}, {"200706", true},
};

TEST_F(TimeTest, MalformedTextsDoNotParse) {
    for (const Refused& c : kRefused) {
        int len = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(c.generalized ? str2gent(c.text, len) : str2utct(c.text, len), nullptr) << c.text;
    }
}

TEST_F(TimeTest, TextsParseAndWriteBack) {
    for (const Parsed& c : kTexts) {
        SCOPED_TRACE(c.text);
        int len = static_cast<int>(std::strlen(c.text));
        UTCtime* t = c.generalized ? str2gent(c.text, len) : str2utct(c.text, len);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->year, c.year);
        EXPECT_EQ(t->month, c.month);
        EXPECT_EQ(t->day, c.day);
        EXPECT_EQ(t->hour, c.hour);
        EXPECT_EQ(t->min, c.min);
        EXPECT_EQ(t->sec, c.sec);
        EXPECT_EQ(t->usec, c.usec);
        EXPECT_EQ(t->zone, c.zone);
        EXPECT_EQ(t->flags, c.flags);
        EXPECT_STREQ(time2str(t, c.generalized), c.written);
    }
}

TEST_F(TimeTest, RuntimeOwnedRecordIsReplacedByTheNextParse) {
    UTCtime* first = str2utct("070619140509Z", 13);
    ASSERT_NE(first, nullptr);
    UTCtime* second = str2utct("991231235959Z", 13);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->year, 1999);
}

TEST_F(TimeTest, TimesFromElements) {
    PE* utc = Read(Hex("17 0D 30 37 30 36 31 39 31 34 30 35 30 39 5A"));
    UTCtime* t = prim2time(utc, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->year, 2007);
    pe_free(utc);

    // A constructed GeneralizedTime joins its segments first.
    PE* gen = Read(Hex("38 80 04 08 32 30 30 37 30 36 31 39 04 03 31 34 5A 00 00"));
    t = prim2time(gen, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hour, 14);
    EXPECT_EQ(t->flags, UT_ZONE);
    pe_free(gen);

    PE* bad = Prim(PE_CLASS_UNIV, UNIV_UTCTIME, Bytes{'x'});
    EXPECT_EQ(prim2time(bad, 0), nullptr);
    EXPECT_EQ(bad->error, PE_ERR_UTCT);
    EXPECT_EQ(prim2time(bad, 1), nullptr);
    EXPECT_EQ(bad->error, PE_ERR_GENT);
    EXPECT_STREQ(last_error().message, "Invalid parameters");
    pe_free(bad);
    PE* empty = Prim(PE_CLASS_UNIV, UNIV_UTCTIME, {});
    EXPECT_EQ(prim2time(empty, 0), nullptr);
    EXPECT_EQ(empty->error, PE_ERR_PRIM);
    pe_free(empty);
}

TEST_F(TimeTest, ConversionToCTimeAppliesTheZone) {
    struct Case {
        UTCtime in;
        int year, mon, mday, hour, min, wday;  // C fields: years since 1900, month from 0
    } cases[] = {
        {{2000, 1, 1, 0, 30, 0, 0, 60, 1}, 99, 11, 31, 23, 30, 5},
        {{1999, 12, 31, 23, 30, 0, 0, -60, 1}, 100, 0, 1, 0, 30, 6},
        {{2004, 3, 1, 0, 30, 0, 0, 60, 1}, 104, 1, 29, 23, 30, 0},
        {{2003, 3, 1, 0, 30, 0, 0, 60, 1}, 103, 1, 28, 23, 30, 5},
        {{2007, 6, 19, 14, 5, 9, 0, 0, 3}, 107, 5, 19, 14, 5, 2},
        {{2007, 6, 19, 0, 10, 0, 0, 90, 1}, 107, 5, 18, 22, 40, 1},   // +0130
        {{2007, 6, 19, 23, 50, 0, 0, -90, 1}, 107, 5, 20, 1, 20, 3},  // -0130
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(time2str(&c.in, 1));
        struct tm* tm = ut2tm(&c.in);
        ASSERT_NE(tm, nullptr);
        EXPECT_EQ(tm->tm_year, c.year);
        EXPECT_EQ(tm->tm_mon, c.mon);
        EXPECT_EQ(tm->tm_mday, c.mday);
        EXPECT_EQ(tm->tm_hour, c.hour);
        EXPECT_EQ(tm->tm_min, c.min);
        EXPECT_EQ(tm->tm_wday, c.wday);
    }
    // A month outside the calendar is carried through without touching the month table.
    UTCtime odd{2007, 13, 1, 0, 0, 0, 0, 60, 1};
    EXPECT_NE(ut2tm(&odd), nullptr);
}

TEST_F(TimeTest, DayOfTheWeek) {
    struct Case {
        int year, month, day, wday;
    } cases[] = {
        {2000, 1, 1, 6},   {2000, 3, 1, 3}, {2024, 3, 15, 5}, {1970, 1, 1, 4},
        {1999, 12, 31, 5}, {2100, 3, 1, 1}, {99, 12, 31, 5},  // years below 1900 get 1900 added
    };
    for (const Case& c : cases) {
        UTCtime t{c.year, c.month, c.day, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(day_of_week(&t), c.wday) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST_F(TimeTest, SecondsSince1970) {
    auto tm_of = [](int year, int mon, int mday, int hour, int min, int sec) {
        struct tm t {};
        t.tm_year = year;
        t.tm_mon = mon;
        t.tm_mday = mday;
        t.tm_hour = hour;
        t.tm_min = min;
        t.tm_sec = sec;
        return t;
    };
    struct Case {
        struct tm tm;
        int64_t secs;
    } cases[] = {
        {tm_of(70, 0, 2, 0, 0, 0), 86400},         {tm_of(100, 0, 1, 0, 0, 0), 946684800},
        {tm_of(2000, 0, 1, 0, 0, 0), 946684800},    // a full year is taken as it is
        {tm_of(100, 1, 29, 12, 0, 0), 951825600},   // leap day
        {tm_of(138, 0, 19, 3, 14, 8), 2147483648},  // past 2^31
        {tm_of(99, 11, 31, 24, 0, 0), 946684800},   // hour 24 is the next day's hour 0
        {tm_of(69, 11, 31, 0, 0, 0), -86400},      {tm_of(100, 0, 1, 25, 0, 0), -1},
        {tm_of(100, 12, 1, 0, 0, 0), -1},          {tm_of(100, 0, 0, 0, 0, 0), -1},
        {tm_of(100, 0, 1, 0, 60, 0), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tm2secs(&c.tm), c.secs)
            << c.tm.tm_year << "/" << c.tm.tm_mon << "/" << c.tm.tm_mday;
    }
}

TEST_F(TimeTest, CTimeToRecord) {
    struct tm t {};
    t.tm_year = 107;
    t.tm_mon = 5;
    t.tm_mday = 19;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    UTCtime out{};
    tm2ut(&t, &out);
    EXPECT_STREQ(time2str(&out, 0), "070619140509Z");
    EXPECT_STREQ(time2str(&out, 1), "20070619140509Z");
}

}  // namespace
}  // namespace asn1rt::test
