// The flat form of signature data (SignatureData.h).
#include "engine/SignatureData.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qvt::engine {
namespace {

// Little-endian fields of the flat form.
uint32_t Read32(std::span<const BYTE> in, size_t at) {
    return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
           static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}
int16_t Read16(std::span<const BYTE> in, size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(in[at] | in[at + 1] << 8));
}
void Put32(std::vector<BYTE>* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<BYTE>(value >> shift));
}
void Put16(std::vector<BYTE>* out, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out->push_back(static_cast<BYTE>(bits));
    out->push_back(static_cast<BYTE>(bits >> 8));
}

}  // namespace

HRESULT ReadFlatSigData(std::span<const BYTE> flat, zulbnr::StrokeRecord* record) {
    constexpr auto kInvalidData = static_cast<HRESULT>(0x8007000D);
    if (flat.size() < kSigDataHeaderSize) return kInvalidData;
    const int16_t count = Read16(flat, 26);
    if (count < 0 ||
        flat.size() - kSigDataHeaderSize < static_cast<size_t>(count) * kSigDataEntrySize) {
        return kInvalidData;
    }
    zulbnr::StrokeRecord read;
    read.left = static_cast<LONG>(Read32(flat, 0));
    read.top = static_cast<LONG>(Read32(flat, 4));
    read.right = static_cast<LONG>(Read32(flat, 8));
    read.bottom = static_cast<LONG>(Read32(flat, 12));
    read.penColour = Read32(flat, 16);
    read.penWidth = Read16(flat, 20);
    read.outputWidth = Read16(flat, 22);
    read.outputHeight = Read16(flat, 24);
    read.points.reserve(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        const size_t at = kSigDataHeaderSize + i * kSigDataEntrySize;
        read.points.push_back({Read16(flat, at), Read16(flat, at + 2),
                               static_cast<LONG>(Read32(flat, at + 4))});
    }
    *record = std::move(read);
    return S_OK;
}

HRESULT FlattenSigData(const zulbnr::StrokeRecord& record, std::vector<BYTE>* flat) {
    flat->clear();
    flat->reserve(kSigDataHeaderSize + record.points.size() * kSigDataEntrySize + 4);
    for (const LONG side : {record.left, record.top, record.right, record.bottom}) {
        Put32(flat, static_cast<uint32_t>(side));
    }
    Put32(flat, record.penColour);
    Put16(flat, record.penWidth);
    Put16(flat, record.outputWidth);
    Put16(flat, record.outputHeight);
    // The count is 16 bits: a record of more points keeps only those it can count.
    const size_t count = std::min<size_t>(record.points.size(), 0x7FFF);
    Put16(flat, static_cast<int16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const zulbnr::StrokePoint& point = record.points[i];
        Put16(flat, point.x);
        Put16(flat, point.y);
        Put32(flat, static_cast<uint32_t>(point.pen));
    }
    Put32(flat, 0);
    return S_OK;
}

}  // namespace qvt::engine
