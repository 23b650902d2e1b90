// Schema tables of the table-driven codec, and the record layout of decoded values.
//
// A schema module is an array of type descriptors; a descriptor names a type and points
// at its top entry; entries form the graph that the codec walks. The schema compiler
// (build/asn1c) generates the tables and the matching C++ records as constant data.
//
// Record layout (the contract between the codec and every caller that builds or reads
// values), for a 64-bit process:
//   - a member's slot is 1 byte for BOOLEAN and NULL, 8 for REAL, 4 for the 32-bit
//     integer kinds (2, 3, 17, 33) and pointer-sized for every other kind (strings, bit
//     strings, OIDs, ANY, nested records, lists, choices, type references);
//   - a slot starts at the next multiple of its own size; a record's size is the end of
//     its last slot rounded up to its largest slot (what sizeof gives the C++ record), and
//     1 for a record without slots;
//   - a list node is the element's slot, then the next-node pointer at the next multiple
//     of the pointer size;
//   - a choice record is the 32-bit number of the chosen alternative (counting all
//     alternatives from 1) followed by one value slot, placed at the largest alignment of
//     the alternatives' slots (a union of them);
//   - a member that is a type reference holds a pointer: to a separately allocated scalar
//     when the referenced type is BOOLEAN, INTEGER, NULL, ENUMERATED or REAL (kinds 1, 2,
//     3, 7, 17, 18, 33), else what that type's own slot holds.
// The functions below compute this; they are constexpr so that generated code checks its
// records against them at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace asn1codec {

// Entry kinds.
inline constexpr int32_t K_BOOLEAN = 1;
inline constexpr int32_t K_INTEGER = 2;
inline constexpr int32_t K_NAMED_INTEGER = 3;  // value must be one of the named values
inline constexpr int32_t K_BIT_STRING = 4;
inline constexpr int32_t K_NAMED_BIT_STRING = 5;  // bit positions listed, never checked
inline constexpr int32_t K_OCTET_STRING = 6;      // and every string and time type
inline constexpr int32_t K_NULL = 7;
inline constexpr int32_t K_RESERVED_SEQUENCE_OF = 8;
inline constexpr int32_t K_SEQUENCE_OF = 9;
inline constexpr int32_t K_SEQUENCE = 10;
inline constexpr int32_t K_RESERVED_SET_OF = 11;
inline constexpr int32_t K_SET_OF = 12;
inline constexpr int32_t K_SET = 13;
inline constexpr int32_t K_CHOICE = 14;
inline constexpr int32_t K_ANY = 15;
inline constexpr int32_t K_OID = 16;
inline constexpr int32_t K_ENUMERATED = 17;  // checked like kind 3 unless F_EXTENSIBLE
inline constexpr int32_t K_REAL = 18;        // sized and defaulted only
inline constexpr int32_t K_TYPEREF = 32;
inline constexpr int32_t K_INTEGER2 = 33;     // coded exactly like K_INTEGER
inline constexpr int32_t K_BIG_INTEGER = 35;  // contents held in a qbuf

// Entry flags.
inline constexpr uint32_t F_OPTIONAL = 0x01;
inline constexpr uint32_t F_COMPONENTS_OF = 0x02;
inline constexpr uint32_t F_IMPLICIT = 0x04;  // with F_TAGGED; without it the tag is explicit
inline constexpr uint32_t F_DEFAULT = 0x08;
inline constexpr uint32_t F_NAMED = 0x10;  // informative
inline constexpr uint32_t F_TAGGED = 0x20;
inline constexpr uint32_t F_SKIPPED_MODE2 = 0x400;  // second mode only, never in effect
inline constexpr uint32_t F_SKIPPED = 0x800;
// ENUMERATED with an extension marker (X.680 §20): a value outside the named values is
// decoded and kept, and encodes again as it was read; without the flag it is refused.
inline constexpr uint32_t F_EXTENSIBLE = 0x1000;
inline constexpr uint32_t F_EXTERNAL = 0x4000;  // informative

// Value types of ValueRecord.
inline constexpr int32_t VT_NUMBER = 1;
inline constexpr int32_t VT_BOOLEAN = 2;

// A named value (list node) or a DEFAULT value (next is null).
struct ValueRecord {
    int32_t type;
    int32_t value;
    uint32_t flags;
    const ValueRecord* next;
};

struct Entry;

struct TypeDesc {
    const Entry* top;
    const char* name;
};

struct Entry {
    // Kind-dependent reference: first member (SEQUENCE, SET, CHOICE), element (SEQUENCE OF,
    // SET OF), referenced type (type reference) or named-value list.
    union Ref {
        const Entry* entry;
        const TypeDesc* type;
        const ValueRecord* values;
        const void* none;
        constexpr Ref() : none(nullptr) {}
        constexpr Ref(std::nullptr_t) : none(nullptr) {}
        constexpr Ref(const Entry* e) : entry(e) {}
        constexpr Ref(const TypeDesc* t) : type(t) {}
        constexpr Ref(const ValueRecord* v) : values(v) {}
    };

    int32_t kind = 0;
    Ref ref;
    uint32_t flags = 0;
    const ValueRecord* def = nullptr;  // DEFAULT value, when F_DEFAULT is set and the kind has one
    uint8_t cls = 0;                   // tag class of the element the entry produces
    uint8_t form = 0;                  // 0 primitive, 1 constructed
    uint16_t tag = 0;                  // tag number of the element the entry produces
    const char* name = nullptr;        // component name; null for top entries
    const Entry* next = nullptr;       // next member of the enclosing SEQUENCE, SET or CHOICE
};

// ---- Layout -----------------------------------------------------------------------------

struct SlotLayout {
    size_t size;
    size_t align;
};

constexpr size_t align_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

constexpr SlotLayout slot_layout(int32_t kind) {
    switch (kind) {
        case K_BOOLEAN:
        case K_NULL:
            return {1, 1};
        case K_REAL:
            return {8, alignof(double)};
        case K_INTEGER:
        case K_NAMED_INTEGER:
        case K_ENUMERATED:
        case K_INTEGER2:
            return {4, 4};
        default:
            return {sizeof(void*), alignof(void*)};
    }
}

// Whether an entry of this kind keeps its value in the slot itself (and, as a referenced
// or top-level type, in a separately allocated scalar).
constexpr bool is_scalar_kind(int32_t kind) {
    return kind == K_BOOLEAN || kind == K_INTEGER || kind == K_NAMED_INTEGER || kind == K_NULL ||
           kind == K_ENUMERATED || kind == K_REAL || kind == K_INTEGER2;
}

// Size of the separately allocated scalar of a scalar kind.
constexpr size_t scalar_size(int32_t kind) { return slot_layout(kind).size; }

// Offset of member `index` (counting every member, skipped ones included) in the record of
// a SEQUENCE or SET entry.
constexpr size_t member_offset(const Entry* record, size_t index) {
    size_t off = 0;
    size_t i = 0;
    for (const Entry* m = record->ref.entry; m != nullptr; m = m->next, ++i) {
        SlotLayout s = slot_layout(m->kind);
        off = align_up(off, s.align);
        if (i == index) return off;
        off += s.size;
    }
    return off;
}

constexpr size_t record_size(const Entry* record) {
    size_t off = 0;
    size_t align = 1;
    for (const Entry* m = record->ref.entry; m != nullptr; m = m->next) {
        SlotLayout s = slot_layout(m->kind);
        off = align_up(off, s.align) + s.size;
        if (s.align > align) align = s.align;
    }
    return off == 0 ? 1 : align_up(off, align);
}

// List nodes of a SEQUENCE OF or SET OF entry: the element's slot at 0, then the next
// pointer.
constexpr size_t list_next_offset(const Entry* list) {
    return align_up(slot_layout(list->ref.entry->kind).size, alignof(void*));
}
constexpr size_t list_node_size(const Entry* list) {
    return list_next_offset(list) + sizeof(void*);
}

// Choice records of a CHOICE entry.
constexpr size_t choice_value_offset(const Entry* choice) {
    size_t align = 1;
    for (const Entry* m = choice->ref.entry; m != nullptr; m = m->next) {
        SlotLayout s = slot_layout(m->kind);
        if (s.align > align) align = s.align;
    }
    return align_up(sizeof(int32_t), align);
}
constexpr size_t choice_record_size(const Entry* choice) {
    size_t size = 0;
    size_t align = alignof(int32_t);
    for (const Entry* m = choice->ref.entry; m != nullptr; m = m->next) {
        SlotLayout s = slot_layout(m->kind);
        if (s.size > size) size = s.size;
        if (s.align > align) align = s.align;
    }
    return align_up(choice_value_offset(choice) + size, align);
}

}  // namespace asn1codec
