// The flat form of signature data as capture results, ".lin" images and signature attributes
// deliver it: any bytes are read or refused, never read beyond; what is read flattens back to
// the same header and entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/SignatureData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvt::zulbnr::StrokeRecord record;
    if (FAILED(qvt::engine::ReadFlatSigData(std::span<const BYTE>(data, size), &record))) return 0;
    std::vector<BYTE> flat;
    qvt::engine::FlattenSigData(record, &flat);
    const size_t used =
        qvt::engine::kSigDataHeaderSize + record.points.size() * qvt::engine::kSigDataEntrySize;
    if (flat.size() != used + 4 || std::memcmp(flat.data(), data, used) != 0) std::abort();
    return 0;
}
