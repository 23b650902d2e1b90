// Time exports: texts to shared records, and conversions to new C calendar records.
#include <cstring>

#include "test_support.h"

namespace asnkit::test {
namespace {

struct TmPtr : AuPtr<struct tm> {
    using AuPtr<struct tm>::AuPtr;
};

TEST(TimeExports, UtcTimeTextToSharedRecord) {
    UTCtime* t = nullptr;
    ASSERT_EQ(AU_str2utct(13, "070619140509Z", &t), AU_SUCCESS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->year, 2007);
    EXPECT_EQ(t->month, 6);
    EXPECT_EQ(t->day, 19);
    EXPECT_EQ(t->hour, 14);
    EXPECT_EQ(t->min, 5);
    EXPECT_EQ(t->sec, 9);
    EXPECT_EQ(t->flags, AU_UT_ZONE | AU_UT_SEC);

    // The record is shared: the next call overwrites it.
    UTCtime* second = nullptr;
    ASSERT_EQ(AU_str2utct(11, "9912312359Z", &second), AU_SUCCESS);
    EXPECT_EQ(second, t);
    EXPECT_EQ(t->year, 1999);

    // The length counts: the text needs no terminator.
    ASSERT_EQ(AU_str2utct(13, "070619140509Zjunk", &t), AU_SUCCESS);
    EXPECT_NE(t, nullptr);

    ASSERT_EQ(AU_str2utct(13, "07061914050AZ", &t), AU_SUCCESS);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(AU_str2utct(13, nullptr, &t), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_str2utct(13, "070619140509Z", nullptr), AU_ERR_INVALID_PARAM);
}

TEST(TimeExports, GeneralizedTimeText) {
    UTCtime* t = nullptr;
    ASSERT_EQ(AU_str2gent("19991231235959+0100", 19, &t), AU_SUCCESS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->zone, 60);
    EXPECT_EQ(t->flags, AU_UT_ZONE | AU_UT_SEC);
    ASSERT_EQ(AU_str2gent("1999123123595", 13, &t), AU_SUCCESS);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(AU_str2gent("19991231235959Z", 0, &t), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_str2gent(nullptr, 15, &t), AU_ERR_INVALID_PARAM);
}

TEST(TimeExports, RecordToUtcTimeText) {
    const UTCtime t{2049, 12, 31, 23, 59, 0, 0, -480, AU_UT_ZONE};
    char* text = nullptr;
    ASSERT_EQ(AU_utc2str(&t, &text), AU_SUCCESS);
    EXPECT_STREQ(text, "4912312359-0800");
    EXPECT_EQ(AU_utc2str(nullptr, &text), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_utc2str(&t, nullptr), AU_ERR_INVALID_PARAM);
}

struct ToTm {
    UTCtime in;
    int year, mon, mday, hour, min, wday;  // C calendar fields expected, in UTC
};

const ToTm kToTm[] = {
    {{2000, 1, 1, 0, 30, 0, 0, 60, AU_UT_ZONE}, 99, 11, 31, 23, 30, 5},
    {{1999, 12, 31, 23, 30, 0, 0, -60, AU_UT_ZONE}, 100, 0, 1, 0, 30, 6},
    {{2004, 3, 1, 0, 30, 0, 0, 60, AU_UT_ZONE}, 104, 1, 29, 23, 30, 0},
    {{2007, 6, 19, 14, 5, 9, 0, 0, AU_UT_ZONE | AU_UT_SEC}, 107, 5, 19, 14, 5, 2},
};

TEST(TimeExports, RecordToNewCalendarRecordInUtc) {
    for (const ToTm& c : kToTm) {
        struct tm* raw = nullptr;
        ASSERT_EQ(AU_ut2tm(&c.in, &raw), AU_SUCCESS);
        TmPtr tm(raw);
        EXPECT_EQ(tm->tm_year, c.year);
        EXPECT_EQ(tm->tm_mon, c.mon);
        EXPECT_EQ(tm->tm_mday, c.mday);
        EXPECT_EQ(tm->tm_hour, c.hour);
        EXPECT_EQ(tm->tm_min, c.min);
        EXPECT_EQ(tm->tm_wday, c.wday);
    }
    // Each call hands out a record of its own.
    struct tm* a = nullptr;
    struct tm* b = nullptr;
    ASSERT_EQ(AU_ut2tm(&kToTm[0].in, &a), AU_SUCCESS);
    ASSERT_EQ(AU_ut2tm(&kToTm[1].in, &b), AU_SUCCESS);
    TmPtr first(a), second(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->tm_year, 99);
    EXPECT_EQ(AU_ut2tm(nullptr, &a), AU_ERR_INVALID_PARAM);
}

TEST(TimeExports, CalendarRecordToCallersRecord) {
    struct tm in {};
    in.tm_year = 107, in.tm_mon = 5, in.tm_mday = 19, in.tm_hour = 14, in.tm_min = 5, in.tm_sec = 9;
    UTCtime t{};
    t.usec = 77;
    ASSERT_EQ(AU_tm2ut(&in, &t), AU_SUCCESS);
    EXPECT_EQ(t.year, 2007);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 19);
    EXPECT_EQ(t.sec, 9);
    EXPECT_EQ(t.usec, 0);
    EXPECT_EQ(t.zone, 0);
    EXPECT_EQ(t.flags, AU_UT_ZONE | AU_UT_SEC);
    EXPECT_EQ(AU_tm2ut(nullptr, &t), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(AU_tm2ut(&in, nullptr), AU_ERR_INVALID_PARAM);
}

TEST(TimeExports, GeneralizedTextToNewCalendarRecord) {
    struct tm* raw = nullptr;
    ASSERT_EQ(AU_gen2tm("20070619140509Z", &raw), AU_SUCCESS);
    TmPtr tm(raw);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->tm_mon, 5);
    EXPECT_EQ(tm->tm_mday, 19);
    EXPECT_EQ(tm->tm_year, 107);
    EXPECT_EQ(tm->tm_hour, 14);

    struct tm sentinel {};
    raw = &sentinel;
    EXPECT_EQ(AU_gen2tm("2007O619140509Z", &raw), AU_SUCCESS);
    EXPECT_EQ(raw, nullptr);
    raw = &sentinel;
    EXPECT_EQ(AU_gen2tm(nullptr, &raw), AU_ERR_INVALID_PARAM);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(AU_gen2tm("20070619140509Z", nullptr), AU_ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace asnkit::test
