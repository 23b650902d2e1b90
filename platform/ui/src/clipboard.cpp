// The clipboard: pictures (CF_BITMAP, CF_DIB) and texts (CF_TEXT in UTF-8, CF_UNICODETEXT in
// UTF-16). The formats come in pairs; each of a pair is also given as the other, and setting
// one replaces what the clipboard held of its pair while the other pair stays. What is set
// is the clipboard's to delete; what it makes to answer a request for the other format is
// kept until that pair is replaced or the clipboard emptied. User-interface thread only.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backend.h"
#include "gdi_internal.h"
#include "ui/bmp.h"
#include "ui/user.h"
#include "win/memory.h"
#include "win/strings.h"

namespace qvt::ui::detail {

namespace {

struct Clipboard {
    bool open = false;
    HWND owner = nullptr;
    std::map<UINT, HANDLE> data;  // CF_BITMAP: HBITMAP; the other formats: HGLOBAL
};

Clipboard& TheClipboard() {
    static Clipboard clipboard;
    return clipboard;
}

// ---- Pictures
// ------------------------------------------------------------------------------------

// The picture of a packed DIB in a global block; null when it is not one.
QImage DibImage(HGLOBAL memory) {
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
    if (!bytes) return {};
    DecodedBitmap decoded;
    const BmpStatus status =
        DecodePackedDib(std::span<const uint8_t>(bytes, GlobalSize(memory)), decoded);
    GlobalUnlock(memory);
    if (status != BmpStatus::Ok) return {};
    QImage image(decoded.width, decoded.height, QImage::Format_RGB32);
    for (int y = 0; y < decoded.height; ++y)
        for (int x = 0; x < decoded.width; ++x)
            image.setPixel(x, y, decoded.pixels[static_cast<size_t>(y) * decoded.width + x]);
    return image;
}

QImage BitmapImage(HBITMAP bitmap) {
    BitmapObject* b = FindBitmap(bitmap);
    return b ? b->image : QImage();
}

// A new global block holding the bytes.
HGLOBAL GlobalCopy(const void* bytes, size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (void* out = GlobalLock(memory)) {
        std::memcpy(out, bytes, size);
        GlobalUnlock(memory);
    }
    return memory;
}

// A packed DIB of 24 bits per pixel in a new global block.
HGLOBAL ImageDib(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<uint32_t> pixels(static_cast<size_t>(rgb.width()) * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            pixels[static_cast<size_t>(y) * rgb.width() + x] = rgb.pixel(x, y) | 0xFF000000u;
    const std::vector<uint8_t> dib = EncodePackedDib(rgb.width(), rgb.height(), pixels.data(), 24);
    return dib.empty() ? nullptr : GlobalCopy(dib.data(), dib.size());
}

QImage PictureOf(UINT format, HANDLE data) {
    return format == CF_BITMAP ? BitmapImage(static_cast<HBITMAP>(data)) : DibImage(data);
}

bool IsPicture(UINT format, HANDLE data) { return !PictureOf(format, data).isNull(); }

HANDLE MakePicture(UINT format, UINT held, HANDLE data) {
    const QImage image = PictureOf(held, data);
    return format == CF_BITMAP
               ? static_cast<HANDLE>(NewBitmap(image.convertToFormat(QImage::Format_RGB32), 24))
               : static_cast<HANDLE>(ImageDib(image));
}

void ShowPicture(UINT format, HANDLE data) {
    ActiveBackend().ClipboardImage(PictureOf(format, data));
}

// ---- Texts
// ---------------------------------------------------------------------------------------

// A text ends at its first NUL or at the end of its block, whichever comes first.
std::string TextOf(UINT format, HANDLE data) {
    const size_t size = GlobalSize(data);
    const void* bytes = GlobalLock(data);
    if (!bytes) return {};
    std::string text;
    if (format == CF_TEXT) {
        const auto* chars = static_cast<const char*>(bytes);
        text.assign(chars, strnlen(chars, size));
    } else {
        std::u16string wide(size / sizeof(char16_t), u'\0');
        std::memcpy(wide.data(), bytes, wide.size() * sizeof(char16_t));
        wide.resize(wide.find(u'\0') == std::u16string::npos ? wide.size() : wide.find(u'\0'));
        text = qvt::win::Utf16ToUtf8(wide);
    }
    GlobalUnlock(data);
    return text;
}

bool IsText(UINT, HANDLE data) { return GlobalSize(data) > 0; }

HANDLE MakeText(UINT format, UINT held, HANDLE data) {
    const std::string text = TextOf(held, data);
    if (format == CF_TEXT) return GlobalCopy(text.c_str(), text.size() + 1);
    const std::u16string wide = qvt::win::Utf8ToUtf16(text);
    return GlobalCopy(wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
}

void ShowText(UINT format, HANDLE data) { ActiveBackend().ClipboardText(TextOf(format, data)); }

// ---- The pairs
// -----------------------------------------------------------------------------------

struct FormatPair {
    UINT formats[2];
    bool (*accepts)(UINT format, HANDLE data);
    // The data in one format made from what is held in the other.
    HANDLE (*make)(UINT format, UINT held, HANDLE data);
    // Hands what was set to the backend (the desktop's clipboard).
    void (*show)(UINT format, HANDLE data);
};

constexpr FormatPair kPairs[] = {
    {{CF_BITMAP, CF_DIB}, IsPicture, MakePicture, ShowPicture},
    {{CF_TEXT, CF_UNICODETEXT}, IsText, MakeText, ShowText},
};

const FormatPair* PairOf(UINT format) {
    for (const FormatPair& pair : kPairs)
        if (pair.formats[0] == format || pair.formats[1] == format) return &pair;
    return nullptr;
}

void Release(UINT format, HANDLE data) {
    if (format == CF_BITMAP)
        DeleteObject(static_cast<HGDIOBJ>(data));
    else
        GlobalFree(data);
}

void ReleasePair(Clipboard& c, const FormatPair& pair) {
    for (UINT format : pair.formats)
        if (auto it = c.data.find(format); it != c.data.end()) {
            Release(format, it->second);
            c.data.erase(it);
        }
}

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
    for (const FormatPair& pair : kPairs) ReleasePair(c, pair);
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    Clipboard& c = TheClipboard();
    const FormatPair* pair = PairOf(format);
    if (!c.open || !pair || !pair->accepts(format, data)) return nullptr;
    ReleasePair(c, *pair);
    c.data[format] = data;
    pair->show(format, data);
    return data;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard& c = TheClipboard();
    const FormatPair* pair = PairOf(format);
    if (!c.open || !pair) return nullptr;
    if (auto it = c.data.find(format); it != c.data.end()) return it->second;
    const UINT other = pair->formats[0] == format ? pair->formats[1] : pair->formats[0];
    const auto held = c.data.find(other);
    if (held == c.data.end()) return nullptr;
    HANDLE made = pair->make(format, other, held->second);
    if (made) c.data[format] = made;
    return made;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    const Clipboard& c = TheClipboard();
    const FormatPair* pair = PairOf(format);
    if (!pair) return FALSE;
    return c.data.contains(pair->formats[0]) || c.data.contains(pair->formats[1]) ? TRUE : FALSE;
}
