// The BER reader: one element (and its children) from a presentation stream.
//
// Definite and indefinite lengths are accepted. Primitive contents up to 64 KiB are read
// into memory (or, from a borrowed memory stream, left in the caller's buffer); larger ones
// are never held in memory: read from a regular file they stay there, as a range of it that
// the element's file record stands for, and from any other stream they are copied block by
// block into a temporary file. The same holds
// for a constructed string as a whole: once its segments have brought more than 64 KiB into
// memory, its further small segments are joined into temporary files, one for each run of
// them, so that a streamed content of any size costs little memory.
//
// A decode keeps a memory budget: the memory its elements hold (element records and the
// contents they keep in memory) may not pass PS_HELD_FLOOR plus PS_HELD_PER_BYTE for each
// byte of input read. Nesting is limited to PS_MAX_DEPTH levels so that hostile input
// cannot exhaust the stack.
#include <cstdlib>
#include <cstring>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "asn1rt/ps.h"
#include "runtime_internal.h"
#include "stream_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

// What a decode has read and what its elements hold.
struct Decode {
    PS* ps = nullptr;
    uint32_t last_total = 0;  // the stream's byte count when `consumed` was last brought up to date
    uint64_t consumed = 0;    // input bytes read by this decode
    int64_t held = 0;         // memory held by the elements read so far (an estimate)
    Arena* arena = nullptr;   // where elements are made now (the stream's arena, or null: the heap)
    RangeSource* source = nullptr;  // the input file, once large contents were left in it
    bool no_source = false;         // the input cannot hold ranges (not a regular file)
};

int64_t element_cost(const PE* pe) {
    int64_t cost = PS_HELD_PER_ELEMENT;
    // Contents in the element's own allocation (see read_contents) count with it.
    if (pe->form == PE_FORM_PRIM && pe->borrowed &&
        pe->prim == reinterpret_cast<const uint8_t*>(pe + 1))
        cost += pe->len;
    return cost;
}

void catch_up(Decode& d) {
    auto total = static_cast<uint32_t>(d.ps->total);
    d.consumed += total - d.last_total;  // the stream's count wraps at 2^32
    d.last_total = total;
}

// Takes `cost` bytes into the budget; false (stream and last error set) when the decode
// would hold more than its input allows. `ahead` is input about to be read for the cost.
bool take(Decode& d, int64_t cost, uint64_t ahead) {
    catch_up(d);
    d.held += cost;
    auto allowed = static_cast<double>(PS_HELD_FLOOR) +
                   static_cast<double>(PS_HELD_PER_BYTE) * static_cast<double>(d.consumed + ahead);
    if (static_cast<double>(d.held) <= allowed) return true;
    d.ps->error = PS_ERR_NOMEM;
    set_last_error(ASN_ERR_NOMEM, "Too many elements");
    return false;
}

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

void fail_file(PS* ps) {
    ps->error = PS_ERR_FILE;
    note_file_error();
}

// Copies `len` bytes of the stream to the open file.
bool copy_to_file(PS* ps, int fd, uint32_t len) {
    const BlockBuffer block;
    if (block.data() == nullptr) {
        ps->error = PS_ERR_NOMEM;
        note_nomem();
        return false;
    }
    for (uint32_t left = len; left > 0;) {
        size_t n = left < kBlock ? left : kBlock;
        if (!read_or(ps, block.data(), n, PS_ERR_EOF)) return false;
        if (!qvt::win::WriteAll(fd, block.data(), n)) {
            fail_file(ps);
            return false;
        }
        left -= static_cast<uint32_t>(n);
    }
    return true;
}

// Turns a finished temporary file into the file form of `pe`.
bool adopt_file(PS* ps, PE* pe, TempFile& tmp) {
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

enum class InPlace { kDone, kNotPossible, kFailed };

// Leaves the contents in the input file, as a range of it, when the stream reads a regular
// file; nothing is read when that is not possible.
InPlace read_contents_in_place(Decode& d, PE* pe, uint32_t len) {
    PS* ps = d.ps;
    if (d.no_source || ps_file_fd(ps) < 0) return InPlace::kNotPossible;
    const int64_t at = ps_file_position(ps);
    const int64_t left = ps_bytes_left(ps);
    if (at < 0 || left < 0) return InPlace::kNotPossible;
    if (left < len) {
        ps->error = PS_ERR_EOF;
        return InPlace::kFailed;
    }
    if (d.source == nullptr) {
        d.source = range_source_new(ps_file_fd(ps));
        if (d.source == nullptr) {
            d.no_source = true;
            return InPlace::kNotPossible;
        }
    }
    FileRecord* rec = file_record_range(d.source, at, len);
    if (rec == nullptr) {
        ps->error = PS_ERR_NOMEM;
        return InPlace::kFailed;
    }
    if (!ps_file_skip(ps, len)) {
        file_record_release(rec);
        return InPlace::kNotPossible;
    }
    pe->form = PE_FORM_FILE;
    pe->file = rec;
    pe->len = sizeof(FileRecord);
    return InPlace::kDone;
}

bool read_contents_to_file(PS* ps, PE* pe, uint32_t len) {
    int64_t left = ps_bytes_left(ps);
    if (left >= 0 && left < len) {
        ps->error = PS_ERR_EOF;  // cannot hold that many bytes: no file needed to find out
        return false;
    }
    TempFile tmp;
    Fd out;
    if (!open_new_temp(tmp, out)) {
        fail_file(ps);
        return false;
    }
    if (!copy_to_file(ps, out.Get(), len)) return false;
    if (!out.Close()) {
        fail_file(ps);
        return false;
    }
    return adopt_file(ps, pe, tmp);
}

// A new primitive element (in the stream's arena, if it has one) with its contents: in a
// temporary file above 64 KiB, in the caller's buffer for a borrowed stream, else in the
// element's own allocation (one allocation for both; `borrowed` tells that the contents
// are not freed on their own).
PE* read_primitive(Decode& d, uint8_t cls, uint16_t tag, uint32_t len) {
    PS* ps = d.ps;
    const bool in_place = ps_is_memory(ps) && ps->borrowed && !ps->copy_contents;
    const bool to_file = len > PE_INLINE_MAX;
    const bool inline_bytes = !to_file && !in_place && len > 0;
    if (!to_file && ps_is_memory(ps) && ps->remaining < static_cast<int64_t>(len)) {
        if (in_place) {
            ps->error = PS_ERR_SHORT;
            set_last_error(ASN_ERR_STREAM, "Invalid inline constructor");
        } else {
            ps->error = PS_ERR_EOF;
        }
        return nullptr;
    }
    PE* pe = pe_alloc_with_room(cls, PE_FORM_PRIM, tag, inline_bytes ? len : 0, d.arena);
    if (pe == nullptr) {
        ps->error = PS_ERR_NOMEM;
        return nullptr;
    }
    bool ok = true;
    if (to_file) {
        ok = take(d, element_cost(pe), 0);
        const InPlace left = ok ? read_contents_in_place(d, pe, len) : InPlace::kFailed;
        ok = left == InPlace::kDone ||
             (left == InPlace::kNotPossible && read_contents_to_file(ps, pe, len));
    } else if (in_place) {
        ok = take(d, element_cost(pe), len);
        if (ok && len > 0) {
            pe->prim = ps->cursor;
            pe->borrowed = 1;
            pe->len = len;
            ps->cursor += len;
            ps->remaining -= static_cast<int32_t>(len);
            add_total(ps, len);
        }
    } else if (inline_bytes) {
        pe->prim = reinterpret_cast<uint8_t*>(pe + 1);
        pe->borrowed = 1;
        pe->len = len;
        ok = take(d, element_cost(pe), len) && read_or(ps, pe->prim, len, PS_ERR_EOF);
    } else {
        ok = take(d, element_cost(pe), 0);
    }
    if (!ok) {
        pe_free(pe);
        return nullptr;
    }
    return pe;
}

PE* read_element(Decode& d, bool top_level, int depth);

// Universal string types whose segments the reader may join into one temporary file.
// BIT STRING segments each carry their own unused-bits count and are left apart.
bool joinable_string(const PE* pe) {
    if (pe->cls != PE_CLASS_UNIV) return false;
    switch (pe->tag) {
        case 4:   // OCTET STRING
        case 12:  // UTF8String
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:  // Numeric, Printable, T61, Videotex, IA5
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

// The segments of a constructed string being joined into temporary files. Small primitive
// segments with one tag in a row form a run; while a run holds up to 64 KiB it stays in
// memory as it is. A segment that would take it beyond goes, with the run's earlier
// segments, into a temporary file, as do the run's later segments: one file element stands
// in the child list in place of the whole run.
class SegmentJoin {
public:
    explicit SegmentJoin(bool allowed) : allowed_(allowed) {}

    // Offers the next child, before it is linked in. True when the child went into the
    // run's file (and was released); false when the caller links it in, or on a file
    // failure (`failed` set).
    bool take(Decode& d, PE* parent, PE* child, bool& failed) {
        failed = false;
        const bool joinable = allowed_ && child->form == PE_FORM_PRIM;
        if (file_ != nullptr) {
            if (joinable && pe_same_tag(child->cls, child->tag, file_->cls, file_->tag))
                return append(d, child, failed);
            if (!end_run(d, failed)) return false;
        }
        if (!joinable) {
            first_ = nullptr;
            return false;
        }
        if (first_ != nullptr && !pe_same_tag(child->cls, child->tag, first_->cls, first_->tag))
            first_ = nullptr;
        if (first_ == nullptr) {
            first_ = child;
            link_ = parent->last != nullptr ? &parent->last->next : &parent->cons;
            bytes_ = 0;
        }
        bytes_ += child->len;
        if (bytes_ <= PE_INLINE_MAX) return false;
        if (!start_file(d, parent, child)) {
            failed = true;
            return false;
        }
        return append(d, child, failed);
    }

    // Ends the current run, closing its file; false on a file failure (`failed` set).
    bool end_run(Decode& d, bool& failed) {
        first_ = nullptr;
        if (file_ == nullptr) return true;
        file_ = nullptr;
        if (!out_.Close()) {
            fail_file(d.ps);
            failed = true;
            return false;
        }
        return true;
    }

private:
    bool append(Decode& d, PE* child, bool& failed) {
        if (child->len > 0 && !qvt::win::WriteAll(out_.Get(), child->prim, child->len)) {
            fail_file(d.ps);
            failed = true;
            return false;
        }
        d.held -= element_cost(child);
        pe_free(child);
        return true;
    }

    // Opens the run's file, moves the run's segments so far into it and puts the file
    // element in their place at the end of the parent's children.
    bool start_file(Decode& d, PE* parent, PE* model) {
        TempFile tmp;
        Fd out;
        if (!open_new_temp(tmp, out)) {
            fail_file(d.ps);
            return false;
        }
        PE* file = pe_alloc(model->cls, PE_FORM_PRIM, model->tag, d.arena);
        if (file == nullptr) {
            d.ps->error = PS_ERR_NOMEM;
            return false;
        }
        if (!adopt_file(d.ps, file, tmp)) {
            pe_free(file);
            return false;
        }
        // The run's earlier segments are the last children (the offered one is not linked).
        for (PE* seg = *link_; seg != nullptr; seg = seg->next) {
            if (seg->len > 0 && !qvt::win::WriteAll(out.Get(), seg->prim, seg->len)) {
                pe_free(file);
                fail_file(d.ps);
                return false;
            }
        }
        file->position = *link_ != nullptr ? (*link_)->position : parent->count;
        for (PE* seg = *link_; seg != nullptr;) {
            PE* next = seg->next;
            d.held -= element_cost(seg);
            pe_free(seg);
            seg = next;
        }
        *link_ = file;
        parent->last = file;
        parent->count = file->position + 1;
        d.held += element_cost(file);
        out_.Reset(out.Release());
        file_ = file;
        return true;
    }

    bool allowed_;
    PE* first_ = nullptr;  // the run's first segment while it is in memory
    PE** link_ = nullptr;  // the link that leads to the run's first segment
    uint64_t bytes_ = 0;   // the run's bytes
    PE* file_ = nullptr;   // the run's file element, once there is one (owned by the list)
    Fd out_;
};

// Reads children into `pe` until `len` bytes are consumed, or up to end-of-contents.
bool read_children(Decode& d, PE* pe, uint32_t len, bool indefinite, int depth) {
    PS* ps = d.ps;
    // Consumed bytes are counted modulo 2^32, like the stream's total.
    auto start = static_cast<uint32_t>(ps->total);
    auto consumed = [ps, start]() { return static_cast<uint32_t>(ps->total) - start; };
    SegmentJoin join(joinable_string(pe));
    // The segments of a string that may be joined into files are made on the C heap: those
    // joined are released while the string is read, which an arena would only do at its end.
    struct ArenaSwitch {
        Decode& d;
        Arena* saved;
        ~ArenaSwitch() { d.arena = saved; }
    } arena_switch{d, d.arena};
    if (joinable_string(pe)) d.arena = nullptr;
    bool failed = false;
    for (;;) {
        if (!indefinite && consumed() >= len) break;
        PE* child = read_element(d, false, depth + 1);
        if (child == nullptr) return false;
        if (indefinite) {
            if (child->cls == PE_CLASS_UNIV && child->tag == UNIV_EOC) {
                d.held -= element_cost(child);
                pe_free(child);
                break;
            }
        } else if (consumed() > len) {
            pe_free(child);
            ps->error = PS_ERR_OVERRUN;
            return false;
        }
        if (join.take(d, pe, child, failed)) continue;
        if (failed) {
            pe_free(child);
            return false;
        }
        child->position = pe->count++;
        if (pe->last != nullptr) {
            pe->last->next = child;
        } else {
            pe->cons = child;
        }
        pe->last = child;
    }
    if (!join.end_run(d, failed)) return false;
    pe->len = consumed();
    return true;
}

// An element's identifier and length.
struct Header {
    uint8_t cls = 0;
    bool constructed = false;
    uint32_t tag = 0;
    uint32_t len = 0;
    bool indefinite = false;  // its own flag: every 32-bit length, 0xFFFFFFFF too, is definite
};

// The common header (low tag number, length in at most 4 bytes) straight from a memory
// stream's bytes; false, with nothing read, for anything else.
bool read_header_in_memory(PS* ps, Header& h) {
    if (!ps_is_memory(ps) || ps->remaining < 2) return false;
    const uint8_t* p = ps->cursor;
    if ((p[0] & 0x1F) == 0x1F) return false;
    const uint8_t first = p[1];
    const int n = first > 0x80 ? first & 0x7F : 0;
    if (n > 4 || ps->remaining < 2 + n) return false;
    h.cls = static_cast<uint8_t>(p[0] >> 6);
    h.constructed = (p[0] & 0x20) != 0;
    h.tag = p[0] & 0x1F;
    h.indefinite = first == 0x80;
    h.len = first;
    if (n > 0) {
        h.len = 0;
        for (int i = 0; i < n; ++i) h.len = (h.len << 8) | p[2 + i];
    }
    ps->cursor += 2 + n;
    ps->remaining -= 2 + n;
    add_total(ps, static_cast<uint32_t>(2 + n));
    return true;
}

// Reads an element's header; false with the stream error set (0 for a clean end between
// top-level elements).
bool read_header(PS* ps, bool top_level, Header& h) {
    if (read_header_in_memory(ps, h)) return true;
    uint8_t id = 0;
    Moved m = ps_read_exact(ps, &id, 1);
    if (m != Moved::kAll) {
        if (m == Moved::kEnd && top_level) {
            ps->error = 0;  // a clean end between elements
        } else if (m == Moved::kEnd) {
            ps->error = PS_ERR_EOF_ID;
        } else {
            fail_file(ps);
        }
        return false;
    }
    h.cls = static_cast<uint8_t>(id >> 6);
    h.constructed = (id & 0x20) != 0;
    h.tag = id & 0x1F;
    if (h.tag == 0x1F) {
        h.tag = 0;
        uint8_t b = 0;
        do {
            if (!read_or(ps, &b, 1, PS_ERR_EOF_ID)) return false;
            h.tag = (h.tag << 7) | (b & 0x7F);
            if (h.tag > PE_TAG_MAX) {
                ps->error = PS_ERR_TAG;
                return false;
            }
        } while (b & 0x80);
    }
    uint8_t first = 0;
    if (!read_or(ps, &first, 1, PS_ERR_EOF_LEN)) return false;
    h.len = first;
    h.indefinite = first == 0x80;
    if (first > 0x80) {
        int n = first & 0x7F;
        if (n > 4) {
            ps->error = PS_ERR_LENGTH;
            return false;
        }
        uint8_t bytes[4];
        if (!read_or(ps, bytes, static_cast<size_t>(n), PS_ERR_EOF_LEN)) return false;
        h.len = 0;
        for (int i = 0; i < n; ++i) h.len = (h.len << 8) | bytes[i];
    }
    return true;
}

PE* read_element(Decode& d, bool top_level, int depth) {
    PS* ps = d.ps;
    if (depth > PS_MAX_DEPTH) {
        ps->error = PS_ERR_DEPTH;
        set_last_error(ASN_ERR_STREAM, "Elements nested too deeply");
        return nullptr;
    }
    Header h;
    if (!read_header(ps, top_level, h)) return nullptr;
    const uint8_t cls = h.cls;
    const bool constructed = h.constructed;
    const uint32_t tag = h.tag;
    const uint32_t len = h.len;
    const bool indefinite = h.indefinite;
    if (!constructed) {
        if (indefinite) {
            ps->error = PS_ERR_INDEF_PRIM;
            set_last_error(ASN_ERR_STREAM, "Indefinite length form used for primitive");
            return nullptr;
        }
        return read_primitive(d, cls, static_cast<uint16_t>(tag), len);
    }
    PE* pe = pe_alloc(cls, PE_FORM_CONS, static_cast<uint16_t>(tag), d.arena);
    if (pe == nullptr) {
        ps->error = PS_ERR_NOMEM;
        return nullptr;
    }
    if (!take(d, element_cost(pe), 0) || !read_children(d, pe, len, indefinite, depth)) {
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
    // Files that a killed process left behind may hold copies of its input: they go before
    // this process reads anything.
    sweep_stale_temp_files();
    Decode d{ps, static_cast<uint32_t>(ps->total), 0, 0, ps->arena};
    PE* pe = read_element(d, top_level != 0, 1);
    range_source_release(d.source);  // the records made keep it
    // A clean end leaves the error at 0 only for a top-level read that found no element.
    bool clean_end = pe == nullptr && top_level && ps->error == 0;
    if (pe == nullptr && ps->error == 0 && !clean_end) ps->error = PS_ERR_EOF;
    return pe;
}

}  // namespace asn1rt
