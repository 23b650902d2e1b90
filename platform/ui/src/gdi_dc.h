// The device contexts of the GDI subset, shared by its files: a context's state, the table of
// contexts, the stock objects, the image a context draws into, and its mapping from logical
// to device coordinates.
#pragma once

#include <QPainter>
#include <memory>
#include <vector>

#include "gdi_internal.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {

// How a context maps logical coordinates to pixels: device = logical * viewportExt /
// windowExt + viewportOrg on each axis (a negative viewport extent turns the axis over).
struct Mapping {
    int mode = MM_TEXT;
    SIZE windowExt{1, 1};
    SIZE viewportExt{1, 1};
    POINT viewportOrg{0, 0};
};

struct DcState {
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ palette = nullptr;
    COLORREF text = 0;
    COLORREF bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    POINT pos{0, 0};  // logical
    Mapping mapping;
};

struct DeviceContext {
    enum class Kind { Memory, Window, Screen } kind = Kind::Memory;
    HWND window = nullptr;
    QImage screen;  // the scratch surface of a screen context, made when first drawn on
    DcState state;
    std::vector<DcState> saved;
};

HandleTable<DeviceContext>& Contexts();
DeviceContext* FindDc(HDC hdc);
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;
inline constexpr int kPixelsPerInch = 96;

// Logical to device coordinates and back (gdi_mapping.cpp).
POINT ToDevice(const Mapping& m, int x, int y);
POINT ToLogical(const Mapping& m, int x, int y);
// A logical rectangle as pixels, its sides in order whichever way the mode's axes point.
QRect DeviceRect(const Mapping& m, int left, int top, int right, int bottom);
// Lengths (pen widths, font heights, text extents) between the two spaces, without sign.
int DeviceWidth(const Mapping& m, int logical);
int DeviceHeight(const Mapping& m, int logical);
int LogicalWidth(const Mapping& m, int device);
int LogicalHeight(const Mapping& m, int device);
// The pen and font of a context with their sizes in pixels.
PenObject DevicePen(DeviceContext& dc);
LOGFONT DeviceFont(DeviceContext& dc);

// Stock objects are made once, in this order, and never deleted.
struct StockObjects {
    HGDIOBJ objects[20] = {};
    HBITMAP monoBitmap = nullptr;  // the 1x1 bitmap of a new memory context
};
const StockObjects& Stock();
// A stock object: never deleted.
HGDIOBJ AddStock(GdiObject object);

// The image a context draws into, or null when its window or bitmap is gone.
QImage* Target(DeviceContext& dc);
int TargetDepth(DeviceContext& dc);
// After drawing: a monochrome bitmap keeps only black and white; a window's views learn of
// the change.
void Finish(DeviceContext& dc, QImage& image);

template <typename T>
T* Selected(HGDIOBJ handle) {
    GdiObject* object = GdiObjects().Find(handle);
    return object ? std::get_if<T>(&object->value) : nullptr;
}
PenObject CurrentPen(DeviceContext& dc);
BrushObject CurrentBrush(DeviceContext& dc);
LOGFONT CurrentFont(DeviceContext& dc);

HDC AddContext(std::unique_ptr<DeviceContext> dc);
void Deselect(HGDIOBJ handle);
void Reselect(HGDIOBJ handle);

// Drawing helpers shared by the drawing and text functions.
QPen MakeQPen(const PenObject& pen);
void PlotLine(QImage& image, int x0, int y0, int x1, int y1, const PenObject& pen);
BOOL Blit(HDC dest, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy,
          DWORD rop);

// Runs a painter on the context's target; the drawing function passes pixels.
template <typename F>
BOOL Paint(HDC hdc, F&& draw) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    QImage* image = Target(*dc);
    if (!image || image->isNull()) return FALSE;
    {
        QPainter painter(image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        draw(*dc, painter);
    }
    Finish(*dc, *image);
    return TRUE;
}

// DIB parts from callers, and conversions between decoded bitmaps and images.
bool DecodeInfoAndBits(const BITMAPINFO* info, const void* bits, DecodedBitmap& out);
QImage ImageFromDecoded(const DecodedBitmap& bmp);
std::vector<uint32_t> PixelsOf(const QImage& image);

}  // namespace qvt::ui::detail
