// The values of a signature record's authenticated attributes, as the container object hands
// them over: the first byte chooses the attribute's kind (0x911 + 0x10 * n), the rest are
// values, each a two-byte big-endian length and that many bytes of DER.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AttributeReading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const DWORD kind = 0x911 + 0x10 * (data[0] % 10);
    std::vector<QVT_BLOB> values;
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at) break;
        values.push_back({static_cast<DWORD>(length), const_cast<BYTE*>(data + at)});
        at += length;
    }
    qvt::engine::AttributeReading reading;
    reading.wantSignatureData = true;
    qvt::engine::ReadAttribute(kind, values, &reading);
    return 0;
}
