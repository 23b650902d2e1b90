// Bitmaps and icons from module resources and from files. A bitmap resource is a whole BMP
// file, an icon resource a whole ICO file; both are decoded by the checked readers of
// ui/bmp.h.
#include <QImage>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gdi_internal.h"
#include "res/resources.h"
#include "ui/bmp.h"
#include "win/paths.h"

namespace qvt::ui::detail {

namespace {

// MAKEINTRESOURCE keeps an id in the low 16 bits with the rest of the pointer zero, so 101 is an
// id while a real string's address is larger. A null name counts as a number too.
bool IsNumber(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// The resource id of a name: MAKEINTRESOURCE or "#123"; 0 when it is neither.
UINT ResourceId(LPCSTR name) {
    if (!name) return 0;
    if (IsNumber(name)) return static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
    // "#123" gives 123; a '#' without digits after it gives 0, which LoadImage takes as no id.
    if (name[0] == '#') return static_cast<UINT>(std::strtoul(name + 1, nullptr, 10));
    return 0;
}

}  // namespace

// Both kinds of decoded icon end as the same pair: an opaque colour image and a mask that is white
// where the icon is transparent and black elsewhere. Unreadable bytes give null.
HICON LoadIconBytes(std::span<const uint8_t> bytes, int cx, int cy) {
    DecodedIcon icon;
    if (DecodeIconFile(bytes, cx, cy, icon) != BmpStatus::Ok) return nullptr;
    QImage color;
    QImage mask;
    if (!icon.png.empty()) {
        QImage png;
        if (!png.loadFromData(icon.png.data(), static_cast<int>(icon.png.size()), "PNG"))
            return nullptr;
        png = png.convertToFormat(QImage::Format_ARGB32);
        color = QImage(png.size(), QImage::Format_RGB32);
        mask = QImage(png.size(), QImage::Format_RGB32);
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x) {
                // The mask has no partial transparency, so alpha is split at the middle: 127
                // becomes transparent and 128 fully opaque.
                const bool transparent = qAlpha(png.pixel(x, y)) < 128;
                // Transparent pixels are made black, because black colour under a white mask
                // leaves the background unchanged when Windows icons are combined by AND and XOR.
                color.setPixel(x, y, transparent ? 0xFF000000u : (png.pixel(x, y) | 0xFF000000u));
                mask.setPixel(x, y, transparent ? 0xFFFFFFFFu : 0xFF000000u);
            }
    } else {
        const int w = icon.color.width;
        const int h = icon.color.height;
        color = QImage(w, h, QImage::Format_RGB32);
        mask = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Pixels and mask are stored row by row: in an icon 32 wide, x 5 in row 2 is entry
                // 2 * 32 + 5 = 69.
                const size_t i = static_cast<size_t>(y) * w + x;
                const bool transparent = icon.mask[i] != 0;
                color.setPixel(x, y, transparent ? 0xFF000000u : icon.color.pixels[i]);
                mask.setPixel(x, y, transparent ? 0xFFFFFFFFu : 0xFF000000u);
            }
    }
    // Nearest-neighbour scaling keeps the mask purely black and white and picks the same source
    // pixels for both images. Sizes of zero or less leave the icon as decoded.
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
        // An id is not an address, so it must be turned away before the name is read as a string.
        if (IsNumber(name)) return nullptr;
        // Windows paths ("C:\\...") name files through the path map.
        const std::string path = qvt::win::MapPath(name);
        if (type == IMAGE_BITMAP) return LoadBitmapFile(path.c_str(), cx, cy);
        if (type != IMAGE_ICON) return nullptr;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        return LoadIconBytes(bytes, cx, cy);
    }
    // From here the name must give an id; a name that is neither a number nor of the form "#123"
    // finds nothing.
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
