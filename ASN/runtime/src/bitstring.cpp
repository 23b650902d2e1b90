// Bit strings: unused-bits bookkeeping, single bits, and conversions to bytes and integers.
//
// Bit n is bit 0x80 >> (n % 8) of contents byte n / 8 + 1; byte 0 is the unused-bits count.
// `count` holds the number of significant bits of an element being built or read; the
// unused-bits byte is brought in line with it by bit2prim before encoding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

constexpr const char* kMsgNotPrim = "Bit string not primitive for b2long";
constexpr const char* kMsgTooLong = "Bit string too long for b2long";

// Marks the element and sets the last error in one go, so the caller only has to return null. The
// element must not be null.
void bad_bits(PE* pe) {
    pe->error = PE_ERR_BITS;
    note_param();
}

// Makes the contents owned by the element (a borrowed buffer is never written).
bool own_contents(PE* pe) {
    // An element that owns its contents, or has none, needs no copy, so `prim` can still be null
    // after success. Failure to copy records no error here; the callers do that.
    if (!pe->borrowed || pe->prim == nullptr) {
        pe->borrowed = 0;
        return true;
    }
    uint8_t* copy = dup_bytes(pe->prim, pe->len);
    if (copy == nullptr) return false;
    pe->prim = copy;
    pe->borrowed = 0;
    return true;
}

// The first byte of a file-form element's file, or -1.
int first_file_byte(const PE* pe) {
    // The byte comes back as 0 to 255, so -1 cannot be mistaken for contents. An empty file also
    // gives -1, because no byte could be read.
    uint8_t b = 0;
    if (pe->file == nullptr || !record_byte(pe->file, 0, &b)) return -1;
    return b;
}

}  // namespace

// Works out `count` from the encoded contents, which stay untouched, and returns the same element
// or null. The bit functions below go by `count`, so an element that was read has to pass through
// here first.
PE* prim2bit(PE* pe) {
    if (pe == nullptr) {
        note_param();
        return nullptr;
    }
    switch (pe->form) {
        case PE_FORM_PRIM: {
            // Contents without even the unused-bits byte are taken as zero bits; bit2prim supplies
            // the byte later.
            if (pe->len == 0 || pe->prim == nullptr) {
                pe->count = 0;
                return pe;
            }
            int unused = pe->prim[0];
            // Three bytes with 4 unused bits give 24 - 4 - 8 = 12 bits. The length is widened
            // first so that eight times a large length does not overflow.
            int64_t bits = 8 * static_cast<int64_t>(pe->len) - unused - 8;
            // An unused count above 7, or unused bits without any bits (one byte, non-zero).
            if (unused > 7 || bits < 0 || bits > INT32_MAX) {
                bad_bits(pe);
                return nullptr;
            }
            pe->count = static_cast<int32_t>(bits);
            return pe;
        }
        case PE_FORM_FILE: {
            // A null file ends in the file error below, since both helpers answer -1 for it. So
            // does an empty file, unlike empty primitive contents.
            int unused = first_file_byte(pe);
            int64_t size = record_size(pe->file);
            if (unused < 0 || size < 0) {
                note_file_error();
                return nullptr;
            }
            int64_t bits = 8 * size - unused - 8;
            if (unused > 7 || bits < 0 || bits > INT32_MAX) {
                bad_bits(pe);
                return nullptr;
            }
            pe->count = static_cast<int32_t>(bits);
            return pe;
        }
        case PE_FORM_CONS: {
            int64_t total = 0;
            for (PE* seg = pe->cons; seg != nullptr; seg = seg->next) {
                // Each segment's count is refreshed before it is added. When one fails, the error
                // code is on that segment, earlier segments keep their new counts and the parent
                // keeps its old one.
                if (prim2bit(seg) == nullptr) return nullptr;
                total += seg->count;
            }
            if (total > INT32_MAX) {
                bad_bits(pe);
                return nullptr;
            }
            pe->count = static_cast<int32_t>(total);
            return pe;
        }
        default:
            pe->error = PE_ERR_PRIM;
            note_param();
            return nullptr;
    }
}

// The reverse of prim2bit: writes the unused-bits byte from `count`. The length must already fit
// the count to within a byte: 3 bytes with count 12 give 24 - 12 - 8 = 4, while count 8 would give
// 8 and count 17 would give -1, and both are refused.
PE* bit2prim(PE* pe) {
    if (pe == nullptr) {
        note_param();
        return nullptr;
    }
    switch (pe->form) {
        case PE_FORM_PRIM: {
            // An empty element gets a zeroed unused-bits byte of its own. The check below then
            // accepts only count 0, as no data byte exists to hold a bit.
            if (pe->len == 0 || pe->prim == nullptr) {
                auto* byte = static_cast<uint8_t*>(std::calloc(1, 1));
                if (byte == nullptr) {
                    pe->error = PE_ERR_NOMEM;
                    note_nomem();
                    return nullptr;
                }
                if (!pe->borrowed) std::free(pe->prim);
                pe->prim = byte;
                pe->len = 1;
                pe->borrowed = 0;
            }
            int64_t unused = 8 * static_cast<int64_t>(pe->len) - pe->count - 8;
            if (unused < 0 || unused > 7) {
                bad_bits(pe);
                return nullptr;
            }
            // Ownership is settled just before the write, so a refused element is not copied for
            // nothing.
            if (!own_contents(pe)) {
                pe->error = PE_ERR_NOMEM;
                note_nomem();
                return nullptr;
            }
            pe->prim[0] = static_cast<uint8_t>(unused);
            return pe;
        }
        case PE_FORM_CONS:
            // Each segment is settled by its own count; the parent's count plays no part here.
            for (PE* seg = pe->cons; seg != nullptr; seg = seg->next) {
                if (bit2prim(seg) == nullptr) return nullptr;
            }
            return pe;
        case PE_FORM_FILE:
            // Only the reader makes file-form bit strings; their unused-bits byte is the
            // one that was read.
            return pe;
        default:
            pe->error = PE_ERR_PRIM;
            note_param();
            return nullptr;
    }
}

// A bit outside the string reads as 0, just like a clear bit or a file that cannot be read, so the
// result alone does not tell them apart.
int bit_test(PE* pe, int n) {
    if (pe == nullptr || n < 0) return 0;
    switch (pe->form) {
        case PE_FORM_PRIM: {
            if (n >= pe->count || pe->prim == nullptr) return 0;
            // Bit 10 is in contents byte 10 / 8 + 1 = 2, under mask 0x80 >> 2 = 0x20. The index is
            // checked as well as the count because `count` may run ahead of the contents.
            uint32_t index = static_cast<uint32_t>(n / 8) + 1;
            if (index >= pe->len) return 0;
            return (pe->prim[index] & (0x80 >> (n % 8))) ? 1 : 0;
        }
        case PE_FORM_FILE: {
            if (n >= pe->count || pe->file == nullptr) return 0;
            uint8_t b = 0;
            if (!record_byte(pe->file, static_cast<uint64_t>(n / 8) + 1, &b)) return 0;
            return (b & (0x80 >> (n % 8))) ? 1 : 0;
        }
        case PE_FORM_CONS:
            for (PE* seg = pe->cons; seg != nullptr; seg = seg->next) {
                // `n` is made relative to each segment in turn: with counts 12 and 8, bit 14
                // becomes bit 2 of the second segment.
                if (n < seg->count) return bit_test(seg, n);
                n -= seg->count;
            }
            return 0;
        default:
            return 0;
    }
}

namespace {

// Sets or clears one bit, growing the string when the bit lies past its end, so even clearing a
// bit can lengthen it. The unused-bits byte is left as it was, which is why bit2prim has to run
// before encoding.
int bit_set(PE* pe, int n, bool on) {
    if (pe == nullptr) return -1;
    if (n < 0) {
        pe->error = PE_ERR_NOMEM;
        note_param();
        return -1;
    }
    switch (pe->form) {
        case PE_FORM_PRIM: {
            // Bit 10 needs 10 / 8 + 2 = 3 bytes: the unused-bits byte and two data bytes.
            uint64_t needed = static_cast<uint64_t>(n / 8) + 2;
            if (n >= pe->count || needed > pe->len) {
                if (needed > pe->len) {
                    // Zeroed memory makes the added bytes read as clear bits up to the new one.
                    auto* grown = static_cast<uint8_t*>(std::calloc(needed, 1));
                    if (grown == nullptr) {
                        pe->error = PE_ERR_NOMEM;
                        note_nomem();
                        return -1;
                    }
                    if (pe->prim != nullptr && pe->len > 0) std::memcpy(grown, pe->prim, pe->len);
                    if (!pe->borrowed) std::free(pe->prim);
                    pe->prim = grown;
                    pe->len = static_cast<uint32_t>(needed);
                    pe->borrowed = 0;
                }
                if (n >= pe->count) pe->count = n + 1;
            }
            // Still needed when nothing grew: a borrowed buffer that is long enough must be copied
            // before the write below.
            if (!own_contents(pe)) {
                pe->error = PE_ERR_NOMEM;
                note_nomem();
                return -1;
            }
            uint8_t mask = static_cast<uint8_t>(0x80 >> (n % 8));
            uint8_t& byte = pe->prim[n / 8 + 1];
            byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
            return 0;
        }
        case PE_FORM_CONS: {
            PE* last = nullptr;
            int before_last = 0;
            int rest = n;
            // `rest` is the bit number relative to the current segment and `before_last` the bits
            // ahead of the last one seen. With counts 12 and 8, bit 25 leaves `before_last` at 12,
            // so the last segment is asked for bit 13 and grows to 14 bits, 26 in all.
            for (PE* seg = pe->cons; seg != nullptr; seg = seg->next) {
                if (rest < seg->count) return bit_set(seg, rest, on);
                last = seg;
                before_last = n - rest;
                rest -= seg->count;
            }
            int rc = 0;
            if (last == nullptr) {
                // No segments yet: one primitive segment that holds the bit.
                PE* seg = pe_alloc(PE_CLASS_UNIV, PE_FORM_PRIM, UNIV_BIT_STRING);
                if (seg == nullptr) {
                    pe->error = PE_ERR_NOMEM;
                    return -1;
                }
                // The segment is completed before it is linked in, so a failure can free it and
                // leave the parent's list as it was.
                rc = bit_set(seg, n, on);
                if (rc != 0) {
                    pe_free(seg);
                    pe->error = PE_ERR_NOMEM;
                    return -1;
                }
                pe_seq_add(pe, seg);
            } else {
                // Beyond the end: the last segment grows to hold the bit.
                rc = bit_set(last, n - before_last, on);
                if (rc != 0) {
                    pe->error = PE_ERR_NOMEM;
                    return -1;
                }
            }
            if (n >= pe->count) pe->count = n + 1;
            return 0;
        }
        default:
            pe->error = PE_ERR_NOMEM;
            note_param();
            return -1;
    }
}

}  // namespace

int bit_on(PE* pe, int n) { return bit_set(pe, n, true); }
int bit_off(PE* pe, int n) { return bit_set(pe, n, false); }

// Copies the caller's bytes into a new primitive element. `bytes` must hold `nbits` rounded up to
// whole bytes, and may be null only for zero bits, which give just the unused-bits byte.
PE* strb2bitstr(const uint8_t* bytes, int nbits, uint8_t cls, uint16_t tag) {
    if (nbits < 0 || (bytes == nullptr && nbits > 0)) {
        note_param();
        return nullptr;
    }
    // 12 bits take 2 data bytes, so the length becomes 3 and the unused count 16 - 12 = 4.
    size_t data = (static_cast<size_t>(nbits) + 7) / 8;
    PE* pe = pe_alloc(cls, PE_FORM_PRIM, tag);
    if (pe == nullptr) return nullptr;
    pe->prim = static_cast<uint8_t*>(std::calloc(data + 1, 1));
    if (pe->prim == nullptr) {
        note_nomem();
        pe_free(pe);
        return nullptr;
    }
    pe->len = static_cast<uint32_t>(data + 1);
    pe->prim[0] = static_cast<uint8_t>(8 * data - static_cast<size_t>(nbits));
    // The last byte is copied whole, so bits past `nbits` come along unchanged; `count` leaves
    // them out.
    if (data > 0) std::memcpy(pe->prim + 1, bytes, data);
    pe->count = nbits;
    return pe;
}

namespace {

// Bits copied, most significant first, into a zeroed byte array: one pass over the
// element's segments, each segment's bytes shifted into place a byte at a time.
class BitSink {
public:
    BitSink(uint8_t* out, int64_t bits) : out_(out), bits_(bits) {}

    // Copies `count` bits of `src` (most significant first) to bit `at` of the output,
    // dropping what falls at or beyond `end` or the output's own end.
    void put(int64_t at, int64_t end, const uint8_t* src, int64_t count) {
        // Both limits are applied before a byte is touched, so `count` is cut to what fits between
        // `at` and `end`.
        if (end > bits_) end = bits_;
        if (at >= end || count <= 0) return;
        if (count > end - at) count = end - at;
        // Bits are ORed in, hence the need for zeroed output. Eight bits 0xAB at bit 12 have shift
        // 4: byte 1 receives 0x0A and byte 2 receives 0xB0.
        const int shift = static_cast<int>(at % 8);
        uint8_t* dst = out_ + at / 8;
        const int64_t whole = count / 8;
        for (int64_t i = 0; i < whole; ++i) {
            dst[i] |= static_cast<uint8_t>(src[i] >> shift);
            if (shift != 0) dst[i + 1] |= static_cast<uint8_t>(src[i] << (8 - shift));
        }
        if (const int rest = static_cast<int>(count % 8); rest != 0) {
            // Keeps the top `rest` bits: for 3, 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 is the
            // mask.
            auto last = static_cast<uint8_t>(src[whole] & (0xFF00 >> rest));
            dst[whole] |= static_cast<uint8_t>(last >> shift);
            // Only a remainder that crosses a byte boundary spills: shift 6 with 3 bits needs 9
            // places, so one bit goes to the next byte.
            if (shift + rest > 8) dst[whole + 1] |= static_cast<uint8_t>(last << (8 - shift));
        }
    }

private:
    uint8_t* out_;
    int64_t bits_;
};

// Copies the significant bits of `pe` to bit `at` of the sink, keeping below `end`. A
// segment gives its first `count` bits (as far as its contents reach); the segments of a
// constructed string follow one another by their counts. False when a file cannot be read.
bool emit_bits(const PE* pe, BitSink& sink, int64_t at, int64_t end) {
    const int64_t count = pe->count > 0 ? pe->count : 0;
    // `end` is only ever narrowed on the way down, so a nested segment cannot write past its own
    // count or that of a parent.
    if (at + count < end) end = at + count;
    switch (pe->form) {
        case PE_FORM_PRIM:
            if (pe->prim != nullptr && pe->len > 1) {
                int64_t available = 8 * (static_cast<int64_t>(pe->len) - 1);
                // When the contents are shorter than the count, the bits that are lacking stay
                // zero in the output.
                sink.put(at, end, pe->prim + 1, count < available ? count : available);
            }
            return true;
        case PE_FORM_FILE: {
            if (pe->file == nullptr || count == 0) return true;
            int64_t pos = at;
            // Reading starts at byte 1 to pass over the unused-bits byte.
            bool read = record_for_each_block(pe->file, 1, [&](const uint8_t* p, size_t n) {
                sink.put(pos, end, p, 8 * static_cast<int64_t>(n));
                pos += 8 * static_cast<int64_t>(n);
                return pos < end;  // stops reading once the bits are all there
            });
            // Stopping early also makes the block reader return false, so reaching `end` is what
            // tells a finished copy from a failed read.
            return read || pos >= end;
        }
        case PE_FORM_CONS: {
            int64_t pos = at;
            for (const PE* seg = pe->cons; seg != nullptr && pos < end; seg = seg->next) {
                if (!emit_bits(seg, sink, pos, end)) return false;
                // Advances by the count, not by the bits supplied, so a segment with short
                // contents leaves zeros and later segments keep their places.
                pos += seg->count > 0 ? seg->count : 0;
            }
            return true;
        }
        default:
            return true;
    }
}

// Swaps nibbles, then pairs, then neighbouring bits: 0x13 becomes 0x31, 0xC4 and finally 0xC8.
uint8_t reverse_bits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Returns a new buffer that the caller releases with free. `nbytes` may be null; it receives the
// bytes that hold bits, not the size allocated.
uint8_t* bits_to_bytes(PE* pe, int* nbytes, bool lsb_first) {
    if (pe == nullptr || pe->count < 0) {
        note_param();
        return nullptr;
    }
    int bits = pe->count;
    size_t used = (static_cast<size_t>(bits) + 7) / 8;
    // The least-significant-first form gets extra zero bytes: 12 bits allocate 12 / 8 + 4 = 5
    // bytes here, of which 2 hold bits and are reversed below.
    size_t size = lsb_first ? static_cast<size_t>(bits) / 8 + 4 : used;
    // One spare byte: a segment starting mid-byte spills into the byte after its last.
    auto* out = static_cast<uint8_t*>(std::calloc(size + 1, 1));
    if (out == nullptr) {
        note_nomem();
        return nullptr;
    }
    BitSink sink(out, bits);
    if (!emit_bits(pe, sink, 0, bits)) {
        std::free(out);
        note_file_error();
        return nullptr;
    }
    if (lsb_first) {
        for (size_t i = 0; i < used; ++i) out[i] = reverse_bits(out[i]);
    }
    if (nbytes != nullptr) *nbytes = (bits + 7) / 8;
    return out;
}

}  // namespace

uint8_t* bitstr2strb(PE* pe, int* nbytes) { return bits_to_bytes(pe, nbytes, false); }
uint8_t* bitstr2strb_lsb(PE* pe, int* nbytes) { return bits_to_bytes(pe, nbytes, true); }

// `nbits` is the number of the last bit, not how many there are, so the string has `nbits` + 1
// bits, taken from the top of `value`. For 11 and 0xABC00000 the data bytes are AB C0, the count
// is 12 and 4 bits are unused.
PE* int2strb(int32_t value, int nbits) {
    if (nbits >= 32) {
        set_last_error(ASN_ERR_BITS, "%s", kMsgNotPrim);
        return nullptr;
    }
    if (nbits < 0) {
        note_param();
        return nullptr;
    }
    // With `nbits` from 0 to 31 this gives 1 to 4 bytes, so the shift in the loop below stays
    // between 24 and 0.
    int k = nbits / 8 + 1;
    PE* pe = pe_alloc(PE_CLASS_UNIV, PE_FORM_PRIM, UNIV_BIT_STRING);
    if (pe == nullptr) return nullptr;
    pe->prim = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(k) + 1, 1));
    if (pe->prim == nullptr) {
        note_nomem();
        pe_free(pe);
        return nullptr;
    }
    auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < k; ++i) pe->prim[i + 1] = static_cast<uint8_t>(u >> (24 - 8 * i));
    pe->len = static_cast<uint32_t>(k + 1);
    pe->count = nbits + 1;
    pe->prim[0] = static_cast<uint8_t>(8 * k - pe->count);
    return pe;
}

// The counterpart of int2strb: bit 0 lands in the integer's top bit. A result of -1 can also be a
// string of 32 set bits, so the value alone does not show an error.
int32_t strb2int(PE* pe) {
    if (pe == nullptr) {
        note_param();
        return -1;
    }
    if (pe->form != PE_FORM_PRIM) {
        set_last_error(ASN_ERR_BITS, "%s", kMsgNotPrim);
        return -1;
    }
    // At most 5 bytes fit: the unused-bits byte and four data bytes.
    if (pe->len >= 6) {
        set_last_error(ASN_ERR_BITS, "%s", kMsgTooLong);
        return -1;
    }
    uint32_t u = 0;
    // Goes by the length, not by `count`, and masks no unused bits. Contents 04 AB C0 give
    // 0xABC00000; absent bytes count as zero, so empty contents give 0.
    for (uint32_t i = 1; i < pe->len && pe->prim != nullptr; ++i)
        u |= static_cast<uint32_t>(pe->prim[i]) << (24 - 8 * (i - 1));
    return static_cast<int32_t>(u);
}

}  // namespace asn1rt
