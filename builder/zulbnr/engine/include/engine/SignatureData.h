// The flat form of signature data (the stroke form of a handwritten signature), as capture
// results, ".lin" signature images and signature attributes carry it: a 28-byte header
// (bounding rectangle, pen colour, pen width, output width and height, all little-endian, and
// the signed 16-bit entry count at bytes 26-27), then 8 bytes per entry (x, y, pen flag),
// then, when the system writes it, four zero bytes that readers ignore.
#pragma once

#include <span>
#include <vector>

#include "engine/StrokeRecord.h"
#include "esig/StrokeData.h"
#include "win/types.h"

namespace qvt::engine {

inline constexpr size_t kSigDataHeaderSize = 28;
inline constexpr size_t kSigDataEntrySize = 8;

// Reads a flat form into a stroke record. A form whose count is negative or whose bytes are
// fewer than the header and the counted entries need is refused with 0x8007000D
// (ERROR_INVALID_DATA) and leaves *record unchanged. Nothing beyond `flat` is read.
HRESULT ReadFlatSigData(std::span<const BYTE> flat, zulbnr::StrokeRecord* record);

// The flat form of a stroke record: 32 bytes plus eight per entry (the header, the entries
// from byte 28, four zero bytes). Always 0.
HRESULT FlattenSigData(const zulbnr::StrokeRecord& record, std::vector<BYTE>* flat);

// The record in the form of the handwritten-signature modules (esig/StrokeData.h), which
// read, write and draw stroke data for every reader.
esig::st_ESIGN_DATA ToStrokeData(const zulbnr::StrokeRecord& record);

}  // namespace qvt::engine
