// Little-endian fields of the on-disk structures, read from bytes: compound files ([MS-CFB]
// §2.1) and property sets ([MS-OLEPS] §2.1) store every integer and GUID this way.
#pragma once

#include <cstdint>
#include <cstring>

#include "com/guid.h"

namespace qvt::storage {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t Get64(const uint8_t* p) { return Get32(p) | (uint64_t{Get32(p + 4)} << 32); }
// A GUID: Data1, Data2 and Data3 little-endian, Data4 as it stands.
inline GUID GetGuid(const uint8_t* p) {
    GUID g{};
    g.Data1 = Get32(p);
    g.Data2 = Get16(p + 4);
    g.Data3 = Get16(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

}  // namespace qvt::storage
