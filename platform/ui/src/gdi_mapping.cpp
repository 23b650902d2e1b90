// Coordinate spaces: the mapping modes, the viewport origin, and the conversions between
// logical coordinates and pixels that every drawing function goes through.
#include <algorithm>
#include <cstdlib>

#include "gdi_dc.h"

namespace qvt::ui::detail {
namespace {

// Logical units per inch of the fixed-size modes. Their y axis points up.
struct FixedMode {
    int mode;
    int unitsPerInch;
};
constexpr FixedMode kFixedModes[] = {
    {MM_LOMETRIC, 254},   {MM_HIMETRIC, 2540}, {MM_LOENGLISH, 100},
    {MM_HIENGLISH, 1000}, {MM_TWIPS, 1440},
};

int Scale(int value, LONG numerator, LONG denominator) {
    return MulDiv(value, static_cast<int>(numerator), static_cast<int>(denominator));
}

}  // namespace

POINT ToDevice(const Mapping& m, int x, int y) {
    return POINT{Scale(x, m.viewportExt.cx, m.windowExt.cx) + m.viewportOrg.x,
                 Scale(y, m.viewportExt.cy, m.windowExt.cy) + m.viewportOrg.y};
}

POINT ToLogical(const Mapping& m, int x, int y) {
    return POINT{Scale(x - m.viewportOrg.x, m.windowExt.cx, m.viewportExt.cx),
                 Scale(y - m.viewportOrg.y, m.windowExt.cy, m.viewportExt.cy)};
}

QRect DeviceRect(const Mapping& m, int left, int top, int right, int bottom) {
    const POINT a = ToDevice(m, left, top);
    const POINT b = ToDevice(m, right, bottom);
    return QRect(QPoint(std::min(a.x, b.x), std::min(a.y, b.y)),
                 QSize(std::abs(b.x - a.x), std::abs(b.y - a.y)));
}

int DeviceWidth(const Mapping& m, int logical) {
    return std::abs(Scale(logical, m.viewportExt.cx, m.windowExt.cx));
}
int DeviceHeight(const Mapping& m, int logical) {
    return std::abs(Scale(logical, m.viewportExt.cy, m.windowExt.cy));
}
int LogicalWidth(const Mapping& m, int device) {
    return std::abs(Scale(device, m.windowExt.cx, m.viewportExt.cx));
}
int LogicalHeight(const Mapping& m, int device) {
    return std::abs(Scale(device, m.windowExt.cy, m.viewportExt.cy));
}

// A pen of width 0 or 1 is one pixel wide in every mode; wider pens are logical lengths,
// never thinner than a pixel.
PenObject DevicePen(DeviceContext& dc) {
    PenObject pen = CurrentPen(dc);
    if (pen.width > 1) pen.width = std::max(1, DeviceWidth(dc.state.mapping, pen.width));
    return pen;
}

// Font heights keep their sign (negative: the character height, positive: the cell's).
LOGFONT DeviceFont(DeviceContext& dc) {
    LOGFONT font = CurrentFont(dc);
    const Mapping& m = dc.state.mapping;
    const int height = DeviceHeight(m, font.lfHeight);
    font.lfHeight = font.lfHeight < 0 ? -height : height;
    font.lfWidth = DeviceWidth(m, font.lfWidth);
    return font;
}

}  // namespace qvt::ui::detail

using namespace qvt::ui::detail;

// ---- Coordinate spaces
// -----------------------------------------------------------------------------

int SetMapMode(HDC hdc, int mode) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return 0;
    Mapping& m = dc->state.mapping;
    const int previous = m.mode;
    if (mode == MM_TEXT) {
        m.windowExt = SIZE{1, 1};
        m.viewportExt = SIZE{1, 1};
    } else {
        const FixedMode* fixed = nullptr;
        for (const FixedMode& f : kFixedModes)
            if (f.mode == mode) fixed = &f;
        if (!fixed) return 0;
        m.windowExt = SIZE{fixed->unitsPerInch, fixed->unitsPerInch};
        m.viewportExt = SIZE{kPixelsPerInch, -kPixelsPerInch};
    }
    m.mode = mode;
    return previous;
}

int GetMapMode(HDC hdc) {
    DeviceContext* dc = FindDc(hdc);
    return dc ? dc->state.mapping.mode : 0;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (previous) *previous = dc->state.mapping.viewportOrg;
    dc->state.mapping.viewportOrg = POINT{x, y};
    return TRUE;
}

BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || (!points && count > 0) || count < 0) return FALSE;
    for (int i = 0; i < count; ++i)
        points[i] = ToLogical(dc->state.mapping, points[i].x, points[i].y);
    return TRUE;
}

BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc || (!points && count > 0) || count < 0) return FALSE;
    for (int i = 0; i < count; ++i)
        points[i] = ToDevice(dc->state.mapping, points[i].x, points[i].y);
    return TRUE;
}
