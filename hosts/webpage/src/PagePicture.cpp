/*
 * Turns a page's objects into pixels, and pixels into PNG bytes, in two steps joined only by a
 * bitmap handle. DrawPagePicture fills the background, lets the hosts draw over it in vector
 * order, so that a later object covers an earlier one, and hands the bitmap to the caller.
 * WritePicturePng reads such a bitmap back, turns its bottom-up BGRA rows into top-down RGB and
 * passes them to EncodePng, which frames the compressed rows as chunks. No state is kept between
 * calls.
 */
#include "PagePicture.h"

#include <zlib.h>

#include <cstdint>

#include "ui/gdi.h"
#include "ui/gdi_owners.h"
#include "win/files.h"

namespace qvt::webpage {
namespace {

void PutBigEndian(std::string& out, uint32_t value) {
    // PNG integers have their most significant byte first, whatever the machine's order: 258 is
    // written as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// RFC 2083 §3.2: length, type, data, and the CRC of type and data.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    // Exactly four bytes of `type` are read, so it must point to at least four. Joining type and
    // data first lets one crc32 call cover both.
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    PutBigEndian(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<unsigned char>& rgbRows) {
    const size_t stride = static_cast<size_t>(width) * 3;
    // RFC 2083 §6: every row starts with its filter type (0, none).
    std::string raw;
    // One byte more than the stride per row, for the filter type: 10 x 2 pixels give 2 * 31 = 62
    // bytes. `rgbRows` must hold stride * height bytes; its size is not checked here.
    raw.reserve((stride + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(rgbRows.data()) + stride * static_cast<size_t>(y),
                   stride);
    }
    // packedSize goes in as the room available and comes back as the bytes used, hence the resize
    // after the call. compressBound gives the worst case, so data that does not shrink still fits.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_SPEED) != Z_OK) {
        return {};
    }
    packed.resize(packedSize);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header, static_cast<uint32_t>(height));
    // The explicit length is needed: the string holds zero bytes, and without it the header would
    // end after the second byte.
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filter 0, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

HRESULT DrawPagePicture(const std::vector<const com::ControlHost*>& objects, int width, int height,
                        unsigned long background, HBITMAP* picture) {
    // The upper limit bounds the memory: 16384 x 16384 pixels at 4 bytes each are already 1 GiB.
    if (picture == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return E_INVALIDARG;
    }
    const ui::DcOwner dc(CreateCompatibleDC(nullptr));
    if (!dc) return ui::LastErrorResult();
    // A colour bitmap of its own: one compatible with a fresh memory context is monochrome.
    ui::BitmapOwner bitmap(CreateBitmap(width, height, 1, 32, nullptr));
    if (!bitmap) return ui::LastErrorResult();
    {
        // The block confines the selection to the drawing, because GetDIBits, which
        // WritePicturePng calls later, requires a bitmap that is not selected into a device
        // context.
        const ui::Selection selected(dc.Get(), bitmap.Get());
        if (!selected) return E_FAIL;
        const RECT all{0, 0, width, height};
        // A COLORREF keeps red in its low byte, the reverse of 0xRRGGBB, so the parts are taken
        // out one by one: 0xFF8000 becomes RGB(255, 128, 0).
        const ui::GdiOwner<HBRUSH> brush(CreateSolidBrush(
            RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF)));
        if (!brush) return ui::LastErrorResult();
        FillRect(dc.Get(), &all, brush.Get());
        for (const com::ControlHost* host : objects) {
            host->Draw(dc.Get());  // a control that cannot draw leaves the background
        }
    }
    *picture = bitmap.Release();
    return S_OK;
}

HRESULT WritePicturePng(HBITMAP picture, const std::string& path) {
    BITMAP size{};
    if (picture == nullptr || GetObject(picture, sizeof size, &size) == 0) return E_INVALIDARG;
    const int width = size.bmWidth;
    const int height = size.bmHeight;
    const ui::DcOwner dc(CreateCompatibleDC(nullptr));
    if (!dc) return ui::LastErrorResult();
    std::vector<unsigned char> bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a row is always a multiple of four bytes, so the rows carry no padding and width
    // * 4 is the true stride.
    if (GetDIBits(dc.Get(), picture, 0, static_cast<UINT>(height), bgra.data(), &info,
                  DIB_RGB_COLORS) != height) {
        return E_FAIL;
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        // Flips the rows: with a height of 3, output row 0 comes from stored row 2.
        const unsigned char* from = bgra.data() + static_cast<size_t>(height - 1 - y) * width * 4;
        unsigned char* to = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            // Stored pixels are blue, green, red and a fourth byte; red and blue change places and
            // the fourth byte is left out.
            to[x * 3] = from[x * 4 + 2];
            to[x * 3 + 1] = from[x * 4 + 1];
            to[x * 3 + 2] = from[x * 4];
        }
    }
    const std::string png = EncodePng(width, height, rgb);
    if (png.empty()) return E_FAIL;
    const DWORD error = win::ReplaceFile(path, png, 0644);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace qvt::webpage
