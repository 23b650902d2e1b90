// A handwritten signature drawn from its stroke record: the strokes on the capture canvas,
// then the record's bounding rectangle of the canvas stretched onto the output bitmap, by the
// drawing rule of the handwritten-signature modules (esig/GDIUtil.h).
#include <cstdint>

#include "engine/SignatureData.h"
#include "esig/GDIUtil.h"
#include "gdiutil/GDIUtil.h"
#include "log/QvtLog.h"

namespace qvt::gdiutil {
namespace {

bool InPointRange(LONG value) { return value >= INT16_MIN && value <= INT16_MAX; }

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
    // Every reader draws stroke data by the one rule of the handwritten-signature modules.
    hr = esig::DrawStrokeData(engine::ToStrokeData(sigData), bitmap);
    QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving GetHandwrittenBMPFromSigData: hr = %x",
                  static_cast<unsigned>(hr));
    return hr;
}

}  // namespace qvt::gdiutil
