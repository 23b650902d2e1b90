// Owners for the C records of the codec and the ASN.1 runtime, so that code over them holds
// nothing by hand:
//   ValuePtr<T>   a codec value, released as a whole by its type descriptor (asn_free_value)
//   PePtr         an element tree (pe_free takes one owner away)
//   QbufPtr       an octet buffer (qb_free)
//   OidPtr        an object identifier made by oid_cpy or the codec (oid_free)
//   MallocPtr<T>  memory from the C heap (malloc, calloc, the runtime's flat copies: free)
//
// Each owner is a std::unique_ptr with an empty deleter (ValuePtr carries the descriptor),
// so it costs what the raw pointer costs. Hand a value over to a C record or a caller with
// release(). Every owner accepts null and does nothing for it.
//
// Header-only: the release functions are those of the copy of the codec and runtime that
// the including library compiles in.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

#include "asn1codec/codec.h"
#include "asn1rt/oid.h"
#include "asn1rt/pe.h"
#include "asn1rt/qbuf.h"

namespace asn1codec {

// Releases a whole codec value by its descriptor.
struct ValueRelease {
    const TypeDesc* type = nullptr;
    void operator()(void* value) const noexcept {
        if (value != nullptr) asn_free_value(type, value);
    }
};
template <class T>
using ValuePtr = std::unique_ptr<T, ValueRelease>;

// Takes ownership of a value of `type` (null gives an empty owner).
template <class T>
ValuePtr<T> OwnValue(const TypeDesc* type, T* value) noexcept {
    return ValuePtr<T>(value, ValueRelease{type});
}

// A new zero-filled record of `type`, owned; throws std::bad_alloc when memory is short.
template <class T>
ValuePtr<T> NewValue(const TypeDesc* type) {
    T* value = asn_new<T>();
    if (value == nullptr) throw std::bad_alloc();
    return OwnValue(type, value);
}

struct PeRelease {
    void operator()(asn1rt::PE* pe) const noexcept { asn1rt::pe_free(pe); }
};
using PePtr = std::unique_ptr<asn1rt::PE, PeRelease>;

struct QbufRelease {
    void operator()(asn1rt::qbuf* qb) const noexcept { asn1rt::qb_free(qb); }
};
using QbufPtr = std::unique_ptr<asn1rt::qbuf, QbufRelease>;

struct OidRelease {
    void operator()(asn1rt::OID* oid) const noexcept { asn1rt::oid_free(oid); }
};
using OidPtr = std::unique_ptr<asn1rt::OID, OidRelease>;

struct MallocRelease {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
template <class T>
using MallocPtr = std::unique_ptr<T, MallocRelease>;

}  // namespace asn1codec
