// Bitmaps and icons from module resources and from files. A bitmap resource is a whole BMP
// file; an icon resource a whole ICO file, whose entries are BMP-style images (colour bits
// then a 1-bit AND mask, the header giving twice the height) or PNG images. ICO data is
// read with the same care as BMP data: every count and offset is checked first.
#include <QImage>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gdi_internal.h"
#include "res/resources.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsNumber(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// The resource id of a name: MAKEINTRESOURCE or "#123"; 0 when it is neither.
UINT ResourceId(LPCSTR name) {
    if (!name) return 0;
    if (IsNumber(name)) return static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
    if (name[0] == '#') return static_cast<UINT>(std::strtoul(name + 1, nullptr, 10));
    return 0;
}

bool DecodeIconImage(std::span<const uint8_t> image, QImage& color, QImage& mask) {
    if (image.size() >= 8 && std::memcmp(image.data(), "\x89PNG", 4) == 0) {
        QImage png;
        if (!png.loadFromData(image.data(), static_cast<int>(image.size()), "PNG")) return false;
        png = png.convertToFormat(QImage::Format_ARGB32);
        color = QImage(png.size(), QImage::Format_RGB32);
        mask = QImage(png.size(), QImage::Format_RGB32);
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x) {
                const bool transparent = qAlpha(png.pixel(x, y)) < 128;
                color.setPixel(x, y, transparent ? 0xFF000000u : (png.pixel(x, y) | 0xFF000000u));
                mask.setPixel(x, y, transparent ? 0xFFFFFFFFu : 0xFF000000u);
            }
        return true;
    }
    if (image.size() < 40) return false;
    std::vector<uint8_t> header(image.begin(), image.begin() + 40);
    const auto height2 = static_cast<int32_t>(Le32(header.data() + 8));
    if (height2 <= 0 || height2 % 2 != 0) return false;
    const int32_t height = height2 / 2;
    const auto h = static_cast<uint32_t>(height);
    header[8] = static_cast<uint8_t>(h);
    header[9] = static_cast<uint8_t>(h >> 8);
    header[10] = static_cast<uint8_t>(h >> 16);
    header[11] = static_cast<uint8_t>(h >> 24);
    std::memset(header.data() + 20, 0, 4);  // biSizeImage covers both halves; drop it
    std::vector<uint8_t> dib(header);
    dib.insert(dib.end(), image.begin() + 40, image.end());
    DecodedBitmap decoded;
    if (DecodePackedDib(dib, decoded) != BmpStatus::Ok) return false;
    const int width = decoded.width;
    const uint32_t colors = static_cast<uint32_t>(decoded.colors.size());
    const size_t xorBytes = static_cast<size_t>(DibStride(width, decoded.bitCount)) * static_cast<size_t>(height);
    const size_t maskAt = 40 + colors * 4 + xorBytes;
    const size_t maskStride = DibStride(width, 1);
    color = QImage(width, height, QImage::Format_RGB32);
    mask = QImage(width, height, QImage::Format_RGB32);
    const bool haveMask = image.size() >= maskAt && image.size() - maskAt >= maskStride * static_cast<size_t>(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool transparent = false;
            if (haveMask) {
                const uint8_t* row = image.data() + maskAt + static_cast<size_t>(height - 1 - y) * maskStride;
                transparent = (row[x / 8] >> (7 - x % 8)) & 1;
            }
            if (decoded.bitCount == 32) {
                // 32-bit icons may carry their transparency as alpha instead.
                const uint8_t* px = image.data() + 40 + static_cast<size_t>(height - 1 - y) * DibStride(width, 32) + static_cast<size_t>(x) * 4;
                if (px[3] != 0 || !haveMask) transparent = px[3] < 128;
            }
            color.setPixel(x, y, transparent ? 0xFF000000u : decoded.pixels[static_cast<size_t>(y) * width + x]);
            mask.setPixel(x, y, transparent ? 0xFFFFFFFFu : 0xFF000000u);
        }
    return true;
}

}  // namespace

HICON LoadIconBytes(std::span<const uint8_t> bytes, int cx, int cy) {
    if (bytes.size() < 6 || Le16(bytes.data()) != 0 || Le16(bytes.data() + 2) != 1) return nullptr;
    const uint16_t count = Le16(bytes.data() + 4);
    if (count == 0 || bytes.size() - 6 < static_cast<size_t>(count) * 16) return nullptr;
    // The entry whose size is nearest the one asked for; the deeper one among equals.
    int best = -1;
    int64_t bestScore = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + 6 + i * 16;
        const int w = e[0] == 0 ? 256 : e[0];
        const int h = e[1] == 0 ? 256 : e[1];
        const int depth = Le16(e + 6);
        const int64_t distance = cx > 0 ? std::abs(w - cx) + std::abs(h - (cy > 0 ? cy : cx)) : -(w * h);
        const int64_t score = distance * 1000 - depth;
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    const uint8_t* e = bytes.data() + 6 + best * 16;
    const uint32_t size = Le32(e + 8);
    const uint32_t offset = Le32(e + 12);
    if (offset > bytes.size() || size > bytes.size() - offset) return nullptr;
    QImage color;
    QImage mask;
    if (!DecodeIconImage(bytes.subspan(offset, size), color, mask)) return nullptr;
    if (cx > 0 && cy > 0 && (color.width() != cx || color.height() != cy)) {
        color = color.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        mask = mask.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    return NewIcon(color, mask);
}

HBITMAP LoadResourceBitmap(HMODULE module, UINT id) {
    std::span<const unsigned char> bytes = qvt::res::FindBitmap(module, id);
    return bytes.empty() ? nullptr : LoadBitmapBytes(bytes, 0, 0);
}

HICON LoadResourceIcon(HMODULE module, UINT id, int cx, int cy) {
    std::span<const unsigned char> bytes = qvt::res::FindIcon(module, id);
    return bytes.empty() ? nullptr : LoadIconBytes(bytes, cx, cy);
}

}  // namespace qvt::ui::detail

using namespace qvt::ui::detail;

HANDLE LoadImage(HINSTANCE module, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name) return nullptr;
    if (type == IMAGE_ICON && (cx == 0 || cy == 0) && !(flags & LR_DEFAULTSIZE)) {
        cx = cx == 0 ? GetSystemMetrics(SM_CXICON) : cx;
        cy = cy == 0 ? GetSystemMetrics(SM_CYICON) : cy;
    }
    if (flags & LR_LOADFROMFILE) {
        if (IsNumber(name)) return nullptr;
        if (type == IMAGE_BITMAP) return LoadBitmapFile(name, cx, cy);
        if (type != IMAGE_ICON) return nullptr;
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return LoadIconBytes(bytes, cx, cy);
    }
    const UINT id = ResourceId(name);
    if (id == 0) return nullptr;
    if (type == IMAGE_BITMAP) {
        std::span<const unsigned char> bytes = qvt::res::FindBitmap(module, id);
        return bytes.empty() ? nullptr : LoadBitmapBytes(bytes, cx, cy);
    }
    if (type == IMAGE_ICON) return LoadResourceIcon(module, id, cx, cy);
    return nullptr;
}

HBITMAP LoadBitmap(HINSTANCE module, LPCSTR name) {
    return static_cast<HBITMAP>(LoadImage(module, name, IMAGE_BITMAP, 0, 0, 0));
}

HICON LoadIcon(HINSTANCE module, LPCSTR name) {
    return static_cast<HICON>(LoadImage(module, name, IMAGE_ICON, 0, 0, 0));
}
