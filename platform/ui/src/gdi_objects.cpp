// GDI objects: the handle counter and tables, pens, brushes, fonts, palettes, stock objects,
// system colours and metrics.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "gdi_dc.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {

uintptr_t NextHandleValue() { return qvt::win::ProcessHandleNumbers().Next(); }

HandleTable<GdiObject>& GdiObjects() {
    static HandleTable<GdiObject> table;
    return table;
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromRgb(QRgb rgb) { return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)); }

HBITMAP NewBitmap(QImage image, int bitCount) {
    auto object = std::make_unique<GdiObject>();
    object->value = BitmapObject{image.convertToFormat(QImage::Format_RGB32), bitCount};
    return ToHandle<HBITMAP>(GdiObjects().Add(std::move(object)));
}

BitmapObject* FindBitmap(HBITMAP bitmap) {
    GdiObject* object = GdiObjects().Find(bitmap);
    return object ? std::get_if<BitmapObject>(&object->value) : nullptr;
}

const LOGFONT* FindFont(HFONT font) {
    GdiObject* object = GdiObjects().Find(font);
    auto* f = object ? std::get_if<FontObject>(&object->value) : nullptr;
    return f ? &f->logFont : nullptr;
}

LOGFONT DialogLogFont() {
    LOGFONT lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, "MS Sans Serif");
    return lf;
}

namespace {

QString MapFace(const LOGFONT& lf) {
    std::string face(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    std::transform(face.begin(), face.end(), face.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&](const char* part) { return face.find(part) != std::string::npos; };
    if (has("courier") || has("mono") || has("console") || has("fixedsys") || has("terminal"))
        return "Liberation Mono";
    if (has("times") || has("georgia") || has("roman") || (has("serif") && !has("sans")))
        return "Liberation Serif";
    if (has("narrow")) return "Liberation Sans Narrow";
    if (face.empty()) {
        if ((lf.lfPitchAndFamily & 0xF0) == FF_ROMAN) return "Liberation Serif";
        if ((lf.lfPitchAndFamily & 0xF0) == FF_MODERN || (lf.lfPitchAndFamily & 3) == FIXED_PITCH)
            return "Liberation Mono";
    }
    return "Liberation Sans";
}

}  // namespace

QFont MakeQFont(const LOGFONT& lf) {
    EnsureGuiApplication();
    QFont font(MapFace(lf));
    font.setStyleStrategy(lf.lfQuality >= 4 ? QFont::PreferAntialias : QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    int height = lf.lfHeight == 0 ? -11 : lf.lfHeight;
    if (height < 0) {
        font.setPixelSize(-height);
    } else {
        // A positive height is the cell height (ascent plus descent); find the em size
        // whose cell does not exceed it.
        int em = std::max(1, height * 7 / 8);
        font.setPixelSize(em);
        while (em > 1 && QFontMetrics(font).height() > height) font.setPixelSize(--em);
    }
    font.setBold(lf.lfWeight >= 600);
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Objects
// -------------------------------------------------------------------------------------

HPEN CreatePen(int style, int width, COLORREF color) {
    auto object = std::make_unique<GdiObject>();
    object->value = PenObject{style, width, color & 0xFFFFFF};
    return ToHandle<HPEN>(GdiObjects().Add(std::move(object)));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    return pen ? CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor)
               : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto object = std::make_unique<GdiObject>();
    object->value = BrushObject{BS_SOLID, color & 0xFFFFFF};
    return ToHandle<HBRUSH>(GdiObjects().Add(std::move(object)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (!brush) return nullptr;
    auto object = std::make_unique<GdiObject>();
    object->value =
        BrushObject{brush->lbStyle == BS_NULL ? BS_NULL : BS_SOLID, brush->lbColor & 0xFFFFFF};
    return ToHandle<HBRUSH>(GdiObjects().Add(std::move(object)));
}

COLORREF GetSysColor(int index) {
    switch (index) {
        case COLOR_WINDOW:
            return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
        case COLOR_CAPTIONTEXT:
        case COLOR_WINDOWFRAME:
            return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT:
            return RGB(10, 36, 106);
        case COLOR_HIGHLIGHTTEXT:
        case COLOR_BTNHIGHLIGHT:
            return RGB(255, 255, 255);
        case COLOR_GRAYTEXT:
        case COLOR_BTNSHADOW:
            return RGB(128, 128, 128);
        case COLOR_ACTIVECAPTION:
            return RGB(10, 36, 106);
        case COLOR_INFOBK:
            return RGB(255, 255, 225);
        case COLOR_ACTIVEBORDER:
        case COLOR_BTNFACE:
        default:
            return RGB(212, 208, 200);
    }
}

HBRUSH GetSysColorBrush(int index) {
    // One stock brush per system colour, made when first asked for.
    static std::unordered_map<int, HBRUSH> brushes;
    auto it = brushes.find(index);
    if (it != brushes.end()) return it->second;
    HBRUSH brush = static_cast<HBRUSH>(AddStock({BrushObject{BS_SOLID, GetSysColor(index)}}));
    brushes.emplace(index, brush);
    return brush;
}

HFONT CreateFontIndirect(const LOGFONT* font) {
    if (!font) return nullptr;
    auto object = std::make_unique<GdiObject>();
    FontObject f{*font};
    f.logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    object->value = f;
    return ToHandle<HFONT>(GdiObjects().Add(std::move(object)));
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index >= 20) return nullptr;
    return Stock().objects[index];
}

BOOL DeleteObject(HGDIOBJ handle) {
    GdiObject* object = GdiObjects().Find(handle);
    if (!object) return FALSE;
    if (object->stock) return TRUE;  // stock objects are never deleted
    if (object->selected > 0) return FALSE;
    GdiObjects().Remove(handle);
    return TRUE;
}

int GetObject(HGDIOBJ handle, int size, LPVOID buffer) {
    GdiObject* object = GdiObjects().Find(handle);
    if (!object) return 0;
    if (auto* bitmap = std::get_if<BitmapObject>(&object->value)) {
        if (!buffer) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP bm{};
        bm.bmWidth = bitmap->image.width();
        bm.bmHeight = bitmap->image.height();
        bm.bmBitsPixel = static_cast<WORD>(bitmap->bitCount);
        bm.bmPlanes = 1;
        bm.bmWidthBytes = ((bm.bmWidth * bm.bmBitsPixel + 15) / 16) * 2;
        std::memcpy(buffer, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    if (auto* font = std::get_if<FontObject>(&object->value)) {
        if (!buffer) return sizeof(LOGFONT);
        const int n = std::min(size, static_cast<int>(sizeof(LOGFONT)));
        std::memcpy(buffer, &font->logFont, static_cast<size_t>(n));
        return n;
    }
    if (auto* pen = std::get_if<PenObject>(&object->value)) {
        if (!buffer) return sizeof(LOGPEN);
        if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
        LOGPEN lp{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->color};
        std::memcpy(buffer, &lp, sizeof lp);
        return sizeof(LOGPEN);
    }
    if (auto* brush = std::get_if<BrushObject>(&object->value)) {
        if (!buffer) return sizeof(LOGBRUSH);
        if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
        LOGBRUSH lb{brush->style, brush->color, 0};
        std::memcpy(buffer, &lb, sizeof lb);
        return sizeof(LOGBRUSH);
    }
    if (auto* palette = std::get_if<PaletteObject>(&object->value)) {
        if (!buffer || size < static_cast<int>(sizeof(WORD))) return 0;
        auto count = static_cast<WORD>(palette->entries.size());
        std::memcpy(buffer, &count, sizeof count);
        return sizeof(WORD);
    }
    return 0;
}

DWORD GetObjectType(HGDIOBJ handle) {
    if (DeviceContext* dc = FindDc(static_cast<HDC>(handle)))
        return dc->kind == DeviceContext::Kind::Memory ? OBJ_MEMDC : OBJ_DC;
    GdiObject* object = GdiObjects().Find(handle);
    if (!object) return 0;
    switch (object->value.index()) {
        case 0:
            return OBJ_PEN;
        case 1:
            return OBJ_BRUSH;
        case 2:
            return OBJ_FONT;
        case 3:
            return OBJ_BITMAP;
        default:
            return OBJ_PAL;
    }
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return kScreenWidth;
        case SM_CYSCREEN:
            return kScreenHeight;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 16;
        case SM_CYCAPTION:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        default:
            return 0;
    }
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
    if (!palette) return nullptr;
    auto object = std::make_unique<GdiObject>();
    PaletteObject p;
    p.entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    object->value = std::move(p);
    return ToHandle<HPALETTE>(GdiObjects().Add(std::move(object)));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
    return static_cast<HPALETTE>(SelectObject(hdc, palette));
}

UINT RealizePalette(HDC) { return 0; }

UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY* entries) {
    GdiObject* object = GdiObjects().Find(handle);
    auto* palette = object ? std::get_if<PaletteObject>(&object->value) : nullptr;
    if (!palette) return 0;
    const auto size = static_cast<UINT>(palette->entries.size());
    if (!entries) return size;
    if (start >= size) return 0;
    const UINT n = std::min(count, size - start);
    std::copy_n(palette->entries.begin() + start, n, entries);
    return n;
}

UINT GetSystemPaletteEntries(HDC, UINT start, UINT count, PALETTEENTRY* entries) {
    return GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), start, count,
                             entries);
}
