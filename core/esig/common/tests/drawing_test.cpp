// Drawing stroke data: the canvas, the pen, and the bounding rectangle stretched onto the
// output bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Pixels.h"
#include "esig/ESigCodes.h"
#include "esig/GDIUtil.h"
#include "ui/gdi_owners.h"

namespace qvt::esig {
namespace {

// Draws stroke records with CreateLinBitmap and checks the bitmap pixel by pixel. Segment supplies
// a record with one horizontal line, which one test draws at two output sizes and another gives an
// output width of 0; a record without strokes covers the blank canvas. PixelsOf turns each bitmap
// made into plain colour values to compare.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr COLORREF kRed = 0x000000FF;  // COLORREF 0x00BBGGRR
// The same red as kRed with the bytes in the opposite order, as the pixels read back are 0xRRGGBB.
// Change the two constants together.
constexpr uint32_t kRedPixel = 0xFF0000;

st_ESIGN_DATA Segment(RECT bounds, SHORT width, SHORT height) {
    st_ESIGN_DATA record;
    record.rcSign = bounds;
    record.crPenColor = kRed;
    record.nPenWidth = 1;
    record.nWidth = width;
    record.nHeight = height;
    // The third number is bLineTo: 0 starts a line at the first point, 1 draws on to the second.
    record.points = {{10, 50, 0}, {100, 50, 1}};
    return record;
}

TEST(Drawing, NoPointGivesAWhiteBitmapOfTheOutputSize) {
    st_ESIGN_DATA record;
    record.nWidth = 37;
    record.nHeight = 11;
    HBITMAP made = nullptr;
    ASSERT_EQ(CreateLinBitmap(&made, record), S_OK);
    const ui::BitmapOwner bitmap(made);
    const test::Pixels pixels = test::PixelsOf(bitmap.Get());
    EXPECT_EQ(pixels.width, 37);
    EXPECT_EQ(pixels.height, 11);
    EXPECT_EQ(std::count(pixels.rgb.begin(), pixels.rgb.end(), kWhite),
              static_cast<long>(pixels.rgb.size()));
}

// One segment at y 50 from x 10 to 100; the bounding rectangle (0, 0)-(200, 100) goes onto an
// output of `scale` times its size: only pixels along the stretched segment take the pen
// colour, the rest stays white.
TEST(Drawing, OneSegmentDarkensOnlyPixelsAlongTheStretchedSegment) {
    for (const int scale : {1, 2}) {
        HBITMAP made = nullptr;
        ASSERT_EQ(CreateLinBitmap(&made, Segment({0, 0, 200, 100}, static_cast<SHORT>(200 * scale),
                                                 static_cast<SHORT>(100 * scale))),
                  S_OK);
        const ui::BitmapOwner bitmap(made);
        const test::Pixels pixels = test::PixelsOf(bitmap.Get());
        ASSERT_EQ(pixels.width, 200 * scale);
        int coloured = 0;
        for (int y = 0; y < pixels.height; ++y) {
            for (int x = 0; x < pixels.width; ++x) {
                const uint32_t pixel = pixels.At(x, y);
                if (pixel == kWhite) continue;
                ++coloured;
                EXPECT_EQ(pixel, kRedPixel) << x << "," << y << " at scale " << scale;
                // Allows one pixel before the line and one stretched pixel after it: rows 49 to 51
                // at scale 1, 99 to 102 at scale 2.
                EXPECT_TRUE(y >= 50 * scale - 1 && y <= 50 * scale + scale)
                    << x << "," << y << " at scale " << scale;
                EXPECT_TRUE(x >= 10 * scale - 1 && x <= 100 * scale + scale)
                    << x << "," << y << " at scale " << scale;
            }
        }
        // The loop alone would accept an all-white bitmap. From x 10 to 100 is 90 pixels, one of
        // which may be missing: at least 89 at scale 1, 178 at scale 2.
        EXPECT_GE(coloured, 89 * scale) << "scale " << scale;
        EXPECT_EQ(pixels.At(55 * scale, 50 * scale), kRedPixel) << "scale " << scale;
    }
}

TEST(Drawing, ARecordOutsideTheBoundsDrawsNothing) {
    // The height is valid, so the width of 0 alone has to cause the refusal.
    st_ESIGN_DATA record = Segment({0, 0, 200, 100}, 0, 100);
    HBITMAP made = nullptr;
    EXPECT_EQ(CreateLinBitmap(&made, record), ESIG_E_INVALID_INPUT);
    EXPECT_EQ(made, nullptr);
}

}  // namespace
}  // namespace qvt::esig
