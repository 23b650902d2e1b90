// The reading of one authenticated attribute's values, apart from the container walk that
// finds them (and the fuzz target reaches it directly).
#pragma once

#include <optional>
#include <span>

#include "engine/SignatureAttributes.h"

namespace qvt::engine {

// What the attributes read so far said.
struct AttributeReading {
    bool wantSignatureData = false;
    AuthAttrRecord record;
    std::optional<zulbnr::StrokeRecord> signatureData;
    AppAttributeList appAttributes;
};

// Reads the values of an attribute of the kind the container object gave it (0x921 to
// 0x9a1); values that do not decode leave the reading as it was.
void ReadAttribute(DWORD kind, std::span<const QVT_BLOB> values, AttributeReading* reading);

}  // namespace qvt::engine
