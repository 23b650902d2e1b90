// The drawing layer: BMP files, the fixed colour table, blits, stretching and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/bmp.h"
#include "ui/afxwin.h"
#include "ui/gdi.h"
#include "win/sync.h"

using namespace qvt::ui;

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A memory context with a fresh 32-bit bitmap filled with one colour.
class Canvas {
public:
    Canvas(int width, int height, COLORREF fill) {
        HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        dc_ = CreateCompatibleDC(screen);
        bitmap_ = CreateCompatibleBitmap(screen, width, height);
        DeleteDC(screen);
        old_ = SelectObject(dc_, bitmap_);
        RECT all{0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
        DeleteObject(bitmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

std::vector<uint32_t> Gradient(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Runs of equal colours with some noise, as signature images have.
            const uint32_t v =
                ((x / 7) % 6 * 51) << 16 | ((y / 5) % 6 * 51) << 8 | ((x * y) % 3 == 0 ? 255 : 0);
            pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | v;
        }
    return pixels;
}

}  // namespace

// ---- BMP files ----------------------------------------------------------------------------------

struct HeaderCase {
    int width;
    int height;
    uint32_t fileSize;
};

class EightBitHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(EightBitHeader, FileAndInfoHeaderBytes) {
    const HeaderCase c = GetParam();
    const std::vector<uint32_t> pixels = Gradient(c.width, c.height);
    const std::vector<uint8_t> file = EncodeBmpFile(c.width, c.height, pixels.data(), 8, BI_RGB);
    ASSERT_EQ(file.size(), c.fileSize);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), c.fileSize);
    EXPECT_EQ(Le32(file, 6), 0u);  // both reserved words
    EXPECT_EQ(Le32(file, 10), 1078u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(static_cast<int>(Le32(file, 18)), c.width);
    EXPECT_EQ(static_cast<int>(Le32(file, 22)), c.height);
    EXPECT_EQ(Le16(file, 26), 1);
    EXPECT_EQ(Le16(file, 28), 8);
    EXPECT_EQ(Le32(file, 30), BI_RGB);
    EXPECT_EQ(Le32(file, 34), c.fileSize - 1078);
    EXPECT_EQ(Le32(file, 46), 0u);  // biClrUsed: the full table
}

INSTANTIATE_TEST_SUITE_P(Sizes, EightBitHeader,
                         testing::Values(HeaderCase{250, 100, 26278}, HeaderCase{340, 110, 38478}));

TEST(Bmp, GetDIBitsGivesTheSameEightBitFileAsTheEncoder) {
    Canvas canvas(250, 100, RGB(255, 255, 255));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
    HGDIOBJ old = SelectObject(canvas.dc(), pen);
    MoveToEx(canvas.dc(), 10, 10, nullptr);
    LineTo(canvas.dc(), 240, 90);
    SelectObject(canvas.dc(), old);
    DeleteObject(pen);

    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = 250;
    bi->bmiHeader.biHeight = 100;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = 8;
    bi->bmiHeader.biCompression = BI_RGB;
    ASSERT_NE(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 100, nullptr, bi, DIB_RGB_COLORS), 0);
    ASSERT_EQ(bi->bmiHeader.biSizeImage, 25200u);
    {
        // RLE8: the first call gives the size; a buffer stated smaller is refused.
        std::vector<uint8_t> rleInfo(info);
        auto* ri = reinterpret_cast<BITMAPINFO*>(rleInfo.data());
        ri->bmiHeader.biCompression = BI_RLE8;
        ASSERT_NE(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 100, nullptr, ri, DIB_RGB_COLORS), 0);
        const DWORD needed = ri->bmiHeader.biSizeImage;
        ASSERT_GT(needed, 0u);
        std::vector<uint8_t> rle(needed);
        ri->bmiHeader.biSizeImage = needed - 1;
        EXPECT_EQ(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 100, rle.data(), ri, DIB_RGB_COLORS),
                  0);
        ri->bmiHeader.biSizeImage = needed;
        EXPECT_EQ(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 100, rle.data(), ri, DIB_RGB_COLORS),
                  100);
        std::vector<uint8_t> decoded;
        ASSERT_EQ(DecodeRle8(rle, 250, 100, decoded), BmpStatus::Ok);
        EXPECT_EQ(decoded[0], FixedColorIndex(0xFFFFFF));
    }
    std::vector<uint8_t> bits(bi->bmiHeader.biSizeImage);
    ASSERT_EQ(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 100, bits.data(), bi, DIB_RGB_COLORS),
              100);

    // The colour table is the fixed one: white and the pure blue of the line are exact.
    const auto& fixed = FixedColorTable();
    EXPECT_EQ(0, std::memcmp(bi->bmiColors, fixed.data(), 256 * sizeof(RGBQUAD)));
    const uint8_t blue = FixedColorIndex(0x0000FF);
    EXPECT_EQ(fixed[blue].rgbBlue, 255);
    EXPECT_EQ(fixed[blue].rgbRed, 0);
    // Bottom-up rows: row 0 of the bits is the image's last row; (125, 50) lies on the line.
    const int midRow = 100 - 1 - 50;
    int bluePixels = 0;
    for (int x = 0; x < 250; ++x) bluePixels += bits[static_cast<size_t>(midRow) * 252 + x] == blue;
    EXPECT_GE(bluePixels, 2);
    EXPECT_EQ(bits[0], FixedColorIndex(0xFFFFFF));
}

TEST(Bmp, FixedTableIsExactForItsOwnColoursAndBlackAndWhite) {
    const auto& table = FixedColorTable();
    EXPECT_EQ(FixedColorIndex(0x000000), 0);
    EXPECT_EQ(table[FixedColorIndex(0xFFFFFF)].rgbRed, 255);
    EXPECT_EQ(table[FixedColorIndex(0xFFFFFF)].rgbBlue, 255);
    for (int i = 0; i < 256; ++i) {
        const uint32_t rgb = (table[i].rgbRed << 16) | (table[i].rgbGreen << 8) | table[i].rgbBlue;
        EXPECT_EQ(FixedColorIndex(rgb), i) << "entry " << i;
    }
    // A grey between the cube's levels goes to a grey entry, not to a cube grey.
    EXPECT_GE(FixedColorIndex(0x1C1C1C), 216);
}

TEST(Bmp, WrittenFileReadsBackThroughLoadImage) {
    const std::vector<uint32_t> pixels = Gradient(37, 23);  // odd width: padded rows
    for (int bits : {8, 24, 32}) {
        const std::vector<uint8_t> file = EncodeBmpFile(37, 23, pixels.data(), bits, BI_RGB);
        const auto path = std::filesystem::temp_directory_path() /
                          ("qvt_ui_roundtrip_" + std::to_string(bits) + ".bmp");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        auto bitmap = static_cast<HBITMAP>(
            LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        std::filesystem::remove(path);
        ASSERT_NE(bitmap, nullptr) << bits;
        BITMAP bm{};
        ASSERT_EQ(GetObject(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, 37);
        EXPECT_EQ(bm.bmHeight, 23);
        EXPECT_EQ(bm.bmBitsPixel, bits);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        for (int y = 0; y < 23; y += 5)
            for (int x = 0; x < 37; x += 3) {
                // The gradient uses cube colours only, so 8 bits keep them exactly.
                const uint32_t p = pixels[static_cast<size_t>(y) * 37 + x];
                EXPECT_EQ(GetPixel(dc, x, y), RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))
                    << bits << " bits at " << x << "," << y;
            }
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}

TEST(Bmp, Rle8RoundTrip) {
    // Rows with long runs (over 255), short literals of odd and even length, and lone pixels.
    const int width = 300;
    const int height = 7;
    std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(y == 0   ? 7
                                     : y == 1 ? x % 256
                                     : y == 2 ? (x / 3) % 2
                                              : (x < 280 ? 9 : x % 5 + y));
    const std::vector<uint8_t> stream = EncodeRle8(indices.data(), width, height);
    std::vector<uint8_t> decoded;
    ASSERT_EQ(DecodeRle8(stream, width, height, decoded), BmpStatus::Ok);
    EXPECT_EQ(decoded, indices);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[stream.size() - 2], 0);
    EXPECT_EQ(stream.back(), 1);  // end of bitmap

    // The same through whole files: compressed and uncompressed decode to equal pixels.
    const std::vector<uint32_t> pixels = Gradient(250, 100);
    const std::vector<uint8_t> rle = EncodeBmpFile(250, 100, pixels.data(), 8, BI_RLE8);
    const std::vector<uint8_t> plain = EncodeBmpFile(250, 100, pixels.data(), 8, BI_RGB);
    EXPECT_LT(rle.size(), plain.size());
    EXPECT_EQ(Le32(rle, 30), BI_RLE8);
    EXPECT_EQ(Le32(rle, 2), rle.size());
    DecodedBitmap a;
    DecodedBitmap b;
    ASSERT_EQ(DecodeBmpFile(rle, a), BmpStatus::Ok);
    ASSERT_EQ(DecodeBmpFile(plain, b), BmpStatus::Ok);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.pixels, pixels);
}

struct BadHeader {
    const char* name;
    size_t offset;  // byte to patch in a valid 8-bit 4x3 file
    uint32_t value;
    int width;  // patch width 4 or 2 bytes
    BmpStatus expected;
};

class RefusedHeader : public testing::TestWithParam<BadHeader> {};

TEST_P(RefusedHeader, IsRefused) {
    const BadHeader c = GetParam();
    const std::vector<uint32_t> pixels(12, 0xFF000000u);
    std::vector<uint8_t> file = EncodeBmpFile(4, 3, pixels.data(), 8, BI_RGB);
    for (int i = 0; i < c.width; ++i) file[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    DecodedBitmap out;
    EXPECT_EQ(DecodeBmpFile(file, out), c.expected) << c.name;
    EXPECT_TRUE(out.pixels.empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RefusedHeader,
    testing::Values(BadHeader{"NegativeWidth", 18, 0xFFFFFFFCu, 4, BmpStatus::BadHeader},
                    BadHeader{"NegativeHeight", 22, 0xFFFFFFFDu, 4, BmpStatus::BadHeader},
                    BadHeader{"ZeroWidth", 18, 0, 4, BmpStatus::BadHeader},
                    BadHeader{"HugeWidth", 18, 0x7FFFFFFFu, 4, BmpStatus::TooLarge},
                    BadHeader{"WiderThanLimit", 18, kMaxBitmapSide + 1, 4, BmpStatus::TooLarge},
                    BadHeader{"TallerThanData", 22, 1000, 4, BmpStatus::Truncated},
                    BadHeader{"TooManyColours", 46, 257, 4, BmpStatus::BadColorTable},
                    BadHeader{"HugeColourCount", 46, 0xFFFFFFF0u, 4, BmpStatus::BadColorTable},
                    BadHeader{"OffsetInsideTable", 10, 60, 4, BmpStatus::BadColorTable},
                    BadHeader{"OffsetBeyondFile", 10, 0xFFFFFF00u, 4, BmpStatus::Truncated},
                    BadHeader{"TwoPlanes", 26, 2, 2, BmpStatus::BadHeader},
                    BadHeader{"OddDepth", 28, 7, 2, BmpStatus::BadHeader},
                    BadHeader{"Bitfields", 30, BI_BITFIELDS, 4, BmpStatus::Unsupported},
                    BadHeader{"ShortInfoHeader", 14, 12, 4, BmpStatus::BadHeader},
                    BadHeader{"NotBM", 0, 'X', 1, BmpStatus::NotBitmap}),
    [](const testing::TestParamInfo<BadHeader>& info) { return info.param.name; });

TEST(Bmp, AreaOverLimitIsRefusedBeforeAnyAllocation) {
    // Both sides within the limit, their product not: refused from the header alone.
    const std::vector<uint32_t> pixels(12, 0xFF000000u);
    std::vector<uint8_t> file = EncodeBmpFile(4, 3, pixels.data(), 8, BI_RGB);
    for (size_t at : {size_t{18}, size_t{22}}) {
        file[at] = 0;
        file[at + 1] = 0x40;  // 16384
    }
    DecodedBitmap out;
    EXPECT_EQ(DecodeBmpFile(file, out), BmpStatus::TooLarge);
}

TEST(Bmp, RleThatRunsOutsideTheImageIsRefused) {
    const std::vector<uint8_t> beyondRow = {10, 1, 0, 1};        // 10 pixels in a 4-wide row
    const std::vector<uint8_t> deltaOut = {0, 2, 200, 0, 0, 1};  // jump past the right edge
    const std::vector<uint8_t> literalCut = {0, 5, 1, 2};        // literal longer than the data
    std::vector<uint8_t> indices;
    EXPECT_EQ(DecodeRle8(beyondRow, 4, 2, indices), BmpStatus::BadRle);
    EXPECT_EQ(DecodeRle8(deltaOut, 4, 2, indices), BmpStatus::BadRle);
    EXPECT_EQ(DecodeRle8(literalCut, 4, 2, indices), BmpStatus::Truncated);
}

// A 64-byte RLE8 file whose header announces the largest image the reader takes: its six
// bytes of stream can code at most 765 pixels, so it is refused before 256 MiB of pixels
// are allocated and filled. A stream that codes every pixel of its image is still read.
TEST(Bmp, RleImageLargerThanItsStreamCanCodeIsRefused) {
    const std::vector<uint32_t> tiny(4 * 3, 0xFF0000FFu);
    const std::vector<uint8_t> file = EncodeBmpFile(4, 3, tiny.data(), 8, BI_RLE8);
    DecodedBitmap out;
    ASSERT_EQ(DecodeBmpFile(file, out), BmpStatus::Ok);

    // The hostile file: its header, one colour, then six bytes of stream (three end-of-line
    // marks would do; here two and an end of bitmap).
    std::vector<uint8_t> hostile(file.begin(), file.begin() + 54);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) hostile[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put32(2, 64);      // file size
    put32(10, 58);     // bits offset
    put32(18, 16384);  // width
    put32(22, 4096);   // height: 2^26 pixels, the reader's limit
    put32(34, 0);      // image size
    put32(46, 1);      // one colour
    hostile.insert(hostile.end(), {0, 0, 255, 0, 0, 0, 0, 0, 0, 1});
    ASSERT_EQ(hostile.size(), 64u);
    EXPECT_EQ(DecodeBmpFile(hostile, out), BmpStatus::Truncated);
    EXPECT_TRUE(out.pixels.empty());

    struct Case {
        const char* what;
        int width, height;
        std::vector<uint8_t> stream;
        BmpStatus expected;
    };
    const std::vector<Case> cases = {
        {"one run codes 255 pixels", 255, 1, {255, 7}, BmpStatus::Ok},
        {"two bytes cannot code 256", 256, 1, {255, 7}, BmpStatus::Truncated},
        {"four bytes code 510", 510, 1, {255, 7, 255, 8}, BmpStatus::Ok},
        {"end of bitmap alone codes none", 1, 1, {0, 1}, BmpStatus::Ok},
        {"an empty stream codes nothing", 1, 1, {}, BmpStatus::Truncated},
        {"deltas code nothing", 510, 4, {0, 2, 0, 3, 0, 0, 0, 1}, BmpStatus::Truncated},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> indices;
        EXPECT_EQ(DecodeRle8(c.stream, c.width, c.height, indices), c.expected) << c.what;
        if (c.expected != BmpStatus::Ok) {
            EXPECT_TRUE(indices.empty()) << c.what;
        }
    }
}

TEST(Icon, FileEntryWithMaskDrawsOnlyItsOpaquePixels) {
    // A 4x4 8-bit icon: all red, the left column masked out.
    std::vector<uint8_t> entry = {40, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 1, 0, 8, 0};
    entry.resize(40, 0);
    entry[32] = 2;  // two colours
    for (uint8_t c : {0, 0, 0, 0, 0, 0, 255, 0}) entry.push_back(c);
    for (int row = 0; row < 4; ++row) entry.insert(entry.end(), {1, 1, 1, 1});
    for (int row = 0; row < 4; ++row) entry.insert(entry.end(), {0x80, 0, 0, 0});
    std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0, 4, 4, 0, 0, 1, 0, 8, 0};
    const auto size = static_cast<uint32_t>(entry.size());
    for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(size >> (8 * k)));
    file.insert(file.end(), {22, 0, 0, 0});
    file.insert(file.end(), entry.begin(), entry.end());
    const auto path = std::filesystem::temp_directory_path() / "qvt_ui_red.ico";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    auto icon =
        static_cast<HICON>(LoadImage(nullptr, path.c_str(), IMAGE_ICON, 4, 4, LR_LOADFROMFILE));
    std::filesystem::remove(path);
    ASSERT_NE(icon, nullptr);
    Canvas canvas(4, 4, RGB(255, 255, 255));
    ASSERT_TRUE(DrawIcon(canvas.dc(), 0, 0, icon));
    EXPECT_EQ(canvas.At(0, 2), RGB(255, 255, 255));
    EXPECT_EQ(canvas.At(1, 2), RGB(255, 0, 0));
    EXPECT_EQ(canvas.At(3, 0), RGB(255, 0, 0));
    DestroyIcon(icon);
    // A directory that points past its end is refused.
    file[18] = 0xFF;
    DecodedIcon decoded;
    EXPECT_EQ(DecodeIconFile(file, 0, 0, decoded), BmpStatus::Truncated);
}

// ---- Blits
// ---------------------------------------------------------------------------------------

struct RopCase {
    const char* name;
    DWORD rop;
    COLORREF onBlack;  // result where the destination was black
    COLORREF onWhite;  // result where the destination was white
};

class RasterOp : public testing::TestWithParam<RopCase> {};

TEST_P(RasterOp, CombinesSourceWithDestination) {
    const RopCase c = GetParam();
    Canvas dest(4, 1, RGB(255, 255, 255));
    SetPixel(dest.dc(), 0, 0, RGB(0, 0, 0));
    Canvas source(4, 1, RGB(0x30, 0x60, 0x90));
    ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 4, 1, source.dc(), 0, 0, c.rop));
    EXPECT_EQ(dest.At(0, 0), c.onBlack) << c.name;
    EXPECT_EQ(dest.At(1, 0), c.onWhite) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ops, RasterOp,
    testing::Values(RopCase{"SrcCopy", SRCCOPY, RGB(0x30, 0x60, 0x90), RGB(0x30, 0x60, 0x90)},
                    // AND keeps black: a signature's ink survives a watermark laid over it.
                    RopCase{"SrcAnd", SRCAND, RGB(0, 0, 0), RGB(0x30, 0x60, 0x90)},
                    RopCase{"SrcPaint", SRCPAINT, RGB(0x30, 0x60, 0x90), RGB(255, 255, 255)},
                    RopCase{"SrcInvert", SRCINVERT, RGB(0x30, 0x60, 0x90), RGB(0xCF, 0x9F, 0x6F)}),
    [](const testing::TestParamInfo<RopCase>& info) { return info.param.name; });

TEST(Blit, StretchModesWhenShrinking) {
    // A 4x1 source of black, white, white, white shrunk to 2x1: pixels 0-1 fall together.
    Canvas source(4, 1, RGB(255, 255, 255));
    SetPixel(source.dc(), 0, 0, RGB(0, 0, 0));
    struct Mode {
        int mode;
        COLORREF first;
    };
    for (const Mode m : {Mode{BLACKONWHITE, RGB(0, 0, 0)}, Mode{WHITEONBLACK, RGB(255, 255, 255)},
                         Mode{HALFTONE, RGB(127, 127, 127)}}) {
        Canvas dest(2, 1, RGB(1, 2, 3));
        SetStretchBltMode(dest.dc(), m.mode);
        ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 2, 1, source.dc(), 0, 0, 4, 1, SRCCOPY));
        EXPECT_EQ(dest.At(0, 0), m.first) << "mode " << m.mode;
        EXPECT_EQ(dest.At(1, 0), RGB(255, 255, 255)) << "mode " << m.mode;
    }
    // COLORONCOLOR keeps exactly one of the pixels that fall together, never a mix.
    Canvas dest(2, 1, RGB(1, 2, 3));
    SetStretchBltMode(dest.dc(), COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 2, 1, source.dc(), 0, 0, 4, 1, SRCCOPY));
    const COLORREF first = dest.At(0, 0);
    EXPECT_TRUE(first == RGB(0, 0, 0) || first == RGB(255, 255, 255));
}

TEST(Blit, StretchEnlargesByRepeatingPixels) {
    Canvas source(2, 1, RGB(255, 0, 0));
    SetPixel(source.dc(), 1, 0, RGB(0, 0, 255));
    Canvas dest(6, 2, RGB(0, 0, 0));
    SetStretchBltMode(dest.dc(), COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 6, 2, source.dc(), 0, 0, 2, 1, SRCCOPY));
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(dest.At(x, 1), x < 3 ? RGB(255, 0, 0) : RGB(0, 0, 255)) << x;
}

TEST(Gdi, ObjectRules) {
    Canvas canvas(2, 2, RGB(0, 0, 0));
    // A bitmap selected into one context cannot be selected into another or deleted.
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, canvas.bitmap()), nullptr);
    EXPECT_FALSE(DeleteObject(canvas.bitmap()));
    DeleteDC(other);
    // A deleted handle is gone for good.
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_EQ(SelectObject(canvas.dc(), pen), nullptr);
    // A line leaves out its last point.
    MoveToEx(canvas.dc(), 0, 0, nullptr);
    HPEN white = static_cast<HPEN>(GetStockObject(WHITE_PEN));
    HGDIOBJ old = SelectObject(canvas.dc(), white);
    LineTo(canvas.dc(), 0, 2);
    SelectObject(canvas.dc(), old);
    EXPECT_EQ(canvas.At(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(canvas.At(0, 1), RGB(255, 255, 255));
    EXPECT_EQ(MulDiv(307, 6, 4), 461);
    EXPECT_EQ(MulDiv(-7, 1, 2), -4);
}

// ---- Mapping modes
// -------------------------------------------------------------------------------

// A pixel offset and the logical point it is in each mode, at the screen's 96 pixels per
// inch, worked by hand: logical = pixels * units per inch / 96, rounded to the nearest with
// halves away from zero, y negated where the mode's y axis points up.
struct MappingCase {
    const char* name;
    int mode;
    POINT device;
    POINT logical;
};

class MappingMode : public testing::TestWithParam<MappingCase> {};

TEST_P(MappingMode, ConvertsPixelsToUnitsAndBack) {
    const MappingCase c = GetParam();
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_EQ(SetMapMode(dc, c.mode), MM_TEXT);
    EXPECT_EQ(GetMapMode(dc), c.mode);
    POINT p = c.device;
    ASSERT_TRUE(DPtoLP(dc, &p, 1));
    EXPECT_EQ(p.x, c.logical.x) << c.name;
    EXPECT_EQ(p.y, c.logical.y) << c.name;
    // Every mode's unit is finer than a pixel, so the way back lands on the same pixel.
    ASSERT_TRUE(LPtoDP(dc, &p, 1));
    EXPECT_EQ(p.x, c.device.x) << c.name;
    EXPECT_EQ(p.y, c.device.y) << c.name;
    DeleteDC(dc);
}

INSTANTIATE_TEST_SUITE_P(
    Units, MappingMode,
    testing::Values(MappingCase{"TextIsPixels", MM_TEXT, {96, 48}, {96, 48}},
                    MappingCase{"HiEnglishInch", MM_HIENGLISH, {96, 48}, {1000, -500}},
                    // 1000 / 96 = 10.42; 6000 / 96 = 62.5 rounds away from zero.
                    MappingCase{"HiEnglishOnePixel", MM_HIENGLISH, {1, 1}, {10, -10}},
                    MappingCase{"HiEnglishHalfUnit", MM_HIENGLISH, {6, -6}, {63, 63}},
                    MappingCase{"LoEnglishInch", MM_LOENGLISH, {96, 48}, {100, -50}},
                    MappingCase{"LoEnglishOnePixel", MM_LOENGLISH, {1, 1}, {1, -1}},
                    MappingCase{"LoMetricInch", MM_LOMETRIC, {96, 48}, {254, -127}},
                    MappingCase{"LoMetricOnePixel", MM_LOMETRIC, {1, 1}, {3, -3}},
                    MappingCase{"HiMetricInch", MM_HIMETRIC, {96, 48}, {2540, -1270}},
                    MappingCase{"HiMetricOnePixel", MM_HIMETRIC, {1, 1}, {26, -26}},
                    MappingCase{"TwipsInch", MM_TWIPS, {96, 48}, {1440, -720}},
                    MappingCase{"TwipsOnePixel", MM_TWIPS, {-1, 1}, {-15, -15}}),
    [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

TEST(Mapping, ModeRules) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetMapMode(dc), MM_TEXT);
    // Modes this layer does not draw in are refused and change nothing.
    for (int unknown : {0, 7, 8, 99}) EXPECT_EQ(SetMapMode(dc, unknown), 0) << unknown;
    EXPECT_EQ(GetMapMode(dc), MM_TEXT);
    // The viewport origin is in pixels and moves logical (0, 0).
    ASSERT_EQ(SetMapMode(dc, MM_HIENGLISH), MM_TEXT);
    ASSERT_TRUE(SetViewportOrgEx(dc, 10, 200, nullptr));
    POINT points[2] = {{0, 0}, {1000, 1000}};
    ASSERT_TRUE(LPtoDP(dc, points, 2));
    EXPECT_EQ(points[0].x, 10);
    EXPECT_EQ(points[0].y, 200);
    EXPECT_EQ(points[1].x, 106);
    EXPECT_EQ(points[1].y, 104);
    // A saved state keeps its mode.
    const int saved = SaveDC(dc);
    EXPECT_EQ(SetMapMode(dc, MM_TWIPS), MM_HIENGLISH);
    ASSERT_TRUE(RestoreDC(dc, saved));
    EXPECT_EQ(GetMapMode(dc), MM_HIENGLISH);
    EXPECT_EQ(SetMapMode(nullptr, MM_TEXT), 0);
    EXPECT_FALSE(DPtoLP(dc, nullptr, 1));
    DeleteDC(dc);
}

TEST(Mapping, RectangleMeasuredInThousandthsOfAnInch) {
    // What a window does to give a shown size in inches: its pixel rectangle through
    // MM_HIENGLISH. 250 x 100 pixels are 2.604 x 1.042 inches, y counted upwards.
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    dc.SetMapMode(MM_HIENGLISH);
    CRect rect(0, 0, 250, 100);
    dc.DPtoLP(&rect);
    EXPECT_EQ(rect, CRect(0, 0, 2604, -1042));
    dc.LPtoDP(&rect);
    EXPECT_EQ(rect, CRect(0, 0, 250, 100));
}

TEST(Mapping, DrawingUnderHiEnglishLandsOnThePixelsOfItsInches) {
    Canvas canvas(200, 200, RGB(255, 255, 255));
    HDC dc = canvas.dc();
    ASSERT_EQ(SetMapMode(dc, MM_HIENGLISH), MM_TEXT);
    // Half an inch to one inch on both axes: pixels 48..95, y going down on the device.
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT square{500, -500, 1000, -1000};
    FillRect(dc, &square, red);
    DeleteObject(red);
    // A 1-pixel line along y = -1.5 inch from x = 0 to 2 inches: row 144, columns 0..191.
    MoveToEx(dc, 0, -1500, nullptr);
    LineTo(dc, 2000, -1500);
    // A pen of 0.021 inch is two pixels wide; the frame stays inside its rectangle.
    HPEN wide = CreatePen(PS_SOLID, 21, RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(dc, wide);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 1250, -250, 1875, -875);  // pixels 120..179 by 24..83
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(wide);
    // Reading logical points reads the same pixels.
    EXPECT_EQ(GetPixel(dc, 500, -500), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 490, -490), RGB(255, 255, 255));

    ASSERT_EQ(SetMapMode(dc, MM_TEXT), MM_HIENGLISH);
    struct Pixel {
        int x, y;
        COLORREF color;
    };
    for (const Pixel p : {Pixel{48, 48, RGB(255, 0, 0)}, Pixel{95, 95, RGB(255, 0, 0)},
                          Pixel{47, 48, RGB(255, 255, 255)}, Pixel{96, 96, RGB(255, 255, 255)},
                          Pixel{0, 144, RGB(0, 0, 0)}, Pixel{191, 144, RGB(0, 0, 0)},
                          Pixel{192, 144, RGB(255, 255, 255)}, Pixel{0, 143, RGB(255, 255, 255)},
                          Pixel{120, 24, RGB(0, 0, 255)}, Pixel{121, 25, RGB(0, 0, 255)},
                          Pixel{122, 26, RGB(255, 255, 255)}, Pixel{179, 83, RGB(0, 0, 255)},
                          Pixel{180, 84, RGB(255, 255, 255)}})
        EXPECT_EQ(canvas.At(p.x, p.y), p.color) << p.x << "," << p.y;
}

TEST(Mapping, TextSizesAreLogicalLengths) {
    // A font of 0.125 inch under MM_HIENGLISH is the 12-pixel font of MM_TEXT; its
    // measures come back in thousandths of an inch.
    Canvas canvas(300, 100, RGB(255, 255, 255));
    HDC dc = canvas.dc();
    HFONT pixels = CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(dc, pixels);
    SIZE inPixels{};
    ASSERT_TRUE(GetTextExtentPoint32(dc, "Signature", 9, &inPixels));
    SelectObject(dc, old);
    DeleteObject(pixels);

    SetMapMode(dc, MM_HIENGLISH);
    HFONT inches = CreateFont(-125, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    old = SelectObject(dc, inches);
    SIZE inUnits{};
    ASSERT_TRUE(GetTextExtentPoint32(dc, "Signature", 9, &inUnits));
    EXPECT_EQ(inUnits.cx, MulDiv(inPixels.cx, 1000, 96));
    EXPECT_EQ(inUnits.cy, MulDiv(inPixels.cy, 1000, 96));
    // Text written at half an inch down starts on pixel row 48.
    SetBkMode(dc, TRANSPARENT);
    ASSERT_TRUE(TextOut(dc, 0, -500, "Signature", 9));
    SelectObject(dc, old);
    DeleteObject(inches);
    SetMapMode(dc, MM_TEXT);
    bool inkAbove = false;
    bool inkBelow = false;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            if (canvas.At(x, y) != RGB(255, 255, 255)) (y < 48 ? inkAbove : inkBelow) = true;
    EXPECT_FALSE(inkAbove);
    EXPECT_TRUE(inkBelow);
}

TEST(Mapping, StretchBltTakesEachContextsOwnUnits) {
    Canvas source(24, 24, RGB(0, 128, 0));
    Canvas dest(200, 200, RGB(255, 255, 255));
    SetMapMode(dest.dc(), MM_HIENGLISH);
    // One inch in, a quarter of an inch wide: pixels 96..119 on both axes.
    ASSERT_TRUE(StretchBlt(dest.dc(), 1000, -1000, 250, -250, source.dc(), 0, 0, 24, 24, SRCCOPY));
    SetMapMode(dest.dc(), MM_TEXT);
    EXPECT_EQ(dest.At(96, 96), RGB(0, 128, 0));
    EXPECT_EQ(dest.At(119, 119), RGB(0, 128, 0));
    EXPECT_EQ(dest.At(95, 96), RGB(255, 255, 255));
    EXPECT_EQ(dest.At(120, 119), RGB(255, 255, 255));
}

// ---- Text
// ----------------------------------------------------------------------------------------

TEST(Text, WordWrapStaysInsideTheBox) {
    Canvas canvas(200, 120, RGB(255, 255, 255));
    HFONT font =
        CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    SetBkMode(canvas.dc(), TRANSPARENT);
    const char* text = "The quick brown fox jumps over the lazy dog and keeps on running";
    RECT box{20, 10, 120, 110};
    RECT measured = box;
    const int needed = DrawText(canvas.dc(), text, -1, &measured, DT_WORDBREAK | DT_CALCRECT);
    const int height = DrawText(canvas.dc(), text, -1, &box, DT_WORDBREAK);
    TEXTMETRIC tm{};
    GetTextMetrics(canvas.dc(), &tm);
    SelectObject(canvas.dc(), old);
    DeleteObject(font);

    EXPECT_EQ(needed, height);
    EXPECT_EQ(measured.bottom - measured.top, height);
    // Wrapped, the measured text is as wide as its widest line, within the box.
    EXPECT_LE(measured.right, 120);
    EXPECT_GT(measured.right, 70);
    EXPECT_GE(height / tm.tmHeight, 3);  // the sentence needs several lines at this width
    int inkRows = 0;
    int lastInkRow = -1;
    int lastInkColumn = -1;
    for (int y = 0; y < 120; ++y) {
        bool ink = false;
        for (int x = 0; x < 200; ++x) {
            if (canvas.At(x, y) == RGB(255, 255, 255)) continue;
            ink = true;
            lastInkColumn = std::max(lastInkColumn, x);
            EXPECT_TRUE(x >= 20 && x < 120 && y >= 10 && y < 110)
                << "ink outside the box at " << x << "," << y;
        }
        if (ink) {
            ++inkRows;
            lastInkRow = y;
        }
    }
    EXPECT_GT(inkRows, 0);
    EXPECT_GT(lastInkRow, 10 + 2 * tm.tmHeight);  // ink reaches the third line
    EXPECT_LT(lastInkRow, 10 + height);
    EXPECT_LT(lastInkColumn, measured.right);
}

TEST(Text, SingleLineMeasuresWidth) {
    Canvas canvas(10, 10, RGB(255, 255, 255));
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32(canvas.dc(), "Select Certificate", 18, &extent));
    RECT r{0, 0, 0, 0};
    DrawText(canvas.dc(), "Select &Certificate", -1, &r, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(r.right, extent.cx);  // the '&' is a mnemonic mark, not text
    EXPECT_EQ(r.bottom, extent.cy);
    EXPECT_GT(extent.cx, 50);
}

// Handles of every kind (GDI objects, device contexts, kernel objects) are numbers of one
// space: never reused, never equal across kinds, and 32-bit.
TEST(Handles, ComeFromTheProcessNumberSpace) {
    const auto number = [](const void* handle) { return reinterpret_cast<uintptr_t>(handle); };
    HBITMAP first = CreateBitmap(2, 2, 1, 32, nullptr);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_TRUE(first && event && dc && brush);
    for (const void* handle : {static_cast<const void*>(first), static_cast<const void*>(event),
                               static_cast<const void*>(dc), static_cast<const void*>(brush)}) {
        EXPECT_EQ(number(handle) % 4, 0u);
        EXPECT_LT(number(handle), 0x80000000u);
    }
    // One counter: each kind's next handle comes after the other kinds' earlier ones.
    EXPECT_LT(number(first), number(event));
    EXPECT_LT(number(event), number(dc));
    EXPECT_LT(number(dc), number(brush));

    // A deleted object's handle is not found again, and no later object takes its number.
    EXPECT_TRUE(DeleteObject(first));
    BITMAP bm{};
    EXPECT_EQ(GetObject(first, sizeof bm, &bm), 0);
    HBITMAP second = CreateBitmap(2, 2, 1, 32, nullptr);
    EXPECT_GT(number(second), number(brush));
    // A handle of another kind is not one of this table's.
    EXPECT_EQ(GetObject(reinterpret_cast<HGDIOBJ>(event), sizeof bm, &bm), 0);
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(dc)));

    DeleteObject(second);
    DeleteObject(brush);
    DeleteDC(dc);
    CloseHandle(event);
}

// CDC::FromHandle and the GDI classes' FromHandle give one temporary wrapper per live handle,
// which carries the handle and never deletes it.
TEST(TemporaryWrappers, OnePerHandleAndNeverOwning) {
    HDC dc = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
    ASSERT_TRUE(dc && pen && brush);
    EXPECT_EQ(CDC::FromHandle(nullptr), nullptr);
    EXPECT_EQ(CPen::FromHandle(nullptr), nullptr);
    CDC* wrapper = CDC::FromHandle(dc);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->m_hDC, dc);
    EXPECT_EQ(CDC::FromHandle(dc), wrapper);
    EXPECT_EQ(CPen::FromHandle(pen)->m_hObject, pen);
    EXPECT_EQ(CPen::FromHandle(pen), CPen::FromHandle(pen));
    EXPECT_EQ(CBrush::FromHandle(brush)->m_hObject, brush);

    // A gone handle's wrapper is dropped when another is asked for; the others keep theirs.
    DeleteObject(pen);
    HPEN other = CreatePen(PS_SOLID, 2, RGB(7, 8, 9));
    EXPECT_EQ(CPen::FromHandle(other)->m_hObject, other);
    EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
    DeleteObject(other);
    DeleteObject(brush);
    DeleteDC(dc);
}
