// The day and month names, and the local time texts under two zones, checked against the
// system's own `date` for the same instants.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/TimeTexts.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::engine {
namespace {

// Two numberings meet here: the index lookups and MonthName count from 0, so March is 2 and 8
// gives September, while MonthNameFromNumber counts from 1.
TEST(NameTables, LookupsIgnoreCaseAndGettersCopyTheName) {
    EXPECT_EQ(WeekDayIndex("sunday"), 0);
    EXPECT_EQ(WeekDayIndex("SATURDAY"), 6);
    EXPECT_EQ(ShortWeekDayToShort("Wed"), 3);
    EXPECT_EQ(MonthIndex("March"), 2);
    EXPECT_EQ(ShortMonthToShort("dec"), 11);
    // The short-name lookup needs the whole entry to match, so a full name that merely begins with
    // "Dec" is not found.
    EXPECT_EQ(ShortMonthToShort("December"), -1);
    EXPECT_EQ(MonthIndex(nullptr), -1);
    char name[kNameFieldSize] = "x";
    MonthNameFromNumber(1, name);
    EXPECT_STREQ(name, "January");
    MonthName(8, name);
    EXPECT_STREQ(name, "September");
    WeekDayName(3, name);
    EXPECT_STREQ(name, "Wednesday");
    // An out-of-range number must overwrite the buffer, which still holds "Wednesday" from the
    // call before.
    MonthNameFromNumber(13, name);
    EXPECT_STREQ(name, "");
}

// The zone for the process's life of the object, taken up at once.
class Zone {
public:
    // The member is initialized before the body runs, so tzset() already reads the new TZ.
    explicit Zone(const char* tz) : env_("TZ", tz) { tzset(); }
    ~Zone() { tzset(); }

private:
    qvt::test::ScopedEnv env_;
};

// Runs `date` on "@" plus the Unix seconds, with TZ set through `env` for that child process
// alone.
std::string DateText(int64_t when, const char* tz, const char* format) {
    std::string instant = "@";
    instant += std::to_string(when);
    const auto result =
        qvt::test::RunTool({"env", std::string("TZ=") + tz, "date", "-d", instant, format});
    // `date` ends its output with a newline, which would make every comparison fail.
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The fields stay in UTC, which leaves the shift to local time to the function under test.
SYSTEMTIME Gmt(int64_t when) {
    FILETIME instant = qvt::win::UnixTimeToFileTime(when);
    SYSTEMTIME gmt{};
    FileTimeToSystemTime(&instant, &gmt);
    return gmt;
}

TEST(TimeTexts, LocalTextsMatchTheSystemsInEachZoneAndSeason) {
    const int64_t january = 1768226589;  // 2026-01-12 14:03:09 UTC
    // The one-digit day tells the two formats apart: %d gives "06", %-d gives "6". Berlin reads
    // 15:03:09 in January and 16:03:09 here, under summer time.
    const int64_t july = 1783346589;     // 2026-07-06 14:03:09 UTC
    for (const char* tz : {"UTC", "Europe/Berlin"}) {
        const Zone zone(tz);
        for (const int64_t when : {january, july}) {
            SCOPED_TRACE(std::string(tz) + " " + std::to_string(when));
            EXPECT_EQ(SigningTimeText(when), DateText(when, tz, "+%A, %B %d %Y,%H:%M:%S"));
            const SYSTEMTIME gmt = Gmt(when);
            EXPECT_EQ(GetLocalTimeStringFromGMTSystemTime(&gmt),
                      DateText(when, tz, "+%A, %B %-d %Y, %H:%M:%S %Z"));
        }
    }
    // The abbreviations are spelled out here, so this check does not rest on what `date` prints.
    const Zone berlin("Europe/Berlin");
    const SYSTEMTIME winter = Gmt(january);
    const SYSTEMTIME summer = Gmt(july);
    EXPECT_TRUE(GetLocalTimeStringFromGMTSystemTime(&winter).ends_with(" CET"));
    EXPECT_TRUE(GetLocalTimeStringFromGMTSystemTime(&summer).ends_with(" CEST"));
    EXPECT_EQ(GetLocalTimeStringFromGMTSystemTime(nullptr), "");
}

}  // namespace
}  // namespace qvt::engine
