// Device contexts: memory, window and screen contexts, selection of objects, saved states,
// and the text and background settings.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "gdi_dc.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {

namespace {
// Creates device contexts, keeps them in a table and tracks which GDI objects they hold.
// AddContext gives a new context its stock objects; FindDc then finds it by handle. Target turns a
// context into the image to draw on, and Finish has to follow the drawing to settle monochrome
// pixels and announce window changes. SelectObject, SaveDC, RestoreDC and DeleteDC share the
// selected counter of the GDI objects, which tells whether a bitmap is in use. While g_surfaces is
// null, window contexts have no image.
SurfaceProvider* g_surfaces = nullptr;
}

// Only the pointer is kept, so the provider has to outlive its use here.
void SetSurfaceProvider(SurfaceProvider* provider) { g_surfaces = provider; }

HandleTable<DeviceContext>& Contexts() {
    static HandleTable<DeviceContext> table;
    return table;
}

HGDIOBJ AddStock(GdiObject object) {
    // The stock flag exempts a bitmap from the one-context rule in SelectObject, so all new memory
    // contexts can start with the same one.
    object.stock = true;
    return ToHandle<HGDIOBJ>(GdiObjects().Add(std::make_unique<GdiObject>(std::move(object))));
}

const StockObjects& Stock() {
    // The lambda runs once, on the first call. Indexes not assigned here stay null.
    static const StockObjects stock = [] {
        StockObjects s;
        s.objects[WHITE_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(255, 255, 255)}});
        s.objects[LTGRAY_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(192, 192, 192)}});
        s.objects[GRAY_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(128, 128, 128)}});
        s.objects[DKGRAY_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(64, 64, 64)}});
        s.objects[BLACK_BRUSH] = AddStock({BrushObject{BS_SOLID, RGB(0, 0, 0)}});
        s.objects[NULL_BRUSH] = AddStock({BrushObject{BS_NULL, 0}});
        s.objects[WHITE_PEN] = AddStock({PenObject{PS_SOLID, 1, RGB(255, 255, 255)}});
        s.objects[BLACK_PEN] = AddStock({PenObject{PS_SOLID, 1, 0}});
        s.objects[NULL_PEN] = AddStock({PenObject{PS_NULL, 1, 0}});
        FontObject dialogFont{DialogLogFont()};
        s.objects[ANSI_VAR_FONT] = AddStock({dialogFont});
        s.objects[SYSTEM_FONT] = AddStock({dialogFont});
        s.objects[DEFAULT_GUI_FONT] = AddStock({dialogFont});
        PaletteObject palette;
        for (const RGBQUAD& q : FixedColorTable())
            palette.entries.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
        s.objects[DEFAULT_PALETTE] = AddStock({palette});
        // This one-bit bitmap is held as a 32-bit image; the bit count of 1 is what makes Finish
        // reduce it to black and white.
        QImage mono(1, 1, QImage::Format_RGB32);
        mono.fill(Qt::black);
        s.monoBitmap = static_cast<HBITMAP>(AddStock({BitmapObject{mono, 1}}));
        return s;
    }();
    return stock;
}

DeviceContext* FindDc(HDC hdc) { return Contexts().Find(hdc); }

// The image a context draws into, or null when its window or bitmap is gone.
QImage* Target(DeviceContext& dc) {
    switch (dc.kind) {
        case DeviceContext::Kind::Window:
            return g_surfaces ? g_surfaces->Surface(dc.window) : nullptr;
        case DeviceContext::Kind::Screen:
            // The image belongs to this one context: it starts white and is not shared with other
            // screen contexts.
            if (dc.screen.isNull()) {
                dc.screen = QImage(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
                dc.screen.fill(Qt::white);
            }
            return &dc.screen;
        case DeviceContext::Kind::Memory: {
            BitmapObject* bitmap = FindBitmap(static_cast<HBITMAP>(dc.state.bitmap));
            return bitmap ? &bitmap->image : nullptr;
        }
    }
    return nullptr;
}

int TargetDepth(DeviceContext& dc) {
    if (dc.kind != DeviceContext::Kind::Memory) return 32;
    BitmapObject* bitmap = FindBitmap(static_cast<HBITMAP>(dc.state.bitmap));
    return bitmap ? bitmap->bitCount : 32;
}

// After drawing: a monochrome bitmap keeps only black and white; a window's views learn of
// the change.
void Finish(DeviceContext& dc, QImage& image) {
    if (TargetDepth(dc) == 1) {
        // The whole image is walked, not just the part drawn. qGray weighs red, green and blue 11,
        // 16 and 5 out of 32, so pure green gives 4080 / 32 = 127 and turns black, while yellow
        // gives 215 and turns white.
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = qGray(row[x]) >= 128 ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    if (dc.kind == DeviceContext::Kind::Window && g_surfaces) g_surfaces->Changed(dc.window);
}

PenObject CurrentPen(DeviceContext& dc) {
    PenObject* pen = Selected<PenObject>(dc.state.pen);
    return pen ? *pen : PenObject{};
}
BrushObject CurrentBrush(DeviceContext& dc) {
    BrushObject* brush = Selected<BrushObject>(dc.state.brush);
    return brush ? *brush : BrushObject{BS_SOLID, RGB(255, 255, 255)};
}
LOGFONT CurrentFont(DeviceContext& dc) {
    FontObject* font = Selected<FontObject>(dc.state.font);
    return font ? font->logFont : DialogLogFont();
}

// The kind has to be set before this call, because only a memory context receives the 1x1 bitmap;
// the others keep a null bitmap handle.
HDC AddContext(std::unique_ptr<DeviceContext> dc) {
    const StockObjects& stock = Stock();
    dc->state.pen = stock.objects[BLACK_PEN];
    dc->state.brush = stock.objects[WHITE_BRUSH];
    dc->state.font = stock.objects[SYSTEM_FONT];
    dc->state.palette = stock.objects[DEFAULT_PALETTE];
    if (dc->kind == DeviceContext::Kind::Memory) {
        dc->state.bitmap = stock.monoBitmap;
    }
    return ToHandle<HDC>(Contexts().Add(std::move(dc)));
}

void Deselect(HGDIOBJ handle) {
    if (GdiObject* object = GdiObjects().Find(handle)) --object->selected;
}

void Reselect(HGDIOBJ handle) {
    if (GdiObject* object = GdiObjects().Find(handle)) ++object->selected;
}

HDC NewWindowDC(HWND window) {
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = window ? DeviceContext::Kind::Window : DeviceContext::Kind::Screen;
    dc->window = window;
    return AddContext(std::move(dc));
}

}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Device contexts ---------------------------------------------------------------------------

HDC CreateCompatibleDC(HDC) {
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = DeviceContext::Kind::Memory;
    HDC hdc = AddContext(std::move(dc));
    // AddContext stores the bitmap without counting it, so it is counted here to balance the
    // Deselect of a later SelectObject or DeleteDC.
    Reselect(Stock().monoBitmap);
    return hdc;
}

HDC CreateDC(LPCSTR, LPCSTR, LPCSTR, const void*) { return NewWindowDC(nullptr); }

BOOL DeleteDC(HDC hdc) {
    // The shared pointer keeps the state readable after the handle has left the table.
    const std::shared_ptr<DeviceContext> dc = Contexts().Remove(hdc);
    if (!dc) return FALSE;
    for (HGDIOBJ h :
         {dc->state.bitmap, dc->state.pen, dc->state.brush, dc->state.font, dc->state.palette})
        if (h) Deselect(h);
    return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
    DeviceContext* dc = FindDc(hdc);
    GdiObject* object = GdiObjects().Find(handle);
    if (!dc || !object) return nullptr;
    HGDIOBJ* slot = nullptr;
    if (std::holds_alternative<PenObject>(object->value)) slot = &dc->state.pen;
    if (std::holds_alternative<BrushObject>(object->value)) slot = &dc->state.brush;
    if (std::holds_alternative<FontObject>(object->value)) slot = &dc->state.font;
    if (std::holds_alternative<PaletteObject>(object->value)) slot = &dc->state.palette;
    if (std::holds_alternative<BitmapObject>(object->value)) {
        // A bitmap lives in one memory context at a time.
        if (dc->kind != DeviceContext::Kind::Memory) return nullptr;
        // The counter includes selections held by saved states. Stock bitmaps are exempt, since
        // the 1x1 bitmap sits in many contexts at once.
        if (object->selected > 0 && dc->state.bitmap != handle && !object->stock) return nullptr;
        slot = &dc->state.bitmap;
    }
    if (!slot) return nullptr;
    HGDIOBJ previous = *slot;
    // Selecting the same object again must not raise the counter, since the slot still holds one
    // selection.
    if (previous == handle) return previous;
    Deselect(previous);
    ++object->selected;
    *slot = handle;
    return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return nullptr;
    switch (type) {
        case OBJ_PEN:
            return dc->state.pen;
        case OBJ_BRUSH:
            return dc->state.brush;
        case OBJ_FONT:
            return dc->state.font;
        case OBJ_BITMAP:
            return dc->state.bitmap;
        case OBJ_PAL:
            return dc->state.palette;
        default:
            return nullptr;
    }
}

// The context is not looked up, so every handle gets the same answers, those of a 32-bit screen.
int GetDeviceCaps(HDC, int index) {
    switch (index) {
        case HORZRES:
            return kScreenWidth;
        case VERTRES:
            return kScreenHeight;
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        case NUMCOLORS:
            return -1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case RASTERCAPS:
            return 0;  // no palette device
        case SIZEPALETTE:
            return 0;
        default:
            return 0;
    }
}

int SaveDC(HDC hdc) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0;
    // The copy names the same objects as the live state, so they are counted once more. The result
    // is the new depth, starting at 1, which RestoreDC accepts as a level.
    dc->saved.push_back(dc->state);
    for (HGDIOBJ h :
         {dc->state.bitmap, dc->state.pen, dc->state.brush, dc->state.font, dc->state.palette})
        Reselect(h);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || dc->saved.empty()) return FALSE;
    const int count = static_cast<int>(dc->saved.size());
    // Negative values count back from the newest level: with 3 saved, -1 gives 3 - 1 + 1 = 3 and
    // undoes one level, -3 gives 1 and undoes all. Zero fails the range check.
    const int target = saved < 0 ? count + saved + 1 : saved;
    if (target < 1 || target > count) return FALSE;
    // Each pass releases the live selections and takes over the saved ones, which SaveDC already
    // counted, so no Reselect follows.
    while (static_cast<int>(dc->saved.size()) >= target) {
        for (HGDIOBJ h :
             {dc->state.bitmap, dc->state.pen, dc->state.brush, dc->state.font, dc->state.palette})
            Deselect(h);
        dc->state = dc->saved.back();
        dc->saved.pop_back();
    }
    return TRUE;
}

// Defines a setter and getter over one DcState field. As the value lives in the state, SaveDC and
// RestoreDC carry it along. Values are stored unchecked, and the setter returns the one it
// replaced.
#define QVT_DC_PROPERTY(Set, Get, Type, field, invalid) \
    Type Set(HDC hdc, Type value) {                     \
        DeviceContext* dc = FindDc(hdc);                \
        if (!dc) return invalid;                        \
        Type previous = dc->state.field;                \
        dc->state.field = value;                        \
        return previous;                                \
    }                                                   \
    Type Get(HDC hdc) {                                 \
        DeviceContext* dc = FindDc(hdc);                \
        return dc ? dc->state.field : invalid;          \
    }
// The colours fail with CLR_INVALID because 0 is a real colour, black. Blit also reads both
// colours, to paint a monochrome source onto a colour target.
QVT_DC_PROPERTY(SetTextColor, GetTextColor, COLORREF, text, CLR_INVALID)
QVT_DC_PROPERTY(SetBkColor, GetBkColor, COLORREF, bk, CLR_INVALID)
QVT_DC_PROPERTY(SetBkMode, GetBkMode, int, bkMode, 0)
QVT_DC_PROPERTY(SetStretchBltMode, GetStretchBltMode, int, stretchMode, 0)
#undef QVT_DC_PROPERTY
