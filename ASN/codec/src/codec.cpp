// The codec's three walks (encode, decode, release) over the schema tables.
//
// Errors: a walk records the last error and throws Raised; the entry that started the walk
// (the innermost recovery frame) catches it, releases what was built and returns -1. No
// exception leaves an entry. Partial values are kept consistent while they are built (every
// allocation is stored in its slot at once, a choice record gets its number before its
// alternative is decoded), so the release walk can always take them apart.
#include "asn1codec/codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "asn1codec/owners.h"
#include "asn1rt/last_error.h"
#include "asn1rt/ps.h"

namespace asn1codec {

using asn1rt::Arena;
using asn1rt::OID;
using asn1rt::PE;
using asn1rt::qbuf;

namespace {

// ---- Recovery frames and errors ---------------------------------------------------------

int g_frames = 0;

struct Raised {};

// Thrown by the walks straight over DER bytes on what only an element tree can carry.
struct LeaveToTree {};

enum class Walk { Encode, Decode, Release };

enum class Msg {
    BadClassId,
    IncorrectValue,
    ExtraMembers,
    UnknownChoice,
    MissingElement,
    TooManyElements,
    NonOptionalNull,
    ChoiceOffset,
    ComponentsNotSequence,
    ComponentsNotSet,
    UndefinedType,
};

// Message texts, and the code each carries on encoding, decoding and releasing.
struct MsgInfo {
    const char* text;
    int32_t codes[3];
};
constexpr int32_t kEnc = asn1rt::ASN_ERR_ENCODE;
constexpr int32_t kDec = asn1rt::ASN_ERR_DECODE;
constexpr int32_t kRel = asn1rt::ASN_ERR_RELEASE;
constexpr MsgInfo kMessages[] = {
    {"Bad class / id", {kDec, kDec, kDec}},
    {"Incorrect value specified", {kEnc, kDec, kDec}},
    {"Extra or duplicate members", {kDec, kDec, kDec}},
    {"Unknown choice", {kDec, kDec, kDec}},
    {"Missing element", {kDec, kDec, kDec}},
    {"Too many elements", {kDec, kDec, kDec}},
    {"Non-optional element NULL", {kEnc, kEnc, kEnc}},
    {"CHOICE:Invalid offset", {kEnc, kEnc, kRel}},
    {"COMPONENTS type not SEQUENCE", {kEnc, kDec, kRel}},
    {"COMPONENTS type not SET", {kEnc, kDec, kRel}},
    {"Undefined Type", {kEnc, kDec, kRel}},
};

[[noreturn]] void raise(Walk walk, Msg msg, unsigned a, unsigned b, unsigned c) {
    const MsgInfo& info = kMessages[static_cast<int>(msg)];
    asn1rt::set_last_error(info.codes[static_cast<int>(walk)], "%s: code=0x%x, class=0x%x, id=0x%x",
                           info.text, a, b, c);
    throw Raised{};
}

// The entry's kind, class and tag number fill the message.
[[noreturn]] void raise(Walk walk, Msg msg, const Entry* e) {
    raise(walk, msg, static_cast<unsigned>(e->kind), e->cls, e->tag);
}

[[noreturn]] void raise_plain(int32_t code, const char* text) {
    asn1rt::set_last_error(code, "%s", text);
    throw Raised{};
}

[[noreturn]] void raise_nomem() { raise_plain(asn1rt::ASN_ERR_NOMEM, "Out of memory"); }

// A runtime operation failed and has recorded why.
[[noreturn]] void raise_recorded() {
    if (asn1rt::last_error().code == 0) raise_nomem();
    throw Raised{};
}

void* alloc_or_raise(size_t size) {
    void* p = asn_alloc(size);
    if (p == nullptr) raise_nomem();
    return p;
}

// ---- Table helpers ----------------------------------------------------------------------

// Chains of references longer than this can only come from a broken table.
constexpr int kMaxChain = 64;

bool is_tagged(const Entry* e) { return (e->flags & F_TAGGED) != 0; }
bool is_explicit(const Entry* e) { return is_tagged(e) && (e->flags & F_IMPLICIT) == 0; }
bool is_optional(const Entry* e) { return (e->flags & (F_OPTIONAL | F_DEFAULT)) != 0; }
bool is_skipped(const Entry* e) { return (e->flags & F_SKIPPED) != 0; }

bool same_tag(const PE* pe, const Entry* e) {
    return asn1rt::pe_same_tag(pe->cls, pe->tag, e->cls, e->tag);
}

uint16_t universal_tag(int32_t kind) {
    switch (kind) {
        case K_BOOLEAN:
            return 1;
        case K_INTEGER:
        case K_NAMED_INTEGER:
        case K_INTEGER2:
        case K_BIG_INTEGER:
            return 2;
        case K_BIT_STRING:
        case K_NAMED_BIT_STRING:
            return 3;
        case K_OCTET_STRING:
            return 4;
        case K_NULL:
            return 5;
        case K_OID:
            return 6;
        case K_REAL:
            return 9;
        case K_ENUMERATED:
            return 10;
        case K_SEQUENCE_OF:
        case K_SEQUENCE:
            return 16;
        case K_SET_OF:
        case K_SET:
            return 17;
        default:
            return 0;
    }
}

// The first entry of a type that is not a reference; null when a reference has no target.
const Entry* resolve(const TypeDesc* type) {
    for (int i = 0; type != nullptr && i < kMaxChain; ++i) {
        const Entry* e = type->top;
        if (e == nullptr) return nullptr;
        if (e->kind != K_TYPEREF) return e;
        type = e->ref.type;
    }
    return nullptr;
}

bool is_scalar_type(const TypeDesc* type) {
    const Entry* e = resolve(type);
    return e != nullptr && is_scalar_kind(e->kind);
}

// The CHOICE or ANY entry that an untagged entry stands for through untagged references.
const Entry* untagged_choice_or_any(const Entry* e) {
    for (int i = 0; e != nullptr && i < kMaxChain; ++i) {
        if (is_tagged(e)) return nullptr;
        if (e->kind == K_CHOICE || e->kind == K_ANY) return e;
        if (e->kind != K_TYPEREF || e->ref.type == nullptr) return nullptr;
        e = e->ref.type->top;
    }
    return nullptr;
}

bool leads_to_untagged_choice_or_any(const TypeDesc* type) {
    return type != nullptr && untagged_choice_or_any(type->top) != nullptr;
}

// Whether an element with this tag is one the entry can produce: its own tag, or for an
// untagged CHOICE the tag of one of its alternatives; an untagged ANY takes any element.
bool matches(const Entry* e, uint8_t cls, uint16_t tag, int depth = 0) {
    if (depth > kMaxChain) return false;
    const Entry* inner = untagged_choice_or_any(e);
    if (inner == nullptr) return asn1rt::pe_same_tag(e->cls, e->tag, cls, tag);
    if (inner->kind == K_ANY) return true;
    for (const Entry* alt = inner->ref.entry; alt != nullptr; alt = alt->next) {
        if (!is_skipped(alt) && matches(alt, cls, tag, depth + 1)) return true;
    }
    return false;
}

// Whether a value is one the entry admits: any value for an extensible enumeration, else one
// of its named values.
bool admits_value(const Entry* e, int32_t v) {
    if (e->kind == K_ENUMERATED && (e->flags & F_EXTENSIBLE) != 0) return true;
    for (const ValueRecord* r = e->ref.values; r != nullptr; r = r->next) {
        if (r->value == v) return true;
    }
    return false;
}

void* read_pointer(const void* slot) {
    void* p;
    std::memcpy(&p, slot, sizeof p);
    return p;
}
void write_pointer(void* slot, const void* p) { std::memcpy(slot, &p, sizeof p); }

// The value a slot holds, as the walks pass it on: the slot's address for the kinds kept in
// the slot, else the pointer stored there.
void* slot_value(const Entry* e, void* slot) {
    return is_scalar_kind(e->kind) ? slot : read_pointer(slot);
}
const void* slot_value(const Entry* e, const void* slot) {
    return is_scalar_kind(e->kind) ? slot : read_pointer(slot);
}

int32_t read_i32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void write_i32(void* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

// Walks the members of a record with their slot offsets.
class Members {
public:
    explicit Members(const Entry* record) : m_(record->ref.entry) { place(); }
    const Entry* entry() const { return m_; }
    size_t offset() const { return off_; }
    void advance() {
        off_ += slot_layout(m_->kind).size;
        m_ = m_->next;
        place();
    }

private:
    void place() {
        if (m_ != nullptr) off_ = align_up(off_, slot_layout(m_->kind).align);
    }
    const Entry* m_;
    size_t off_ = 0;
};

// The alternative that a choice number selects, or null.
const Entry* alternative(const Entry* choice, int32_t number) {
    int32_t n = 1;
    for (const Entry* alt = choice->ref.entry; alt != nullptr; alt = alt->next, ++n) {
        if (n == number) return is_skipped(alt) ? nullptr : alt;
    }
    return nullptr;
}

// ---- Encoding ---------------------------------------------------------------------------

PePtr encode_entry(Arena* arena, const Entry* e, const void* val);
PePtr encode_type_value(Arena* arena, const TypeDesc* type, const void* val);

PePtr make_element(Arena* arena, uint8_t cls, uint8_t form, uint16_t tag) {
    PE* pe = asn1rt::pe_alloc(cls, form, tag, arena);
    if (pe == nullptr) raise_recorded();
    return PePtr(pe);
}

void add_child(PE* parent, PePtr child, bool set) {
    int rc =
        set ? asn1rt::pe_set_add(parent, child.get()) : asn1rt::pe_seq_add(parent, child.get());
    if (rc != 0) raise_recorded();
    child.release();
}

// An explicit tag: a constructed element with the entry's tag around the produced one.
PePtr wrap(Arena* arena, const Entry* e, PePtr inner) {
    PePtr outer = make_element(arena, e->cls, asn1rt::PE_FORM_CONS, e->tag);
    add_child(outer.get(), std::move(inner), false);
    return outer;
}

PePtr absent(const Entry* e) {
    if (is_optional(e)) return nullptr;
    raise(Walk::Encode, Msg::NonOptionalNull, e);
}

bool equals_default(const Entry* e, int32_t v) {
    return (e->flags & F_DEFAULT) != 0 && e->def != nullptr && e->def->value == v;
}

void encode_members(Arena* arena, const Entry* record, const void* rec, PE* parent, bool set,
                    int depth) {
    if (depth > kMaxChain) raise(Walk::Encode, Msg::UndefinedType, record);
    const auto* base = static_cast<const uint8_t*>(rec);
    for (Members it(record); it.entry() != nullptr; it.advance()) {
        const Entry* m = it.entry();
        if (is_skipped(m)) continue;
        const uint8_t* slot = base + it.offset();
        if (m->flags & F_COMPONENTS_OF) {
            const Entry* target = m->kind == K_TYPEREF ? resolve(m->ref.type) : nullptr;
            if (target == nullptr || target->kind != (set ? K_SET : K_SEQUENCE))
                raise(Walk::Encode, set ? Msg::ComponentsNotSet : Msg::ComponentsNotSequence, m);
            const void* sub = read_pointer(slot);
            if (sub == nullptr) raise(Walk::Encode, Msg::NonOptionalNull, m);
            encode_members(arena, target, sub, parent, set, depth + 1);
            continue;
        }
        PePtr child = encode_entry(arena, m, slot_value(m, slot));
        if (child) add_child(parent, std::move(child), set);
    }
}

PePtr encode_list(Arena* arena, const Entry* e, const void* first, uint8_t cls, uint16_t tag) {
    if (first == nullptr && is_optional(e)) return nullptr;
    PePtr el = make_element(arena, cls, asn1rt::PE_FORM_CONS, tag);
    const Entry* elem = e->ref.entry;
    const size_t next_off = list_next_offset(e);
    for (const void* node = first; node != nullptr;
         node = read_pointer(static_cast<const uint8_t*>(node) + next_off)) {
        PePtr child = encode_entry(arena, elem, slot_value(elem, node));
        if (child) add_child(el.get(), std::move(child), false);
    }
    return el;
}

// A kind with a universal tag, under the given tag.
PePtr encode_builtin(Arena* arena, const Entry* e, const void* val, uint8_t cls, uint16_t tag) {
    PePtr el;
    switch (e->kind) {
        case K_BOOLEAN: {
            if (val == nullptr) return absent(e);
            char v = *static_cast<const char*>(val);
            if (v != 0 && v != 1) raise(Walk::Encode, Msg::IncorrectValue, e);
            if (equals_default(e, v)) return nullptr;
            el.reset(asn1rt::bool2prim(v, cls, tag, arena));
            break;
        }
        case K_INTEGER:
        case K_INTEGER2:
        case K_NAMED_INTEGER:
        case K_ENUMERATED: {
            if (val == nullptr) return absent(e);
            int32_t v = read_i32(val);
            if ((e->kind == K_NAMED_INTEGER || e->kind == K_ENUMERATED) && !admits_value(e, v))
                raise(Walk::Encode, Msg::IncorrectValue, e);
            if (equals_default(e, v)) return nullptr;
            el.reset(asn1rt::int2prim(v, cls, tag, arena));
            break;
        }
        case K_BIT_STRING:
        case K_NAMED_BIT_STRING: {
            if (val == nullptr) return absent(e);
            el.reset(asn1rt::pe_cpy(static_cast<const PE*>(val), arena));
            if (!el || asn1rt::bit2prim(el.get()) == nullptr) raise_recorded();
            el->cls = cls;
            el->tag = tag;
            break;
        }
        case K_OCTET_STRING:
        case K_BIG_INTEGER:
            if (val == nullptr) return absent(e);
            el.reset(
                asn1rt::qb2prim(const_cast<qbuf*>(static_cast<const qbuf*>(val)), cls, tag, arena));
            break;
        case K_NULL:
            el = make_element(arena, cls, asn1rt::PE_FORM_PRIM, tag);
            break;
        case K_OID:
            if (val == nullptr) return absent(e);
            el.reset(asn1rt::obj2prim(static_cast<const OID*>(val), cls, tag, arena));
            if (!el) raise_plain(asn1rt::ASN_ERR_ENCODE, "Bad object identifier");
            break;
        case K_SEQUENCE:
        case K_SET:
            if (val == nullptr) return absent(e);
            el = make_element(arena, cls, asn1rt::PE_FORM_CONS, tag);
            encode_members(arena, e, val, el.get(), e->kind == K_SET, 0);
            break;
        case K_SEQUENCE_OF:
        case K_SET_OF:
            el = encode_list(arena, e, val, cls, tag);
            if (!el) return nullptr;
            break;
        default:
            raise(Walk::Encode, Msg::UndefinedType, e);
    }
    if (!el) raise_recorded();
    el->kind = e->kind;
    return el;
}

PePtr encode_choice(Arena* arena, const Entry* e, const void* rec) {
    if (rec == nullptr) return absent(e);
    const Entry* alt = alternative(e, read_i32(rec));
    if (alt == nullptr) raise(Walk::Encode, Msg::ChoiceOffset, e);
    const void* slot = static_cast<const uint8_t*>(rec) + choice_value_offset(e);
    return encode_entry(arena, alt, slot_value(alt, slot));
}

PePtr encode_any(const Entry* e, const void* val) {
    if (val == nullptr) return absent(e);
    // The caller's element itself joins the tree, as one more owner.
    PE* pe = const_cast<PE*>(static_cast<const PE*>(val));
    ++pe->extra_owners;
    pe->next = nullptr;
    return PePtr(pe);
}

// The tag of a type-reference entry on the element its type produced.
PePtr tag_reference(Arena* arena, const Entry* e, const TypeDesc* target, PePtr inner) {
    if (!inner || !is_tagged(e)) return inner;
    if ((e->flags & F_IMPLICIT) && !leads_to_untagged_choice_or_any(target)) {
        inner->cls = e->cls;
        inner->tag = e->tag;
        return inner;
    }
    return wrap(arena, e, std::move(inner));
}

PePtr encode_reference(Arena* arena, const Entry* e, const void* val) {
    const TypeDesc* target = e->ref.type;
    if (target == nullptr) {
        if (is_optional(e)) return nullptr;
        raise(Walk::Encode, Msg::UndefinedType, e);
    }
    if (val == nullptr && (is_optional(e) || is_scalar_type(target))) return absent(e);
    return tag_reference(arena, e, target, encode_type_value(arena, target, val));
}

PePtr encode_entry(Arena* arena, const Entry* e, const void* val) {
    if (is_skipped(e)) return nullptr;
    switch (e->kind) {
        case K_TYPEREF:
            return encode_reference(arena, e, val);
        case K_CHOICE:
        case K_ANY: {
            PePtr inner = e->kind == K_CHOICE ? encode_choice(arena, e, val) : encode_any(e, val);
            if (!inner || !is_tagged(e)) return inner;
            return wrap(arena, e, std::move(inner));
        }
        default: {
            if (!is_explicit(e)) return encode_builtin(arena, e, val, e->cls, e->tag);
            PePtr inner =
                encode_builtin(arena, e, val, asn1rt::PE_CLASS_UNIV, universal_tag(e->kind));
            if (!inner) return inner;
            return wrap(arena, e, std::move(inner));
        }
    }
}

PePtr encode_type_value(Arena* arena, const TypeDesc* type, const void* val) {
    if (type->top == nullptr) raise_plain(kEnc, "Undefined Type");
    return encode_entry(arena, type->top, val);
}

// ---- Encoding straight to DER -----------------------------------------------------------
//
// The walk of encode_entry, writing each element's DER as it goes instead of building a tree
// for the DER writer (pe2der) to size and write: an element's length goes in once its
// contents are written (the contents move up when the length takes more than one byte), and
// SET OF members are put in the order of their encodings, as the writer orders them. What
// only the tree can say (contents in files, segmented strings, ANY elements that the writer
// flattens or orders, SET members that the writer would reorder or the tree replace) is left
// to the tree: LeaveToTree.

// An identifier that replaces the one of the next element written (an implicit tag).
struct DerTag {
    uint8_t cls;
    uint16_t tag;
};

// The encoding being written, in memory from the C heap that the caller will own.
class DerOut {
public:
    size_t size() const { return size_; }
    uint8_t* at(size_t offset) { return buf_.get() + offset; }
    void truncate(size_t size) { size_ = size; }
    uint8_t* release() { return buf_.release(); }

    void put(const uint8_t* bytes, size_t n) {
        if (n == 0) return;
        reserve(n);
        std::memcpy(buf_.get() + size_, bytes, n);
        size_ += n;
    }

    // The identifier and one byte held for the length, which end() puts in; returns where
    // that byte is.
    size_t begin(uint8_t cls, bool constructed, uint16_t tag) {
        uint8_t head[4];
        int n = 0;
        const auto first = static_cast<uint8_t>(((cls & 3) << 6) | (constructed ? 0x20 : 0));
        if (tag < 31) {
            head[n++] = static_cast<uint8_t>(first | tag);
        } else {
            head[n++] = static_cast<uint8_t>(first | 0x1F);
            int groups = 0;
            for (uint32_t t = tag; t != 0; t >>= 7) ++groups;
            for (int g = groups - 1; g >= 0; --g) {
                const auto b = static_cast<uint8_t>((tag >> (7 * g)) & 0x7F);
                head[n++] = g > 0 ? static_cast<uint8_t>(b | 0x80) : b;
            }
        }
        put(head, static_cast<size_t>(n));
        const size_t length_at = size_;
        const uint8_t none = 0;
        put(&none, 1);
        return length_at;
    }

    // A primitive element with its contents.
    void primitive(uint8_t cls, uint16_t tag, const uint8_t* contents, size_t n) {
        const size_t length_at = begin(cls, false, tag);
        put(contents, n);
        end(length_at);
    }

    // Puts the length of the contents written since `length_at`.
    void end(size_t length_at) {
        const size_t contents = size_ - length_at - 1;
        if (contents < 128) {
            buf_.get()[length_at] = static_cast<uint8_t>(contents);
            return;
        }
        if (contents > 0xFFFFFFFFu) throw LeaveToTree{};
        int n = 0;
        for (size_t l = contents; l != 0; l >>= 8) ++n;
        reserve(static_cast<size_t>(n));
        uint8_t* p = buf_.get() + length_at;
        std::memmove(p + 1 + n, p + 1, contents);
        p[0] = static_cast<uint8_t>(0x80 | n);
        for (int i = 0; i < n; ++i) p[1 + i] = static_cast<uint8_t>(contents >> (8 * (n - 1 - i)));
        size_ += static_cast<size_t>(n);
    }

private:
    void reserve(size_t more) {
        if (capacity_ - size_ >= more) return;
        size_t capacity = capacity_ == 0 ? 1024 : capacity_;
        while (capacity - size_ < more) capacity *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(buf_.get(), capacity));
        if (grown == nullptr) throw std::bad_alloc();
        static_cast<void>(buf_.release());
        buf_.reset(grown);
        capacity_ = capacity;
    }

    MallocPtr<uint8_t> buf_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// An element written under DER: where it starts, how long it is, its identifier.
struct DerSpan {
    size_t start;
    size_t size;
    uint8_t cls;
    uint16_t tag;
};

// The elements written one after another in [from, to).
std::vector<DerSpan> der_spans(const uint8_t* base, size_t from, size_t to) {
    std::vector<DerSpan> spans;
    for (size_t p = from; p < to;) {
        const uint8_t* e = base + p;
        size_t i = 1;
        uint32_t tag = e[0] & 0x1F;
        if (tag == 0x1F) {
            tag = 0;
            do {
                tag = (tag << 7) | (e[i] & 0x7F);
            } while (e[i++] & 0x80);
        }
        size_t len = e[i++];
        if (len >= 0x80) {
            const size_t n = len & 0x7F;
            len = 0;
            for (size_t k = 0; k < n; ++k) len = (len << 8) | e[i++];
        }
        spans.push_back(
            DerSpan{p, i + len, static_cast<uint8_t>(e[0] >> 6), static_cast<uint16_t>(tag)});
        p += i + len;
    }
    return spans;
}

class DerEncoder {
public:
    DerOut out;

    // Writes the element of an entry; false when the value is absent and may be.
    // `position` is the element's index among its parent's children (-1 at the top), which
    // an ANY slot's element takes as the tree gives it.
    bool entry(const Entry* e, const void* val, const DerTag* tag, int32_t position) {
        if (is_skipped(e)) return false;
        switch (e->kind) {
            case K_TYPEREF:
                return reference(e, val, tag, position);
            case K_CHOICE:
            case K_ANY:
                // A tag on a CHOICE or ANY is always explicit.
                if (!is_tagged(e)) {
                    if (tag != nullptr) throw LeaveToTree{};
                    return e->kind == K_CHOICE ? choice(e, val, nullptr, position)
                                               : any(e, val, position);
                }
                return wrap(e, tag, [&] {
                    return e->kind == K_CHOICE ? choice(e, val, nullptr, 0) : any(e, val, 0);
                });
            default:
                if (!is_explicit(e)) {
                    const DerTag own{e->cls, e->tag};
                    return builtin(e, val, tag != nullptr ? *tag : own);
                }
                return wrap(e, tag, [&] {
                    return builtin(e, val, DerTag{asn1rt::PE_CLASS_UNIV, universal_tag(e->kind)});
                });
        }
    }

    bool type_value(const TypeDesc* type, const void* val, const DerTag* tag, int32_t position) {
        if (type->top == nullptr) raise_plain(kEnc, "Undefined Type");
        return entry(type->top, val, tag, position);
    }

private:
    // An explicit tag around what `inner` writes, or nothing when it writes nothing.
    template <class Inner>
    bool wrap(const Entry* e, const DerTag* tag, Inner inner) {
        const DerTag outer = tag != nullptr ? *tag : DerTag{e->cls, e->tag};
        // The writer writes a constructed universal string without a schema kind as one
        // primitive string.
        if (outer.cls == asn1rt::PE_CLASS_UNIV && flattened_tag(outer.tag)) throw LeaveToTree{};
        const size_t start = out.size();
        const size_t length_at = out.begin(outer.cls, true, outer.tag);
        if (!inner()) {
            out.truncate(start);
            return false;
        }
        out.end(length_at);
        return true;
    }

    static bool flattened_tag(uint16_t tag) {
        return tag == 3 || tag == 4 || tag == 12 || (tag >= 18 && tag <= 30);
    }

    bool absent(const Entry* e) {
        if (is_optional(e)) return false;
        raise(Walk::Encode, Msg::NonOptionalNull, e);
    }

    bool reference(const Entry* e, const void* val, const DerTag* tag, int32_t position) {
        const TypeDesc* target = e->ref.type;
        if (target == nullptr) {
            if (is_optional(e)) return false;
            raise(Walk::Encode, Msg::UndefinedType, e);
        }
        if (val == nullptr && (is_optional(e) || is_scalar_type(target))) return absent(e);
        if (!is_tagged(e)) return type_value(target, val, tag, position);
        if ((e->flags & F_IMPLICIT) && !leads_to_untagged_choice_or_any(target)) {
            // The outermost implicit tag is the one written.
            const DerTag own{e->cls, e->tag};
            return type_value(target, val, tag != nullptr ? tag : &own, position);
        }
        return wrap(e, tag, [&] { return type_value(target, val, nullptr, 0); });
    }

    bool choice(const Entry* e, const void* rec, const DerTag* tag, int32_t position) {
        if (rec == nullptr) return absent(e);
        const Entry* alt = alternative(e, read_i32(rec));
        if (alt == nullptr) raise(Walk::Encode, Msg::ChoiceOffset, e);
        const void* slot = static_cast<const uint8_t*>(rec) + choice_value_offset(e);
        return entry(alt, slot_value(alt, slot), tag, position);
    }

    // The caller's element joins the encoding as the tree writer writes it under DER.
    bool any(const Entry* e, const void* val, int32_t position) {
        if (val == nullptr) return absent(e);
        PE* pe = const_cast<PE*>(static_cast<const PE*>(val));
        pe->next = nullptr;
        if (position >= 0) pe->position = position;
        element(pe);
        return true;
    }

    void element(PE* pe) {
        switch (pe->form) {
            case asn1rt::PE_FORM_ENCODED:
                // Without bytes the writer counts a length it does not write.
                if (pe->prim == nullptr && pe->len > 0) throw LeaveToTree{};
                if (pe->prim != nullptr) out.put(pe->prim, pe->len);
                return;
            case asn1rt::PE_FORM_PRIM:
                out.primitive(pe->cls, pe->tag, pe->prim, pe->prim != nullptr ? pe->len : 0);
                return;
            case asn1rt::PE_FORM_CONS: {
                const bool string_kind = pe->kind == asn1rt::PE_KIND_BIT_STRING ||
                                         pe->kind == asn1rt::PE_KIND_NAMED_BIT_STRING ||
                                         pe->kind == asn1rt::PE_KIND_OCTET_STRING;
                const bool plain_string =
                    pe->kind == 0 && pe->cls == asn1rt::PE_CLASS_UNIV &&
                    (flattened_tag(pe->tag) || pe->tag == asn1rt::UNIV_UTCTIME ||
                     pe->tag == asn1rt::UNIV_GENERALIZEDTIME);
                if (string_kind || plain_string || pe->kind == asn1rt::PE_KIND_SET ||
                    pe->kind == asn1rt::PE_KIND_SET_OF)
                    throw LeaveToTree{};
                const size_t length_at = out.begin(pe->cls, true, pe->tag);
                for (PE* child = pe->cons; child != nullptr; child = child->next) element(child);
                // The writer's sizing leaves the contents length in the element.
                pe->len = static_cast<uint32_t>(out.size() - length_at - 1);
                out.end(length_at);
                return;
            }
            default:
                throw LeaveToTree{};
        }
    }

    // The members of a SET, written from `from` on: the writer puts them in the order of
    // their tags, which the schema's order of members gives; any other order, and two
    // members with one tag (the tree keeps the later), is left to the tree.
    void check_set(size_t from) {
        const std::vector<DerSpan> spans = der_spans(out.at(0), from, out.size());
        for (size_t i = 1; i < spans.size(); ++i) {
            const DerSpan& a = spans[i - 1];
            const DerSpan& b = spans[i];
            const bool ascending =
                a.cls != b.cls ? a.cls < b.cls
                               : (a.tag & asn1rt::PE_TAG_MASK) < (b.tag & asn1rt::PE_TAG_MASK);
            if (!ascending) throw LeaveToTree{};
        }
    }

    // The members of a SET OF, written from `from` on, put in the order of their encodings
    // as the writer orders them: unsigned bytes, a prefix first, equal ones as they were.
    void order_set_of(size_t from) {
        std::vector<DerSpan> spans = der_spans(out.at(0), from, out.size());
        if (spans.size() < 2) return;
        const uint8_t* base = out.at(0);
        std::stable_sort(spans.begin(), spans.end(), [base](const DerSpan& a, const DerSpan& b) {
            const size_t n = a.size < b.size ? a.size : b.size;
            const int c = std::memcmp(base + a.start, base + b.start, n);
            return c != 0 ? c < 0 : a.size < b.size;
        });
        const std::vector<uint8_t> copy(base + from, base + out.size());
        uint8_t* p = out.at(from);
        for (const DerSpan& s : spans) {
            std::memcpy(p, copy.data() + (s.start - from), s.size);
            p += s.size;
        }
    }

    void members(const Entry* record, const void* rec, bool set, int depth, int32_t& index) {
        if (depth > kMaxChain) raise(Walk::Encode, Msg::UndefinedType, record);
        const auto* base = static_cast<const uint8_t*>(rec);
        for (Members it(record); it.entry() != nullptr; it.advance()) {
            const Entry* m = it.entry();
            if (is_skipped(m)) continue;
            const uint8_t* slot = base + it.offset();
            if (m->flags & F_COMPONENTS_OF) {
                const Entry* target = m->kind == K_TYPEREF ? resolve(m->ref.type) : nullptr;
                if (target == nullptr || target->kind != (set ? K_SET : K_SEQUENCE))
                    raise(Walk::Encode, set ? Msg::ComponentsNotSet : Msg::ComponentsNotSequence,
                          m);
                const void* sub = read_pointer(slot);
                if (sub == nullptr) raise(Walk::Encode, Msg::NonOptionalNull, m);
                members(target, sub, set, depth + 1, index);
                continue;
            }
            if (entry(m, slot_value(m, slot), nullptr, index)) ++index;
        }
    }

    bool builtin(const Entry* e, const void* val, DerTag id) {
        switch (e->kind) {
            case K_BOOLEAN: {
                if (val == nullptr) return absent(e);
                const char v = *static_cast<const char*>(val);
                if (v != 0 && v != 1) raise(Walk::Encode, Msg::IncorrectValue, e);
                if (equals_default(e, v)) return false;
                const uint8_t byte = v != 0 ? 0xFF : 0x00;
                out.primitive(id.cls, id.tag, &byte, 1);
                return true;
            }
            case K_INTEGER:
            case K_INTEGER2:
            case K_NAMED_INTEGER:
            case K_ENUMERATED: {
                if (val == nullptr) return absent(e);
                const int32_t v = read_i32(val);
                if ((e->kind == K_NAMED_INTEGER || e->kind == K_ENUMERATED) && !admits_value(e, v))
                    raise(Walk::Encode, Msg::IncorrectValue, e);
                if (equals_default(e, v)) return false;
                uint8_t bytes[4];
                const auto u = static_cast<uint32_t>(v);
                for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(u >> (24 - 8 * i));
                // The fewest bytes that keep the sign (X.690 §8.3.2).
                int start = 0;
                while (start < 3 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                                     (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
                    ++start;
                out.primitive(id.cls, id.tag, bytes + start, static_cast<size_t>(4 - start));
                return true;
            }
            case K_BIT_STRING:
            case K_NAMED_BIT_STRING: {
                if (val == nullptr) return absent(e);
                const auto* bits = static_cast<const PE*>(val);
                if (bits->form != asn1rt::PE_FORM_PRIM) throw LeaveToTree{};
                // The unused-bits byte as the tree's copy gets it.
                PePtr copy(asn1rt::pe_cpy(bits, &scratch_));
                if (!copy || asn1rt::bit2prim(copy.get()) == nullptr) raise_recorded();
                out.primitive(id.cls, id.tag, copy->prim, copy->prim != nullptr ? copy->len : 0);
                return true;
            }
            case K_OCTET_STRING:
            case K_BIG_INTEGER: {
                if (val == nullptr) return absent(e);
                const auto* qb = static_cast<const qbuf*>(val);
                if (asn1rt::qb_is_file(qb)) throw LeaveToTree{};
                const qbuf* first = asn1rt::qb_first(qb);
                if (first == nullptr) {
                    out.primitive(id.cls, id.tag, nullptr, 0);
                    return true;
                }
                if (asn1rt::qb_next(qb, first) != nullptr) throw LeaveToTree{};
                out.primitive(id.cls, id.tag, first->data, first->len);
                return true;
            }
            case K_NULL:
                out.primitive(id.cls, id.tag, nullptr, 0);
                return true;
            case K_OID: {
                if (val == nullptr) return absent(e);
                PePtr el(asn1rt::obj2prim(static_cast<const OID*>(val), id.cls, id.tag, &scratch_));
                if (!el) raise_plain(asn1rt::ASN_ERR_ENCODE, "Bad object identifier");
                out.primitive(id.cls, id.tag, el->prim, el->prim != nullptr ? el->len : 0);
                return true;
            }
            case K_SEQUENCE:
            case K_SET: {
                if (val == nullptr) return absent(e);
                const size_t length_at = out.begin(id.cls, true, id.tag);
                int32_t index = 0;
                members(e, val, e->kind == K_SET, 0, index);
                if (e->kind == K_SET) check_set(length_at + 1);
                out.end(length_at);
                return true;
            }
            case K_SEQUENCE_OF:
            case K_SET_OF: {
                if (val == nullptr && is_optional(e)) return false;
                const size_t length_at = out.begin(id.cls, true, id.tag);
                const Entry* elem = e->ref.entry;
                const size_t next_off = list_next_offset(e);
                int32_t index = 0;
                for (const void* node = val; node != nullptr;
                     node = read_pointer(static_cast<const uint8_t*>(node) + next_off)) {
                    if (entry(elem, slot_value(elem, node), nullptr, index)) ++index;
                }
                if (e->kind == K_SET_OF) order_set_of(length_at + 1);
                out.end(length_at);
                return true;
            }
            default:
                raise(Walk::Encode, Msg::UndefinedType, e);
        }
    }

    // Room for the runtime's own conversions of bit strings and identifiers.
    Arena scratch_;
};

// ---- Releasing --------------------------------------------------------------------------

void free_entry(const Entry* e, void* val);

void free_members(const Entry* record, void* rec, int depth) {
    if (depth > kMaxChain) raise(Walk::Release, Msg::UndefinedType, record);
    auto* base = static_cast<uint8_t*>(rec);
    for (Members it(record); it.entry() != nullptr; it.advance()) {
        const Entry* m = it.entry();
        if (is_skipped(m)) continue;
        uint8_t* slot = base + it.offset();
        if (m->flags & F_COMPONENTS_OF) {
            void* sub = read_pointer(slot);
            if (sub == nullptr) continue;
            const Entry* target = m->kind == K_TYPEREF ? resolve(m->ref.type) : nullptr;
            if (target == nullptr || (target->kind != K_SEQUENCE && target->kind != K_SET))
                raise(Walk::Release,
                      record->kind == K_SET ? Msg::ComponentsNotSet : Msg::ComponentsNotSequence,
                      m);
            free_members(target, sub, depth + 1);
            std::free(sub);
            continue;
        }
        free_entry(m, slot_value(m, slot));
    }
}

void free_type_value(const TypeDesc* type, void* val) {
    if (val == nullptr) return;
    if (is_scalar_type(type)) {
        std::free(val);
        return;
    }
    if (type->top == nullptr) raise_plain(kRel, "Undefined Type");
    free_entry(type->top, val);
}

void free_entry(const Entry* e, void* val) {
    if (is_skipped(e) || val == nullptr) return;
    switch (e->kind) {
        case K_BOOLEAN:
        case K_INTEGER:
        case K_NAMED_INTEGER:
        case K_NULL:
        case K_ENUMERATED:
        case K_REAL:
        case K_INTEGER2:
            return;  // kept in the slot
        case K_BIT_STRING:
        case K_NAMED_BIT_STRING:
        case K_ANY:
            asn1rt::pe_free(static_cast<PE*>(val));
            return;
        case K_OCTET_STRING:
        case K_BIG_INTEGER:
            asn1rt::qb_free(static_cast<qbuf*>(val));
            return;
        case K_OID:
            asn1rt::oid_free(static_cast<OID*>(val));
            return;
        case K_SEQUENCE:
        case K_SET:
            free_members(e, val, 0);
            std::free(val);
            return;
        case K_SEQUENCE_OF:
        case K_SET_OF: {
            const Entry* elem = e->ref.entry;
            const size_t next_off = list_next_offset(e);
            for (void* node = val; node != nullptr;) {
                void* next = read_pointer(static_cast<uint8_t*>(node) + next_off);
                free_entry(elem, slot_value(elem, node));
                std::free(node);
                node = next;
            }
            return;
        }
        case K_CHOICE: {
            const Entry* alt = alternative(e, read_i32(val));
            if (alt == nullptr) raise(Walk::Release, Msg::ChoiceOffset, e);
            free_entry(alt, slot_value(alt, static_cast<uint8_t*>(val) + choice_value_offset(e)));
            std::free(val);
            return;
        }
        case K_TYPEREF:
            if (e->ref.type == nullptr) {
                if (is_optional(e)) return;
                raise(Walk::Release, Msg::UndefinedType, e);
            }
            free_type_value(e->ref.type, val);
            return;
        default:
            raise(Walk::Release, Msg::UndefinedType, e);
    }
}

// ---- Decoding ---------------------------------------------------------------------------
//
// `loc` is where the decoded value goes: the scalar itself for the kinds kept in a slot,
// else the pointer slot that receives the new record, list, object or scalar pointer.
//
// The walk reads elements of either of two kinds: a tree's elements (PE*), or elements read
// in place from DER bytes (Tlv), which asn_decode_der checked beforehand (DerScan) to be
// what the reader would make a tree of. Both give the same value; where the bytes hold
// something only the tree form can say (a segmented string), the walk over bytes throws
// LeaveToTree and the caller reads the tree instead.

// An element in DER bytes: header at `header`, contents up to `contents + len`, next
// sibling (if any) before `limit`. No element when `header` is null.
struct Tlv {
    const uint8_t* header = nullptr;
    const uint8_t* contents = nullptr;
    const uint8_t* limit = nullptr;
    uint32_t len = 0;
    int32_t position = 0;  // index among the siblings, as the reader counts it
    uint8_t cls = 0;
    uint8_t form = 0;
    uint16_t tag = 0;
};

// The element at `p` (checked by DerScan), or none at `limit`.
Tlv read_tlv(const uint8_t* p, const uint8_t* limit, int32_t position) {
    Tlv t;
    if (p >= limit) return t;
    t.header = p;
    t.limit = limit;
    t.position = position;
    t.cls = static_cast<uint8_t>(p[0] >> 6);
    t.form = (p[0] & 0x20) != 0 ? asn1rt::PE_FORM_CONS : asn1rt::PE_FORM_PRIM;
    t.tag = static_cast<uint16_t>(p[0] & 0x1F);
    const uint8_t first = p[1];
    if (first < 0x80) {
        t.len = first;
        t.contents = p + 2;
    } else {
        const int n = first & 0x7F;
        uint32_t len = 0;
        for (int i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
        t.len = len;
        t.contents = p + 2 + n;
    }
    return t;
}

bool none(const PE* pe) { return pe == nullptr; }
bool none(const Tlv& t) { return t.header == nullptr; }
uint8_t cls_of(const PE* pe) { return pe->cls; }
uint8_t cls_of(const Tlv& t) { return t.cls; }
uint16_t tag_of(const PE* pe) { return pe->tag; }
uint16_t tag_of(const Tlv& t) { return t.tag; }
uint8_t form_of(const PE* pe) { return pe->form; }
uint8_t form_of(const Tlv& t) { return t.form; }
PE* first_child(PE* pe) { return pe->cons; }
Tlv first_child(const Tlv& t) { return read_tlv(t.contents, t.contents + t.len, 0); }
PE* next_sibling(PE* pe) { return pe->next; }
Tlv next_sibling(const Tlv& t) { return read_tlv(t.contents + t.len, t.limit, t.position + 1); }

bool same_tag(const Tlv& t, const Entry* e) {
    return asn1rt::pe_same_tag(t.cls, t.tag, e->cls, e->tag);
}

// The element the runtime's conversions read: a tree's element itself, or, for an element
// in bytes, a primitive element over its contents in `room` as the reader makes it (its
// contents in its own allocation, none when empty). A constructed element in bytes is left
// to the tree.
PE* convertible(PE* pe, PE&) { return pe; }
PE* convertible(const Tlv& t, PE& room) {
    if (t.form != asn1rt::PE_FORM_PRIM) throw LeaveToTree{};
    room = PE{};
    room.cls = t.cls;
    room.form = asn1rt::PE_FORM_PRIM;
    room.tag = t.tag;
    room.len = t.len;
    room.prim = t.len > 0 ? const_cast<uint8_t*>(t.contents) : nullptr;
    room.borrowed = t.len > 0 ? 1 : 0;
    room.position = t.position;
    return &room;
}

// An ANY slot's element. A tree's element is shared, or copied when it lives in an arena
// (the value outlives the arena); an element in bytes is copied as the reader's element in
// an arena would be.
void keep_any(PE* pe, void* loc) {
    if (pe->in_arena) {
        PE* copy = asn1rt::pe_cpy_out(pe);
        if (copy == nullptr) raise_recorded();
        write_pointer(loc, copy);
    } else {
        ++pe->extra_owners;
        write_pointer(loc, pe);
    }
}
void keep_any(const Tlv& t, void* loc) {
    PE* copy = nullptr;
    if (t.form == asn1rt::PE_FORM_PRIM) {
        PE room;
        copy = asn1rt::pe_cpy_out(convertible(t, room));
    } else {
        // The reader reads the element's own bytes into the tree it would have made of it
        // inside the whole: the same elements, the top one counted as first.
        Arena arena;
        const auto size = static_cast<int32_t>(t.contents + t.len - t.header);
        PePtr tree(asn1rt::str2pe(t.header, size, &arena));
        if (!tree) throw LeaveToTree{};
        copy = asn1rt::pe_cpy_out(tree.get());
        if (copy != nullptr) copy->position = t.position;
    }
    if (copy == nullptr) raise_recorded();
    write_pointer(loc, copy);
}

template <class El>
void decode_entry(const Entry* e, El pe, bool check, void* loc);
template <class El>
void decode_type_value(const TypeDesc* type, El pe, bool check, void* loc);

template <class El>
[[noreturn]] void raise_single(const El& pe) {
    raise(Walk::Decode, Msg::TooManyElements, cls_of(pe), form_of(pe), tag_of(pe));
}

// The one child of an explicitly tagged element.
template <class El>
El single_child(const El& pe) {
    if (form_of(pe) != asn1rt::PE_FORM_CONS) raise_single(pe);
    El child = first_child(pe);
    if (none(child) || !none(next_sibling(child))) raise_single(pe);
    return child;
}

template <class El>
El children(const Entry* e, const El& pe) {
    if (form_of(pe) != asn1rt::PE_FORM_CONS) raise(Walk::Decode, Msg::BadClassId, e);
    return first_child(pe);
}

// Tag handling of a type-reference entry: returns the element that its type is decoded from.
template <class El>
El untag_reference(const Entry* e, const TypeDesc* target, El pe, bool& check) {
    if (!is_tagged(e)) return pe;
    if (check && !same_tag(pe, e)) raise(Walk::Decode, Msg::BadClassId, e);
    if (!(e->flags & F_IMPLICIT) || leads_to_untagged_choice_or_any(target))
        return single_child(pe);
    check = false;
    return pe;
}

template <class El>
void decode_reference(const Entry* e, El pe, bool check, void* loc) {
    const TypeDesc* target = e->ref.type;
    if (target == nullptr) raise(Walk::Decode, Msg::UndefinedType, e);
    pe = untag_reference(e, target, pe, check);
    if (is_scalar_type(target)) {
        void* scalar = alloc_or_raise(scalar_size(resolve(target)->kind));
        write_pointer(loc, scalar);
        decode_type_value(target, pe, check, scalar);
    } else {
        decode_type_value(target, pe, check, loc);
    }
}

template <class El>
void decode_type_value(const TypeDesc* type, El pe, bool check, void* loc) {
    for (int i = 0; i < kMaxChain; ++i) {
        const Entry* top = type->top;
        if (top == nullptr) raise_plain(kDec, "Undefined Type");
        if (top->kind != K_TYPEREF) {
            decode_entry(top, pe, check, loc);
            return;
        }
        // A type that is another type, perhaps tagged: the value is that type's.
        if (top->ref.type == nullptr) raise(Walk::Decode, Msg::UndefinedType, top);
        pe = untag_reference(top, top->ref.type, pe, check);
        type = top->ref.type;
    }
    raise_plain(kDec, "Undefined Type");
}

void set_default(const Entry* m, void* slot) {
    if (!(m->flags & F_DEFAULT) || m->def == nullptr) return;
    switch (m->kind) {
        case K_BOOLEAN:
            *static_cast<char*>(slot) = static_cast<char>(m->def->value);
            break;
        case K_INTEGER:
        case K_NAMED_INTEGER:
        case K_ENUMERATED:
        case K_INTEGER2:
            write_i32(slot, m->def->value);
            break;
        case K_REAL: {
            double d = m->def->value;
            std::memcpy(slot, &d, sizeof d);
            break;
        }
        default:
            break;
    }
}

template <class El>
void decode_sequence_members(const Entry* record, void* rec, El& child, int depth) {
    if (depth > kMaxChain) raise(Walk::Decode, Msg::UndefinedType, record);
    auto* base = static_cast<uint8_t*>(rec);
    for (Members it(record); it.entry() != nullptr; it.advance()) {
        const Entry* m = it.entry();
        if (is_skipped(m)) continue;
        uint8_t* slot = base + it.offset();
        if (m->flags & F_COMPONENTS_OF) {
            const Entry* target = m->kind == K_TYPEREF ? resolve(m->ref.type) : nullptr;
            if (target == nullptr || target->kind != K_SEQUENCE)
                raise(Walk::Decode, Msg::ComponentsNotSequence, m);
            void* sub = alloc_or_raise(record_size(target));
            write_pointer(slot, sub);
            decode_sequence_members(target, sub, child, depth + 1);
            continue;
        }
        if (m->kind == K_TYPEREF && m->ref.type == nullptr) {
            if (is_optional(m)) continue;
            raise(Walk::Decode, Msg::UndefinedType, m);
        }
        const Entry* open = untagged_choice_or_any(m);
        if (open != nullptr && open->kind == K_CHOICE) {
            if (is_optional(m) && (none(child) || !matches(m, cls_of(child), tag_of(child))))
                continue;
            if (none(child)) raise(Walk::Decode, Msg::MissingElement, m);
        } else if (open != nullptr) {
            if (none(child)) {
                if (is_optional(m)) continue;
                raise(Walk::Decode, Msg::MissingElement, m);
            }
        } else if (none(child) || !same_tag(child, m)) {
            if (!is_optional(m)) raise(Walk::Decode, Msg::MissingElement, m);
            set_default(m, slot);
            continue;
        }
        El taken = child;
        child = next_sibling(child);
        decode_entry(m, taken, true, slot);
    }
}

template <class El>
void decode_set_members(const Entry* record, void* rec, const El& first, int& decoded, int depth) {
    if (depth > kMaxChain) raise(Walk::Decode, Msg::UndefinedType, record);
    auto* base = static_cast<uint8_t*>(rec);
    for (Members it(record); it.entry() != nullptr; it.advance()) {
        const Entry* m = it.entry();
        if (is_skipped(m)) continue;
        uint8_t* slot = base + it.offset();
        if (m->flags & F_COMPONENTS_OF) {
            const Entry* target = m->kind == K_TYPEREF ? resolve(m->ref.type) : nullptr;
            if (target == nullptr || target->kind != K_SET)
                raise(Walk::Decode, Msg::ComponentsNotSet, m);
            void* sub = alloc_or_raise(record_size(target));
            write_pointer(slot, sub);
            decode_set_members(target, sub, first, decoded, depth + 1);
            continue;
        }
        if (m->kind == K_TYPEREF && m->ref.type == nullptr) {
            if (is_optional(m)) continue;
            raise(Walk::Decode, Msg::UndefinedType, m);
        }
        El found = first;
        while (!none(found) && !matches(m, cls_of(found), tag_of(found)))
            found = next_sibling(found);
        if (none(found)) {
            if (!is_optional(m)) raise(Walk::Decode, Msg::MissingElement, m);
            set_default(m, slot);
            continue;
        }
        decode_entry(m, found, true, slot);
        ++decoded;
    }
}

template <class El>
void decode_choice(const Entry* e, const El& pe, void* loc) {
    int32_t number = 1;
    const Entry* alt = e->ref.entry;
    for (; alt != nullptr; alt = alt->next, ++number) {
        if (!is_skipped(alt) && matches(alt, cls_of(pe), tag_of(pe))) break;
    }
    if (alt == nullptr) raise(Walk::Decode, Msg::UnknownChoice, e);
    void* rec = alloc_or_raise(choice_record_size(e));
    write_i32(rec, number);
    write_pointer(loc, rec);
    decode_entry(alt, pe, true, static_cast<uint8_t*>(rec) + choice_value_offset(e));
}

template <class El>
void decode_builtin(const Entry* e, const El& el, void* loc) {
    PE room;
    switch (e->kind) {
        case K_BOOLEAN: {
            PE* pe = convertible(el, room);
            pe->error = 0;
            int v = asn1rt::prim2bool(pe);
            if (v < 0 || pe->error != 0) raise_plain(kDec, "Bad boolean");
            if (v != 0 && v != 1) raise(Walk::Decode, Msg::IncorrectValue, e);
            *static_cast<char*>(loc) = static_cast<char>(v);
            return;
        }
        case K_INTEGER:
        case K_INTEGER2:
        case K_NAMED_INTEGER:
        case K_ENUMERATED: {
            PE* pe = convertible(el, room);
            pe->error = 0;
            int32_t v = asn1rt::prim2num(pe);
            if (pe->error != 0) raise_plain(kDec, "Bad number");
            if ((e->kind == K_NAMED_INTEGER || e->kind == K_ENUMERATED) && !admits_value(e, v))
                raise(Walk::Decode, Msg::IncorrectValue, e);
            write_i32(loc, v);
            return;
        }
        case K_NULL:
            *static_cast<char*>(loc) = 0;
            return;
        case K_BIT_STRING:
        case K_NAMED_BIT_STRING: {
            PePtr copy(asn1rt::pe_cpy(convertible(el, room)));
            if (!copy || asn1rt::prim2bit(copy.get()) == nullptr) raise_recorded();
            copy->cls = asn1rt::PE_CLASS_UNIV;
            copy->tag = asn1rt::UNIV_BIT_STRING;
            write_pointer(loc, copy.release());
            return;
        }
        case K_OCTET_STRING:
        case K_BIG_INTEGER: {
            qbuf* qb = asn1rt::prim2qb(convertible(el, room));
            if (qb == nullptr) raise_recorded();
            write_pointer(loc, qb);
            return;
        }
        case K_OID: {
            OID* oid = asn1rt::prim2oid(convertible(el, room));
            if (oid == nullptr) raise_plain(kDec, "Bad object identifier");
            OID* copy = asn1rt::oid_cpy(oid);
            if (copy == nullptr) raise_recorded();
            write_pointer(loc, copy);
            return;
        }
        case K_SEQUENCE: {
            El child = children(e, el);
            void* rec = alloc_or_raise(record_size(e));
            write_pointer(loc, rec);
            decode_sequence_members(e, rec, child, 0);
            if (!none(child)) raise(Walk::Decode, Msg::ExtraMembers, e);
            return;
        }
        case K_SET: {
            El first = children(e, el);
            void* rec = alloc_or_raise(record_size(e));
            write_pointer(loc, rec);
            int decoded = 0;
            decode_set_members(e, rec, first, decoded, 0);
            int count = 0;
            for (El c = first; !none(c); c = next_sibling(c)) ++count;
            if (decoded != count) raise(Walk::Decode, Msg::ExtraMembers, e);
            return;
        }
        case K_SEQUENCE_OF:
        case K_SET_OF: {
            const Entry* elem = e->ref.entry;
            const size_t node_size = list_node_size(e);
            const size_t next_off = list_next_offset(e);
            void* link = loc;  // where the next node's pointer goes
            for (El child = children(e, el); !none(child); child = next_sibling(child)) {
                void* node = alloc_or_raise(node_size);
                write_pointer(link, node);
                link = static_cast<uint8_t*>(node) + next_off;
                decode_entry(elem, child, true, node);
            }
            return;
        }
        default:
            raise(Walk::Decode, Msg::UndefinedType, e);
    }
}

template <class El>
void decode_entry(const Entry* e, El pe, bool check, void* loc) {
    if (is_skipped(e)) return;
    switch (e->kind) {
        case K_TYPEREF:
            decode_reference(e, pe, check, loc);
            return;
        case K_CHOICE:
        case K_ANY:
            // A tag on a CHOICE or ANY is always explicit.
            if (is_tagged(e)) {
                if (check && !same_tag(pe, e)) raise(Walk::Decode, Msg::BadClassId, e);
                pe = single_child(pe);
            }
            if (e->kind == K_CHOICE) {
                decode_choice(e, pe, loc);
            } else {
                keep_any(pe, loc);
            }
            return;
        default:
            if (check && !same_tag(pe, e)) raise(Walk::Decode, Msg::BadClassId, e);
            if (is_explicit(e)) {
                pe = single_child(pe);
                if (cls_of(pe) != asn1rt::PE_CLASS_UNIV ||
                    (tag_of(pe) & asn1rt::PE_TAG_MASK) != universal_tag(e->kind))
                    raise(Walk::Decode, Msg::BadClassId, e);
            }
            decode_builtin(e, pe, loc);
    }
}

// Whether the reader (str2pe) would read the first element of the bytes into a tree
// without failing, and into elements that a walk over the bytes reads alike: definite
// lengths in at most four bytes, tag numbers below 31, primitive contents of at most
// PE_INLINE_MAX bytes (larger ones go to a file), no constructed universal element but
// SEQUENCE and SET (the reader treats segmented strings apart), nesting within
// PS_MAX_DEPTH, and the reader's memory budget kept (counted as the reader counts it).
class DerScan {
public:
    DerScan(const uint8_t* bytes, size_t len) : base_(bytes), end_(bytes + len) {}

    bool Run() {
        const uint8_t* p = base_;
        return Element(p, end_, 1);
    }

private:
    bool Take(int64_t cost, const uint8_t* at, uint64_t ahead) {
        held_ += cost;
        const auto consumed = static_cast<uint64_t>(at - base_) + ahead;
        const double allowed =
            static_cast<double>(asn1rt::PS_HELD_FLOOR) +
            static_cast<double>(asn1rt::PS_HELD_PER_BYTE) * static_cast<double>(consumed);
        return static_cast<double>(held_) <= allowed;
    }

    bool Element(const uint8_t*& p, const uint8_t* limit, int depth) {
        if (depth > asn1rt::PS_MAX_DEPTH || limit - p < 2) return false;
        const uint8_t id = p[0];
        if ((id & 0x1F) == 0x1F) return false;
        const uint8_t first = p[1];
        if (first == 0x80) return false;
        const int n = first > 0x80 ? first & 0x7F : 0;
        if (n > 4 || limit - p < 2 + n) return false;
        uint32_t len = first;
        if (n > 0) {
            len = 0;
            for (int i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
        }
        const uint8_t* contents = p + 2 + n;
        if (len > static_cast<uint64_t>(limit - contents)) return false;
        const uint8_t* end = contents + len;
        if ((id & 0x20) == 0) {
            if (len > asn1rt::PE_INLINE_MAX) return false;
            if (!Take(asn1rt::PS_HELD_PER_ELEMENT + len, contents, len)) return false;
            p = end;
            return true;
        }
        const uint8_t tag = id & 0x1F;
        if ((id >> 6) == asn1rt::PE_CLASS_UNIV && tag != asn1rt::UNIV_SEQUENCE &&
            tag != asn1rt::UNIV_SET)
            return false;
        if (!Take(asn1rt::PS_HELD_PER_ELEMENT, contents, 0)) return false;
        for (const uint8_t* q = contents; q < end;) {
            if (!Element(q, end, depth + 1)) return false;
        }
        p = end;
        return true;
    }

    const uint8_t* base_;
    const uint8_t* end_;
    int64_t held_ = 0;
};

size_t value_size(const TypeDesc* type) {
    const Entry* e = resolve(type);
    if (e == nullptr) return 0;
    if (is_scalar_kind(e->kind)) return scalar_size(e->kind);
    switch (e->kind) {
        case K_SEQUENCE:
        case K_SET:
            return record_size(e);
        case K_SEQUENCE_OF:
        case K_SET_OF:
            return list_node_size(e);
        case K_CHOICE:
            return choice_record_size(e);
        default:
            return 0;
    }
}

}  // namespace

// ---- Entries ----------------------------------------------------------------------------

FrameHold::FrameHold() : acquired_(g_frames < kMaxFrames) {
    if (acquired_) ++g_frames;
}

FrameHold::~FrameHold() {
    if (acquired_) --g_frames;
}

int asn_frames_in_use() { return g_frames; }

size_t asn_value_size(const TypeDesc* type) { return type == nullptr ? 0 : value_size(type); }

int asn_encode_value(const TypeDesc* type, PE** out, const void* value, Arena* arena) {
    FrameHold frame;
    if (!frame.acquired()) return -1;
    if (out == nullptr || type == nullptr) {
        asn1rt::set_last_error(asn1rt::ASN_ERR_PARAM, "Invalid parameters");
        return -1;
    }
    *out = nullptr;
    try {
        PePtr pe = encode_type_value(arena, type, value);
        if (!pe) raise(Walk::Encode, Msg::NonOptionalNull, type->top);
        *out = pe.release();
        return 0;
    } catch (const Raised&) {
    } catch (const std::bad_alloc&) {
        asn1rt::set_last_error(asn1rt::ASN_ERR_NOMEM, "Out of memory");
    }
    return -1;
}

int asn_encode_der(const TypeDesc* type, const void* value, uint8_t** bytes, uint32_t* len) {
    if (bytes == nullptr || len == nullptr) return 1;
    *bytes = nullptr;
    *len = 0;
    FrameHold frame;
    if (!frame.acquired() || type == nullptr) return 1;
    // What a failed attempt records is not this call's to report: the tree's encode will.
    const asn1rt::LastError saved = asn1rt::last_error();
    try {
        DerEncoder encoder;
        if (encoder.type_value(type, value, nullptr, -1) && encoder.out.size() <= INT32_MAX) {
            *len = static_cast<uint32_t>(encoder.out.size());
            *bytes = encoder.out.release();
            return 0;
        }
    } catch (const Raised&) {
    } catch (const LeaveToTree&) {
    } catch (const std::bad_alloc&) {
    }
    asn1rt::set_last_error(saved.code, "%s", saved.message);
    return 1;
}

int asn_decode_value(const TypeDesc* type, PE* pe, int check_tag, void** out) {
    FrameHold frame;
    if (!frame.acquired()) return -1;
    if (out == nullptr || type == nullptr || pe == nullptr) {
        asn1rt::set_last_error(asn1rt::ASN_ERR_PARAM, "Invalid parameters");
        if (out != nullptr) *out = nullptr;
        return -1;
    }
    *out = nullptr;
    void* value = nullptr;
    try {
        if (is_scalar_type(type)) {
            value = alloc_or_raise(scalar_size(resolve(type)->kind));
            decode_type_value(type, pe, check_tag != 0, value);
        } else {
            decode_type_value(type, pe, check_tag != 0, &value);
        }
        *out = value;
        return 0;
    } catch (const Raised&) {
    } catch (const std::bad_alloc&) {
        asn1rt::set_last_error(asn1rt::ASN_ERR_NOMEM, "Out of memory");
    }
    // Release the partial value; the error being reported stays the recorded one.
    asn1rt::LastError saved = asn1rt::last_error();
    try {
        free_type_value(type, value);
    } catch (const Raised&) {
    }
    asn1rt::set_last_error(saved.code, "%s", saved.message);
    return -1;
}

int asn_decode_der(const TypeDesc* type, const uint8_t* bytes, size_t len, int check_tag,
                   void** out) {
    if (out == nullptr) return 1;
    *out = nullptr;
    FrameHold frame;
    if (!frame.acquired() || type == nullptr || bytes == nullptr || len > INT32_MAX) return 1;
    if (!DerScan(bytes, len).Run()) return 1;
    // What a failed attempt records is not this call's to report: the tree's decode will.
    const asn1rt::LastError saved = asn1rt::last_error();
    void* value = nullptr;
    try {
        const Tlv top = read_tlv(bytes, bytes + len, 0);
        if (is_scalar_type(type)) {
            value = alloc_or_raise(scalar_size(resolve(type)->kind));
            decode_type_value(type, top, check_tag != 0, value);
        } else {
            decode_type_value(type, top, check_tag != 0, &value);
        }
        *out = value;
        return 0;
    } catch (const Raised&) {
    } catch (const LeaveToTree&) {
    } catch (const std::bad_alloc&) {
    }
    try {
        free_type_value(type, value);
    } catch (const Raised&) {
    }
    asn1rt::set_last_error(saved.code, "%s", saved.message);
    return 1;
}

int asn_free_value(const TypeDesc* type, void* value) {
    FrameHold frame;
    if (!frame.acquired()) return -1;
    if (value == nullptr) return 0;
    if (type == nullptr) {
        asn1rt::set_last_error(asn1rt::ASN_ERR_PARAM, "Invalid parameters");
        return -1;
    }
    try {
        free_type_value(type, value);
        return 0;
    } catch (const Raised&) {
    }
    return -1;
}

}  // namespace asn1codec
