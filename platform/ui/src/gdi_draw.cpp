// Drawing: lines, shapes, fills, pixels and blits.
//
// Lines of 1-pixel pens and the blits are drawn pixel by pixel with GDI's rules (a line
// leaves out its last point; blits combine the 24 colour bits by the raster operation);
// fills, wide pens and ellipses go through QPainter without antialiasing.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "gdi_dc.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {

// On/off lengths of the cosmetic pen styles.
std::vector<int> DashPattern(int style) {
    // Even entries are runs of drawn pixels, odd ones gaps: PS_DASHDOT draws 9, skips 6, draws 3,
    // skips 6, then repeats. PlotLine takes an empty list as a solid line.
    switch (style) {
        case PS_DASH:
            return {18, 6};
        case PS_DOT:
            return {3, 3};
        case PS_DASHDOT:
            return {9, 6, 3, 6};
        default:
            return {};
    }
}

// Pixels off the image are dropped, so PlotLine can walk a line that leaves it. The row is
// accessed as QRgb, so the image needs a 32-bit format.
void SetPixelClipped(QImage& image, int x, int y, QRgb rgb) {
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = rgb;
}

// A line of a 1-pixel pen from (x0, y0) up to, not including, (x1, y1).
void PlotLine(QImage& image, int x0, int y0, int x1, int y1, const PenObject& pen) {
    const QRgb rgb = ToQColor(pen.color).rgb();
    const std::vector<int> pattern = DashPattern(pen.style);
    int patternIndex = 0;
    int patternLeft = pattern.empty() ? 0 : pattern[0];
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    // Bresenham's algorithm with dy kept negative. From (0, 0) to (3, 1) err starts at 3 - 1 = 2,
    // and the pixels set are (0, 0), (1, 0) and (2, 1).
    int err = dx + dy;
    // Testing before plotting is what leaves the end point out; a line of length zero sets no
    // pixel.
    while (x0 != x1 || y0 != y1) {
        if (pattern.empty() || patternIndex % 2 == 0) SetPixelClipped(image, x0, y0, rgb);
        // The pattern advances for clipped pixels too, so dashes keep their place when part of the
        // line lies off the image.
        if (!pattern.empty() && --patternLeft == 0) {
            patternIndex = (patternIndex + 1) % static_cast<int>(pattern.size());
            patternLeft = pattern[patternIndex];
        }
        // Both tests use the error from before the step, so x and y can move together on a
        // diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

QPen MakeQPen(const PenObject& pen) {
    if (pen.style == PS_NULL) return QPen(Qt::NoPen);
    QPen qpen(ToQColor(pen.color));
    // The width is taken as pixels, which is why callers pass the result of DevicePen.
    qpen.setWidth(std::max(1, pen.width));
    qpen.setCapStyle(Qt::RoundCap);
    qpen.setJoinStyle(Qt::RoundJoin);
    if (pen.style == PS_DASH) qpen.setStyle(Qt::DashLine);
    if (pen.style == PS_DOT) qpen.setStyle(Qt::DotLine);
    if (pen.style == PS_DASHDOT) qpen.setStyle(Qt::DashDotLine);
    return qpen;
}

QRgb Combine(QRgb d, QRgb s, DWORD rop) {
    uint32_t out;
    switch (rop) {
        case SRCCOPY:
            out = s;
            break;
        case SRCAND:
            out = d & s;
            break;
        case SRCPAINT:
            out = d | s;
            break;
        case SRCINVERT:
            out = d ^ s;
            break;
        case NOTSRCCOPY:
            out = ~s;
            break;
        default:
            out = s;
            break;
    }
    // The operation also ran over the alpha byte, so that is replaced by opaque: SRCINVERT of
    // FF0000FF and FF00FFFF gives 0000FF00, stored as FF00FF00.
    return 0xFF000000u | (out & 0xFFFFFF);
}

// A logical corner and extent as pixels; the extent keeps its direction on the device.
void ToDeviceExtent(const Mapping& m, int& x, int& y, int& cx, int& cy) {
    // Both corners are mapped before x and y are overwritten. With a y axis turned over (viewport
    // extent -1, origin 100), y = 10 and cy = 20 map to 90 and 70, so cy becomes -20 and Blit sees
    // the mirroring in its sign.
    const POINT a = ToDevice(m, x, y);
    const POINT b = ToDevice(m, x + cx, y + cy);
    x = a.x;
    y = a.y;
    cx = b.x - a.x;
    cy = b.y - a.y;
}

bool IsSourceRop(DWORD rop) {
    // Blit sends any code not listed here to PatternBlt, so a new source operation has to be added
    // both here and in Combine.
    return rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT || rop == SRCINVERT ||
           rop == NOTSRCCOPY;
}

BOOL PatternBlt(DeviceContext& dc, int left, int top, int width, int height, DWORD rop) {
    QImage* image = Target(dc);
    if (!image) return FALSE;
    // DeviceRect puts the sides in order, so a negative width or a turned axis still covers the
    // same area.
    const QRect area = DeviceRect(dc.state.mapping, left, top, left + width, top + height);
    const int x = area.x();
    const int y = area.y();
    const int w = area.width();
    const int h = area.height();
    const BrushObject brush = CurrentBrush(dc);
    const QRgb pattern = ToQColor(brush.color).rgb();
    for (int j = std::max(0, y); j < std::min(image->height(), y + h); ++j) {
        auto* row = reinterpret_cast<QRgb*>(image->scanLine(j));
        for (int i = std::max(0, x); i < std::min(image->width(), x + w); ++i) {
            switch (rop) {
                case BLACKNESS:
                    row[i] = 0xFF000000u;
                    break;
                case WHITENESS:
                    row[i] = 0xFFFFFFFFu;
                    break;
                case DSTINVERT:
                    row[i] = 0xFF000000u | (~row[i] & 0xFFFFFF);
                    break;
                case PATCOPY:
                    if (brush.style != BS_NULL) row[i] = pattern;
                    break;
                default:
                    // An unhandled code leaves at the first pixel visited, before anything is
                    // written, so no Finish is due.
                    return FALSE;
            }
        }
    }
    Finish(dc, *image);
    return TRUE;
}

// The blit of BitBlt and StretchBlt. Source pixels are read by the stretch mode: when the
// image shrinks, COLORONCOLOR (and DELETESCANS) keep one source pixel, BLACKONWHITE ANDs and
// WHITEONBLACK ORs the pixels that fall together, HALFTONE averages them.
BOOL Blit(HDC hdest, int x, int y, int cx, int cy, HDC hsrc, int sx, int sy, int scx, int scy,
          DWORD rop) {
    DeviceContext* dest = FindDc(hdest);
    if (!dest) return FALSE;
    // Operations without a source are split off before hsrc is looked up, so they work without a
    // source context.
    if (!IsSourceRop(rop)) return PatternBlt(*dest, x, y, cx, cy, rop);
    DeviceContext* src = FindDc(hsrc);
    if (!src) return FALSE;
    QImage* destImage = Target(*dest);
    QImage* srcImage = Target(*src);
    if (!destImage || !srcImage) return FALSE;
    // Both rectangles in pixels, each by its own context's mapping; an extent whose sign
    // differs between the two mirrors the picture.
    ToDeviceExtent(dest->state.mapping, x, y, cx, cy);
    ToDeviceExtent(src->state.mapping, sx, sy, scx, scy);
    // Nothing to draw counts as success. The check also keeps cx and cy from being zero divisors
    // in the scaling below.
    if (cx == 0 || cy == 0 || scx == 0 || scy == 0) return TRUE;

    bool flipX = false;
    bool flipY = false;
    // Negative extents are made positive by moving the origin to the other edge: x = 100, cx = -20
    // becomes x = 80, cx = 20. Source and destination toggle the same flag, so two negative
    // extents on one axis cancel out.
    if (cx < 0) {
        x += cx;
        cx = -cx;
        flipX = !flipX;
    }
    if (cy < 0) {
        y += cy;
        cy = -cy;
        flipY = !flipY;
    }
    if (scx < 0) {
        sx += scx;
        scx = -scx;
        flipX = !flipX;
    }
    if (scy < 0) {
        sy += scy;
        scy = -scy;
        flipY = !flipY;
    }

    // A copy, so that a blit within one image reads the pixels as they were.
    const QImage source = srcImage->copy();
    // A one-bit source on a colour target takes the target's colours: black pixels become its text
    // colour, the others its background colour. Between two one-bit bitmaps the pixels are copied
    // as they are.
    const bool monoSource = TargetDepth(*src) == 1 && TargetDepth(*dest) != 1;
    const QRgb monoBlack = ToQColor(dest->state.text).rgb();
    const QRgb monoWhite = ToQColor(dest->state.bk).rgb();
    const int mode = dest->state.stretchMode;

    // The sizes read once: a stretch reads the source once per pixel it covers.
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    const int destWidth = destImage->width();
    const int destHeight = destImage->height();
    auto read = [&](int px, int py, QRgb& out) {
        // A position outside the source yields no pixel; the callers then skip it, which leaves
        // the destination as it was.
        if (px < 0 || py < 0 || px >= sourceWidth || py >= sourceHeight) return false;
        out = reinterpret_cast<const QRgb*>(source.constScanLine(py))[px];
        if (monoSource) out = (out & 0xFFFFFF) != 0 ? monoWhite : monoBlack;
        return true;
    };

    // Only the part of the destination rectangle that lies on the image.
    const int firstRow = std::max(0, -y);
    // With y = -3, cy = 10 and an image 5 high, j runs from 3 to 7 and reaches image rows 0 to 4.
    // The subtraction is done in 64 bits because a far negative y would overflow an int.
    const int endRow =
        static_cast<int>(std::min<int64_t>(cy, static_cast<int64_t>(destHeight) - y));
    const int firstColumn = std::max(0, -x);
    const int endColumn =
        static_cast<int>(std::min<int64_t>(cx, static_cast<int64_t>(destWidth) - x));
    for (int j = firstRow; j < endRow; ++j) {
        const int dy = y + j;
        const int jj = flipY ? cy - 1 - j : j;
        auto* row = reinterpret_cast<QRgb*>(destImage->scanLine(dy));
        // Source rows that map onto this destination row.
        const int64_t r0 = static_cast<int64_t>(jj) * scy / cy;
        // The range is r0 up to, not including, r1. Shrinking 10 rows to 4 gives 0-2, 2-5, 5-7 and
        // 7-10, so each source row is used once. Enlarging 2 rows to 4 would give empty ranges
        // such as 0-0; the minimum of r0 + 1 makes them repeat a row instead.
        const int64_t r1 = std::max<int64_t>(r0 + 1, static_cast<int64_t>(jj + 1) * scy / cy);
        for (int i = firstColumn; i < endColumn; ++i) {
            const int dx = x + i;
            const int ii = flipX ? cx - 1 - i : i;
            const int64_t c0 = static_cast<int64_t>(ii) * scx / cx;
            const int64_t c1 = std::max<int64_t>(c0 + 1, static_cast<int64_t>(ii + 1) * scx / cx);
            QRgb pixel = 0;
            // Shrinking along one axis is enough to combine pixels; otherwise the first pixel of
            // the range stands for it.
            const bool combine = (c1 - c0 > 1 || r1 - r0 > 1) &&
                                 (mode == BLACKONWHITE || mode == WHITEONBLACK || mode == HALFTONE);
            if (!combine) {
                if (!read(static_cast<int>(sx + c0), static_cast<int>(sy + r0), pixel)) continue;
            } else {
                // Each start value leaves the first pixel unchanged: all ones for AND, zero for
                // OR. Monochrome sources arrive here already coloured by read, so the colours are
                // combined, not the original bits.
                uint32_t acc = mode == BLACKONWHITE ? 0xFFFFFFu : 0;
                uint64_t sum[3] = {0, 0, 0};
                int count = 0;
                for (int64_t r = r0; r < r1; ++r)
                    for (int64_t c = c0; c < c1; ++c) {
                        QRgb p;
                        if (!read(static_cast<int>(sx + c), static_cast<int>(sy + r), p)) continue;
                        // Only pixels inside the source are counted, so HALFTONE does not darken
                        // towards its edges.
                        ++count;
                        if (mode == BLACKONWHITE)
                            acc &= p;
                        else if (mode == WHITEONBLACK)
                            acc |= p;
                        sum[0] += qRed(p);
                        sum[1] += qGreen(p);
                        sum[2] += qBlue(p);
                    }
                // Without any source pixel the destination stays as it is, and the average has no
                // zero divisor.
                if (count == 0) continue;
                pixel = mode == HALFTONE ? qRgb(static_cast<int>(sum[0] / count),
                                                static_cast<int>(sum[1] / count),
                                                static_cast<int>(sum[2] / count))
                                         : (0xFF000000u | (acc & 0xFFFFFF));
            }
            row[dx] = Combine(row[dx], pixel, rop);
        }
    }
    Finish(*dest, *destImage);
    return TRUE;
}

}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Drawing
// -------------------------------------------------------------------------------------

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (previous) *previous = dc->state.pos;
    // The position is stored in logical units and mapped only when LineTo draws, so a change of
    // mapping in between moves the starting point.
    dc->state.pos = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    const POINT from = ToDevice(dc->state.mapping, dc->state.pos.x, dc->state.pos.y);
    const POINT to = ToDevice(dc->state.mapping, x, y);
    const PenObject pen = DevicePen(*dc);
    BOOL ok = TRUE;
    if (pen.style != PS_NULL) {
        // Thin lines are plotted here to leave out the end point exactly; wider ones go to
        // QPainter, whose round caps cover both ends. A null pen skips both, yet the position
        // still moves.
        if (pen.width <= 1) {
            QImage* image = Target(*dc);
            if (!image) return FALSE;
            PlotLine(*image, from.x, from.y, to.x, to.y, pen);
            Finish(*dc, *image);
        } else {
            ok = Paint(hdc, [&](DeviceContext&, QPainter& painter) {
                painter.setPen(MakeQPen(pen));
                painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
            });
        }
    }
    dc->state.pos = POINT{x, y};
    return ok;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    if (!points || count < 2) return FALSE;
    DeviceContext* dc = FindDc(hdc);
    if (!dc) return FALSE;
    // The segments are drawn by MoveToEx and LineTo, which move the current position, so it is put
    // back afterwards. As LineTo calls PlotLine per segment, a dash pattern starts afresh at each
    // point.
    const POINT saved = dc->state.pos;
    MoveToEx(hdc, points[0].x, points[0].y, nullptr);
    for (int i = 1; i < count; ++i) LineTo(hdc, points[i].x, points[i].y);
    dc->state.pos = saved;
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        const BrushObject brush = CurrentBrush(dc);
        const PenObject pen = DevicePen(dc);
        const QRect inside = DeviceRect(dc.state.mapping, left, top, right, bottom);
        // The fill comes first so that the frame is painted over its edge.
        if (brush.style != BS_NULL) painter.fillRect(inside, ToQColor(brush.color));
        if (pen.style != PS_NULL) {
            QPen qpen = MakeQPen(pen);
            // Square caps and mitred joins replace the round ones of MakeQPen, which would round
            // off the corners.
            qpen.setCapStyle(Qt::SquareCap);
            qpen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(qpen);
            painter.setBrush(Qt::NoBrush);
            // QPainter centres the stroke on the outline. For a rectangle 10 wide at 0 and a pen
            // of 3, the outline runs from 1 to 8 and the stroke covers 0 to 9; a pen of 1 only
            // pulls in the right and bottom sides by one.
            const int w = std::max(1, pen.width);
            // The frame stays inside the rectangle.
            painter.drawRect(inside.adjusted(w / 2, w / 2, w / 2 - w, w / 2 - w));
        }
    });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        const BrushObject brush = CurrentBrush(dc);
        painter.setPen(MakeQPen(DevicePen(dc)));
        painter.setBrush(brush.style == BS_NULL ? QBrush(Qt::NoBrush)
                                                : QBrush(ToQColor(brush.color)));
        // QPainter's outline reaches one pixel past the width and height it is given, so both are
        // reduced by one.
        painter.drawEllipse(
            DeviceRect(dc.state.mapping, left, top, right, bottom).adjusted(0, 0, -1, -1));
    });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH handle) {
    if (!rect) return 0;
    // The handle is tried as a real brush first; only when that fails is its value read as a
    // colour index.
    BrushObject* brush = Selected<BrushObject>(handle);
    if (!brush) {
        // As GDI: a system colour index plus one stands for that colour's brush.
        const auto value = reinterpret_cast<uintptr_t>(handle);
        // Values 1 to 31 stand for indexes 0 to 30, so 6 asks for the brush of index 5.
        if (value == 0 || value > 31) return 0;
        brush = Selected<BrushObject>(GetSysColorBrush(static_cast<int>(value) - 1));
    }
    const BrushObject b = *brush;
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        if (b.style != BS_NULL)
            painter.fillRect(
                DeviceRect(dc.state.mapping, rect->left, rect->top, rect->right, rect->bottom),
                ToQColor(b.color));
    });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH handle) {
    BrushObject* brush = Selected<BrushObject>(handle);
    if (!rect || !brush) return 0;
    const QColor color = ToQColor(brush->color);
    return Paint(hdc, [&](DeviceContext& dc, QPainter& painter) {
        // A rectangle whose corners come in the wrong order on the device frames nothing.
        const POINT a = ToDevice(dc.state.mapping, rect->left, rect->top);
        const POINT b = ToDevice(dc.state.mapping, rect->right, rect->bottom);
        // This return ends only the drawing step; Paint still finishes and reports success.
        if (b.x <= a.x || b.y <= a.y) return;
        const QRect r(QPoint(a.x, a.y), QSize(b.x - a.x, b.y - a.y));
        // The strips are one pixel thick whatever the mapping's scale. QRect's right and bottom
        // are the last pixels inside, so a frame 10 wide at 0 has its right strip at 9.
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), color);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), color);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), color);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), color);
    });
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
    if (!rect) return FALSE;
    // DSTINVERT flips the 24 colour bits, so on a colour target a second call with the same
    // rectangle restores the pixels.
    return PatBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                  DSTINVERT);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    DeviceContext* dc = FindDc(hdc);
    QImage* image = dc ? Target(*dc) : nullptr;
    if (!image) return CLR_INVALID;
    const POINT p = ToDevice(dc->state.mapping, x, y);
    if (p.x < 0 || p.y < 0 || p.x >= image->width() || p.y >= image->height()) return CLR_INVALID;
    SetPixelClipped(*image, p.x, p.y, ToQColor(color).rgb());
    Finish(*dc, *image);
    // The pixel is read back after Finish, because a monochrome bitmap may have turned the
    // requested colour into black or white.
    return FromRgb(image->pixel(p.x, p.y));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DeviceContext* dc = FindDc(hdc);
    // For a screen context not yet drawn on, Target makes the white image first, so the result is
    // white.
    QImage* image = dc ? Target(*dc) : nullptr;
    if (!image) return CLR_INVALID;
    const POINT p = ToDevice(dc->state.mapping, x, y);
    if (p.x < 0 || p.y < 0 || p.x >= image->width() || p.y >= image->height()) return CLR_INVALID;
    return FromRgb(image->pixel(p.x, p.y));
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    DeviceContext* dc = FindDc(hdc);
    return dc ? PatternBlt(*dc, x, y, w, h, rop) : FALSE;
}

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    // The extent is passed for both sides in logical units; if the two contexts map it to
    // different pixel sizes, the blit stretches.
    return Blit(dest, x, y, cx, cy, src, x1, y1, cx, cy, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, int cxSrc,
                int cySrc, DWORD rop) {
    return Blit(dest, x, y, cx, cy, src, xSrc, ySrc, cxSrc, cySrc, rop);
}
