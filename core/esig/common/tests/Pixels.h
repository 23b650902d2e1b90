// The pixels of a device bitmap for the tests: rows top first, 0x00RRGGBB.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/gdi.h"

namespace qvt::esig::test {

// Reads device bitmaps back as plain numbers and makes solid ones, so that tests can compare
// images pixel by pixel. PixelsOf returns an empty result with zero sizes for a handle it cannot
// query, and At does no range check. SolidBitmap returns a bare handle that the caller must
// delete.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

inline Pixels PixelsOf(HBITMAP bitmap) {
    Pixels out;
    BITMAP shape{};
    if (GetObject(bitmap, sizeof shape, &shape) != static_cast<int>(sizeof shape)) return out;
    out.width = shape.bmWidth;
    out.height = shape.bmHeight;
    BITMAPINFO info{};
    // The negative height asks for the top row first. Rows of 32-bit pixels need no padding, so
    // the vector maps directly onto the image.
    info.bmiHeader = {
        sizeof(BITMAPINFOHEADER), out.width, -out.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    out.rgb.assign(static_cast<size_t>(out.width) * out.height, 0);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, static_cast<UINT>(out.height), out.rgb.data(), &info,
                        DIB_RGB_COLORS),
              out.height);
    DeleteDC(screen);
    // The fourth byte of a 32-bit BI_RGB pixel has no defined value and would spoil comparisons.
    for (uint32_t& pixel : out.rgb) pixel &= 0x00FFFFFF;
    return out;
}

// A screen-compatible bitmap of one colour (0x00RRGGBB), or 8 bits deep when asked.
inline HBITMAP SolidBitmap(int width, int height, uint32_t rgb, int bitCount = 32) {
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    // CreateCompatibleBitmap would follow the screen's depth, so the 8-bit case names its depth
    // itself.
    HBITMAP bitmap = bitCount == 32 ? CreateCompatibleBitmap(screen, width, height)
                                    : CreateBitmap(width, height, 1, 8, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF));
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    SelectObject(dc, previous);
    DeleteObject(brush);
    DeleteDC(dc);
    DeleteDC(screen);
    return bitmap;
}

}  // namespace qvt::esig::test
