// Sizing and writing element trees: the plain writer (the tree as built) and the DER
// writer (strings primitive, SET members by tag, SET OF members by their encodings).
//
// The DER writer recognises strings, SETs and SET OFs by the schema kind that the codec
// records. Elements read from BER carry no kind; among them a constructed universal string
// type is still recognisable by its tag and is written primitive too, so that re-encoding
// a BER input under DER yields DER.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "asn1rt/ps.h"
#include "runtime_internal.h"
#include "stream_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

constexpr int64_t kMaxLength = 0xFFFFFFFFll;

// Universal string and time types whose constructed BER form DER forbids.
bool is_universal_string_tag(uint16_t tag) {
    switch (tag) {
        case 3:   // BIT STRING
        case 4:   // OCTET STRING
        case 12:  // UTF8String
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:  // Numeric, Printable, T61, Videotex, IA5
        case 23:
        case 24:  // UTCTime, GeneralizedTime
        case 25:
        case 26:
        case 27:
        case 28:
        case 29:
        case 30:  // Graphic ... BMPString
            return true;
        default:
            return false;
    }
}

// A constructed string that DER writes as one primitive element.
bool der_flattens(const PE* pe) {
    if (pe->form != PE_FORM_CONS) return false;
    if (pe->kind == PE_KIND_BIT_STRING || pe->kind == PE_KIND_NAMED_BIT_STRING ||
        pe->kind == PE_KIND_OCTET_STRING)
        return true;
    return pe->kind == 0 && pe->cls == PE_CLASS_UNIV && is_universal_string_tag(pe->tag);
}

bool is_bit_string(const PE* pe) {
    return pe->kind == PE_KIND_BIT_STRING || pe->kind == PE_KIND_NAMED_BIT_STRING ||
           (pe->kind == 0 && pe->cls == PE_CLASS_UNIV && pe->tag == UNIV_BIT_STRING);
}

int id_length(uint16_t tag) {
    if (tag < 31) return 1;
    int n = 1;
    for (uint32_t t = tag; t != 0; t >>= 7) ++n;
    return n;
}

int length_length(uint64_t len) {
    if (len < 128) return 1;
    int n = 1;
    for (uint64_t l = len; l != 0; l >>= 8) ++n;
    return n;
}

void fail_file(PS* ps) {
    if (ps != nullptr) ps->error = PS_ERR_FILE;
    note_file_error();
}

// The leaves of a constructed string in depth-first order.
void collect_leaves(PE* pe, std::vector<PE*>& leaves) {
    for (PE* seg = pe->cons; seg != nullptr; seg = seg->next) {
        if (seg->form == PE_FORM_CONS) {
            collect_leaves(seg, leaves);
        } else {
            leaves.push_back(seg);
        }
    }
}

int64_t leaf_size(const PE* leaf) {
    if (leaf->form == PE_FORM_FILE) return record_size(leaf->file);
    return leaf->prim != nullptr ? leaf->len : 0;
}

// Contents length of a flattened string: the joined leaves. A bit string keeps one
// unused-bits byte in front; each segment's own unused-bits byte is dropped.
int64_t flattened_length(PE* pe, std::vector<PE*>& leaves) {
    collect_leaves(pe, leaves);
    bool bits = is_bit_string(pe);
    int64_t total = bits ? 1 : 0;
    for (PE* leaf : leaves) {
        int64_t n = leaf_size(leaf);
        if (n < 0) return -1;
        total += bits ? (n > 0 ? n - 1 : 0) : n;
    }
    return total;
}

int64_t size_of(PE* pe, bool der) {
    int64_t contents = 0;
    switch (pe->form) {
        case PE_FORM_ENCODED:
            return pe->len;
        case PE_FORM_PRIM:
            contents = pe->prim != nullptr ? pe->len : 0;
            break;
        case PE_FORM_FILE:
            contents = record_size(pe->file);
            if (contents < 0) {
                note_file_error();
                return -1;
            }
            break;
        case PE_FORM_CONS:
            if (der && der_flattens(pe)) {
                std::vector<PE*> leaves;
                contents = flattened_length(pe, leaves);
                if (contents < 0) {
                    note_file_error();
                    return -1;
                }
            } else {
                for (PE* child = pe->cons; child != nullptr; child = child->next) {
                    int64_t n = size_of(child, der);
                    if (n < 0) return -1;
                    contents += n;
                    if (contents > kMaxLength) break;
                }
            }
            if (contents > kMaxLength) {
                note_param();
                return -1;
            }
            pe->len = static_cast<uint32_t>(contents);
            break;
        default:
            note_param();
            return -1;
    }
    if (contents > kMaxLength) {
        note_param();
        return -1;
    }
    return id_length(pe->tag) + length_length(static_cast<uint64_t>(contents)) + contents;
}

bool write_header(PS* ps, uint8_t cls, bool constructed, uint16_t tag, uint64_t len) {
    // At most 4 identifier bytes (a 16-bit tag number) and 9 length bytes.
    uint8_t buf[16];
    int n = 0;
    auto first = static_cast<uint8_t>(((cls & 3) << 6) | (constructed ? 0x20 : 0));
    if (tag < 31) {
        buf[n++] = static_cast<uint8_t>(first | tag);
    } else {
        buf[n++] = static_cast<uint8_t>(first | 0x1F);
        int groups = id_length(tag) - 1;
        for (int g = groups - 1; g >= 0; --g) {
            auto b = static_cast<uint8_t>((tag >> (7 * g)) & 0x7F);
            buf[n++] = g > 0 ? static_cast<uint8_t>(b | 0x80) : b;
        }
    }
    if (len < 128) {
        buf[n++] = static_cast<uint8_t>(len);
    } else {
        int bytes = length_length(len) - 1;
        if (bytes > 8) return false;
        buf[n++] = static_cast<uint8_t>(0x80 | bytes);
        for (int i = bytes - 1; i >= 0; --i) buf[n++] = static_cast<uint8_t>(len >> (8 * i));
    }
    return ps_write_all(ps, buf, static_cast<size_t>(n));
}

// Copies `count` bytes of a record's contents, from `skip` on, into a file stream's file by
// the kernel's copy, without passing them through this process's memory. Nothing is copied
// when the two files do not allow it (the caller then copies by blocks).
KernelCopy copy_by_kernel(PS* ps, const FileRecord* rec, uint64_t skip, int64_t count) {
    const int out = ps_file_fd(ps);
    if (out < 0 || ps->io_mode == 1 || count <= 0) return KernelCopy::kNothing;
    Fd own;
    int in = -1;
    auto from = static_cast<int64_t>(skip);
    if (rec->source != nullptr) {
        if (static_cast<int64_t>(skip) + count > rec->length) return KernelCopy::kNothing;
        in = range_source_fd(rec->source);
        from += rec->offset;
    } else {
        own.Reset(open_read(rec->path));
        in = own.Get();
    }
    if (in < 0 || (ps->flush != nullptr && ps->flush(ps) != 0)) return KernelCopy::kNothing;
    return kernel_copy(in, from, out, count,
                       [ps](size_t n) { add_total(ps, static_cast<uint32_t>(n)); });
}

// Copies `count` bytes of a file, or of a record's contents, from `skip` on, to the stream.
bool copy_file(PS* ps, const char* path, const FileRecord* rec, uint64_t skip, int64_t count) {
    if (rec != nullptr) {
        const KernelCopy copied = copy_by_kernel(ps, rec, skip, count);
        if (copied == KernelCopy::kAll) return true;
        if (copied == KernelCopy::kFailed) {
            fail_file(ps);
            return false;
        }
    }
    int64_t left = count;
    bool wrote_ok = true;
    auto sink = [&](const uint8_t* p, size_t n) {
        size_t take = static_cast<int64_t>(n) < left ? n : static_cast<size_t>(left);
        if (take > 0 && !ps_write_all(ps, p, take)) {
            wrote_ok = false;
            return false;
        }
        left -= static_cast<int64_t>(take);
        return left > 0;
    };
    const bool read_ok = rec != nullptr ? record_for_each_block(rec, skip, sink)
                                        : file_for_each_block(path, skip, sink);
    if (!wrote_ok) return false;
    if ((!read_ok && left > 0) || left != 0) {
        fail_file(ps);
        return false;
    }
    return true;
}

bool write_flattened(PS* ps, PE* pe) {
    std::vector<PE*> leaves;
    int64_t len = flattened_length(pe, leaves);
    if (len < 0 || len > kMaxLength) {
        fail_file(ps);
        return false;
    }
    if (!write_header(ps, pe->cls, false, pe->tag, static_cast<uint64_t>(len))) return false;
    bool bits = is_bit_string(pe);
    if (bits) {
        // The unused-bits count of the whole string is that of its last non-empty segment.
        uint8_t unused = 0;
        for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
            PE* leaf = *it;
            if (leaf_size(leaf) <= 0) continue;
            if (leaf->form == PE_FORM_FILE) {
                if (!record_byte(leaf->file, 0, &unused)) {
                    fail_file(ps);
                    return false;
                }
            } else {
                unused = leaf->prim[0];
            }
            break;
        }
        if (!ps_write_all(ps, &unused, 1)) return false;
    }
    for (PE* leaf : leaves) {
        int64_t n = leaf_size(leaf);
        if (n <= 0) continue;
        uint64_t skip = bits ? 1 : 0;
        if (leaf->form == PE_FORM_FILE) {
            if (!copy_file(ps, nullptr, leaf->file, skip, n - static_cast<int64_t>(skip)))
                return false;
        } else if (!ps_write_all(ps, leaf->prim + skip, static_cast<size_t>(n) - skip)) {
            return false;
        }
    }
    return true;
}

bool write_element(PS* ps, PE* pe, bool der);

// Compares two files' bytes as unsigned values; a prefix is the smaller. -1, 0 or 1;
// `ok` is cleared when a file cannot be read.
int compare_files(const char* a, const char* b, bool& ok) {
    Fd fa(open_read(a));
    Fd fb(open_read(b));
    if (!fa.Valid() || !fb.Valid()) {
        ok = false;
        return 0;
    }
    const BlockBuffer ba;
    const BlockBuffer bb;
    if (ba.data() == nullptr || bb.data() == nullptr) {
        note_nomem();
        ok = false;
        return 0;
    }
    for (;;) {
        size_t na = 0;
        size_t nb = 0;
        read_full(fa.Get(), ba.data(), kBlock, &na);
        read_full(fb.Get(), bb.data(), kBlock, &nb);
        size_t n = na < nb ? na : nb;
        int c = std::memcmp(ba.data(), bb.data(), n);
        if (c != 0) return c < 0 ? -1 : 1;
        if (na != nb) return na < nb ? -1 : 1;
        if (na < kBlock) return 0;
    }
}

// Orders encodings as DER sorts SET OF members: unsigned bytes, a prefix before the longer.
template <typename Bytes>
bool encoding_less(const Bytes& a, const Bytes& b) {
    size_t n = a.len < b.len ? a.len : b.len;
    int c = std::memcmp(a.data, b.data, n);
    return c != 0 ? c < 0 : a.len < b.len;
}

// SET OF under DER, contents up to 64 KiB: every member is encoded once into one memory
// block, the encodings are sorted (equal ones keep their order) and written in that order.
bool write_set_of_in_memory(PS* ps, PE* pe) {
    struct Span {
        const uint8_t* data;
        size_t len;
    };
    PS mem{};
    ps_mem_open(&mem);
    // Room for the contents as sized; the stream still grows if the members need more.
    mem.base = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pe->len) + 1));
    if (mem.base == nullptr) {
        ps->error = PS_ERR_NOMEM;
        note_nomem();
        return false;
    }
    mem.cursor = mem.base;
    mem.size = mem.remaining = static_cast<int32_t>(pe->len) + 1;
    std::vector<size_t> ends;
    bool ok = true;
    try {
        for (PE* child = pe->cons; ok && child != nullptr; child = child->next) {
            ok = write_element(&mem, child, true);
            ends.push_back(static_cast<size_t>(mem.cursor - mem.base));
        }
        if (!ok) {
            ps->error = mem.error != 0 ? mem.error : PS_ERR_NOMEM;
        } else {
            std::vector<Span> spans;
            spans.reserve(ends.size());
            size_t from = 0;
            for (size_t end : ends) {
                spans.push_back(Span{mem.base + from, end - from});
                from = end;
            }
            std::stable_sort(spans.begin(), spans.end(), encoding_less<Span>);
            for (const Span& span : spans) {
                if (!(ok = ps_write_all(ps, span.data, span.len))) break;
            }
        }
    } catch (const std::bad_alloc&) {
        ps->error = PS_ERR_NOMEM;
        note_nomem();
        ok = false;
    }
    mem.close(&mem);
    return ok;
}

// Encodes an element into a new temporary file.
bool write_member_file(PS* ps, PE* child, TempFile& tmp) {
    Fd out;
    if (!open_new_temp(tmp, out)) {
        fail_file(ps);
        return false;
    }
    PS member{};
    ps_file_open(&member);
    ps_file_setup(&member, out.Get());
    bool ok = write_element(&member, child, true) && member.flush(&member) == 0;
    member.close(&member);
    if (!ok) {
        ps->error = member.error != 0 ? member.error : PS_ERR_FILE;
        return false;
    }
    if (!out.Close()) {
        fail_file(ps);
        return false;
    }
    return true;
}

// SET OF under DER with larger contents: each member is encoded into a temporary file of
// its own; the files are sorted by their bytes (equal encodings keep their order), then
// copied out in that order and deleted.
bool write_set_of_through_files(PS* ps, PE* pe) {
    std::vector<TempFile> files;
    try {
        for (PE* child = pe->cons; child != nullptr; child = child->next) {
            TempFile tmp;
            if (!write_member_file(ps, child, tmp)) return false;
            files.push_back(std::move(tmp));
        }
        bool ok = true;
        std::vector<size_t> order(files.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return ok && compare_files(files[a].path(), files[b].path(), ok) < 0;
        });
        if (!ok) {
            fail_file(ps);
            return false;
        }
        for (size_t i : order) {
            int64_t n = file_size(files[i].path());
            if (n < 0 || !copy_file(ps, files[i].path(), nullptr, 0, n)) {
                if (ps->error == 0) fail_file(ps);
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        ps->error = PS_ERR_NOMEM;
        note_nomem();
        return false;
    }
    return true;
}

bool write_set_of(PS* ps, PE* pe) {
    if (pe->cons == nullptr) return true;
    if (pe->cons->next == nullptr) return write_element(ps, pe->cons, true);  // nothing to order
    if (pe->len <= PE_INLINE_MAX) return write_set_of_in_memory(ps, pe);
    return write_set_of_through_files(ps, pe);
}

// SET under DER: members in ascending order of their tags (class first, then number);
// members with equal tags keep their order.
bool write_set(PS* ps, PE* pe) {
    if (pe->cons == nullptr) return true;
    if (pe->cons->next == nullptr) return write_element(ps, pe->cons, true);
    std::vector<PE*> members;
    try {
        for (PE* child = pe->cons; child != nullptr; child = child->next) members.push_back(child);
    } catch (const std::bad_alloc&) {
        ps->error = PS_ERR_NOMEM;
        note_nomem();
        return false;
    }
    std::stable_sort(members.begin(), members.end(), [](const PE* a, const PE* b) {
        if (a->cls != b->cls) return a->cls < b->cls;
        return (a->tag & PE_TAG_MASK) < (b->tag & PE_TAG_MASK);
    });
    for (PE* member : members) {
        if (!write_element(ps, member, true)) return false;
    }
    return true;
}

bool write_element(PS* ps, PE* pe, bool der) {
    switch (pe->form) {
        case PE_FORM_ENCODED:
            return pe->len == 0 || pe->prim == nullptr || ps_write_all(ps, pe->prim, pe->len);
        case PE_FORM_PRIM:
            if (!write_header(ps, pe->cls, false, pe->tag, pe->prim != nullptr ? pe->len : 0))
                return false;
            return pe->prim == nullptr || pe->len == 0 || ps_write_all(ps, pe->prim, pe->len);
        case PE_FORM_FILE: {
            int64_t n = record_size(pe->file);
            if (n < 0 || n > kMaxLength) {
                fail_file(ps);
                return false;
            }
            if (!write_header(ps, pe->cls, false, pe->tag, static_cast<uint64_t>(n))) return false;
            return copy_file(ps, nullptr, pe->file, 0, n);
        }
        case PE_FORM_CONS:
            if (der && der_flattens(pe)) return write_flattened(ps, pe);
            if (!write_header(ps, pe->cls, true, pe->tag, pe->len)) return false;
            if (der && pe->kind == PE_KIND_SET) return write_set(ps, pe);
            if (der && pe->kind == PE_KIND_SET_OF) return write_set_of(ps, pe);
            for (PE* child = pe->cons; child != nullptr; child = child->next) {
                if (!write_element(ps, child, der)) return false;
            }
            return true;
        default:
            ps->error = PS_ERR_EOF;
            note_param();
            return false;
    }
}

int write_tree(PS* ps, PE* pe, int size_first, bool der) {
    if (ps == nullptr || pe == nullptr || ps->write == nullptr) {
        note_param();
        if (ps != nullptr) ps->error = PS_ERR_EOF;
        return -1;
    }
    if (size_first && pe->form == PE_FORM_CONS && size_of(pe, der) < 0) {
        if (ps->error == 0) ps->error = PS_ERR_LENGTH;
        return -1;
    }
    if (!write_element(ps, pe, der)) {
        if (ps->error == 0) ps->error = PS_ERR_EOF;
        return -1;
    }
    if (ps->flush != nullptr && ps->flush(ps) != 0) {
        if (ps->error == 0) ps->error = PS_ERR_FILE;
        return -1;
    }
    return 0;
}

}  // namespace

int64_t ps_get_abs(PE* pe) { return pe != nullptr ? size_of(pe, false) : -1; }
int64_t ps_get_abs_der(PE* pe) { return pe != nullptr ? size_of(pe, true) : -1; }

int pe2ps(PS* ps, PE* pe, int size_first) { return write_tree(ps, pe, size_first, false); }
int pe2ps_der(PS* ps, PE* pe, int size_first) { return write_tree(ps, pe, size_first, true); }

}  // namespace asn1rt
