// The capture side's GDI utilities (GDIUtil.h).
#include "esig/GDIUtil.h"

#include <algorithm>

#include "esig/Dib.h"
#include "esig/ESigCodes.h"
#include "log/DirectLog.h"
#include "ui/gdi_owners.h"

namespace qvt::esig {
namespace {

using ui::BitmapOwner;
using ui::DcOwner;
using ui::GdiOwner;
using ui::Selection;

// Draws recorded strokes, preview text and the two combined into white screen-compatible bitmaps,
// and turns a finished bitmap into the bytes of a bitmap file. Each drawing function opens a
// screen DC, draws through memory DCs made from it, and gives the bitmap to the caller by Release
// once the drawing is done. An early return therefore leaves the caller's handle untouched, with
// cleanup left to the owner objects. CreateLinBitmap checks a record before DrawStrokeData draws
// it, and SaveBitmapInDataBlob converts through DDBToDIB before the file header is added.
DcOwner ScreenDc() { return DcOwner(CreateDC("DISPLAY", nullptr, nullptr, nullptr)); }

// A white bitmap compatible with the screen.
BitmapOwner WhiteBitmap(HDC screen, int width, int height) {
    // Made against the screen DC, not the memory DC: a fresh memory DC holds a monochrome bitmap,
    // and a bitmap compatible with it would be monochrome too.
    BitmapOwner bitmap(CreateCompatibleBitmap(screen, width, height));
    const DcOwner dc(CreateCompatibleDC(screen));
    if (!bitmap || !dc) return {};
    const Selection selected(dc.Get(), bitmap.Get());
    if (!selected || !PatBlt(dc.Get(), 0, 0, width, height, WHITENESS)) return {};
    return bitmap;
}

// GetObject returns the number of bytes it filled in, so any other count means the handle is no
// usable bitmap. The zero size makes CreateCompositeBitmap give up when neither bitmap supplies a
// positive side.
SIZE SizeOf(HBITMAP bitmap) {
    BITMAP shape{};
    if (GetObject(bitmap, sizeof shape, &shape) != static_cast<int>(sizeof shape)) return {0, 0};
    return {shape.bmWidth, shape.bmHeight};
}

// A failed query gives 0, which SaveBitmapInDataBlob treats like a depth of 8 or less.
int BitsOf(HBITMAP bitmap) {
    BITMAP shape{};
    if (GetObject(bitmap, sizeof shape, &shape) != static_cast<int>(sizeof shape)) return 0;
    return shape.bmBitsPixel;
}

}  // namespace

// Works in two passes: the strokes go onto a fixed-size canvas at their recorded coordinates, then
// the rcSign part is stretched to nWidth x nHeight. The two axes scale independently: a 200 x 100
// box with a 400 x 100 output is doubled in width only. Nothing is checked here, so the pointer
// and the record's ranges are the caller's duty.
HRESULT DrawStrokeData(const st_ESIGN_DATA& record, HBITMAP* bitmap) {
    const DcOwner screen = ScreenDc();
    if (!screen) return ui::LastErrorResult();
    BitmapOwner canvas = WhiteBitmap(screen.Get(), kStrokeCanvasWidth, kStrokeCanvasHeight);
    const DcOwner canvasDc(CreateCompatibleDC(screen.Get()));
    const GdiOwner<HPEN> pen(CreatePen(PS_SOLID, record.nPenWidth, record.crPenColor));
    if (!canvas || !canvasDc || !pen) return ui::LastErrorResult();
    const Selection canvasSelected(canvasDc.Get(), canvas.Get());
    {
        // Declared after the pen, in a block of its own, so the pen leaves the DC before it is
        // deleted; GDI does not delete a pen that is still selected.
        const Selection penSelected(canvasDc.Get(), pen.Get());
        if (!canvasSelected || !penSelected) return ui::LastErrorResult();
        for (const st_ESIGN_POINT& point : record.points) {
            // A zero bLineTo lifts the pen to the point, any other value draws from the previous
            // one. Points (10,10,0), (20,10,1), (20,30,1) give two joined segments.
            const BOOL drawn = point.bLineTo == 0
                                   ? MoveToEx(canvasDc.Get(), point.x, point.y, nullptr)
                                   : LineTo(canvasDc.Get(), point.x, point.y);
            if (!drawn) return ui::LastErrorResult();
        }
    }
    BitmapOwner output = WhiteBitmap(screen.Get(), record.nWidth, record.nHeight);
    const DcOwner outputDc(CreateCompatibleDC(screen.Get()));
    if (!output || !outputDc) return ui::LastErrorResult();
    {
        // The block ends the selection before Release, because a bitmap can be in only one DC at a
        // time and the caller may want to select it.
        const Selection outputSelected(outputDc.Get(), output.Get());
        const RECT& box = record.rcSign;
        if (!outputSelected ||
            !StretchBlt(outputDc.Get(), 0, 0, record.nWidth, record.nHeight, canvasDc.Get(),
                        box.left, box.top, box.right - box.left, box.bottom - box.top, SRCCOPY)) {
            return ui::LastErrorResult();
        }
    }
    *bitmap = output.Release();
    return S_OK;
}

// The pointer is tested first because DrawStrokeData writes through it unchecked. A rejected
// record returns the check's own code, while a failure in drawing is logged and reported as
// ESIG_E_GDI, without the system error behind it.
HRESULT CreateLinBitmap(HBITMAP* bitmap, const st_ESIGN_DATA& record) {
    if (bitmap == nullptr) return ESIG_E_INVALID_INPUT;
    const HRESULT hr = CheckStrokeData(record);
    if (FAILED(hr)) return hr;
    if (FAILED(DrawStrokeData(record, bitmap))) {
        QVT_DIRECT_ERROR("KQESIGNCTL", "CreateLinBitmap: a drawing step failed");
        return ESIG_E_GDI;
    }
    return S_OK;
}

// Whatever code the converter fails with, callers see only E_FAIL.
HRESULT DDBToDIB(HBITMAP bitmap, DWORD compression, WORD bitCount, HPALETTE palette,
                 std::vector<BYTE>* dib) {
    const CDib converter;
    return SUCCEEDED(converter.CreateFromBitmap(bitmap, compression, bitCount, palette, dib))
               ? S_OK
               : E_FAIL;
}

HRESULT CreateTextBitmap(HBITMAP* bitmap, const std::string& text) {
    if (bitmap == nullptr) return ESIG_E_INVALID_INPUT;
    const DcOwner screen = ScreenDc();
    if (!screen) return ESIG_E_GDI;
    BitmapOwner made = WhiteBitmap(screen.Get(), kTextBitmapWidth, kTextBitmapHeight);
    const DcOwner dc(CreateCompatibleDC(screen.Get()));
    if (!made || !dc) return ESIG_E_GDI;
    {
        const Selection selected(dc.Get(), made.Get());
        if (!selected) return ESIG_E_GDI;
        // 14 points at the screen's pixels per inch.
        const int height = -MulDiv(14, GetDeviceCaps(dc.Get(), LOGPIXELSY), 72);
        // A negative height selects by character height, not cell height. At 96 pixels per inch,
        // 14 * 96 / 72 is 18.67, which MulDiv rounds to 19, so -19 is requested.
        const GdiOwner<HFONT> font(CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET,
                                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                              DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "Arial"));
        if (font) {
            const Selection fontSelected(dc.Get(), font.Get());
            SetTextColor(dc.Get(), kPreviewTextColor);
            SetBkMode(dc.Get(), TRANSPARENT);
            RECT box{0, 0, kTextBitmapWidth, kTextBitmapHeight};
            // The length is passed, so DrawText does not look for a terminator. Wrapped lines are
            // centred across the box but start at its top.
            DrawText(dc.Get(), text.c_str(), static_cast<int>(text.size()), &box,
                     DT_CENTER | DT_WORDBREAK);
        } else {
            // Not fatal: the caller still gets S_OK, with a plain white bitmap.
            QVT_DIRECT_ERROR("KQESIGNCTL", "CreateTextBitmap: no font");
        }
    }
    *bitmap = made.Release();
    return S_OK;
}

// The result takes the larger width and the larger height, and both inputs are centred in it. A
// 200 x 50 signature with a 110 x 30 text gives 200 x 50, with the text at (45, 10). Neither input
// may be selected into another DC during the call.
HRESULT CreateCompositeBitmap(HBITMAP signature, HBITMAP text, HBITMAP* composite) {
    if (signature == nullptr || text == nullptr || composite == nullptr) return ESIG_E_NO_BITMAP;
    const SIZE signatureSize = SizeOf(signature);
    const SIZE textSize = SizeOf(text);
    const int width = std::max(signatureSize.cx, textSize.cx);
    const int height = std::max(signatureSize.cy, textSize.cy);
    if (width <= 0 || height <= 0) return ESIG_E_NO_BITMAP;
    const DcOwner screen = ScreenDc();
    if (!screen) return ESIG_E_GDI;
    BitmapOwner made = WhiteBitmap(screen.Get(), width, height);
    const DcOwner target(CreateCompatibleDC(screen.Get()));
    const DcOwner source(CreateCompatibleDC(screen.Get()));
    if (!made || !target || !source) return ESIG_E_GDI;
    {
        const Selection targetSelected(target.Get(), made.Get());
        if (!targetSelected) return ESIG_E_GDI;
        {
            // This block takes the signature out of the source DC before the text goes in, so one
            // DC serves both.
            const Selection sourceSelected(source.Get(), signature);
            if (!sourceSelected || !BitBlt(target.Get(), (width - signatureSize.cx) / 2,
                                           (height - signatureSize.cy) / 2, signatureSize.cx,
                                           signatureSize.cy, source.Get(), 0, 0, SRCCOPY)) {
                return ESIG_E_GDI;
            }
        }
        const Selection sourceSelected(source.Get(), text);
        // SRCAND keeps the signature visible: white text background is all one bits and leaves the
        // target as it is, while black ink stays black under the text. SRCCOPY would blank the
        // whole text rectangle.
        if (!sourceSelected ||
            !BitBlt(target.Get(), (width - textSize.cx) / 2, (height - textSize.cy) / 2,
                    textSize.cx, textSize.cy, source.Get(), 0, 0, SRCAND)) {
            return ESIG_E_GDI;
        }
    }
    *composite = made.Release();
    return S_OK;
}

HRESULT SaveBitmapInDataBlob(HBITMAP bitmap, std::vector<BYTE>* image) {
    if (bitmap == nullptr || image == nullptr) return ESIG_E_NO_BITMAP;
    const int depth = BitsOf(bitmap);
    std::vector<BYTE> dib;
    // Shallow bitmaps are stored as 8-bit RLE8. For deeper ones a bit count of 0 keeps the
    // bitmap's own depth, so 32 bits stay 32.
    const HRESULT hr = depth <= 8 ? DDBToDIB(bitmap, BI_RLE8, 8, nullptr, &dib)
                                  : DDBToDIB(bitmap, BI_RGB, 0, nullptr, &dib);
    if (FAILED(hr)) return hr;
    const CDib writer;
    return writer.WriteDIBToBinBlob(dib, image);
}

}  // namespace qvt::esig
