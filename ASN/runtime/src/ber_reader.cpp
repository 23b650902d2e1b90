// The BER reader: one element (and its children) from a presentation stream.
//
// Definite and indefinite lengths are accepted. Primitive contents up to 64 KiB are read
// into memory (or, from a borrowed memory stream, left in the caller's buffer); larger ones
// are copied block by block into a temporary file and never held in memory. Nesting is
// limited to PS_MAX_DEPTH levels so that hostile input cannot exhaust the stack.
#include <cstdlib>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "asn1rt/ps.h"
#include "runtime_internal.h"
#include "stream_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

constexpr uint32_t kIndefinite = 0xFFFFFFFFu;

// Maps a read that did not move everything onto the stream error `on_end`.
bool read_or(PS* ps, uint8_t* buf, size_t n, int32_t on_end) {
    Moved m = ps_read_exact(ps, buf, n);
    if (m == Moved::kAll) return true;
    if (ps->error == 0) {
        if (m == Moved::kEnd) {
            ps->error = on_end;
        } else {
            ps->error = PS_ERR_FILE;
            note_file_error();
        }
    }
    return false;
}

bool read_contents_to_file(PS* ps, PE* pe, uint32_t len) {
    if (ps_is_memory(ps) && static_cast<int64_t>(ps->remaining) < len) {
        ps->error = PS_ERR_EOF;  // cannot hold that many bytes: no file needed to find out
        return false;
    }
    TempFile tmp;
    if (!tmp.create()) {
        ps->error = PS_ERR_FILE;
        note_file_error();
        return false;
    }
    Fd out(open_write(tmp.path()));
    if (!out.ok()) {
        ps->error = PS_ERR_FILE;
        note_file_error();
        return false;
    }
    uint8_t block[kBlock];
    for (uint32_t left = len; left > 0;) {
        size_t n = left < kBlock ? left : kBlock;
        if (!read_or(ps, block, n, PS_ERR_EOF)) return false;
        if (!write_full(out.get(), block, n)) {
            ps->error = PS_ERR_FILE;
            note_file_error();
            return false;
        }
        left -= static_cast<uint32_t>(n);
    }
    if (!out.close()) {
        ps->error = PS_ERR_FILE;
        note_file_error();
        return false;
    }
    FileRecord* rec = file_record_new(tmp.path(), true);
    if (rec == nullptr) {
        ps->error = PS_ERR_NOMEM;
        return false;
    }
    tmp.release();
    pe->form = PE_FORM_FILE;
    pe->file = rec;
    pe->len = sizeof(FileRecord);
    return true;
}

bool read_contents(PS* ps, PE* pe, uint32_t len) {
    if (len == 0) return true;
    if (len > PE_INLINE_MAX) return read_contents_to_file(ps, pe, len);
    if (ps_is_memory(ps) && ps->borrowed) {
        if (ps->remaining < static_cast<int64_t>(len)) {
            ps->error = PS_ERR_SHORT;
            set_last_error(ASN_ERR_STREAM, "Invalid inline constructor");
            return false;
        }
        pe->prim = ps->cursor;
        pe->borrowed = 1;
        pe->len = len;
        ps->cursor += len;
        ps->remaining -= static_cast<int32_t>(len);
        add_total(ps, len);
        return true;
    }
    if (ps_is_memory(ps) && ps->remaining < static_cast<int64_t>(len)) {
        ps->error = PS_ERR_EOF;
        return false;
    }
    pe->prim = static_cast<uint8_t*>(std::malloc(len));
    if (pe->prim == nullptr) {
        ps->error = PS_ERR_NOMEM;
        note_nomem();
        return false;
    }
    pe->len = len;
    return read_or(ps, pe->prim, len, PS_ERR_EOF);
}

PE* read_element(PS* ps, bool top_level, int depth);

// Reads children into `pe` until `len` bytes are consumed, or up to end-of-contents.
bool read_children(PS* ps, PE* pe, uint32_t len, int depth) {
    // Consumed bytes are counted modulo 2^32, like the stream's total.
    auto start = static_cast<uint32_t>(ps->total);
    auto consumed = [ps, start]() { return static_cast<uint32_t>(ps->total) - start; };
    PE** tail = &pe->cons;
    int32_t children = 0;
    for (;;) {
        if (len != kIndefinite && consumed() >= len) break;
        PE* child = read_element(ps, false, depth + 1);
        if (child == nullptr) return false;
        if (len == kIndefinite) {
            if (child->cls == PE_CLASS_UNIV && child->tag == UNIV_EOC) {
                pe_free(child);
                break;
            }
        } else if (consumed() > len) {
            pe_free(child);
            ps->error = PS_ERR_OVERRUN;
            return false;
        }
        child->position = children++;
        *tail = child;
        tail = &child->next;
    }
    pe->count = children;
    pe->len = consumed();
    return true;
}

PE* read_element(PS* ps, bool top_level, int depth) {
    if (depth > PS_MAX_DEPTH) {
        ps->error = PS_ERR_DEPTH;
        set_last_error(ASN_ERR_STREAM, "Elements nested too deeply");
        return nullptr;
    }
    uint8_t id = 0;
    Moved m = ps_read_exact(ps, &id, 1);
    if (m != Moved::kAll) {
        if (m == Moved::kEnd && top_level) {
            ps->error = 0;  // a clean end between elements
        } else if (m == Moved::kEnd) {
            ps->error = PS_ERR_EOF_ID;
        } else {
            ps->error = PS_ERR_FILE;
            note_file_error();
        }
        return nullptr;
    }
    auto cls = static_cast<uint8_t>(id >> 6);
    bool constructed = (id & 0x20) != 0;
    uint32_t tag = id & 0x1F;
    if (tag == 0x1F) {
        tag = 0;
        uint8_t b = 0;
        do {
            if (!read_or(ps, &b, 1, PS_ERR_EOF_ID)) return nullptr;
            tag = (tag << 7) | (b & 0x7F);
            if (tag > PE_TAG_MAX) {
                ps->error = PS_ERR_TAG;
                return nullptr;
            }
        } while (b & 0x80);
    }
    uint8_t first = 0;
    if (!read_or(ps, &first, 1, PS_ERR_EOF_LEN)) return nullptr;
    uint32_t len = first;
    if (first == 0x80) {
        len = kIndefinite;
    } else if (first > 0x80) {
        int n = first & 0x7F;
        if (n > 4) {
            ps->error = PS_ERR_LENGTH;
            return nullptr;
        }
        uint8_t bytes[4];
        if (!read_or(ps, bytes, static_cast<size_t>(n), PS_ERR_EOF_LEN)) return nullptr;
        len = 0;
        for (int i = 0; i < n; ++i) len = (len << 8) | bytes[i];
    }
    PE* pe = pe_alloc(cls, constructed ? PE_FORM_CONS : PE_FORM_PRIM, static_cast<uint16_t>(tag));
    if (pe == nullptr) {
        ps->error = PS_ERR_NOMEM;
        return nullptr;
    }
    bool ok = false;
    if (constructed) {
        ok = read_children(ps, pe, len, depth);
    } else if (len == kIndefinite) {
        ps->error = PS_ERR_INDEF_PRIM;
        set_last_error(ASN_ERR_STREAM, "Indefinite length form used for primitive");
    } else {
        ok = read_contents(ps, pe, len);
    }
    if (!ok) {
        pe_free(pe);
        return nullptr;
    }
    return pe;
}

}  // namespace

PE* ps2pe(PS* ps, int top_level) {
    if (ps == nullptr || ps->read == nullptr) {
        if (ps != nullptr) ps->error = PS_ERR_EOF;
        note_param();
        return nullptr;
    }
    PE* pe = read_element(ps, top_level != 0, 1);
    // A clean end leaves the error at 0 only for a top-level read that found no element.
    bool clean_end = pe == nullptr && top_level && ps->error == 0;
    if (pe == nullptr && ps->error == 0 && !clean_end) ps->error = PS_ERR_EOF;
    return pe;
}

}  // namespace asn1rt
