// Device-independent bitmaps in their file form: reading and writing BMP files and packed
// DIBs (header, colour table, bits), uncompressed at 1, 4, 8, 16, 24 and 32 bits per pixel,
// and RLE8 for 8 bits (RLE4 is read too).
//
// Reading treats the bytes as outside input: every size, offset and count in a header is
// checked against the data before it is used; a header with a zero or negative width,
// a negative height (top-down rows are never written by this system), a side above
// kMaxBitmapSide, more than kMaxBitmapPixels pixels, a colour table larger than the depth
// allows or than the data holds, or bits that the data does not hold, is refused.
// Compressed bits must be able to code the whole image: an RLE stream of n bytes codes at
// most 255 * floor(n / 2) pixels (a two-byte encoded run is the densest command; absolute
// runs spend a byte per pixel or per two, escapes code none), so a header announcing more
// pixels is refused as Truncated before any pixel memory is taken. Output memory is thus
// at most 5 * 128 bytes per byte of RLE input.
//
// Writing uses fixed colour tables, so equal pixels give equal files: 8 bits use
// FixedColorTable() (a 6x6x6 colour cube, then 40 greys; black is index 0, white 215),
// 4 bits the 16 standard VGA colours, 1 bit black and white.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ui/gdi.h"

namespace qvt::ui {

inline constexpr int kMaxBitmapSide = 16384;
inline constexpr int64_t kMaxBitmapPixels = int64_t{1} << 26;

enum class BmpStatus {
    Ok,
    TooShort,       // fewer bytes than a file header and an info header
    NotBitmap,      // no "BM"
    BadHeader,      // sizes, planes, depth or offsets that cannot be right
    Unsupported,    // a compression or depth this reader does not take (BI_BITFIELDS, JPEG, ...)
    TooLarge,       // beyond kMaxBitmapSide or kMaxBitmapPixels
    BadColorTable,  // more colours than the depth allows, or than the data holds
    Truncated,      // the bits end early
    BadRle,         // an RLE stream that runs outside the image
};
QVT_UI_API const char* BmpStatusText(BmpStatus status);

// A decoded bitmap: rows top first, pixels 0xFFRRGGBB; the depth and colour table it was
// stored with are kept for callers that care.
struct DecodedBitmap {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    DWORD compression = BI_RGB;
    std::vector<RGBQUAD> colors;
    std::vector<uint32_t> pixels;
};

QVT_UI_API BmpStatus DecodeBmpFile(std::span<const uint8_t> file, DecodedBitmap& out);
// A packed DIB: BITMAPINFOHEADER, colour table and bits, without the file header.
QVT_UI_API BmpStatus DecodePackedDib(std::span<const uint8_t> dib, DecodedBitmap& out);

// The number of colour-table entries a header announces (biClrUsed, or 2^depth up to 8 bits).
QVT_UI_API DWORD DibColorCount(const BITMAPINFOHEADER& header);
// Bytes of one uncompressed row, padded to 32 bits.
QVT_UI_API uint32_t DibStride(int width, int bitCount);

// The fixed 8-bit colour table and the index nearest a colour (exact for the cube, the
// greys, black and white).
QVT_UI_API const std::array<RGBQUAD, 256>& FixedColorTable();
QVT_UI_API uint8_t FixedColorIndex(uint32_t rgb);
QVT_UI_API const std::array<RGBQUAD, 16>& Vga16ColorTable();

// Encodes top-first 0xFFRRGGBB pixels. bitCount 1, 4, 8, 24 or 32; compression BI_RGB, or
// BI_RLE8 with 8 bits. Returns the whole file (or the packed DIB) or an empty vector when
// the arguments are not supported.
QVT_UI_API std::vector<uint8_t> EncodeBmpFile(int width, int height, const uint32_t* pixels,
                                              int bitCount, DWORD compression = BI_RGB);
QVT_UI_API std::vector<uint8_t> EncodePackedDib(int width, int height, const uint32_t* pixels,
                                                int bitCount, DWORD compression = BI_RGB);

// RLE8 of 8-bit indices (rows top first, unpadded), as stored: bottom row first, each row
// ending in an end-of-line mark and the image in an end-of-bitmap mark.
QVT_UI_API std::vector<uint8_t> EncodeRle8(const uint8_t* indices, int width, int height);
// Decodes an RLE8 stream into indices (rows top first); pixels it skips stay 0. Truncated
// when width * height is more than the stream can code (see above).
QVT_UI_API BmpStatus DecodeRle8(std::span<const uint8_t> data, int width, int height,
                                std::vector<uint8_t>& indices);

// ---- Icon files ---------------------------------------------------------------------------------
// An ICO file: a directory of images, each a BMP-style image (colour bits, then a 1-bit AND
// mask, the header giving twice the height) or a PNG. The entry chosen is the one nearest
// cx by cy (0: the largest), the deeper among equals. A BMP-style entry is decoded with
// the same checks as a BMP file; a PNG entry is handed back as its bytes.
struct DecodedIcon {
    DecodedBitmap color;           // empty for a PNG entry
    std::vector<uint8_t> mask;     // one byte per pixel, rows top first: 1 transparent
    std::span<const uint8_t> png;  // a PNG entry's bytes, inside the input
};
QVT_UI_API BmpStatus DecodeIconFile(std::span<const uint8_t> file, int cx, int cy,
                                    DecodedIcon& out);

}  // namespace qvt::ui
