// A handwritten signature drawn from its stroke record: the strokes on the capture canvas,
// then the record's bounding rectangle of the canvas stretched onto the output bitmap.
#include <cstdint>

#include "GdiOwners.h"
#include "gdiutil/GDIUtil.h"
#include "log/QvtLog.h"

namespace qvt::gdiutil {
namespace {

bool InPointRange(LONG value) { return value >= INT16_MIN && value <= INT16_MAX; }

// Fills the whole of a memory context's bitmap with white.
bool FillWhite(HDC dc, int width, int height) {
    return PatBlt(dc, 0, 0, width, height, WHITENESS) != FALSE;
}

// Draws the strokes in a canvas bitmap: each point with pen flag 0 starts a stroke, any
// other flag draws a line from the previous point.
HRESULT DrawCanvas(HDC screen, const zulbnr::StrokeRecord& sigData, BitmapOwner* canvas) {
    const DcOwner dc(CreateCompatibleDC(screen));
    BitmapOwner bitmap(CreateCompatibleBitmap(screen, kCanvasWidth, kCanvasHeight));
    const GdiOwner<HPEN> pen(CreatePen(PS_SOLID, sigData.penWidth, sigData.penColour));
    if (!dc || !bitmap || !pen) return LastErrorResult();
    {
        const Selection bitmapSelected(dc.Get(), bitmap.Get());
        const Selection penSelected(dc.Get(), pen.Get());
        if (!bitmapSelected || !penSelected || !FillWhite(dc.Get(), kCanvasWidth, kCanvasHeight)) {
            return LastErrorResult();
        }
        for (const zulbnr::StrokePoint& point : sigData.points) {
            const BOOL drawn = point.pen == 0 ? MoveToEx(dc.Get(), point.x, point.y, nullptr)
                                              : LineTo(dc.Get(), point.x, point.y);
            if (!drawn) return LastErrorResult();
        }
    }
    *canvas = std::move(bitmap);
    return S_OK;
}

}  // namespace

HRESULT CheckStrokeRecord(const zulbnr::StrokeRecord& sigData) {
    const bool outputFits = sigData.outputWidth >= 1 && sigData.outputWidth <= kMaxOutputSide &&
                            sigData.outputHeight >= 1 && sigData.outputHeight <= kMaxOutputSide;
    const bool penFits = sigData.penWidth >= 0 && sigData.penWidth <= kMaxPenWidth;
    const bool boundsFit = InPointRange(sigData.left) && InPointRange(sigData.top) &&
                           InPointRange(sigData.right) && InPointRange(sigData.bottom);
    return outputFits && penFits && boundsFit ? S_OK : kBadStrokeRecord;
}

HRESULT GetHandwrittenBMPFromSigData(const zulbnr::StrokeRecord& sigData, const RECT& /*box*/,
                                     HBITMAP* bitmap) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "Entered GetHandwrittenBMPFromSigData: %zu points",
                  sigData.points.size());
    if (bitmap == nullptr) return E_INVALIDARG;
    HRESULT hr = CheckStrokeRecord(sigData);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "GetHandwrittenBMPFromSigData: stroke record refused");
        return hr;
    }
    const DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    if (!screen) return E_FAIL;
    BitmapOwner canvas;
    hr = DrawCanvas(screen.Get(), sigData, &canvas);
    if (FAILED(hr)) return hr;

    const int width = sigData.outputWidth;
    const int height = sigData.outputHeight;
    const DcOwner canvasDc(CreateCompatibleDC(screen.Get()));
    const DcOwner outputDc(CreateCompatibleDC(screen.Get()));
    BitmapOwner output(CreateCompatibleBitmap(screen.Get(), width, height));
    if (!canvasDc || !outputDc || !output) return LastErrorResult();
    {
        const Selection canvasSelected(canvasDc.Get(), canvas.Get());
        const Selection outputSelected(outputDc.Get(), output.Get());
        if (!canvasSelected || !outputSelected || !FillWhite(outputDc.Get(), width, height) ||
            !StretchBlt(outputDc.Get(), 0, 0, width, height, canvasDc.Get(), sigData.left,
                        sigData.top, sigData.right - sigData.left, sigData.bottom - sigData.top,
                        SRCCOPY)) {
            hr = LastErrorResult();
        }
    }
    if (SUCCEEDED(hr)) *bitmap = output.Release();
    QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving GetHandwrittenBMPFromSigData: hr = %x",
                  static_cast<unsigned>(hr));
    return hr;
}

}  // namespace qvt::gdiutil
