// Icons as bitmaps on the window colour: the mask keeps the background where the icon is
// transparent, the colour image shows where it is opaque.
#include <gtest/gtest.h>

#include "Pictures.h"

namespace qvt::gdiutil {
namespace {

using test::At;
using test::Bitmap;

TEST(IconToBitmapTest, OpaquePixelsOverTheWindowColour) {
    // Left half opaque red, right half transparent (mask 1, colour black).
    std::vector<uint32_t> colour(4 * 4, test::kBlackPixel);
    for (int y = 0; y < 4; ++y) colour[y * 4] = colour[y * 4 + 1] = 0xFFFF0000;
    const Bitmap colourBitmap(test::MakeBitmap(4, 4, colour));
    const BYTE maskRows[4][2] = {{0x30, 0}, {0x30, 0}, {0x30, 0}, {0x30, 0}};
    const Bitmap mask(CreateBitmap(4, 4, 1, 1, maskRows));
    ICONINFO parts{TRUE, 0, 0, mask.Get(), colourBitmap.Get()};
    const HICON icon = CreateIconIndirect(&parts);
    ASSERT_NE(icon, nullptr);

    Bitmap bitmap;
    ASSERT_EQ(IconToBitmap(icon, 4, 4, bitmap.Out()), S_OK);
    DestroyIcon(icon);
    const ui::DecodedBitmap pixels = test::Pixels(bitmap.Get());
    ASSERT_EQ(pixels.width, 4);
    ASSERT_EQ(pixels.height, 4);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const uint32_t windowPixel =
        0xFF000000u | (GetRValue(window) << 16) | (GetGValue(window) << 8) | GetBValue(window);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(At(pixels, 0, y), 0xFFFF0000u) << y;
        EXPECT_EQ(At(pixels, 1, y), 0xFFFF0000u) << y;
        EXPECT_EQ(At(pixels, 2, y), windowPixel) << y;
        EXPECT_EQ(At(pixels, 3, y), windowPixel) << y;
    }

    HBITMAP none = nullptr;
    EXPECT_TRUE(FAILED(IconToBitmap(nullptr, 4, 4, &none)));
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace qvt::gdiutil
