// Icons: icon objects, their images with transparency, and drawing them.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "gdi_dc.h"
#include "ui/bmp.h"

namespace qvt::ui::detail {

HandleTable<IconObject>& Icons() {
    static HandleTable<IconObject> table;
    return table;
}

HICON NewIcon(QImage color, QImage mask) {
    auto icon = std::make_unique<IconObject>();
    icon->color = color.convertToFormat(QImage::Format_RGB32);
    if (mask.isNull() || mask.size() != icon->color.size()) {
        mask = QImage(icon->color.size(), QImage::Format_RGB32);
        mask.fill(Qt::black);
    }
    icon->mask = mask.convertToFormat(QImage::Format_RGB32);
    return ToHandle<HICON>(Icons().Add(std::move(icon)));
}

QImage IconToImage(HICON handle) {
    IconObject* icon = Icons().Find(handle);
    if (!icon) return {};
    QImage out(icon->color.size(), QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const bool transparent = (icon->mask.pixel(x, y) & 0xFFFFFF) != 0;
            out.setPixel(x, y, transparent ? 0u : (icon->color.pixel(x, y) | 0xFF000000u));
        }
    return out;
}

}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Icons
// ---------------------------------------------------------------------------------------

HICON CreateIconIndirect(PICONINFO info) {
    if (!info) return nullptr;
    BitmapObject* color = FindBitmap(info->hbmColor);
    BitmapObject* mask = FindBitmap(info->hbmMask);
    if (!mask) return nullptr;
    if (!color) {
        // A monochrome icon: the mask holds the AND half above the XOR half.
        const QImage& m = mask->image;
        const int h = m.height() / 2;
        return NewIcon(m.copy(0, h, m.width(), h), m.copy(0, 0, m.width(), h));
    }
    return NewIcon(color->image, mask->image);
}

BOOL GetIconInfo(HICON handle, PICONINFO info) {
    IconObject* icon = Icons().Find(handle);
    if (!icon || !info) return FALSE;
    info->fIcon = TRUE;
    info->xHotspot = static_cast<DWORD>(icon->color.width() / 2);
    info->yHotspot = static_cast<DWORD>(icon->color.height() / 2);
    info->hbmColor = NewBitmap(icon->color, 32);
    info->hbmMask = NewBitmap(icon->mask, 1);
    return TRUE;
}

BOOL DestroyIcon(HICON icon) { return Icons().Remove(icon) ? TRUE : FALSE; }

HICON CopyIcon(HICON handle) {
    IconObject* icon = Icons().Find(handle);
    return icon ? NewIcon(icon->color, icon->mask) : nullptr;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON handle, int cx, int cy, UINT, HBRUSH, UINT flags) {
    IconObject* icon = Icons().Find(handle);
    DeviceContext* dc = FindDc(hdc);
    if (!icon || !dc) return FALSE;
    QImage* image = Target(*dc);
    if (!image) return FALSE;
    // The position and a given size are logical; without a size the icon keeps its own.
    const Mapping& mapping = dc->state.mapping;
    cx = cx > 0 ? std::max(1, DeviceWidth(mapping, cx)) : icon->color.width();
    cy = cy > 0 ? std::max(1, DeviceHeight(mapping, cy)) : icon->color.height();
    const QImage color = icon->color.scaled(cx, cy);
    const QImage mask = icon->mask.scaled(cx, cy);
    const POINT at = ToDevice(mapping, x, y);
    x = at.x;
    y = at.y;
    // The mask is ANDed, then the colour XORed, as GDI draws icons.
    for (int j = 0; j < cy; ++j) {
        if (y + j < 0 || y + j >= image->height()) continue;
        auto* row = reinterpret_cast<QRgb*>(image->scanLine(y + j));
        for (int i = 0; i < cx; ++i) {
            if (x + i < 0 || x + i >= image->width()) continue;
            QRgb d = row[x + i];
            if (flags & DI_MASK) d &= mask.pixel(i, j);
            if (flags & DI_IMAGE) d ^= (color.pixel(i, j) & 0xFFFFFF);
            row[x + i] = 0xFF000000u | (d & 0xFFFFFF);
        }
    }
    Finish(*dc, *image);
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}
