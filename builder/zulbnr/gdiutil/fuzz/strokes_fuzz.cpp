// Flat stroke records as credentials, capture results and signature attributes deliver
// them, drawn as a handwritten signature: any bytes are read or refused, a record that reads
// is drawn or refused, and what is drawn has the record's output size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/SignatureData.h"
#include "gdiutil/GDIUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvt::zulbnr::StrokeRecord record;
    if (FAILED(qvt::engine::ReadFlatSigData(std::span<const BYTE>(data, size), &record))) return 0;
    HBITMAP bitmap = nullptr;
    const HRESULT hr = qvt::gdiutil::GetHandwrittenBMPFromSigData(record, RECT{}, &bitmap);
    if (FAILED(hr)) {
        if (bitmap != nullptr) std::abort();
        return 0;
    }
    BITMAP drawn{};
    if (GetObject(bitmap, sizeof(drawn), &drawn) == 0 || drawn.bmWidth != record.outputWidth ||
        drawn.bmHeight != record.outputHeight) {
        std::abort();
    }
    DeleteObject(bitmap);
    return 0;
}
