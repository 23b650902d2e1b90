// Stroke data: the record built from strokes, its flat form, and the data a reader refuses.
#include <gtest/gtest.h>

#include <vector>

#include "esig/ESigCodes.h"
#include "esig/StrokeData.h"

namespace qvt::esig {
namespace {

// Turns strokes into records with BuildStrokeData, flattens them to bytes and reads them back with
// ReadStrokeData. The tests fix the byte layout: a header of 28 bytes, 8 bytes for each point and,
// when written, four closing zero bytes. They also check which points survive building, and which
// limits on size, pen, count and bounds the reader enforces. Flat and Drawable give the tests
// their bytes and records with fixed pen and output sizes.
std::vector<BYTE> Flat(const st_ESIGN_DATA& record) {
    std::vector<BYTE> data;
    EXPECT_EQ(FlattenStrokeData(record, &data), S_OK);
    return data;
}

st_ESIGN_DATA Drawable(std::vector<Stroke> strokes) {
    return BuildStrokeData(strokes, 0x00112233, 3, 120, 60);
}

TEST(StrokeData, BuildingAndFlattening) {
    // The flags show where strokes begin: 0 for a stroke's first point, 1 for those after it.
    // Seven points take 28 + 7 * 8 + 4 = 88 bytes.
    const struct {
        const char* name;
        std::vector<Stroke> strokes;
        std::vector<LONG> flags;
        size_t bytes;
    } cases[] = {
        {"no point", {}, {}, 32},
        {"strokes of 3 and 4 points",
         {{{1, 1}, {2, 2}, {3, 3}}, {{4, 4}, {5, 5}, {6, 6}, {7, 7}}},
         {0, 1, 1, 0, 1, 1, 1},
         32 + 7 * 8},
        {"a one-point stroke is dropped", {{{9, 9}}, {{1, 2}, {3, 4}}}, {0, 1}, 32 + 2 * 8},
    };
    for (const auto& c : cases) {
        const st_ESIGN_DATA record = Drawable(c.strokes);
        std::vector<LONG> flags;
        for (const st_ESIGN_POINT& point : record.points) flags.push_back(point.bLineTo);
        EXPECT_EQ(flags, c.flags) << c.name;
        const std::vector<BYTE> data = Flat(record);
        ASSERT_EQ(data.size(), c.bytes) << c.name;
        // The count is a 16-bit number at offset 26; its low byte is enough for these small
        // counts.
        EXPECT_EQ(data[26], c.flags.size()) << c.name;
        EXPECT_EQ(std::vector<BYTE>(data.end() - 4, data.end()), std::vector<BYTE>(4, 0))
            << c.name << ": the last four bytes";
        st_ESIGN_DATA read;
        ASSERT_EQ(ReadStrokeData(data, &read), S_OK) << c.name;
        EXPECT_EQ(read.points.size(), c.flags.size()) << c.name;
        // Flattening the record just read must give the same bytes, which covers the fields not
        // checked one by one.
        EXPECT_EQ(Flat(read), data) << c.name;
    }
}

TEST(StrokeData, BoundsCoverEveryPointAndCoordinatesKeepTheirLow16Bits) {
    // The one-point stroke (40, 90) is dropped from the points, yet it still sets the bottom bound
    // to 90. The bounds keep 70000 in full, while the point keeps 70000 - 65536 = 4464.
    const st_ESIGN_DATA record = Drawable({{{70000, 5}, {10, -3}}, {{40, 90}}});
    EXPECT_EQ(record.rcSign.left, 10);
    EXPECT_EQ(record.rcSign.top, -3);
    EXPECT_EQ(record.rcSign.right, 70000);
    EXPECT_EQ(record.rcSign.bottom, 90);
    ASSERT_EQ(record.points.size(), 2u);
    EXPECT_EQ(record.points[0].x, 4464);
    const std::vector<BYTE> data = Flat(record);
    EXPECT_EQ(data[28], 4464 & 0xFF);
    EXPECT_EQ(data[29], 4464 >> 8);
    EXPECT_EQ(data[16], 0x33);  // the pen colour, little-endian
    EXPECT_EQ(data[20], 3);     // the pen width
    EXPECT_EQ(data[22], 120);   // the output width
}

TEST(StrokeData, InconsistentDataIsRefusedAndChangesNothing) {
    const std::vector<BYTE> good = Flat(Drawable({{{1, 2}, {30, 40}}}));
    // Overwrites bytes of the good data from an offset on and leaves its length alone, so each
    // such row differs from valid data only in the named field.
    const auto with = [&](size_t at, std::vector<BYTE> bytes) {
        std::vector<BYTE> data = good;
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<long>(at));
        return data;
    };
    // The good data has two points in 48 bytes. Three points would need 28 + 3 * 8 = 52, so that
    // count is refused. The two S_OK rows mark the accepted edge: 4096 and 64 are still valid, and
    // 44 bytes without the closing zeros are complete.
    const struct {
        const char* name;
        std::vector<BYTE> data;
        HRESULT expected;
    } cases[] = {
        {"empty", {}, ESIG_E_INVALID_INPUT},
        {"header cut short", {good.begin(), good.begin() + 27}, ESIG_E_INVALID_INPUT},
        {"negative count", with(26, {0xFF, 0xFF}), ESIG_E_INVALID_INPUT},
        {"more points than data", with(26, {3, 0}), ESIG_E_INVALID_INPUT},
        {"largest count", with(26, {0xFF, 0x7F}), ESIG_E_INVALID_INPUT},
        {"width 0", with(22, {0, 0}), ESIG_E_INVALID_INPUT},
        {"width 4097", with(22, {0x01, 0x10}), ESIG_E_INVALID_INPUT},
        {"height negative", with(24, {0xFE, 0xFF}), ESIG_E_INVALID_INPUT},
        {"pen 0", with(20, {0, 0}), ESIG_E_INVALID_INPUT},
        {"pen 65", with(20, {65, 0}), ESIG_E_INVALID_INPUT},
        {"bounds beyond the points' range", with(8, {0x70, 0x11, 0x01, 0x00}),
         ESIG_E_INVALID_INPUT},
        {"width 4096 and pen 64", with(20, {64, 0, 0x00, 0x10}), S_OK},
        {"no trailing zero bytes", {good.begin(), good.end() - 4}, S_OK},
    };
    for (const auto& c : cases) {
        st_ESIGN_DATA record;
        // A marker that none of the rows holds as a pen width: if it is still 7 after a refusal,
        // the reader did not store the pen width it had read.
        record.nPenWidth = 7;
        EXPECT_EQ(ReadStrokeData(c.data, &record), c.expected) << c.name;
        if (FAILED(c.expected)) {
            EXPECT_EQ(record.nPenWidth, 7) << c.name;
        }
    }
}

}  // namespace
}  // namespace qvt::esig
