// zuladbsn's parts in the test's own process: signing times and paths, the split of the
// signature box, the stroke drawing, and the handler record over the viewer host's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "PlugIn.h"
#include "esig/StrokeData.h"
#include "pdfhost/viewer.h"
#include "resource.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "win/reg_key.h"

namespace {

using namespace qvt::zuladbsn;

// Noon UTC keeps the local date the same in each zone of the table below. July and January lie on
// either side of daylight saving, so one zone can be tested with two offsets.
constexpr time_t kJuly = 1784116800;     // 2026-07-15 12:00:00 UTC
constexpr time_t kJanuary = 1768478400;  // 2026-01-15 12:00:00 UTC

// TZ for the scope of a case.
class ScopedZone {
public:
    // The member is set up before the constructor body runs, so tzset() already reads the new TZ.
    explicit ScopedZone(const char* zone) : env_("TZ", zone) { tzset(); }
    ~ScopedZone() { tzset(); }

private:
    qvt::test::ScopedEnv env_;
};

TEST(PdfDateTest, ZoneOffsetAtTheSigningTime) {
    // The zones cover whole, half and three-quarter hour offsets on both sides of UTC, and two of
    // them at both times of year.
    const struct {
        const char* zone;
        time_t when;
        // Local time followed by its distance from UTC. For St John's in July, 12:00 less 2:30 is
        // 09:30, written -02'30', so the sign covers hours and minutes alike. A zero offset is
        // written Z and not +00'00'.
        const char* date;
    } cases[] = {
        {"UTC", kJuly, "D:20260715120000Z"},
        {"Asia/Kolkata", kJuly, "D:20260715173000+05'30'"},
        {"Asia/Kathmandu", kJuly, "D:20260715174500+05'45'"},
        {"America/St_Johns", kJuly, "D:20260715093000-02'30'"},
        {"America/St_Johns", kJanuary, "D:20260115083000-03'30'"},
        {"Europe/Berlin", kJanuary, "D:20260115130000+01'00'"},
        {"Europe/Berlin", kJuly, "D:20260715140000+02'00'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.when));
        ScopedZone zone(c.zone);
        const LocalDate date = GetLocalDate(c.when);
        EXPECT_EQ(MakePDFDate(date), c.date);
    }
}

TEST(PdfDateTest, WholeFieldsAndWeekday) {
    ScopedZone zone("UTC");
    // The extra 59 seconds give the seconds field a value that a field left at zero could not
    // match.
    const LocalDate date = GetLocalDate(kJanuary + 59);
    EXPECT_EQ(date.year, 2026);
    // Months count from 1 here, whereas the C library's tm_mon counts from 0.
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 15);
    EXPECT_EQ(date.second, 59);
    // Weekdays count from Sunday as 0, as tm_wday does.
    EXPECT_EQ(date.weekday, 4);  // a Thursday
    EXPECT_EQ(date.offsetMinutes, 0);
}

// A signature's date as the appearance and the properties show it: the fields the date has,
// and its zone; text that is no date of the PDF syntax (any file can hold it) as it is.
TEST(PdfDateTest, ShownAsAPersonReadsIt) {
    const struct {
        // Accepted variations are a missing "D:", an offset without its last apostrophe or its
        // minutes, zeros after Z, and fields left off from the right. Month 13, hour 25, an offset
        // of 24 hours, a seconds field of one digit and trailing text each disqualify the string
        // as a whole.
        const char* date;
        // A date that stops at the minutes is shown without seconds, and one without a zone gets
        // none, rather than a made-up zero or UTC.
        const char* shown;
    } cases[] = {
        {"D:20260715120000Z", "2026-07-15 12:00:00 UTC"},
        {"D:20260715173000+05'30'", "2026-07-15 17:30:00 +05:30"},
        {"D:20260115083000-03'30'", "2026-01-15 08:30:00 -03:30"},
        {"D:20260715140000+02'00", "2026-07-15 14:00:00 +02:00"},
        {"D:20260715140000+02", "2026-07-15 14:00:00 +02:00"},
        {"D:20260715120000Z00'00'", "2026-07-15 12:00:00 UTC"},
        {"D:20260715120000", "2026-07-15 12:00:00"},
        {"20260715120000Z", "2026-07-15 12:00:00 UTC"},
        {"D:202607151230", "2026-07-15 12:30"},
        {"D:20260715", "2026-07-15"},
        {"D:2026", "2026"},
        {"D:20261315120000Z", "D:20261315120000Z"},
        {"D:20260715250000Z", "D:20260715250000Z"},
        {"D:2026071512000", "D:2026071512000"},
        {"D:20260715120000+05'30'x", "D:20260715120000+05'30'x"},
        {"D:20260715120000+24'00'", "D:20260715120000+24'00'"},
        {"yesterday", "yesterday"},
        {"D:", "D:"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PDFDateText(c.date), c.shown) << c.date;
    }
}

TEST(ToDosPathTest, DriveLetterPathsAndLinuxPaths) {
    const struct {
        // A first component of exactly one letter is a drive, in either case, and the letter's
        // case is kept. "/CD" has two letters and "/1" is a digit, so both stay Linux paths with
        // their slashes.
        const char* path;
        // A bare drive still gets its backslash, because "C:" alone would mean the current
        // directory on that drive, not its root.
        const char* dos;
    } cases[] = {
        {"/C/Docs/a.pdf", "C:\\Docs\\a.pdf"},
        {"/d/x/y/z.pdf", "d:\\x\\y\\z.pdf"},
        {"/C", "C:\\"},
        {"/C/", "C:\\"},
        {"/tmp/docs/a.pdf", "/tmp/docs/a.pdf"},
        {"/CD/a.pdf", "/CD/a.pdf"},
        {"/1/a.pdf", "/1/a.pdf"},
        {"relative/a.pdf", "relative/a.pdf"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToDosPath(c.path), c.dos) << c.path;
    }
}

// Writes a rectangle as left, bottom, right, top in whole units, the order PDF uses, so that
// expected values can be read as plain text instead of 16.16 numbers.
std::string Rect(const ASFixedRect& r) {
    std::ostringstream text;
    text << "[" << FromFixed(r.left) << " " << FromFixed(r.bottom) << " " << FromFixed(r.right)
         << " " << FromFixed(r.top) << "]";
    return text.str();
}

TEST(SplitBoxTest, PositionsWithAndWithoutImage) {
    // A 240 x 96 box; with an image and n lines s = 96 - 96 (n + 1) / 16, "half" when
    // 48 < s: one line gives s = 84 (half), eight lines s = 42.
    const ASFixed w = 240 * kFixedOne, h = 96 * kFixedOne;
    const struct {
        // Case does not matter, as "top" and "BOTTOM" show. A name that is no known position, such
        // as "Centre", gives two zero rectangles instead of a default layout.
        const char* position;
        int lines;
        // With no image, Top gives the image a rectangle of no height on the upper edge, at 96,
        // and leaves the text the full box.
        bool image;
        // Right and Left give the image a third of the width, 80 of 240. For Top with one line, s
        // = 84 exceeds 48, so the image gets the upper half, 48 to 96. With eight lines s = 42,
        // and the image runs from 96 - 42 = 54 to 96.
        const char* imageRect;
        const char* textRect;
    } cases[] = {
        {"Right", 8, true, "[160 54 240 96]", "[0 0 160 42]"},
        {"Left", 8, true, "[0 54 80 96]", "[80 0 240 42]"},
        {"Top", 1, true, "[0 48 240 96]", "[0 0 240 48]"},
        {"top", 8, true, "[0 54 240 96]", "[0 0 240 54]"},
        {"BOTTOM", 1, true, "[0 0 240 48]", "[0 48 240 96]"},
        {"Bottom", 8, true, "[0 0 240 42]", "[0 54 240 96]"},
        {"Top", 3, false, "[0 96 240 96]", "[0 0 240 96]"},
        {"Right", 3, false, "[160 96 240 96]", "[0 0 160 0]"},
        {"Top", 0, true, "[0 48 240 96]", "[0 0 240 48]"},
        {"Centre", 3, true, "[0 0 0 0]", "[0 0 0 0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.position) + " " + std::to_string(c.lines) +
                     (c.image ? " image" : ""));
        const BoxSplit split = SplitBox(c.position, w, h, c.lines, c.image);
        EXPECT_EQ(Rect(split.image), c.imageRect);
        EXPECT_EQ(Rect(split.text), c.textRect);
    }
}

// Builds the bytes of a stroke record from points of x, y and flag, going through the component's
// own flattening so that the drawing code is fed the real layout. The defaults are a blue pen of
// width 3.
std::vector<uint8_t> Strokes(const std::vector<qvt::esig::st_ESIGN_POINT>& points,
                             COLORREF colour = 0x00FF0000, SHORT width = 3) {
    qvt::esig::st_ESIGN_DATA record;
    record.rcSign = RECT{0, 0, 100, 100};
    // A COLORREF holds red in its lowest byte and blue in its third, so 0x00FF0000 is pure blue
    // and comes out as "0 0 1 RG" in the drawing.
    record.crPenColor = colour;
    record.nPenWidth = width;
    record.nWidth = 200;
    record.nHeight = 100;
    record.points = points;
    std::vector<BYTE> flat;
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which does not
    // compile in a function that returns one.
    EXPECT_EQ(qvt::esig::FlattenStrokeData(record, &flat), S_OK);
    return std::vector<uint8_t>(flat.begin(), flat.end());
}

TEST(StrokeDrawingTest, LinesAndTrueBoundsOfThePoints) {
    std::vector<std::string> lines;
    ASFixedRect box{};
    // Points between 20 and 80; a flag of 2 is no point of a stroke and is skipped.
    ASSERT_TRUE(StrokeDrawing(
        Strokes({{20, 30, 0}, {80, 20, 1}, {5, 95, 2}, {50, 80, 0}, {60, 50, 1}}), &lines, &box));
    // The y axis is turned over, since PDF coordinates grow upwards: y from 20 to 80 becomes -80
    // to -20. The skipped point (5, 95) must not count, or the box would begin at 5 and reach down
    // to -95.
    EXPECT_EQ(Rect(box), "[20 -80 80 -20]");
    // Flag 0 starts a stroke with "m" and flag 1 continues it with "l". Each start first writes
    // "S" to paint the path before it, which is why an "S" stands ahead of the first stroke too.
    // The last stroke is painted by the "S" before "Q".
    const std::vector<std::string> expected = {"% Quenda Logo",
                                               "0.000000 0.000000 1.000000 RG",
                                               "3 w",
                                               "q",
                                               "S",
                                               "20.000000 -30.000000 m",
                                               "80.000000 -20.000000 l",
                                               "S",
                                               "50.000000 -80.000000 m",
                                               "60.000000 -50.000000 l",
                                               "S",
                                               "Q"};
    EXPECT_EQ(lines, expected);
}

TEST(StrokeDrawingTest, NegativeCoordinatesAreOneNumber) {
    std::vector<std::string> lines;
    ASFixedRect box{};
    // A failure here must end the case, because the lines are indexed below and the vector might
    // be too short.
    ASSERT_TRUE(StrokeDrawing(Strokes({{-10, -5, 0}, {10, 5, 1}}), &lines, &box));
    // Five lines of set-up come first, so index 5 is the first point. Its y of -5 is negated as a
    // number and gives 5; a minus sign put in front of the text would give "--5", which is no PDF
    // number.
    EXPECT_EQ(lines[5], "-10.000000 5.000000 m");
    EXPECT_EQ(lines[6], "10.000000 -5.000000 l");
    EXPECT_EQ(Rect(box), "[-10 -5 10 5]");
}

// The extreme coordinates of the 16-bit points give a box at the edges of the 16.16 range
// rather than numbers that overflow it.
TEST(StrokeDrawingTest, ExtremeCoordinatesStayInTheFixedRange) {
    std::vector<std::string> lines;
    ASFixedRect box{};
    ASSERT_TRUE(StrokeDrawing(Strokes({{-32768, -32768, 0}, {32767, 32767, 1}}), &lines, &box));
    // -32768 x 65536 is -2^31, exactly the lowest value a 16.16 number can hold, so the left edge
    // needs no limiting.
    EXPECT_EQ(box.left, -32768 * kFixedOne);
    EXPECT_EQ(box.right, 32767 * kFixedOne);
    EXPECT_EQ(box.bottom, -32767 * kFixedOne);
    // Turning y = -32768 over gives 32768, which would be 2^31 in 16.16 and one more than a signed
    // 32-bit value holds. The edge therefore stops at the largest value.
    EXPECT_EQ(box.top, std::numeric_limits<ASFixed>::max());
    // The path text is not limited like the box: it still carries the true 32768.
    EXPECT_EQ(lines[5], "-32768.000000 32768.000000 m");
}

TEST(StrokeDrawingTest, FilesThatGiveNoImage) {
    // Cutting 12 bytes off the end leaves a record that announces more points than its data holds.
    std::vector<uint8_t> truncated = Strokes({{20, 30, 0}, {80, 20, 1}});
    truncated.resize(truncated.size() - 12);
    // "BM" is how a Windows bitmap file begins. The bytes after it are still those of a stroke
    // record, so the refusal comes from the first two alone.
    std::vector<uint8_t> bitmap = Strokes({{20, 30, 0}, {80, 20, 1}});
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    const struct {
        const char* name;
        // The pen of 200 comes with the same points that are drawn at width 3 elsewhere, so the
        // width is what is refused. A record whose one point has flag 7 has nothing to draw, and
        // that counts as a failure, not as an empty drawing.
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"shorter than its points", truncated},
        {"a bitmap", bitmap},
        {"pen wider than allowed", Strokes({{20, 30, 0}, {80, 20, 1}}, 0, 200)},
        {"no stroke points", Strokes({{20, 30, 7}})},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        ASFixedRect box{};
        EXPECT_FALSE(StrokeDrawing(c.data, &lines, &box)) << c.name;
    }
}

TEST(ContainerFitsTest, RoomBoundary) {
    // The values fit a need of twice the container's size plus 3: 2 x 100 + 3 = 203 just fits and
    // 202 is one short. An empty container still needs the 3.
    EXPECT_TRUE(ContainerFits(100, 203));
    EXPECT_FALSE(ContainerFits(100, 202));
    EXPECT_TRUE(ContainerFits(0, 3));
}

TEST(ValidityTest, StateOfEachVerificationResult) {
    const struct {
        // The cast is needed for 0x80004005 (E_FAIL), which is too large for a positive LONG; a
        // braced initialiser rejects such a narrowing.
        LONG result;
        // 4 is shown as valid, 2 as invalid and 1 as unknown. Zero, -1 and a failure code give 1,
        // so a check that did not finish is reported neither as valid nor as invalid.
        ASInt32 state;
    } cases[] = {
        {0x46801, 4}, {0x46804, 4}, {0x46802, 2}, {0x46805, 2}, {1, 2},
        {0x46803, 1}, {0, 1},       {0x46806, 1}, {-1, 1},      {static_cast<LONG>(0x80004005), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StateForResult(c.result), c.state) << std::hex << c.result;
    }
}

// An end-of-file marker as a viewer reports it (just past "%%EOF" from version 6 on, past
// its end of line below) has the same two places either way, so the signed end can be
// matched against both whichever viewer signed.
TEST(ValidityTest, PlacesOfAnEndOfFileMarker) {
    const struct {
        const char* tail;  // the file's bytes from 4 bytes before the marker on
        // 9 in each row: the 4 bytes of "end\n" and the 5 of the marker.
        int64_t atMarker;
        // At most one end of line is counted, with "\r\n" taken as one: 9 + 2 = 11. Without an end
        // of line both places are 9.
        int64_t pastEnd;
    } cases[] = {
        {"end\n%%EOF\n", 9, 10}, {"end\n%%EOF\r\n", 9, 11},    {"end\n%%EOF\r", 9, 10},
        {"end\n%%EOF", 9, 9},    {"end\n%%EOF\n%more", 9, 10},
    };
    for (const auto& c : cases) {
        const std::string tail = c.tail;
        for (int viewer : {4, 5, 6}) {
            // PrintToString escapes the line ends, so that rows differing just in "\r" and "\n"
            // can be told apart in a failure message.
            SCOPED_TRACE(::testing::PrintToString(tail) + ", viewer " + std::to_string(viewer));
            const int64_t reported = viewer >= 6 ? c.atMarker : c.pastEnd;
            const std::string_view bytes(tail);
            // Two bytes back are enough to see a "\r\n" that an older viewer has already passed.
            // The lower bound keeps the difference from going negative before it becomes an
            // unsigned size.
            const size_t from = static_cast<size_t>(std::max<int64_t>(reported - 2, 0));
            // MarkerPlaces gets the bytes on both sides of the reported place. For "\r\n", viewer
            // 5 reports 11 and the marker is found by stepping back to 9; viewer 6 reports 9 and
            // the end is found by stepping forward to 11. At the very end of the data the second
            // piece is empty.
            const EofMarker marker = MarkerPlaces(
                reported, viewer, bytes.substr(from, static_cast<size_t>(reported) - from),
                bytes.substr(static_cast<size_t>(reported), 2));
            EXPECT_EQ(marker.atMarker, c.atMarker);
            EXPECT_EQ(marker.pastEndOfLine, c.pastEnd);
        }
    }
}

// The container is the DER element at the start of the data; anything that is not a
// complete element goes as it is.
TEST(ValidityTest, ContainerIsTheLeadingElement) {
    // 0x82 says that two length bytes follow, and 0x0100 is 256, so the element takes 4 + 256 =
    // 260 bytes. The explicit size of 4 keeps the zero byte, which would otherwise end the
    // literal.
    const std::string longForm = std::string("\x30\x82\x01\x00", 4) + std::string(256, 'a');
    const struct {
        const char* what;
        // Sizes are given explicitly because some rows contain zero bytes. The contents start with
        // q because a letter from a to f would be read as part of the hex escape before it.
        std::string data;
        // The short form is 2 header bytes plus 3 of content, 5 in total, and the blanks drop off.
        // A stated length of 9 would need 11 bytes where there are 8, so the data is returned
        // whole.
        size_t length;
    } cases[] = {
        {"short form and blanks", std::string("\x30\x03qrs   ", 8), 5},
        {"long form and blanks", longForm + "    ", 260},
        {"exactly one element", std::string("\x30\x03qrs", 5), 5},
        {"length beyond the data", std::string("\x30\x09qrs   ", 8), 8},
        {"indefinite length", std::string("\x30\x80qrs\0\0", 7), 7},
        {"five length bytes", std::string("\x30\x85\0\0\0\0\x01x", 8), 8},
        {"length bytes cut off", std::string("\x30\x82\x01", 3), 3},
        {"one byte", std::string("\x30", 1), 1},
        {"high tag number", std::string("\x1F\x03qrs ", 6), 6},
        {"filler", std::string(20, '\xA5'), 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainerOf(c.data).size(), c.length) << c.what;
        // The result points into the caller's own bytes instead of copying them, so it is good for
        // no longer than they are.
        EXPECT_EQ(ContainerOf(c.data).data(), c.data.data()) << c.what;
    }
}

// The texts of a record: the plain state's, and a valid signature over less than the last
// revision says that the document changed since.
TEST(ValidityTest, TextsOfARecord) {
    const struct {
        // States 5, 6, 7 and 9 read the same as 0, 1, 2 and 4.
        ASInt32 state;
        // Revision 2 of 3 means that a later revision follows the signed one, which turns "valid"
        // into "changed since". An invalid signature stays plainly invalid, and 0 of 0, where no
        // revision was found, does not count as a change.
        ASInt32 revision;
        ASInt32 eofCount;
        UINT validity;
        UINT properties;
    } cases[] = {
        {0, 0, 0, IDS_VALIDITY_NONE, IDS_PROPERTIES_UNKNOWN},
        {1, 0, 0, IDS_VALIDITY_UNKNOWN, IDS_PROPERTIES_UNKNOWN},
        {2, 2, 3, IDS_VALIDITY_INVALID, IDS_PROPERTIES_INVALID},
        {3, 2, 2, IDS_VALIDITY_VALID, IDS_PROPERTIES_VALID},
        {4, 2, 2, IDS_VALIDITY_VALID, IDS_PROPERTIES_VALID},
        {4, 0, 0, IDS_VALIDITY_VALID, IDS_PROPERTIES_VALID},
        {4, 2, 3, IDS_VALIDITY_VALID_CHANGED, IDS_PROPERTIES_VALID_CHANGED},
        {9, 2, 3, IDS_VALIDITY_VALID_CHANGED, IDS_PROPERTIES_VALID_CHANGED},
        {9, 3, 3, IDS_VALIDITY_VALID, IDS_PROPERTIES_VALID},
        {7, 2, 3, IDS_VALIDITY_INVALID, IDS_PROPERTIES_INVALID},
        {5, 0, 0, IDS_VALIDITY_NONE, IDS_PROPERTIES_UNKNOWN},
        {6, 0, 0, IDS_VALIDITY_UNKNOWN, IDS_PROPERTIES_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + ", revision " +
                     std::to_string(c.revision) + " of " + std::to_string(c.eofCount));
        SigInfo record;
        record.state = c.state;
        record.revision = c.revision;
        record.revisionFound = c.revision != 0;
        record.eofCount = c.eofCount;
        EXPECT_EQ(ValidityTextId(record), c.validity);
        EXPECT_EQ(PropertiesTextId(record), c.properties);
        // Also proves that each chosen id has a string in the resources, since comparing ids alone
        // would not notice a missing text.
        EXPECT_FALSE(LoadText(ValidityTextId(record)).empty());
        EXPECT_FALSE(LoadText(PropertiesTextId(record)).empty());
    }
    EXPECT_EQ(LoadText(IDS_VALIDITY_VALID_CHANGED),
              "Signature is valid, but the document has been changed since it was signed.");
}

// The extent line: the signed share of the file, and the revision the signature ends with
// of the file's revisions, in file order. Counted from the end and kept from 1 to one less
// than the count, it read "revision 1" for every signature.
TEST(ValidityTest, ExtentLine) {
    const struct {
        ASInt32 signedEnd;
        // A length of 0 gives 0% and must not lead to a division by zero. Shares are cut, not
        // rounded, so 999 of 1000 is 99% and 100% is kept for a signature that reaches the end.
        ASInt32 fileLength;
        // 0 stands for a revision that was not found, and then the line is left empty.
        ASInt32 revision;
        ASInt32 eofCount;
        const char* text;
    } cases[] = {
        {1000, 1000, 2, 2, "100% of document, revision 2 of 2."},
        {600, 1000, 2, 3, "60% of document, revision 2 of 3."},
        {1000, 1000, 3, 3, "100% of document, revision 3 of 3."},
        {333, 1000, 1, 4, "33% of document, revision 1 of 4."},
        {999, 1000, 1, 1, "99% of document, revision 1 of 1."},
        {10, 0, 1, 2, "0% of document, revision 1 of 2."},
        {10, 100, 0, 2, ""},
    };
    for (const auto& c : cases) {
        SigInfo record;
        record.signedEnd = c.signedEnd;
        record.fileLength = c.fileLength;
        record.revision = c.revision;
        record.revisionFound = c.revision != 0;
        record.eofCount = c.eofCount;
        EXPECT_EQ(ExtentText(record), c.text);
    }
}

// The handler record over the host's own tables, in a system root of its own.
class HandlerRecordTest : public qvt::test::SystemRootTest {};

TEST_F(HandlerRecordTest, SlotsByViewerVersionAndVerificationBitmap) {
    qvt::pdfhost::Viewer viewer(qvt::pdfhost::ViewerOptions{});
    ASVersion version = 0;
    // State() is shared by the whole process, so the table set here stays in place for later cases
    // until it is cleared at the end.
    State().tables.support =
        static_cast<const AcroSupportHFT*>(viewer.Core()->GetHFT("AcroSupport", 0x40000, &version));
    std::snprintf(State().filterName, sizeof State().filterName, "Quenda.QVT");
    // Hands each function back unchanged, so that the record's slots can be compared directly with
    // the handler's functions.
    const auto wrap = [](void* function) { return function; };
    // Brings functions of different signatures to one pointer type, so that they fit in the same
    // table column.
    const auto slot = [](auto function) { return reinterpret_cast<void*>(function); };
    const struct {
        int major;
        int bitmap;  // -1: absent
        // Viewer 4 gets the legacy function, and 5 and 6 the newer one, whatever the registry
        // value says.
        void* newSigData;
        // The slot is filled in one case alone: viewer 6 with the value present and 0. An absent
        // value acts like 1 and leaves it null.
        void* validityText;
    } cases[] = {
        {4, -1, slot(DSNewSigDataLegacy), nullptr},
        {4, 0, slot(DSNewSigDataLegacy), nullptr},
        {4, 1, slot(DSNewSigDataLegacy), nullptr},
        {5, -1, slot(DSNewSigData), nullptr},
        {5, 0, slot(DSNewSigData), nullptr},
        {5, 1, slot(DSNewSigData), nullptr},
        {6, -1, slot(DSNewSigData), nullptr},
        {6, 0, slot(DSNewSigData), slot(DSGetValidityText)},
        {6, 1, slot(DSNewSigData), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("viewer " + std::to_string(c.major) + ", bitmap " + std::to_string(c.bitmap));
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSignBlockPositionKey, KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        // The key outlives each round, so a value of 1 written for one viewer would still be there
        // for the next viewer's "absent" row. The result is not checked because the first round
        // has nothing to delete.
        if (c.bitmap < 0) {
            key.DeleteValue("dwShowVerificationBMP");
        } else {
            ASSERT_EQ(key.WriteDword("dwShowVerificationBMP", static_cast<DWORD>(c.bitmap)),
                      ERROR_SUCCESS);
        }
        // Zeroed first, so that a slot the builder leaves alone reads as null in the checks below.
        DigSigHandlerRec record{};
        BuildHandlerRecord(&record, c.major, wrap);
        EXPECT_EQ(record.size, sizeof(DigSigHandlerRec));
        EXPECT_STREQ(record.uiName, "Inkwright Signature");
        // The record holds the filter name as an atom, so it is turned back into text through the
        // same host table.
        EXPECT_STREQ(State().tables.support->AtomGetString(record.filterName), "Quenda.QVT");
        EXPECT_EQ(reinterpret_cast<void*>(record.newSigData), c.newSigData);
        EXPECT_EQ(reinterpret_cast<void*>(record.getValidityText), c.validityText);
        EXPECT_EQ(reinterpret_cast<void*>(record.commitSign), slot(DSCommitSign));
        EXPECT_EQ(reinterpret_cast<void*>(record.finish), slot(DSFinish));
        EXPECT_EQ(reinterpret_cast<void*>(record.reserved1), slot(DSNoOp));
        EXPECT_EQ(reinterpret_cast<void*>(record.reserved3), nullptr);
    }
    // The table was obtained from the local viewer, so the shared pointer is cleared before that
    // viewer goes out of scope.
    State().tables.support = nullptr;
}

}  // namespace
