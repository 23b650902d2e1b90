// The clipboard: pictures as CF_BITMAP and CF_DIB, each also given as the other. What is set
// is the clipboard's to delete; what it makes to answer a request for the other format is
// kept until the clipboard is emptied. User-interface thread only.
#include <map>
#include <vector>

#include "backend.h"
#include "gdi_internal.h"
#include "ui/bmp.h"
#include "ui/user.h"
#include "win/memory.h"

namespace qvt::ui::detail {

namespace {

struct Clipboard {
    bool open = false;
    HWND owner = nullptr;
    std::map<UINT, HANDLE> data;  // CF_BITMAP: HBITMAP, CF_DIB: HGLOBAL
};

Clipboard& TheClipboard() {
    static Clipboard clipboard;
    return clipboard;
}

void Release(UINT format, HANDLE data) {
    if (format == CF_BITMAP) DeleteObject(static_cast<HGDIOBJ>(data));
    if (format == CF_DIB) GlobalFree(data);
}

// The picture of a packed DIB in a global block; null when it is not one.
QImage DibImage(HGLOBAL memory) {
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
    if (!bytes) return {};
    DecodedBitmap decoded;
    const BmpStatus status = DecodePackedDib(std::span<const uint8_t>(bytes, GlobalSize(memory)), decoded);
    GlobalUnlock(memory);
    if (status != BmpStatus::Ok) return {};
    QImage image(decoded.width, decoded.height, QImage::Format_RGB32);
    for (int y = 0; y < decoded.height; ++y)
        for (int x = 0; x < decoded.width; ++x) image.setPixel(x, y, decoded.pixels[static_cast<size_t>(y) * decoded.width + x]);
    return image;
}

QImage BitmapImage(HBITMAP bitmap) {
    BitmapObject* b = FindBitmap(bitmap);
    return b ? b->image : QImage();
}

// A packed DIB of 24 bits per pixel in a new global block.
HGLOBAL ImageDib(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<uint32_t> pixels(static_cast<size_t>(rgb.width()) * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) pixels[static_cast<size_t>(y) * rgb.width() + x] = rgb.pixel(x, y) | 0xFF000000u;
    const std::vector<uint8_t> dib = EncodePackedDib(rgb.width(), rgb.height(), pixels.data(), 24);
    if (dib.empty()) return nullptr;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    if (auto* out = static_cast<uint8_t*>(GlobalLock(memory))) {
        std::copy(dib.begin(), dib.end(), out);
        GlobalUnlock(memory);
    }
    return memory;
}

QImage ImageOf(UINT format, HANDLE data) { return format == CF_BITMAP ? BitmapImage(static_cast<HBITMAP>(data)) : DibImage(data); }

}  // namespace

}  // namespace qvt::ui::detail

using namespace qvt::ui::detail;

BOOL OpenClipboard(HWND owner) {
    Clipboard& c = TheClipboard();
    if (c.open) return FALSE;
    c.open = true;
    c.owner = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& c = TheClipboard();
    if (!c.open) return FALSE;
    c.open = false;
    c.owner = nullptr;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& c = TheClipboard();
    if (!c.open) return FALSE;
    for (const auto& [format, data] : c.data) Release(format, data);
    c.data.clear();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    Clipboard& c = TheClipboard();
    if (!c.open || (format != CF_BITMAP && format != CF_DIB)) return nullptr;
    const QImage image = ImageOf(format, data);
    if (image.isNull()) return nullptr;
    // The picture replaces whatever the clipboard held, in either format.
    for (const auto& [held, old] : c.data) Release(held, old);
    c.data.clear();
    c.data[format] = data;
    ActiveBackend().ClipboardImage(image);
    return data;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard& c = TheClipboard();
    if (!c.open || (format != CF_BITMAP && format != CF_DIB)) return nullptr;
    if (auto it = c.data.find(format); it != c.data.end()) return it->second;
    if (c.data.empty()) return nullptr;
    // The other format, made from the picture held.
    const auto& [held, data] = *c.data.begin();
    const QImage image = ImageOf(held, data);
    HANDLE made = format == CF_BITMAP ? static_cast<HANDLE>(NewBitmap(image.convertToFormat(QImage::Format_RGB32), 24))
                                      : static_cast<HANDLE>(ImageDib(image));
    if (made) c.data[format] = made;
    return made;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    const Clipboard& c = TheClipboard();
    return (format == CF_BITMAP || format == CF_DIB) && !c.data.empty() ? TRUE : FALSE;
}
