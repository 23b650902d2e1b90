// Owners for what asnkit's exports hand out, for C++ callers: each releases its value with
// the matching export when it goes (AU_Free, AU_oidFree, AU_qbFree, AU_peFree, and
// AU_ReleaseObject by type code for decoded values).
#pragma once

#include <cstdint>
#include <memory>

#include "asnkit/asnkit.h"

namespace asnkit {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* value) const noexcept {
        Release(value);
    }
};

using OidPtr = std::unique_ptr<::OID, Releaser<AU_oidFree>>;
using QbufPtr = std::unique_ptr<::qbuf, Releaser<AU_qbFree>>;
using PePtr = std::unique_ptr<::PE, Releaser<AU_peFree>>;
using AuMemory = std::unique_ptr<unsigned char, Releaser<AU_Free>>;
using AuText = std::unique_ptr<char, Releaser<AU_Free>>;

template <uint32_t Code>
struct ReleaseByCode {
    void operator()(void* value) const noexcept { AU_ReleaseObject(Code, value); }
};
// A value AU_DecodeObject made with type code `Code`.
template <class T, uint32_t Code>
using Decoded = std::unique_ptr<T, ReleaseByCode<Code>>;

}  // namespace asnkit
