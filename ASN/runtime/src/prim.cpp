// Conversions between elements and plain values: integers, booleans, object identifiers,
// octet buffers and joined string contents.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "asn1rt/last_error.h"
#include "asn1rt/oid.h"
#include "asn1rt/pe.h"
#include "asn1rt/qbuf.h"
#include "qbuf_internal.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

constexpr const char* kMsgBadNumber = "Bad number";
constexpr const char* kMsgBadBoolean = "Bad boolean";
constexpr const char* kMsgBadOid = "Bad object identifier";
constexpr const char* kMsgClassId = "Invalid class or id";

// A primitive element holding a copy of n bytes in its own allocation.
PE* prim_with_bytes(uint8_t cls, uint16_t tag, const uint8_t* bytes, size_t n, Arena* arena) {
    PE* pe = pe_alloc_with_room(cls, PE_FORM_PRIM, tag, n, arena);
    if (pe == nullptr) return nullptr;
    if (n > 0) {
        pe->prim = reinterpret_cast<uint8_t*>(pe + 1);
        pe->borrowed = 1;
        std::memcpy(pe->prim, bytes, n);
    }
    pe->len = static_cast<uint32_t>(n);
    return pe;
}

bool has_prim_contents(const PE* pe) {
    return pe->form == PE_FORM_PRIM && pe->len > 0 && pe->prim != nullptr;
}

// Runtime-owned result of prim2oid.
std::vector<uint32_t> g_oid_arcs;
OID g_oid{};

}  // namespace

PE* int2prim(int32_t value, uint8_t cls, uint16_t tag, Arena* arena) {
    uint8_t bytes[4];
    auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(u >> (24 - 8 * i));
    // Drop leading bytes that only repeat the sign of the next one.
    int start = 0;
    while (start < 3 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xFF && (bytes[start + 1] & 0x80)))) {
        ++start;
    }
    return prim_with_bytes(cls, tag, bytes + start, 4 - start, arena);
}

int32_t prim2num(PE* pe) {
    if (pe == nullptr) {
        set_last_error(ASN_ERR_PARAM, "%s", kMsgBadNumber);
        return -1;
    }
    if (!has_prim_contents(pe)) {
        pe->error = PE_ERR_PRIM;
        set_last_error(ASN_ERR_PARAM, "%s", kMsgBadNumber);
        return -1;
    }
    if (pe->len > 4) {
        pe->error = PE_ERR_OVERFLOW;
        set_last_error(ASN_ERR_PARAM, "%s", kMsgBadNumber);
        return -1;
    }
    uint32_t u = (pe->prim[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (uint32_t i = 0; i < pe->len; ++i) u = (u << 8) | pe->prim[i];
    return static_cast<int32_t>(u);
}

PE* bool2prim(int flag, uint8_t cls, uint16_t tag, Arena* arena) {
    uint8_t byte = flag ? 0xFF : 0x00;
    return prim_with_bytes(cls, tag, &byte, 1, arena);
}

int prim2bool(PE* pe) {
    if (pe == nullptr || !has_prim_contents(pe)) {
        if (pe != nullptr) pe->error = PE_ERR_PRIM;
        set_last_error(ASN_ERR_PARAM, "%s", kMsgBadBoolean);
        return -1;
    }
    return pe->prim[0] != 0 ? 1 : 0;
}

PE* obj2prim(const OID* oid, uint8_t cls, uint16_t tag, Arena* arena) {
    if (oid == nullptr || oid->count < 2 || oid->arcs == nullptr) {
        set_last_error(ASN_ERR_PARAM, "%s", kMsgBadOid);
        return nullptr;
    }
    // Base-128 groups of a number, the first two arcs joined into one (up to 2^32 + 79).
    auto groups = [](uint64_t number) {
        size_t count = 1;
        while (number >>= 7) ++count;
        return count;
    };
    size_t size = groups(40ull * oid->arcs[0] + oid->arcs[1]);
    for (int32_t i = 2; i < oid->count; ++i) size += groups(oid->arcs[i]);
    PE* pe = pe_alloc_with_room(cls, PE_FORM_PRIM, tag, size, arena);
    if (pe == nullptr) return nullptr;
    uint8_t* out = reinterpret_cast<uint8_t*>(pe + 1);
    size_t n = 0;
    auto put = [out, &n](uint64_t number) {
        uint8_t groups[10];
        int count = 0;
        do {
            groups[count++] = static_cast<uint8_t>(number & 0x7F);
            number >>= 7;
        } while (number != 0);
        while (count > 1) out[n++] = static_cast<uint8_t>(groups[--count] | 0x80);
        out[n++] = groups[0];
    };
    put(40ull * oid->arcs[0] + oid->arcs[1]);
    for (int32_t i = 2; i < oid->count; ++i) put(oid->arcs[i]);
    pe->prim = out;
    pe->borrowed = 1;
    pe->len = static_cast<uint32_t>(n);
    return pe;
}

OID* prim2oid(PE* pe) {
    auto fail = [pe]() -> OID* {
        if (pe != nullptr) pe->error = PE_ERR_OID;
        set_last_error(ASN_ERR_PARAM, "%s", kMsgBadOid);
        return nullptr;
    };
    if (pe == nullptr || !has_prim_contents(pe)) return fail();
    try {
        g_oid_arcs.clear();
        uint32_t i = 0;
        bool first = true;
        while (i < pe->len) {
            // A number may not start with an empty group (0x80): that is not the shortest form.
            if (pe->prim[i] == 0x80) return fail();
            uint64_t number = 0;
            for (;;) {
                if (i >= pe->len) return fail();  // ends inside a number
                uint8_t b = pe->prim[i++];
                number = (number << 7) | (b & 0x7F);
                // Arcs are 32-bit; the joined first number may reach 2^32 + 79.
                if (number > 0xFFFFFFFFull + 80) return fail();
                if (!(b & 0x80)) break;
            }
            if (first) {
                first = false;
                if (number < 80) {
                    g_oid_arcs.push_back(static_cast<uint32_t>(number / 40));
                    g_oid_arcs.push_back(static_cast<uint32_t>(number % 40));
                } else {
                    if (number - 80 > 0xFFFFFFFFull) return fail();
                    g_oid_arcs.push_back(2);
                    g_oid_arcs.push_back(static_cast<uint32_t>(number - 80));
                }
            } else {
                if (number > 0xFFFFFFFFull) return fail();
                g_oid_arcs.push_back(static_cast<uint32_t>(number));
            }
        }
    } catch (const std::bad_alloc&) {
        pe->error = PE_ERR_NOMEM;
        note_nomem();
        return nullptr;
    }
    g_oid.count = static_cast<int32_t>(g_oid_arcs.size());
    g_oid.arcs = g_oid_arcs.data();
    return &g_oid;
}

namespace {

// Appends the segments of `src` (an in-memory or file-backed buffer) to the chain being
// built in `dst`, and releases `src`'s head. The segments move; no bytes are copied.
void move_segments(qbuf* dst, qbuf* src, std::vector<qbuf*>& file_buffers) {
    if (qb_is_file(src)) {
        file_buffers.push_back(src);  // kept whole; merged later
        return;
    }
    if (src->data != nullptr) {  // one allocation: the head is the segment
        src->next = src->prev = src;
        qb_append(dst, src);
        return;
    }
    for (qbuf* seg = src->next; seg != src;) {
        qbuf* next = seg->next;
        qb_append(dst, seg);
        seg = next;
    }
    std::free(src);
}

qbuf* element_to_qb(PE* pe);

// Converts a constructed string: its children from the first while they carry the first
// child's tag, joined in order.
qbuf* cons2qb(PE* pe) {
    // Each child's buffer: in memory (segments not yet moved) or file-backed.
    struct Part {
        qbuf* buffer;
    };
    std::vector<Part> parts;
    auto release_parts = [&parts]() {
        for (Part& p : parts) qb_free(p.buffer);
    };
    try {
        const PE* first = pe->cons;
        for (PE* child = pe->cons; child != nullptr; child = child->next) {
            if (!pe_same_tag(child->cls, child->tag, first->cls, first->tag)) break;
            qbuf* part = element_to_qb(child);
            if (part == nullptr) {
                release_parts();
                return nullptr;
            }
            parts.push_back(Part{part});
        }
    } catch (const std::bad_alloc&) {
        release_parts();
        note_nomem();
        return nullptr;
    }
    size_t file_parts = 0;
    size_t segments = 0;
    for (const Part& p : parts) {
        if (qb_is_file(p.buffer)) {
            ++file_parts;
            ++segments;
        } else {
            for (const qbuf* s = qb_first(p.buffer); s != nullptr; s = qb_next(p.buffer, s))
                ++segments;
        }
    }
    if (file_parts == 0) {
        qbuf* head = qb_new_head();
        if (head == nullptr) {
            release_parts();
            return nullptr;
        }
        std::vector<qbuf*> none;
        for (Part& p : parts) move_segments(head, p.buffer, none);
        return head;
    }
    if (file_parts == 1 && segments == 1) {
        for (Part& p : parts) {
            if (qb_is_file(p.buffer)) {
                qbuf* result = p.buffer;
                p.buffer = nullptr;
                release_parts();
                return result;
            }
        }
    }
    // Mixed or several files: everything goes into one new temporary file, in order.
    TempFile tmp;
    if (!tmp.create()) {
        release_parts();
        note_file_error();
        return nullptr;
    }
    Fd out(open_write(tmp.path()));
    bool ok = out.Valid();
    for (const Part& p : parts) {
        if (!ok) break;
        QbReader reader(p.buffer);
        const uint8_t* data = nullptr;
        size_t n = 0;
        while (ok && reader.next(&data, &n)) ok = qvt::win::WriteAll(out.Get(), data, n);
        ok = ok && !reader.failed();
    }
    ok = out.Close() && ok;
    release_parts();
    if (!ok) {
        note_file_error();
        return nullptr;
    }
    FileRecord* rec = file_record_new(tmp.path(), true);
    if (rec == nullptr) return nullptr;
    tmp.release();
    qbuf* result = qb_new_file(rec);
    if (result == nullptr) {
        file_record_release(rec);
        return nullptr;
    }
    rec->users = 0;
    return result;
}

qbuf* element_to_qb(PE* pe) {
    if (pe == nullptr) {
        note_param();
        return nullptr;
    }
    switch (pe->form) {
        case PE_FORM_PRIM: {
            // One allocation holds the buffer and its bytes.
            static const uint8_t kNone = 0;
            const bool any = pe->prim != nullptr;
            return str2qb(any ? pe->prim : &kNone, any ? pe->len : 0, 0);
        }
        case PE_FORM_FILE:
            if (pe->file == nullptr) break;
            return qb_new_file(pe->file);
        case PE_FORM_CONS:
            return cons2qb(pe);
        default:
            break;
    }
    pe->error = PE_ERR_SEGMENT;
    set_last_error(ASN_ERR_CLASSID, "%s", kMsgClassId);
    return nullptr;
}

}  // namespace

qbuf* prim2qb(PE* pe) { return element_to_qb(pe); }

PE* qb2prim(qbuf* qb, uint8_t cls, uint16_t tag, Arena* arena) {
    if (qb == nullptr) {
        note_param();
        return nullptr;
    }
    if (qb_is_file(qb)) {
        FileRecord* rec = qb_file(qb);
        if (rec == nullptr) {
            note_param();
            return nullptr;
        }
        PE* pe = pe_alloc(cls, PE_FORM_FILE, tag, arena);
        if (pe == nullptr) return nullptr;
        pe->file = rec;
        pe->len = sizeof(FileRecord);
        ++rec->users;
        return pe;
    }
    qbuf* first = qb_first(qb);
    if (first == nullptr) return prim_with_bytes(cls, tag, nullptr, 0, arena);
    if (qb_next(qb, first) == nullptr)
        return prim_with_bytes(cls, tag, first->data, first->len, arena);
    PE* pe = pe_alloc(cls, PE_FORM_CONS, tag, arena);
    if (pe == nullptr) return nullptr;
    for (qbuf* seg = first; seg != nullptr; seg = qb_next(qb, seg)) {
        PE* child = prim_with_bytes(PE_CLASS_UNIV, UNIV_OCTET_STRING, seg->data, seg->len, arena);
        if (child == nullptr) {
            pe_free(pe);
            return nullptr;
        }
        pe_seq_add(pe, child);
    }
    return pe;
}

namespace {

// Joins the contents of a string element into `out`. False on a tag mismatch (recorded) or
// an unreadable file.
bool join_contents(PE* pe, std::vector<uint8_t>& out) {
    switch (pe->form) {
        case PE_FORM_PRIM:
            if (pe->prim != nullptr) out.insert(out.end(), pe->prim, pe->prim + pe->len);
            return true;
        case PE_FORM_FILE:
            if (pe->file == nullptr ||
                !record_for_each_block(pe->file, 0, [&out](const uint8_t* p, size_t n) {
                    out.insert(out.end(), p, p + n);
                    return true;
                })) {
                note_file_error();
                return false;
            }
            return true;
        case PE_FORM_CONS: {
            const PE* first = pe->cons;
            for (PE* seg = pe->cons; seg != nullptr; seg = seg->next) {
                bool same = pe_same_tag(seg->cls, seg->tag, first->cls, first->tag);
                bool octets = seg->cls == PE_CLASS_UNIV && seg->tag == UNIV_OCTET_STRING;
                if (!same && !octets) {
                    pe->error = PE_ERR_SEGMENT;
                    set_last_error(ASN_ERR_CLASSID, "%s", kMsgClassId);
                    return false;
                }
                if (!join_contents(seg, out)) return false;
            }
            return true;
        }
        default:
            pe->error = PE_ERR_PRIM;
            note_param();
            return false;
    }
}

}  // namespace

char* prim2str(PE* pe, uint32_t* len) {
    if (pe == nullptr) {
        note_param();
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    try {
        if (!join_contents(pe, bytes)) return nullptr;
    } catch (const std::bad_alloc&) {
        pe->error = PE_ERR_NOMEM;
        note_nomem();
        return nullptr;
    }
    auto* out = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (out == nullptr) {
        note_nomem();
        return nullptr;
    }
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    if (len != nullptr) *len = static_cast<uint32_t>(bytes.size());
    return out;
}

}  // namespace asn1rt
