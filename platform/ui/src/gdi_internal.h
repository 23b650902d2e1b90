// The GDI object tables, shared by the drawing functions, the window model and the views.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <span>
#include <variant>
#include <vector>

#include "handle_table.h"
#include "ui/gdi.h"

namespace qvt::ui::detail {

struct PenObject {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};
struct BrushObject {
    UINT style = BS_SOLID;
    COLORREF color = 0;
};
struct FontObject {
    LOGFONT logFont{};
};
struct BitmapObject {
    QImage image;  // Format_RGB32
    int bitCount = 32;
};
struct PaletteObject {
    std::vector<PALETTEENTRY> entries;
};

struct GdiObject {
    std::variant<PenObject, BrushObject, FontObject, BitmapObject, PaletteObject> value;
    bool stock = false;
    int selected = 0;  // number of device contexts it is selected into
};

HandleTable<GdiObject>& GdiObjects();

// A new bitmap owning the image (converted to RGB32); bitCount is the depth it reports.
HBITMAP NewBitmap(QImage image, int bitCount);
BitmapObject* FindBitmap(HBITMAP bitmap);
const LOGFONT* FindFont(HFONT font);

QColor ToQColor(COLORREF color);
COLORREF FromRgb(QRgb rgb);
QFont MakeQFont(const LOGFONT& logFont);
// The font of dialogs: "MS Sans Serif" 8 point at 96 dots per inch.
LOGFONT DialogLogFont();

struct IconObject {
    QImage color;  // RGB32
    QImage mask;   // RGB32, white where the icon is transparent
};
HandleTable<IconObject>& Icons();
HICON NewIcon(QImage color, QImage mask);
// The icon as one image with transparency.
QImage IconToImage(HICON icon);

// Bitmaps from BMP files and BMP bytes, scaled when cx and cy are given.
HBITMAP LoadBitmapFile(const char* path, int cx, int cy);
HBITMAP LoadBitmapBytes(std::span<const uint8_t> bytes, int cx, int cy);
// Icons from ICO bytes: the entry nearest the size asked for (0: the largest).
HICON LoadIconBytes(std::span<const uint8_t> bytes, int cx, int cy);

// Makes sure a Qt application object exists (fonts and widgets need one).
void EnsureGuiApplication();

// A device context on a window's surface (GetDC, BeginPaint).
HDC NewWindowDC(HWND window);

// The window model gives window contexts their images: the image a window paints into (its
// client area), and the note that it changed, which the views pass on. Without a provider,
// window contexts draw nothing.
class SurfaceProvider {
public:
    virtual ~SurfaceProvider() = default;
    virtual QImage* Surface(HWND window) = 0;
    virtual void Changed(HWND window) = 0;
};
void SetSurfaceProvider(SurfaceProvider* provider);

}  // namespace qvt::ui::detail
