// Bit strings: unused-bits bookkeeping, single bits and the byte and integer conversions.
#include <cstdlib>
#include <vector>

#include "test_support.h"

namespace asn1rt::test {
namespace {

// Bit strings are checked in their stored form, where the first contents byte gives the number of
// unused bits at the end and count holds the number of significant bits. Elements that were read
// or built from raw contents go through prim2bit first, which validates that byte and fills count;
// the single-bit calls then work on bit numbers, with bit 0 the top bit of the first data byte.
// Changes made by bit_on and bit_off keep count up to date, and bit2prim writes the unused-bits
// byte to match. For the conversions to bytes, small generators build an encoding together with
// the bits expected from it.
class BitStringTest : public RuntimeTest {};

// The count is 8 times the data bytes less the unused bits: 05 A0 gives 8 - 5 = 3. An unused count
// above 7 is refused, and so is a non-zero one with no data byte to apply to. Contents that are
// missing altogether count as 0 bits.
TEST_F(BitStringTest, BitCountFromTheUnusedBitsByte) {
    struct Case {
        const char* contents;
        int32_t bits;  // -1: refused with element error 11
    } cases[] = {
        {"", 0},      {"00", 0},     {"05 A0", 3}, {"00 FF 00", 16},
        {"07 80", 1}, {"08 00", -1}, {"01", -1},   {"FF 00", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        PE* pe = Prim(PE_CLASS_UNIV, UNIV_BIT_STRING, Hex(c.contents));
        clear_last_error();
        PE* r = prim2bit(pe);
        if (c.bits < 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(pe->error, PE_ERR_BITS);
            EXPECT_STREQ(last_error().message, "Invalid parameters");
        } else {
            EXPECT_EQ(r, pe);
            EXPECT_EQ(pe->count, c.bits);
        }
        pe_free(pe);
    }
    PE* cons = Read(Hex("23 08 03 02 00 FF 03 02 04 F0"));
    ASSERT_NE(prim2bit(cons), nullptr);
    // Segments add up: 8 bits from 00 FF and 8 - 4 = 4 from 04 F0.
    EXPECT_EQ(cons->count, 12);
    pe_free(cons);
}

TEST_F(BitStringTest, SettingABitBeyondTheEndLengthensTheString) {
    PE* pe = Prim(PE_CLASS_UNIV, UNIV_BIT_STRING, {});
    ASSERT_EQ(bit_on(pe, 9), 0);
    // Bit 9 is 0x80 >> 1 = 0x40 in the second data byte. The leading byte still says 00 at this
    // point; bit2prim makes it 06, since 16 stored bits less 10 used leave 6.
    EXPECT_EQ(ToHex(Bytes(pe->prim, pe->prim + pe->len)), "00 00 40");
    EXPECT_EQ(pe->count, 10);
    ASSERT_EQ(bit2prim(pe), pe);
    EXPECT_EQ(ToHex(Bytes(pe->prim, pe->prim + pe->len)), "06 00 40");
    EXPECT_EQ(bit_test(pe, 9), 1);
    EXPECT_EQ(bit_test(pe, 8), 0);
    // Asking beyond the end is no error: the bit reads as clear.
    EXPECT_EQ(bit_test(pe, 40), 0);
    ASSERT_EQ(bit_off(pe, 9), 0);
    EXPECT_EQ(bit_test(pe, 9), 0);
    // Clearing beyond the end lengthens too.
    ASSERT_EQ(bit_off(pe, 20), 0);
    EXPECT_EQ(pe->count, 21);
    // 21 bits need 3 data bytes, plus the unused-bits byte.
    EXPECT_EQ(pe->len, 4u);
    EXPECT_EQ(bit_on(pe, -1), -1);
    pe_free(pe);
}

// Bit numbers run on across segments: the first holds bits 0 to 7, the second bits 8 to 11, so bit
// 8 is the top bit of the second segment's data.
TEST_F(BitStringTest, ConstructedBitStringsAreWalkedSegmentBySegment) {
    PE* pe = Read(Hex("23 08 03 02 00 80 03 02 04 80"));
    ASSERT_NE(prim2bit(pe), nullptr);
    EXPECT_EQ(bit_test(pe, 0), 1);
    EXPECT_EQ(bit_test(pe, 8), 1);
    EXPECT_EQ(bit_test(pe, 9), 0);
    EXPECT_EQ(bit_test(pe, 12), 0);  // beyond the last segment's bits
    ASSERT_EQ(bit_on(pe, 3), 0);     // inside the first segment
    ASSERT_EQ(bit_on(pe, 13), 0);    // beyond the end: the last segment grows
    EXPECT_EQ(bit_test(pe, 13), 1);
    // Bit 13 is the sixth bit of the last segment, so the total becomes 8 + 6.
    EXPECT_EQ(pe->count, 14);
    pe_free(pe);

    PE* empty = Cons(PE_CLASS_UNIV, UNIV_BIT_STRING, {});
    // With no segment to grow, bit_on has to add a primitive one to hold the bit.
    ASSERT_EQ(bit_on(empty, 2), 0);
    ASSERT_NE(empty->cons, nullptr);
    EXPECT_EQ(empty->cons->form, PE_FORM_PRIM);
    EXPECT_EQ(bit_test(empty, 2), 1);
    pe_free(empty);
}

TEST_F(BitStringTest, BytesAndBitStrings) {
    const uint8_t a0 = 0xA0;
    PE* pe = strb2bitstr(&a0, 3, PE_CLASS_UNIV, UNIV_BIT_STRING);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(ToHex(Plain(pe)), "03 02 05 A0");
    EXPECT_EQ(bit_test(pe, 0), 1);
    EXPECT_EQ(bit_test(pe, 1), 0);
    EXPECT_EQ(bit_test(pe, 2), 1);
    int n = 0;
    // n receives the number of bytes, and the returned buffer is the caller's to free.
    uint8_t* bytes = bitstr2strb(pe, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(bytes[0], 0xA0);
    std::free(bytes);
    // Least significant bit first: bits 0 and 2 are 0x01 and 0x04.
    bytes = bitstr2strb_lsb(pe, &n);
    EXPECT_EQ(bytes[0], 0x05);
    std::free(bytes);
    pe_free(pe);

    // With 0 bits a null source is allowed, and the contents are the unused-bits byte alone.
    PE* none = strb2bitstr(nullptr, 0, PE_CLASS_UNIV, UNIV_BIT_STRING);
    EXPECT_EQ(ToHex(Plain(none)), "03 01 00");
    pe_free(none);
}

// A BIT STRING's BER with the significant bits it holds, in order.
struct Bits {
    Bytes ber;
    // Significant bits only; what a segment stores in its unused positions is left out.
    std::vector<bool> bits;
};

// The bits packed into bytes, bit n at 0x80 >> (n % 8) or at 1 << (n % 8) of byte n / 8.
Bytes Pack(const std::vector<bool>& bits, bool lsb_first) {
    // The lsb size matters to the final comparison, which reads this many bytes from the buffer of
    // bitstr2strb_lsb: for 37 bits that is 37 / 8 + 4 = 8 bytes, though n is 5. The buffer must be
    // that long, with zeros after the last bit.
    Bytes out(lsb_first ? bits.size() / 8 + 4 : (bits.size() + 7) / 8);
    for (size_t n = 0; n < bits.size(); ++n) {
        if (bits[n]) out[n / 8] |= static_cast<uint8_t>(lsb_first ? 1 << (n % 8) : 0x80 >> (n % 8));
    }
    return out;
}

// A primitive segment with `bytes` contents bytes after the unused-bits byte, in a
// pattern, its unused bits set too (they must not show).
Bits Segment(size_t bytes, int unused) {
    Bits out;
    Bytes contents = {static_cast<uint8_t>(unused)};
    for (size_t i = 0; i < bytes; ++i) contents.push_back(static_cast<uint8_t>(i * 37 + 11));
    // Sets the low bits that are declared unused, for example 07 for 3 unused bits, so a
    // conversion that fails to mask them gives a wrong result.
    if (bytes > 0) contents.back() |= static_cast<uint8_t>((1 << unused) - 1);
    // Without the check on bytes, an empty segment with a non-zero unused count would wrap the
    // unsigned subtraction round to a huge limit.
    for (size_t n = 0; bytes > 0 && n < 8 * bytes - static_cast<size_t>(unused); ++n)
        out.bits.push_back((contents[1 + n / 8] & (0x80 >> (n % 8))) != 0);
    out.ber = {0x03};
    size_t n = contents.size();
    if (n < 128) {
        out.ber.push_back(static_cast<uint8_t>(n));
    } else {
        // Three length bytes hold sizes below 2^24: 70000 data bytes and the unused-bits byte make
        // 70001, written as 83 01 11 71.
        out.ber.insert(out.ber.end(), {0x83, static_cast<uint8_t>(n >> 16),
                                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.ber.insert(out.ber.end(), contents.begin(), contents.end());
    return out;
}

// Segments wrapped into an indefinite-length constructed BIT STRING.
Bits Constructed(const std::vector<Bits>& parts) {
    Bits out;
    out.ber = {0x23, 0x80};
    for (const Bits& p : parts) {
        out.ber.insert(out.ber.end(), p.ber.begin(), p.ber.end());
        out.bits.insert(out.bits.end(), p.bits.begin(), p.bits.end());
    }
    out.ber.insert(out.ber.end(), {0x00, 0x00});
    return out;
}

TEST_F(BitStringTest, ByteConversionsTakeEveryBitOnce) {
    std::vector<Bits> many;
    // Sizes 1 to 5 and unused counts 0 to 7 run through all 40 pairings, so segments join at many
    // different bit offsets.
    for (int i = 0; i < 3000; ++i) many.push_back(Segment(static_cast<size_t>(1 + i % 5), i % 8));
    struct Case {
        const char* name;
        Bits value;
    } cases[] = {
        {"primitive", Segment(5, 3)},
        {"empty", Segment(0, 0)},
        {"segments off byte boundaries",
         Constructed({Segment(2, 3), Segment(3, 5), Segment(1, 7), Segment(4, 1)})},
        {"nested segments",
         Constructed({Segment(1, 2), Constructed({Segment(2, 6), Segment(0, 0)}), Segment(3, 4)})},
        {"in a temporary file", Segment(70000, 5)},
        {"file between memory segments",
         Constructed({Segment(3, 1), Segment(70000, 3), Segment(2, 2)})},
        {"many segments", Constructed(many)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PE* pe = Read(c.value.ber);
        ASSERT_NE(pe, nullptr);
        ASSERT_NE(prim2bit(pe), nullptr);
        ASSERT_EQ(static_cast<size_t>(pe->count), c.value.bits.size());
        for (bool lsb : {false, true}) {
            int n = -1;
            uint8_t* bytes = lsb ? bitstr2strb_lsb(pe, &n) : bitstr2strb(pe, &n);
            ASSERT_NE(bytes, nullptr);
            // n counts only bytes that hold bits, without the extra room of the lsb form.
            EXPECT_EQ(n, (pe->count + 7) / 8);
            Bytes expected = Pack(c.value.bits, lsb);
            EXPECT_TRUE(Bytes(bytes, bytes + expected.size()) == expected) << (lsb ? "lsb" : "msb");
            std::free(bytes);
        }
        // bit_test agrees where it is cheap to ask.
        if (pe->form != PE_FORM_FILE && c.value.bits.size() < 1000) {
            for (size_t i = 0; i < c.value.bits.size(); ++i)
                EXPECT_EQ(bit_test(pe, static_cast<int>(i)), c.value.bits[i] ? 1 : 0);
        }
        pe_free(pe);
    }
}

// The second argument of int2strb is the number of the last bit, not a count: 16 stores 17 bits,
// in 3 bytes with 7 unused. Whole bytes are stored, so 56 stays intact although only its top bit
// is significant.
TEST_F(BitStringTest, IntegersAndBitStrings) {
    struct Case {
        int32_t value;
        int bits;
        const char* contents;
    } cases[] = {
        {0x12345678, 16, "07 12 34 56"},
        {static_cast<int32_t>(0x80000000u), 0, "07 80"},
        {0x7F000000, 7, "00 7F"},
        {0x01020304, 31, "00 01 02 03 04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        PE* pe = int2strb(c.value, c.bits);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(ToHex(Bytes(pe->prim, pe->prim + pe->len)), c.contents);
        EXPECT_EQ(pe->count, c.bits + 1);
        int32_t back = strb2int(pe);
        // Only the bytes that were stored come back.
        int kept = c.bits / 8 + 1;
        // For kept = 3 the mask is FFFFFF00, so 0x12345678 comes back as 0x12345600. Four bytes
        // need a case of their own, because shifting a 32-bit value by 32 is undefined.
        uint32_t mask = kept >= 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (8 * kept));
        EXPECT_EQ(static_cast<uint32_t>(back), static_cast<uint32_t>(c.value) & mask);
        pe_free(pe);
    }
    // Bit numbers of a 32-bit integer end at 31.
    EXPECT_EQ(int2strb(1, 32), nullptr);
    EXPECT_STREQ(last_error().message, "Bit string not primitive for b2long");

    PE* cons = Cons(PE_CLASS_UNIV, UNIV_BIT_STRING, {});
    EXPECT_EQ(strb2int(cons), -1);
    EXPECT_STREQ(last_error().message, "Bit string not primitive for b2long");
    pe_free(cons);
    // Five data bytes after the unused-bits byte, one more than an int32_t can hold.
    PE* long_one = Prim(PE_CLASS_UNIV, UNIV_BIT_STRING, Hex("00 01 02 03 04 05"));
    EXPECT_EQ(strb2int(long_one), -1);
    EXPECT_STREQ(last_error().message, "Bit string too long for b2long");
    pe_free(long_one);
}

}  // namespace
}  // namespace asn1rt::test
