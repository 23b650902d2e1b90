// Stroke data from files and pages: any bytes are read or refused, never read beyond; what is
// read flattens back to the same header and points, and draws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "esig/GDIUtil.h"
#include "esig/StrokeData.h"
#include "ui/gdi_owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvt::esig::st_ESIGN_DATA record;
    if (FAILED(qvt::esig::ReadStrokeData(std::span<const BYTE>(data, size), &record))) return 0;
    std::vector<BYTE> flat;
    if (FAILED(qvt::esig::FlattenStrokeData(record, &flat))) std::abort();
    const size_t used =
        qvt::esig::kStrokeHeaderSize + record.points.size() * qvt::esig::kStrokePointSize;
    if (flat.size() != used + 4 || std::memcmp(flat.data(), data, used) != 0) std::abort();
    // Drawing is bounded by the checks: at most 4096 x 4096 pixels and a pen of 64.
    if (static_cast<int64_t>(record.nWidth) * record.nHeight <= 512 * 512) {
        HBITMAP bitmap = nullptr;
        if (FAILED(qvt::esig::CreateLinBitmap(&bitmap, record))) std::abort();
        const qvt::ui::BitmapOwner owner(bitmap);
    }
    return 0;
}
