// CWinTime, checked against Python's datetime in UTC and in Europe/Berlin (across both
// daylight-saving changes of a year), and its documented edge cases. Built once per variant.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "log/QvtLog.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "wintime/WinTime.h"

namespace fs = std::filesystem;

namespace {

// The text that the table checks: every conversion once.
constexpr char kFormat[] = "%A %a %B %b %d %m %Y %y %H %M %S %% %#c";

const int64_t kInstants[] = {
    1182261909,  // 2007-06-19 14:05:09, a Tuesday in summer
    946684799,   // 1999-12-31 23:59:59: a year ends in UTC, not in Berlin
    951782400,   // 2000-02-29 00:00:00
    1711846799,  // 2024-03-31 00:59:59, one second before clocks go forward in Berlin
    1711846800,  // 2024-03-31 01:00:00, Berlin jumps from 02:00 to 03:00
    1729987200,  // 2024-10-27 00:00:00, 02:00 summer time in Berlin: the hour that repeats
    1729990799,  // 2024-10-27 00:59:59
    1729990800,  // 2024-10-27 01:00:00, Berlin falls back to 02:00 winter time
    1735689599,  // 2024-12-31 23:59:59: the new year starts earlier in Berlin
    4107542400,  // 2100-03-01 00:00:00, after a February without a 29th
};

struct Expected {
    int64_t seconds;
    int utc[8];  // year month day hour minute second weekday yday
    int local[8];
    std::string localText;
    std::string utcText;
    std::string back;  // the local wall time back to seconds, or "ambiguous"
};

std::vector<Expected> RunPython(const char* zone) {
    std::vector<std::string> argv = {"env", std::string("TZ=") + zone, "LC_ALL=C",
                                     "/usr/bin/python3", EXPECTED_TIMES_SCRIPT};
    for (int64_t s : kInstants) argv.push_back(std::to_string(s));
    const qvt::test::ToolResult run = qvt::test::RunTool(argv);
    if (run.exitCode != 0) return {};
    const std::string& text = run.output;

    std::vector<Expected> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> parts;
        std::istringstream fields(line);
        std::string part;
        while (std::getline(fields, part, '|')) parts.push_back(part);
        if (parts.size() != 6) return {};
        Expected e{};
        e.seconds = std::stoll(parts[0]);
        std::istringstream u(parts[1]), l(parts[2]);
        for (int i = 0; i < 8; ++i) u >> e.utc[i], l >> e.local[i];
        e.localText = parts[3];
        e.utcText = parts[4];
        e.back = parts[5];
        rows.push_back(e);
    }
    return rows;
}

SYSTEMTIME FromSeconds(int64_t seconds) {
    const FILETIME ft = qvt::win::UnixTimeToFileTime(seconds);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

int64_t ToSeconds(const SYSTEMTIME& st) {
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return -1;
    return qvt::win::FileTimeToUnixTime(ft);
}

void ExpectFields(const SYSTEMTIME& st, const int (&f)[8]) {
    EXPECT_EQ(st.wYear, f[0]);
    EXPECT_EQ(st.wMonth, f[1]);
    EXPECT_EQ(st.wDay, f[2]);
    EXPECT_EQ(st.wHour, f[3]);
    EXPECT_EQ(st.wMinute, f[4]);
    EXPECT_EQ(st.wSecond, f[5]);
    EXPECT_EQ(st.wDayOfWeek, f[6]);
}

void ExpectFields(const struct tm& tm, const int (&f)[8]) {
    EXPECT_EQ(tm.tm_year + 1900, f[0]);
    EXPECT_EQ(tm.tm_mon + 1, f[1]);
    EXPECT_EQ(tm.tm_mday, f[2]);
    EXPECT_EQ(tm.tm_hour, f[3]);
    EXPECT_EQ(tm.tm_min, f[4]);
    EXPECT_EQ(tm.tm_sec, f[5]);
    EXPECT_EQ(tm.tm_wday, f[6]);
    EXPECT_EQ(tm.tm_yday, f[7]);
}

class WinTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
        UseZone("UTC");
    }
    void TearDown() override {
        if (savedZone_.empty()) {
            unsetenv("TZ");
        } else {
            setenv("TZ", savedZone_.c_str(), 1);
        }
        tzset();
        qvt::win::SetClockOverride(std::nullopt);
        g_dwLogLevel = 0;
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string savedZone_;
};

class WinTimeZoneTest : public WinTimeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WinTimeZoneTest, ConversionsAndFormatAgreeWithPython) {
    UseZone(GetParam());
    const std::vector<Expected> rows = RunPython(GetParam());
    ASSERT_EQ(rows.size(), std::size(kInstants)) << "python3 gave no table";
    for (const Expected& e : rows) {
        SCOPED_TRACE(e.seconds);
        const CWinTime t(FromSeconds(e.seconds), true);
        ExpectFields(t.GetSystemTime(), e.utc);
        const SYSTEMTIME local = t.GetLocalTime();
        ExpectFields(local, e.local);
        EXPECT_EQ(t.Format(kFormat, false), e.localText);
        EXPECT_EQ(t.Format(kFormat, true), e.utcText);

        struct tm tm {};
        ASSERT_TRUE(t.GetCRTtm(&tm, false));
        ExpectFields(tm, e.local);
        ASSERT_TRUE(t.GetCRTtm(&tm, true));
        ExpectFields(tm, e.utc);

        // The local wall time back to UTC, where it names one instant.
        if (e.back != "ambiguous") {
            EXPECT_EQ(ToSeconds(CWinTime(local, false).GetSystemTime()), std::stoll(e.back));
            const CWinTime fromParts(local.wYear, local.wMonth, local.wDay, local.wHour,
                                     local.wMinute, local.wSecond, false);
            EXPECT_EQ(ToSeconds(fromParts.GetSystemTime()), std::stoll(e.back));
            EXPECT_EQ(ToSeconds(CWinTime(tm, true).GetSystemTime()), e.seconds);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, WinTimeZoneTest, ::testing::Values("UTC", "Europe/Berlin"),
                         [](const auto& info) {
                             return std::string(info.param) == "UTC" ? "UTC" : "Berlin";
                         });

TEST_F(WinTimeTest, ZoneOfAnAsn1TimeIsTakenOff) {
    const UTCtime withZone{2007, 6, 19, 23, 30, 0, 500, -60, AU_UT_ZONE};
    const SYSTEMTIME a = CWinTime(withZone).GetSystemTime();
    EXPECT_EQ(ToSeconds(a), ToSeconds(FromSeconds(1182299400)));  // 2007-06-20 00:30 UTC
    EXPECT_EQ(a.wDayOfWeek, 3);

    UTCtime noFlag = withZone;
    noFlag.flags = 0;
    const SYSTEMTIME b = CWinTime(noFlag).GetSystemTime();
    EXPECT_EQ(b.wDay, 19);
    EXPECT_EQ(b.wHour, 23);
    EXPECT_EQ(b.wMinute, 30);

    // Across the end of February in a leap year.
    const UTCtime leap{2004, 3, 1, 0, 30, 0, 0, 60, AU_UT_ZONE | AU_UT_SEC};
    EXPECT_EQ(CWinTime(leap).Format("%Y-%m-%d %H:%M", true), "2004-02-29 23:30");

    UTCtime out{};
    out.usec = 77;
    CWinTime(withZone).GetUTCtime(&out);
    EXPECT_EQ(out.year, 2007);
    EXPECT_EQ(out.day, 20);
    EXPECT_EQ(out.hour, 0);
    EXPECT_EQ(out.min, 30);
    EXPECT_EQ(out.zone, 0);
    EXPECT_EQ(out.flags, AU_UT_ZONE | AU_UT_SEC);
    EXPECT_EQ(out.usec, 77);
}

TEST_F(WinTimeTest, AllZeroInputsLeaveNoTime) {
    const UTCtime zeroUt{};
    const struct tm zeroTm {};
    const SYSTEMTIME zeroSt{};
    const CWinTime none;
    for (const CWinTime& t : {CWinTime(zeroUt), CWinTime(zeroTm, true), CWinTime(zeroTm, false),
                              CWinTime(zeroSt, true), CWinTime(zeroSt, false), none}) {
        EXPECT_FALSE(t.IsValid());
        EXPECT_TRUE(t == none);
    }
    CWinTime set(2007, 6, 19, 14, 5, 9, true);
    EXPECT_TRUE(set.IsValid());
    set.SetTime(zeroSt, true);
    EXPECT_FALSE(set.IsValid());
    // A date that does not exist cannot take off its zone: no time rather than a wrong one.
    const UTCtime notADate{2007, 2, 30, 10, 0, 0, 0, 60, AU_UT_ZONE};
    EXPECT_FALSE(CWinTime(notADate).IsValid());
}

TEST_F(WinTimeTest, FormatConversions) {
    const CWinTime t(2007, 6, 19, 14, 5, 9, true);
    struct Case {
        const char* format;
        const char* text;
    };
    const Case cases[] = {
        {"%Y%m%d%H%M%SZ", "20070619140509Z"},
        {"%d/%m/%y", "19/06/07"},
        {"%a %b", "Tue Jun"},
        {"%A %B", "Tuesday June"},
        {"%%%q", "%"},
        {"%#c", "Tuesday, June19, 2007, 14:05:09  "},
        {"[%#x]", "[]"},
        {"[%#", "["},
        {"[%", "["},
        {"no conversions", "no conversions"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(t.Format(c.format, true), c.text) << c.format;
    EXPECT_EQ(CWinTime(2007, 6, 5, 1, 2, 3, true).Format("%d.%m.%Y", true), "5.06.2007");
    EXPECT_EQ(CWinTime(2009, 1, 1, 0, 0, 0, true).Format("%y", true), "09");
    EXPECT_EQ(t.Format(nullptr, true), "");
}

TEST_F(WinTimeTest, Comparisons) {
    SYSTEMTIME st = FromSeconds(1182261909);
    const CWinTime a(st, true);
    st.wMilliseconds = 1;
    const CWinTime b(st, true);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a >= b);

    const CWinTime later = CWinTime(2007, 6, 19, 14, 5, 10, true);
    const CWinTime nextYear = CWinTime(2008, 1, 1, 0, 0, 0, true);
    EXPECT_TRUE(b < later);
    EXPECT_TRUE(later < nextYear);
    EXPECT_TRUE(later != a);
    EXPECT_TRUE(CWinTime() < a);
}

TEST_F(WinTimeTest, CalendarRecordLimits) {
    struct tm tm {};
    EXPECT_FALSE(CWinTime(1969, 12, 31, 23, 59, 59, true).GetCRTtm(&tm, true));
    EXPECT_FALSE(CWinTime(1969, 6, 1, 0, 0, 0, true).GetCRTtm(&tm, false));
    EXPECT_TRUE(CWinTime(1970, 1, 1, 0, 0, 0, true).GetCRTtm(&tm, true));
    // Beyond 2038: the C library's time is 64-bit here.
    ASSERT_TRUE(CWinTime(2040, 2, 29, 12, 0, 0, true).GetCRTtm(&tm, true));
    EXPECT_EQ(tm.tm_wday, 3);
    EXPECT_FALSE(CWinTime().GetCRTtm(&tm, true));
    EXPECT_FALSE(CWinTime(2007, 1, 1, 0, 0, 0, true).GetCRTtm(nullptr, true));
}

TEST_F(WinTimeTest, CurrentTimeComesFromThePlatformClock) {
    UseZone("Europe/Berlin");
    qvt::win::SetClockOverride(1711846800);  // 2024-03-31 01:00 UTC, 03:00 summer time
    CWinTime t;
    const SYSTEMTIME utc = t.SetCurrentTime();
    EXPECT_EQ(ToSeconds(utc), 1711846800);
    EXPECT_EQ(t.Format("%H:%M", false), "03:00");

    qvt::win::SetClockOverride(1711846799);
    const SYSTEMTIME local = t.GetCurrentLocalTime();
    EXPECT_EQ(local.wHour, 1);
    EXPECT_EQ(local.wMinute, 59);
    EXPECT_EQ(ToSeconds(t.GetSystemTime()), 1711846799);
}

#ifndef WINTIME_VARIANT_B
TEST_F(WinTimeTest, ConversionMembers) {
    UseZone("Europe/Berlin");
    const CWinTime t;
    const SYSTEMTIME utc = FromSeconds(1729990800);  // 2024-10-27 01:00 UTC
    SYSTEMTIME local{};
    t.ConvertToLocal(&utc, &local);
    EXPECT_EQ(local.wHour, 2);
    SYSTEMTIME summer{2024, 7, 0, 1, 12, 0, 0, 0};
    SYSTEMTIME back{};
    t.ConvertToUTC(&summer, &back);
    EXPECT_EQ(back.wHour, 10);

    SYSTEMTIME notADate{2024, 13, 0, 1, 0, 0, 0, 0};
    back = utc;
    t.ConvertToUTC(&notADate, &back);
    EXPECT_EQ(ToSeconds(back), -1) << "no time";
    EXPECT_EQ(back.wYear, 0);
}
#endif

TEST_F(WinTimeTest, TracesWithTheDeliverablesTag) {
    const qvt::test::TempDir folder("wintime_log");
    const fs::path log = folder.Path() / "qvtlog.txt";
    std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", log.c_str());
    g_dwLogLevel = 2 | 8;
    CWinTime t(2007, 6, 19, 14, 5, 9, true);
    t.Format("%Y", true);
    t.IsValid();
    g_dwLogLevel = 0;

    const std::string text = qvt::test::ReadText(log);
    EXPECT_NE(text.find(" " WINTIME_LOG_TAG ": entering Format(%Y,1) \n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("ERR:"), std::string::npos);
    EXPECT_NE(text.find(WINTIME_LOG_TAG ": exiting IsValid :returning true"), std::string::npos);
}

}  // namespace
