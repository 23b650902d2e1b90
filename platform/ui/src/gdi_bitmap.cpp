// Bitmaps and DIBs: compatible and device-independent bitmaps, their bits in and out, and
// bitmaps from BMP files.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "gdi_dc.h"
#include "ui/bmp.h"
#include <fstream>
#include <iterator>

namespace qvt::ui::detail {

// Decodes caller-supplied DIB parts (header and colour table in 'info', bits apart). The
// bits' size follows from the header as GDI defines it; a top-down (negative height)
// header is taken too, since it comes from the program itself.
bool DecodeInfoAndBits(const BITMAPINFO* info, const void* bits, DecodedBitmap& out) {
    // Rebuilds the separate parts as one contiguous block, header then colour table then bits, so
    // that DecodePackedDib does all the format work. CreateDIBitmap, SetDIBits and StretchDIBits
    // all take their pixels in through here. On false, callers must not use 'out'.
    if (!info || !bits) return false;
    BITMAPINFOHEADER header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER)) return false;
    const bool topDown = header.biHeight < 0;
    // The packed form is always handed over bottom-up, so a negative height is made positive here
    // and the rows are turned over after decoding. INT32_MIN is refused because it has no positive
    // counterpart in 32 bits.
    if (topDown) {
        if (header.biCompression != BI_RGB || header.biHeight == INT32_MIN) return false;
        header.biHeight = -header.biHeight;
    }
    if (header.biWidth <= 0 || header.biHeight <= 0 || header.biWidth > kMaxBitmapSide ||
        header.biHeight > kMaxBitmapSide)
        return false;
    // Only the first 40 bytes of a longer header are copied, so the copy must state that size. The
    // colour table is still found through the caller's own biSize, because it follows the full
    // header there.
    header.biSize = sizeof(BITMAPINFOHEADER);
    // Depths up to 8 bits need a table; deeper ones carry one only when biClrUsed says so. The
    // count is capped at 256 before it sizes the buffer and the copy from the caller's memory.
    const DWORD colors =
        header.biBitCount <= 8 || header.biClrUsed != 0 ? DibColorCount(header) : 0;
    if (colors > 256) return false;
    // Uncompressed bits are sized from stride times height, so biSizeImage may be zero for them.
    // For compressed bits the length can't be computed from the dimensions, and biSizeImage must
    // be right.
    size_t bitsSize =
        header.biCompression == BI_RGB
            ? static_cast<size_t>(DibStride(header.biWidth, header.biBitCount)) * header.biHeight
            : header.biSizeImage;
    std::vector<uint8_t> packed(sizeof(BITMAPINFOHEADER) + colors * 4 + bitsSize);
    std::memcpy(packed.data(), &header, sizeof header);
    const auto* table = reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
    std::memcpy(packed.data() + sizeof header, table, colors * 4);
    std::memcpy(packed.data() + sizeof header + colors * 4, bits, bitsSize);
    if (DecodePackedDib(packed, out) != BmpStatus::Ok) return false;
    // The decoder took the first stored row for the bottom one, so the rows are mirrored in place.
    // With height 5, rows 0 and 4 swap, then 1 and 3, and row 2 stays.
    if (topDown) {
        for (int yy = 0; yy < out.height / 2; ++yy)
            std::swap_ranges(
                out.pixels.begin() + static_cast<ptrdiff_t>(yy) * out.width,
                out.pixels.begin() + static_cast<ptrdiff_t>(yy + 1) * out.width,
                out.pixels.begin() + static_cast<ptrdiff_t>(out.height - 1 - yy) * out.width);
    }
    return true;
}

// Decoded pixels are already 32-bit values with the top row first, the layout of Format_RGB32, so
// rows are copied without conversion. Going through scanLine keeps this independent of how QImage
// spaces its rows.
QImage ImageFromDecoded(const DecodedBitmap& bmp) {
    QImage image(bmp.width, bmp.height, QImage::Format_RGB32);
    for (int yy = 0; yy < bmp.height; ++yy)
        std::memcpy(image.scanLine(yy), bmp.pixels.data() + static_cast<size_t>(yy) * bmp.width,
                    static_cast<size_t>(bmp.width) * 4);
    return image;
}

// The reverse of ImageFromDecoded. It copies four bytes per pixel, so the image must be in a
// 32-bit format; the bitmaps made in this code are Format_RGB32 whatever depth is recorded for
// them.
std::vector<uint32_t> PixelsOf(const QImage& image) {
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width()) * image.height());
    for (int yy = 0; yy < image.height(); ++yy)
        std::memcpy(pixels.data() + static_cast<size_t>(yy) * image.width(),
                    image.constScanLine(yy), static_cast<size_t>(image.width()) * 4);
    return pixels;
}

}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Bitmaps
// -------------------------------------------------------------------------------------

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    // As GDI: compatible with a memory context means the depth of its bitmap, which for a
    // new context is the 1x1 monochrome one.
    const int depth = TargetDepth(*dc);
    // Storage is 32-bit even for a monochrome bitmap; the depth passed to NewBitmap is only a
    // record beside the pixels. Any target depth other than 1 is recorded as 32.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return NewBitmap(std::move(image), depth == 1 ? 1 : 32);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
        planes != 1)
        return nullptr;
    if (bitCount != 1 && bitCount != 8 && bitCount != 24 && bitCount != 32) return nullptr;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (bits) {
        const auto* data = static_cast<const uint8_t*>(bits);
        // Rows here are padded to 16 bits, not to the 32 bits of a DIB. At 8 bits and width 17
        // this gives (136 + 15) / 16 * 2 = 18 bytes, where a DIB row would take 20.
        const int stride = ((width * static_cast<int>(bitCount) + 15) / 16) * 2;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = data + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                QRgb rgb = 0;
                switch (bitCount) {
                    case 1:
                        // The leftmost pixel is the highest bit of its byte: x = 10 reads bit 5 of
                        // row[1]. A set bit becomes white, a clear one black.
                        rgb = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
                        break;
                    case 8: {
                        // The caller passes no palette with device-dependent bits, so the byte is
                        // an index into the fixed colour table.
                        const RGBQUAD& q = FixedColorTable()[row[x]];
                        rgb = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
                        break;
                    }
                    case 24:
                        // Bytes are stored blue, green, red, hence the reversed indices. The
                        // 32-bit case is the same with a fourth byte that is ignored, since qRgb
                        // makes the pixel opaque.
                        rgb = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
                        break;
                    case 32:
                        rgb = qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
                        break;
                }
                image.setPixel(x, y, rgb);
            }
        }
    }
    return NewBitmap(std::move(image), static_cast<int>(bitCount));
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT) {
    if (!header) return nullptr;
    const LONG width = header->biWidth;
    // The negation is done in 64 bits because the lowest 32-bit height would overflow if negated
    // in its own type.
    const LONG height =
        header->biHeight < 0 ? -static_cast<int64_t>(header->biHeight) : header->biHeight;
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    // Without CBM_INIT the bits and info are not read, and the result is a black bitmap of the
    // header's size.
    if (!(init & CBM_INIT)) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::black);
        return NewBitmap(std::move(image), 32);
    }
    DecodedBitmap decoded;
    if (!DecodeInfoAndBits(info, bits, decoded)) return nullptr;
    return NewBitmap(ImageFromDecoded(decoded), 32);
}

int GetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT) {
    // Works in three ways: a zero biBitCount fills in the bitmap's own format, null bits fill in
    // the header and colour table for the requested format, and otherwise scan lines are copied
    // out too. The first two let a caller size its buffer before asking for pixels.
    BitmapObject* bitmap = FindBitmap(handle);
    if (!bitmap || !info) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    const QImage& image = bitmap->image;
    if (h.biBitCount == 0) {
        // Asked for the bitmap's own format.
        h.biWidth = image.width();
        h.biHeight = image.height();
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bitmap->bitCount);
        h.biCompression = BI_RGB;
        h.biSizeImage =
            DibStride(image.width(), bitmap->bitCount) * static_cast<DWORD>(image.height());
        h.biClrUsed = 0;
        return bits ? 0 : image.height();
    }
    const int bitCount = h.biBitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return 0;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_RLE8 && bitCount == 8)) return 0;
    const bool topDown = h.biHeight < 0;
    if (topDown && h.biCompression != BI_RGB) return 0;

    // The whole image at the asked depth, then the asked scan lines out of it.
    const std::vector<uint32_t> pixels = PixelsOf(image);
    const std::vector<uint8_t> dib =
        EncodePackedDib(image.width(), image.height(), pixels.data(), bitCount, h.biCompression);
    if (dib.empty()) return 0;
    // One table entry for each possible index: 2, 16 or 256 for depths 1, 4 and 8. The caller's
    // info must have room for them, 1024 bytes at 8 bits, even when bits is null.
    const DWORD colors = bitCount <= 8 ? (1u << bitCount) : 0u;
    const size_t tableBytes = colors * 4;
    // A compressed image has no size the caller can know beforehand: its buffer is the size
    // the caller states in biSizeImage (from a first call without bits), and an image that
    // does not fit is refused rather than written past the buffer.
    const DWORD callerBufferSize = h.biSizeImage;
    // The encoded block is a 40-byte header, then the table, then the bits.
    const uint8_t* encodedBits = dib.data() + 40 + tableBytes;
    const size_t encodedSize = dib.size() - 40 - tableBytes;

    h.biWidth = image.width();
    // The caller's sign is kept, so the returned header still describes the row order in which the
    // bits are written.
    h.biHeight = topDown ? -image.height() : image.height();
    h.biPlanes = 1;
    h.biSizeImage = static_cast<DWORD>(encodedSize);
    h.biClrUsed = 0;
    if (colors) std::memcpy(info->bmiColors, dib.data() + 40, tableBytes);
    if (!bits) return image.height();

    const auto height = static_cast<UINT>(image.height());
    if (start >= height) return 0;
    // The check above guarantees start < height, so this unsigned subtraction can't wrap.
    lines = std::min(lines, height - start);
    // Run-length data has no fixed row size to cut at, so the whole image is copied and its full
    // height returned, whatever 'lines' says. If the buffer is too small, the header already holds
    // the size needed for another try.
    if (h.biCompression == BI_RLE8) {
        if (callerBufferSize < encodedSize) return 0;
        std::memcpy(bits, encodedBits, encodedSize);
        return static_cast<int>(height);
    }
    const uint32_t stride = DibStride(image.width(), bitCount);
    auto* out = static_cast<uint8_t*>(bits);
    for (UINT i = 0; i < lines; ++i) {
        // Scan line numbers count from the bottom in a bottom-up DIB, from the top otherwise;
        // the encoded DIB is bottom-up.
        const UINT scan = start + i;
        // With height 10, scan 2 is encoded row 2 for a bottom-up request and row 7 for a top-down
        // one. The output starts at the first requested line, not at the place that line has in
        // the full image.
        const UINT encodedRow = topDown ? height - 1 - scan : scan;
        std::memcpy(out + static_cast<size_t>(i) * stride,
                    encodedBits + static_cast<size_t>(encodedRow) * stride, stride);
    }
    return static_cast<int>(lines);
}

int SetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT) {
    BitmapObject* bitmap = FindBitmap(handle);
    DecodedBitmap decoded;
    if (!bitmap || !DecodeInfoAndBits(info, bits, decoded)) return 0;
    const QImage source = ImageFromDecoded(decoded);
    const int height = decoded.height;
    if (start >= static_cast<UINT>(height)) return 0;
    lines = std::min<UINT>(lines, static_cast<UINT>(height) - start);
    QPainter painter(&bitmap->image);
    // Scan lines [start, start+lines) counted from the bottom.
    const int top = height - static_cast<int>(start + lines);
    painter.drawImage(QPoint(0, top), source,
                      QRect(0, top, decoded.width, static_cast<int>(lines)));
    return static_cast<int>(lines);
}

int StretchDIBits(HDC hdc, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc,
                  const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
    DecodedBitmap decoded;
    if (!DecodeInfoAndBits(info, bits, decoded)) return 0;
    // The DIB becomes a temporary bitmap in a memory context, so that scaling and the raster
    // operation are left to StretchBlt.
    HBITMAP temp = NewBitmap(ImageFromDecoded(decoded), 32);
    HDC memory = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(memory, temp);
    // The source rectangle of a DIB counts rows from the bottom.
    const int top = decoded.height - ySrc - cySrc;
    const BOOL ok = StretchBlt(hdc, x, y, cx, cy, memory, xSrc, top, cxSrc, cySrc, rop);
    // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected
    // into a context. The result is kept in 'ok' so that this cleanup runs on failure too.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(temp);
    return ok ? cySrc : 0;
}

// ---- Images from files
// -------------------------------------------------------------------------------

namespace qvt::ui::detail {

HBITMAP LoadBitmapFile(const char* path, int cx, int cy) {
    // Binary mode keeps the bytes untranslated. Any failure to open is reported as file not found,
    // while bad contents get ERROR_BAD_FORMAT from LoadBitmapBytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return LoadBitmapBytes(bytes, cx, cy);
}

HBITMAP LoadBitmapBytes(std::span<const uint8_t> bytes, int cx, int cy) {
    DecodedBitmap decoded;
    if (DecodeBmpFile(bytes, decoded) != BmpStatus::Ok) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    QImage image = ImageFromDecoded(decoded);
    // Scaling needs both sizes positive: a 32x32 image asked for with cx 16 and cy 0 stays 32x32.
    // The fast transformation picks existing pixels instead of blending, so no new colours appear.
    if (cx > 0 && cy > 0 && (cx != image.width() || cy != image.height()))
        image = image.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Records the depth of the source file, unlike CreateDIBitmap, which records 32.
    return NewBitmap(std::move(image), decoded.bitCount);
}

}  // namespace qvt::ui::detail
