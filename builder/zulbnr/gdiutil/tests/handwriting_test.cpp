// A handwritten signature drawn from its stroke record: white where no stroke passes, the
// pen colour along the stretched strokes, and records that cannot be drawn refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Pictures.h"

namespace qvt::gdiutil {
namespace {

using test::At;
using test::Bitmap;
using zulbnr::StrokeRecord;

constexpr DWORD kRed = 0x000000FF;  // a COLORREF: 0x00BBGGRR
constexpr uint32_t kRedPixel = 0xFFFF0000;

StrokeRecord Record(SHORT width, SHORT height, std::vector<zulbnr::StrokePoint> points) {
    StrokeRecord record;
    record.right = kCanvasWidth;
    record.bottom = kCanvasHeight;
    record.penColour = kRed;
    record.penWidth = 1;
    record.outputWidth = width;
    record.outputHeight = height;
    record.points = std::move(points);
    return record;
}

TEST(HandwritingTest, NoPointGivesAWhiteBitmapOfTheOutputSize) {
    StrokeRecord record = Record(250, 100, {});
    record.right = record.bottom = 0;  // what a capture without strokes records
    Bitmap bitmap;
    ASSERT_EQ(GetHandwrittenBMPFromSigData(record, RECT{}, bitmap.Out()), S_OK);
    const ui::DecodedBitmap pixels = test::Pixels(bitmap.Get());
    EXPECT_EQ(pixels.width, 250);
    EXPECT_EQ(pixels.height, 100);
    for (const uint32_t pixel : pixels.pixels) ASSERT_EQ(pixel, test::kWhitePixel);
}

// The canvas halved onto the output: the segment from (20, 100) to (300, 100) lands on row 50
// from column 10 to 150, and only pixels near it change.
TEST(HandwritingTest, OneSegmentDarkensOnlyItsStretchedPixelsInThePenColour) {
    const StrokeRecord record = Record(183, 106, {{20, 100, 0}, {300, 100, 1}});
    Bitmap bitmap;
    ASSERT_EQ(GetHandwrittenBMPFromSigData(record, RECT{}, bitmap.Out()), S_OK);
    const ui::DecodedBitmap pixels = test::Pixels(bitmap.Get());
    ASSERT_EQ(pixels.width, 183);
    ASSERT_EQ(pixels.height, 106);
    for (int x = 12; x <= 148; ++x) EXPECT_EQ(At(pixels, x, 50), kRedPixel) << x;
    int changed = 0;
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            if (At(pixels, x, y) == test::kWhitePixel) continue;
            ++changed;
            EXPECT_LE(std::abs(y - 50), 1) << x << "," << y;
            EXPECT_TRUE(x >= 9 && x <= 151) << x << "," << y;
        }
    }
    EXPECT_GE(changed, 137);
}

// A point with pen flag 0 starts a new stroke: nothing joins it to the stroke before.
TEST(HandwritingTest, PenFlagZeroStartsANewStroke) {
    const StrokeRecord record =
        Record(366, 212, {{10, 10, 0}, {100, 10, 1}, {10, 200, 0}, {100, 200, 5}});
    Bitmap bitmap;
    ASSERT_EQ(GetHandwrittenBMPFromSigData(record, RECT{}, bitmap.Out()), S_OK);
    const ui::DecodedBitmap pixels = test::Pixels(bitmap.Get());
    EXPECT_EQ(At(pixels, 50, 10), kRedPixel);
    EXPECT_EQ(At(pixels, 50, 200), kRedPixel);
    for (int y = 20; y < 190; ++y) ASSERT_EQ(At(pixels, 55, y), test::kWhitePixel) << y;
}

TEST(HandwritingTest, RecordsThatCannotBeDrawnAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(StrokeRecord&);
    } cases[] = {
        {"no output width", [](StrokeRecord& r) { r.outputWidth = 0; }},
        {"negative output height", [](StrokeRecord& r) { r.outputHeight = -100; }},
        {"output wider than the limit", [](StrokeRecord& r) { r.outputWidth = 4097; }},
        {"output taller than the limit", [](StrokeRecord& r) { r.outputHeight = 32767; }},
        {"negative pen", [](StrokeRecord& r) { r.penWidth = -1; }},
        {"pen wider than the limit", [](StrokeRecord& r) { r.penWidth = 65; }},
        {"bounds beyond the points' range", [](StrokeRecord& r) { r.right = 0x7FFFFFFF; }},
        {"bounds below the points' range", [](StrokeRecord& r) { r.top = -40000; }},
    };
    for (const Case& c : cases) {
        StrokeRecord record = Record(250, 100, {{1, 1, 0}, {50, 50, 1}});
        c.spoil(record);
        HBITMAP bitmap = nullptr;
        EXPECT_EQ(GetHandwrittenBMPFromSigData(record, RECT{}, &bitmap), kBadStrokeRecord)
            << c.name;
        EXPECT_EQ(bitmap, nullptr) << c.name;
    }
    // The limits themselves are drawn.
    StrokeRecord widest = Record(4096, 1, {{1, 1, 0}, {50, 50, 1}});
    widest.penWidth = 64;
    Bitmap bitmap;
    EXPECT_EQ(GetHandwrittenBMPFromSigData(widest, RECT{}, bitmap.Out()), S_OK);
}

}  // namespace
}  // namespace qvt::gdiutil
