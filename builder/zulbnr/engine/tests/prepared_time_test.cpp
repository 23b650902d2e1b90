// The signing-time texts of two-phase signing: the accepted forms, the refusals (including
// words that would overrun a fixed field), the text the prepare step writes and its reading
// back, and a signer's local time given as GMT.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/PreparedTime.h"
#include "testing/Files.h"

namespace qvt::engine {
namespace {

// Checks the signing-time texts through three functions: one reads a text into a SYSTEMTIME, one
// writes a SYSTEMTIME as text, and one turns a signer's local time into GMT text. A table of
// ScanCase rows drives the parameterised ScanTest. Each row pairs a text and a set of allowed
// forms with a result code and whether a time comes out, as success alone does not mean that a
// time was given. The rows that yield a time share one expected value, kJune20, which the
// write-and-read-back test also uses.
struct ScanCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    TimeTextForms forms;
    HRESULT expected;
    bool hasTime;
};

// SYSTEMTIME puts the day of the week before the day of the month, so the 3 is Wednesday (Sunday
// is 0) and the 20 is the date.
const SYSTEMTIME kJune20 = {2007, 6, 3, 20, 11, 32, 35, 0};  // a Wednesday

void ExpectJune20(const std::optional<SYSTEMTIME>& time) {
    // A missing time ends this helper before the dereferences below, but the calling test runs on.
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->wYear, kJune20.wYear);
    EXPECT_EQ(time->wMonth, kJune20.wMonth);
    EXPECT_EQ(time->wDayOfWeek, kJune20.wDayOfWeek);
    EXPECT_EQ(time->wDay, kJune20.wDay);
    EXPECT_EQ(time->wHour, kJune20.wHour);
    EXPECT_EQ(time->wMinute, kJune20.wMinute);
    EXPECT_EQ(time->wSecond, kJune20.wSecond);
    EXPECT_EQ(time->wMilliseconds, 0);
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, AcceptsTheTwoFormsAndRefusesEverythingElse) {
    const ScanCase& c = GetParam();
    // Starts with a value so that the rows without a time prove that the scan clears it, on
    // refusal as well as for an empty text.
    std::optional<SYSTEMTIME> time = SYSTEMTIME{};
    EXPECT_EQ(ScanSigningTimeText(c.text, c.forms, &time), c.expected);
    if (c.hasTime) {
        ExpectJune20(time);
    } else {
        EXPECT_FALSE(time.has_value());
    }
}

constexpr auto kBoth = TimeTextForms::TimeFirstOrDateFirst;
constexpr auto kDateFirst = TimeTextForms::DateFirstOnly;
const std::string kLongWord(25, 'W');

// In the LongTail row the time text takes 37 characters, so 62 of the x's still fall within the 99
// that are read. Text straight after GMT is therefore accepted too.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanTest,
    ::testing::Values(
        ScanCase{"DateFirst", "Wednesday, June 20 2007, 11:32:35 GMT", kBoth, S_OK, true},
        ScanCase{"TimeFirst", "11:32:35, Wednesday June 20 2007 GMT", kBoth, S_OK, true},
        ScanCase{"AnyCase", "WEDNESDAY, june 20 2007, 11:32:35 GMT", kBoth, S_OK, true},
        ScanCase{"Empty", "", kBoth, S_OK, false}, ScanCase{"Spaces", "   ", kBoth, S_OK, false},
        ScanCase{"SignStepDateFirst", "Wednesday, June 20 2007, 11:32:35 GMT", kDateFirst, S_OK,
                 true},
        // The sign step reads only what the prepare step writes.
        ScanCase{"SignStepTimeFirst", "11:32:35, Wednesday June 20 2007 GMT", kDateFirst,
                 E_INVALIDARG, false},
        // A leading number commits to the time-first form.
        ScanCase{"DigitNotTimeFirst", "20 June 2007, 11:32:35 GMT", kBoth, E_INVALIDARG, false},
        ScanCase{"NoWeekday", "Someday, June 20 2007, 11:32:35 GMT", kBoth, E_INVALIDARG, false},
        ScanCase{"NoMonth", "Wednesday, Juin 20 2007, 11:32:35 GMT", kBoth, E_INVALIDARG, false},
        ScanCase{"HourOutOfRange", "Wednesday, June 20 2007, 25:32:35 GMT", kBoth, E_INVALIDARG,
                 false},
        ScanCase{"DayOutOfRange", "Wednesday, June 0 2007, 11:32:35 GMT", kBoth, E_INVALIDARG,
                 false},
        ScanCase{"Truncated", "Wednesday, June 20 2007, 11:32", kBoth, E_INVALIDARG, false},
        ScanCase{"LongWeekday", kLongWord + ", June 20 2007, 11:32:35 GMT", kBoth, E_INVALIDARG,
                 false},
        ScanCase{"LongMonth", "Wednesday, " + kLongWord + " 20 2007, 11:32:35 GMT", kBoth,
                 E_INVALIDARG, false},
        ScanCase{"LongWordsTimeFirst", "11:32:35, " + kLongWord + " " + kLongWord + " 20 2007 GMT",
                 kBoth, E_INVALIDARG, false},
        // Only the first 99 characters are read: what follows them does not matter.
        ScanCase{"LongTail", "Wednesday, June 20 2007, 11:32:35 GMT" + std::string(200, 'x'), kBoth,
                 S_OK, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreparedTime, TheWrittenTextReadsBackAsTheSameTime) {
    const std::string text = PreparedTimeText(kJune20);
    EXPECT_EQ(text, "Wednesday, June 20 2007, 11:32:35 GMT");
    std::optional<SYSTEMTIME> time;
    ASSERT_EQ(ScanSigningTimeText(text, TimeTextForms::DateFirstOnly, &time), S_OK);
    ExpectJune20(time);
    // Single digits are written without padding: 5:4:3, not 05:04:03.
    EXPECT_EQ(PreparedTimeText({2026, 1, 4, 1, 5, 4, 3, 0}), "Thursday, January 1 2026, 5:4:3 GMT");
}

TEST(PreparedTime, ASignersLocalTimeIsGivenInGmt) {
    qvt::test::ScopedEnv zone("TZ", "Europe/Berlin");
    // The C library may still hold the zone it read earlier, so it must be told to read TZ again
    // before any conversion.
    tzset();
    // Summer time: two hours ahead of GMT, across midnight.
    EXPECT_EQ(SignerTimeAsGmtText("Thursday, June 21 2007,01:02:05"),
              "Wednesday, June 20 2007, 23:02:05 GMT");
    // In winter Berlin is one hour ahead, so 15:03:09 becomes 14:03:09; a fixed offset could not
    // satisfy both this case and the summer one.
    EXPECT_EQ(SignerTimeAsGmtText("Monday, January 12 2026,15:03:09"),
              "Monday, January 12 2026, 14:03:09 GMT");
    // There is no result code here: an empty text is the only sign that the input could not be
    // read.
    EXPECT_EQ(SignerTimeAsGmtText("no time"), "");
    EXPECT_EQ(SignerTimeAsGmtText(""), "");
}

}  // namespace
}  // namespace qvt::engine
