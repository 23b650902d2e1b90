// Bit strings: unused-bits bookkeeping, single bits and the byte and integer conversions.
#include <cstdlib>

#include "test_support.h"

namespace asn1rt::test {
namespace {

class BitStringTest : public RuntimeTest {};

TEST_F(BitStringTest, BitCountFromTheUnusedBitsByte) {
    struct Case {
        const char* contents;
        int32_t bits;  // -1: refused with element error 11
    } cases[] = {
        {"", 0},        {"00", 0},        {"05 A0", 3},     {"00 FF 00", 16},
        {"07 80", 1},   {"08 00", -1},    {"01", -1},       {"FF 00", -1},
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
    EXPECT_EQ(cons->count, 12);
    pe_free(cons);
}

TEST_F(BitStringTest, SettingABitBeyondTheEndLengthensTheString) {
    PE* pe = Prim(PE_CLASS_UNIV, UNIV_BIT_STRING, {});
    ASSERT_EQ(bit_on(pe, 9), 0);
    EXPECT_EQ(ToHex(Bytes(pe->prim, pe->prim + pe->len)), "00 00 40");
    EXPECT_EQ(pe->count, 10);
    ASSERT_EQ(bit2prim(pe), pe);
    EXPECT_EQ(ToHex(Bytes(pe->prim, pe->prim + pe->len)), "06 00 40");
    EXPECT_EQ(bit_test(pe, 9), 1);
    EXPECT_EQ(bit_test(pe, 8), 0);
    EXPECT_EQ(bit_test(pe, 40), 0);
    ASSERT_EQ(bit_off(pe, 9), 0);
    EXPECT_EQ(bit_test(pe, 9), 0);
    // Clearing beyond the end lengthens too.
    ASSERT_EQ(bit_off(pe, 20), 0);
    EXPECT_EQ(pe->count, 21);
    EXPECT_EQ(pe->len, 4u);
    EXPECT_EQ(bit_on(pe, -1), -1);
    pe_free(pe);
}

TEST_F(BitStringTest, ConstructedBitStringsAreWalkedSegmentBySegment) {
    PE* pe = Read(Hex("23 08 03 02 00 80 03 02 04 80"));
    ASSERT_NE(prim2bit(pe), nullptr);
    EXPECT_EQ(bit_test(pe, 0), 1);
    EXPECT_EQ(bit_test(pe, 8), 1);
    EXPECT_EQ(bit_test(pe, 9), 0);
    EXPECT_EQ(bit_test(pe, 12), 0);  // beyond the last segment's bits
    ASSERT_EQ(bit_on(pe, 3), 0);      // inside the first segment
    ASSERT_EQ(bit_on(pe, 13), 0);     // beyond the end: the last segment grows
    EXPECT_EQ(bit_test(pe, 13), 1);
    EXPECT_EQ(pe->count, 14);
    pe_free(pe);

    PE* empty = Cons(PE_CLASS_UNIV, UNIV_BIT_STRING, {});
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
    uint8_t* bytes = bitstr2strb(pe, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(bytes[0], 0xA0);
    std::free(bytes);
    // Least significant bit first: bits 0 and 2 are 0x01 and 0x04.
    bytes = bitstr2strb_lsb(pe, &n);
    EXPECT_EQ(bytes[0], 0x05);
    std::free(bytes);
    pe_free(pe);

    PE* none = strb2bitstr(nullptr, 0, PE_CLASS_UNIV, UNIV_BIT_STRING);
    EXPECT_EQ(ToHex(Plain(none)), "03 01 00");
    pe_free(none);
}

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
        uint32_t mask = kept >= 4 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (8 * kept));
        EXPECT_EQ(static_cast<uint32_t>(back), static_cast<uint32_t>(c.value) & mask);
        pe_free(pe);
    }
    EXPECT_EQ(int2strb(1, 32), nullptr);
    EXPECT_STREQ(last_error().message, "Bit string not primitive for b2long");

    PE* cons = Cons(PE_CLASS_UNIV, UNIV_BIT_STRING, {});
    EXPECT_EQ(strb2int(cons), -1);
    EXPECT_STREQ(last_error().message, "Bit string not primitive for b2long");
    pe_free(cons);
    PE* long_one = Prim(PE_CLASS_UNIV, UNIV_BIT_STRING, Hex("00 01 02 03 04 05"));
    EXPECT_EQ(strb2int(long_one), -1);
    EXPECT_STREQ(last_error().message, "Bit string too long for b2long");
    pe_free(long_one);
}

}  // namespace
}  // namespace asn1rt::test
