// The table-driven BER/DER codec: turns a typed value (a record laid out as schema.h says)
// into an element tree and back, and releases such values, by walking a schema table.
//
// Values are C records: allocated zero-filled with calloc (asn_alloc), owned by the caller
// of the entry that produced them, released with asn_free_value by the same descriptor.
// Element trees from encoding belong to the caller until written and released.
//
// Failures record the runtime's last-error record (asn1rt::last_error) with the codes and
// messages below and make the entry return -1; nothing partial is handed out.
//
// Not thread-safe: the recovery frames and the last-error record are per process (per copy
// of the codec); callers hold their library's lock. Entries may nest on one thread up to
// kMaxFrames; an entry called while all frames are in use fails at once with -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "asn1codec/schema.h"
#include "asn1rt/arena.h"
#include "asn1rt/oid.h"
#include "asn1rt/pe.h"
#include "asn1rt/qbuf.h"

namespace asn1codec {

inline constexpr int kMaxFrames = 20;

// Encodes a top-level value (a pointer to the record, list node, choice record, PE, qbuf or
// OID of the type, or to a separately allocated scalar) into a new element tree, made in
// `arena` when one is given (release the tree before the arena goes). The value's ANY
// elements join the tree as shared children (one owner more each until the tree goes).
// 0, or -1 with *out null and the last error set.
int asn_encode_value(const TypeDesc* type, asn1rt::PE** out, const void* value,
                     asn1rt::Arena* arena = nullptr);

// Encodes a top-level value straight into DER bytes (malloc'd, the caller's to free), without
// an element tree: the bytes that asn_encode_value and pe2der give. It writes what it can
// write so: contents in memory, strings in one segment, ANY elements that the DER writer
// writes as they are. 0 with *bytes and *len set; 1, with *bytes null and the last error as
// it was, for anything else, including a value that does not encode: the caller then builds
// the tree, which tells what is wrong. The value's ANY elements are left as the tree's
// encoding leaves them.
int asn_encode_der(const TypeDesc* type, const void* value, uint8_t** bytes, uint32_t* len);

// Decodes an element into a new top-level value, made on the C heap. With check_tag set the
// element's class and tag number must be the type's. 0, or -1 with *out null (the partial
// value released) and the last error set. Elements kept in ANY slots gain an owner and
// outlive `pe`; an element that lives in an arena is copied instead, so that the value
// never points into an arena.
int asn_decode_value(const TypeDesc* type, asn1rt::PE* pe, int check_tag, void** out);

// Decodes the first element of `bytes` (DER, or BER in definite lengths) straight into a new
// value, without an element tree: the value that asn_decode_value gives from the tree str2pe
// reads of the same bytes (in an arena), element records of ANY slots alike. It takes only
// what it can decode so: definite lengths, tag numbers below 31, primitive strings of at
// most PE_INLINE_MAX bytes, input within the reader's nesting and memory limits. 0 with
// *out set; 1, with *out null and the last error as it was, for anything else, including
// a value that does not decode: the caller then reads the tree, which tells what is wrong.
int asn_decode_der(const TypeDesc* type, const uint8_t* bytes, size_t len, int check_tag,
                   void** out);

// Releases a top-level value and everything it owns. 0 for null or on success; -1 after an
// error (the walk stops there).
int asn_free_value(const TypeDesc* type, void* value);

// Size of the allocation that holds a top-level value of the type: the record, first list
// node, choice record or scalar; 0 for types whose values are runtime objects (PE, qbuf,
// OID) or whose reference has no target.
size_t asn_value_size(const TypeDesc* type);

// A zero-filled allocation, the only kind the codec releases (null when memory is short).
inline void* asn_alloc(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
template <class T>
T* asn_new() {
    return static_cast<T*>(asn_alloc(sizeof(T)));
}

// Recovery frames in use (0 outside any entry).
int asn_frames_in_use();

// Holds one recovery frame for its lifetime, as an entry does; used by callers that run
// several codec calls as one operation, and by tests. acquired() is false when all frames
// were in use.
class FrameHold {
public:
    FrameHold();
    ~FrameHold();
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;
    bool acquired() const { return acquired_; }

private:
    bool acquired_;
};

}  // namespace asn1codec
