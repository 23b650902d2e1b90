// Presentation elements: one element of a BER encoding in memory, the file record that
// holds large contents in a temporary file, and the conversions between elements and plain
// values (integers, booleans, bit strings, object identifiers, octet buffers).
//
// Ownership: an element belongs to whoever received it and is released with pe_free.
// Sharing is expressed only by `extra_owners` (pe_free takes one away) and by the user
// count of a file record. Records are malloc'd C records, or live in an arena (arena.h)
// when the functions below that take one are given it: such an element (`in_arena` set) is
// released with pe_free like any other, which frees what it holds on the C heap and leaves
// its record to the arena. An arena tree may hold C-heap elements as shared children (the
// caller's ANY members of an encode), never the reverse.
//
// Failures set the last-error record (last_error.h) and, where an element is involved,
// its `error` field, then return null or -1. Not thread-safe: the owning library
// serialises every use of the runtime.
#pragma once

#include <cstdint>

namespace asn1rt {

class Arena;
struct OID;
struct qbuf;

// Tag classes.
inline constexpr uint8_t PE_CLASS_UNIV = 0;
inline constexpr uint8_t PE_CLASS_APPL = 1;
inline constexpr uint8_t PE_CLASS_CONT = 2;
inline constexpr uint8_t PE_CLASS_PRIV = 3;

// Forms.
inline constexpr uint8_t PE_FORM_PRIM = 0;     // contents bytes in memory (`prim`)
inline constexpr uint8_t PE_FORM_CONS = 1;     // child elements (`cons`)
inline constexpr uint8_t PE_FORM_ENCODED = 2;  // `prim` holds the complete encoding, written as is
inline constexpr uint8_t PE_FORM_FILE = 3;     // primitive whose contents are a file (`file`)

// Universal tag numbers the runtime itself uses.
inline constexpr uint16_t UNIV_EOC = 0;
inline constexpr uint16_t UNIV_BOOLEAN = 1;
inline constexpr uint16_t UNIV_INTEGER = 2;
inline constexpr uint16_t UNIV_BIT_STRING = 3;
inline constexpr uint16_t UNIV_OCTET_STRING = 4;
inline constexpr uint16_t UNIV_NULL = 5;
inline constexpr uint16_t UNIV_OID = 6;
inline constexpr uint16_t UNIV_ENUMERATED = 10;
inline constexpr uint16_t UNIV_SEQUENCE = 16;
inline constexpr uint16_t UNIV_SET = 17;
inline constexpr uint16_t UNIV_UTCTIME = 23;
inline constexpr uint16_t UNIV_GENERALIZEDTIME = 24;

// Tags compare on their low 14 bits together with the class.
inline constexpr uint16_t PE_TAG_MASK = 0x3FFF;
// Largest tag number the reader and writer accept.
inline constexpr uint16_t PE_TAG_MAX = 8191;

// Element error codes (the `error` field).
inline constexpr int32_t PE_ERR_OVERFLOW = 1;  // number too long
inline constexpr int32_t PE_ERR_NOMEM = 2;     // out of memory
inline constexpr int32_t PE_ERR_UTCT = 4;      // bad UTCTime text
inline constexpr int32_t PE_ERR_GENT = 5;      // bad GeneralizedTime text
inline constexpr int32_t PE_ERR_PRIM = 7;      // wrong form or no contents
inline constexpr int32_t PE_ERR_NOT_CONS = 8;  // not a constructed element where one is needed
inline constexpr int32_t PE_ERR_SEGMENT =
    9;  // segment with another class or tag inside a constructed string
inline constexpr int32_t PE_ERR_OID = 10;   // bad object identifier encoding
inline constexpr int32_t PE_ERR_BITS = 11;  // bad unused-bits count in a bit string

// Schema kinds (set by the codec in `kind`) that the DER writer acts on.
inline constexpr int32_t PE_KIND_BIT_STRING = 4;
inline constexpr int32_t PE_KIND_NAMED_BIT_STRING = 5;
inline constexpr int32_t PE_KIND_OCTET_STRING = 6;
inline constexpr int32_t PE_KIND_SET_OF = 12;
inline constexpr int32_t PE_KIND_SET = 13;

// Contents above this many bytes are never read into memory: they stay in the file they are
// read from, or from memory go into a temporary file.
inline constexpr uint32_t PE_INLINE_MAX = 65536;

// An input file that large contents read from it are left in (see FileRecord).
struct RangeSource;

// The file that holds the contents of a file-form element or a file-backed qbuf.
// `users` is the count of sharers less one. Only a file the runtime created itself
// (`temporary` set: a "Zul" file in the temporary folder) is deleted when the last user
// lets go; a file named by a caller is never deleted.
// Contents above PE_INLINE_MAX read from a file are not copied: `source` is then set and
// the contents are the `length` bytes at `offset` of that file, which the runtime keeps
// open (so that the bytes stay readable when the file is renamed over or removed) until
// the last record in it goes; `path` is empty.
struct FileRecord {
    int32_t users;
    char path[256];
    int32_t temporary;
    RangeSource* source;
    int64_t offset;
    int64_t length;
};

struct PE {
    int32_t error;     // element error code of the last failure on this element; 0 when none
    uint8_t cls;       // PE_CLASS_*
    uint8_t form;      // PE_FORM_*
    uint16_t tag;      // tag number
    uint32_t len;      // contents length (primitive, pre-encoded); children's encoded size
                       // (constructed, set by sizing); sizeof(FileRecord) (file form)
    int32_t in_arena;  // the record lives in an arena: pe_free never frees it
    union {
        uint8_t* prim;     // primitive contents, or the pre-encoded encoding
        PE* cons;          // first child
        FileRecord* file;  // file form
    };
    int32_t count;         // bit strings: significant bits; constructed read from BER: children
    int32_t borrowed;      // contents not owned (point into a caller's buffer, a shared record,
                           // or the element's own allocation): never freed or written in place
    int32_t position;      // index among the siblings
    PE* next;              // next sibling
    int32_t extra_owners;  // reference count less one
    int32_t kind;          // schema kind of the producing table entry; 0 when read from BER
    PE* last;              // constructed: the last child, where pe_seq_add appends (kept by
                           // the runtime's list operations; null when there are no children)
};

// ---- Life cycle -----------------------------------------------------------------------------
// The functions that make elements make them in `arena` when one is given, else on the C
// heap. Contents they copy go into the element's own allocation (`borrowed` set).

// A new zeroed element; null with "Out of memory".
PE* pe_alloc(uint8_t cls, uint8_t form, uint16_t tag, Arena* arena = nullptr);
// Takes one owner away; the last one releases children (each through pe_free), the file
// record (one user away; the last deletes a temporary file) or the owned contents, then the
// element's record unless it lives in an arena. Siblings (`next`) are not touched. Null is
// ignored. Returns 0.
int pe_free(PE* pe);
// A deep copy (class, form, tag, length, count, kind; contents and children copied; a
// file-form element gets a new temporary file). Null on any failure.
PE* pe_cpy(const PE* pe, Arena* arena = nullptr);
// A deep copy on the C heap for a value that outlives the arena the element lives in: like
// pe_cpy, except that a file-form element shares the file record (one user more) rather
// than copying the file. Null on any failure.
PE* pe_cpy_out(const PE* pe);
// Appends `child` to a constructed element, setting its position. 0, or -1 when `parent`
// is not constructed (element error 8).
int pe_seq_add(PE* parent, PE* child);
// Adds `child` in place of an earlier child with the same class and tag (which is
// released), or at the end. 0 or -1 like pe_seq_add.
int pe_set_add(PE* parent, PE* child);
// Whether two tags are the same (class and low 14 bits of the tag number).
inline bool pe_same_tag(uint8_t cls_a, uint16_t tag_a, uint8_t cls_b, uint16_t tag_b) {
    return cls_a == cls_b && (tag_a & PE_TAG_MASK) == (tag_b & PE_TAG_MASK);
}

// ---- Elements from and to plain values ------------------------------------------------------
PE* int2prim(int32_t value, uint8_t cls, uint16_t tag, Arena* arena = nullptr);
// -1 with "Bad number" (element error 1 or 7) on failure; -1 is also a valid value, so
// callers check pe->error.
int32_t prim2num(PE* pe);
PE* bool2prim(int flag, uint8_t cls, uint16_t tag, Arena* arena = nullptr);
// 0 or 1; -1 with "Bad boolean".
int prim2bool(PE* pe);
// Sets `count` from the unused-bits byte(s); returns the element, or null.
PE* prim2bit(PE* pe);
// Sets the unused-bits byte(s) from `count`; returns the element, or null.
PE* bit2prim(PE* pe);
PE* obj2prim(const OID* oid, uint8_t cls, uint16_t tag, Arena* arena = nullptr);
// A runtime-owned OID valid until the next call (copy it with oid_cpy), or null.
OID* prim2oid(PE* pe);
// The contents as an octet buffer (see qbuf.h); null on failure.
qbuf* prim2qb(PE* pe);
// An element with the buffer's bytes: primitive for one segment (file form for a
// file-backed buffer, sharing its record), else constructed of OCTET STRING segments.
PE* qb2prim(qbuf* qb, uint8_t cls, uint16_t tag, Arena* arena = nullptr);
// Constructed string to bytes: the contents of a primitive, or of all segments of a
// constructed string joined depth-first, as a new malloc'd copy with a terminating zero
// that `len` does not count. Segments must carry the first segment's tag or be universal
// OCTET STRINGs ("Invalid class or id", element error 9). File-form contents are read.
char* prim2str(PE* pe, uint32_t* len);

// ---- Bit strings ---------------------------------------------------------------------------
// Bit n is bit 0x80 >> (n % 8) of contents byte n / 8 + 1 (after the unused-bits byte).
// The bit's value (0 or 1); a bit beyond the end, or a bad argument, reads 0.
int bit_test(PE* pe, int n);
// Set or clear bit n, lengthening the string to n + 1 bits when needed. 0, or -1 with
// element error 2.
int bit_on(PE* pe, int n);
int bit_off(PE* pe, int n);
// A primitive BIT STRING of `nbits` bits taken from `bytes` (most significant bit first).
PE* strb2bitstr(const uint8_t* bytes, int nbits, uint8_t cls, uint16_t tag);
// The bits as (nbits + 7) / 8 malloc'd bytes, bit n at 0x80 >> (n % 8) of byte n / 8.
uint8_t* bitstr2strb(PE* pe, int* nbytes);
// The same with bit n at 1 << (n % 8) of byte n / 8, in nbits / 8 + 4 bytes.
uint8_t* bitstr2strb_lsb(PE* pe, int* nbytes);
// A universal BIT STRING of `nbits` (< 32) bits holding the value's bytes, most
// significant first; null with "Bit string not primitive for b2long" for 32 bits or more.
PE* int2strb(int32_t value, int nbits);
// The inverse of int2strb; -1 with "Bit string not primitive for b2long" or
// "Bit string too long for b2long".
int32_t strb2int(PE* pe);

}  // namespace asn1rt
