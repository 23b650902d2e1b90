// Elements and their conversions to and from integers, booleans, object identifiers and
// joined string contents; owner counts and deep copies.
#include <cstdlib>
#include <cstring>

#include "test_support.h"

namespace asn1rt::test {
namespace {

// Conversions between elements and C values are run in both directions, mostly from tables that
// pair a value with its contents bytes. A converter that fails returns -1 or null, records a code
// in the element's error field and sets the shared last error, and the tests check these together.
// The remaining tests deal with ownership: a parent frees its children, extra_owners lets one
// survive that, and pe_cpy gives a tree that shares nothing with its source.
class ElementTest : public RuntimeTest {};

// Copies the contents without identifier and length. The element must hold them in memory at prim,
// so this does not suit constructed elements.
Bytes Contents(const PE* pe) { return Bytes(pe->prim, pe->prim + pe->len); }

// A leading byte appears only where the sign bit would otherwise mislead: 128 needs 00 80 because
// 80 alone is -128, and -129 needs FF 7F because 7F alone is 127.
TEST_F(ElementTest, IntegersUseTheShortestTwosComplementForm) {
    struct Case {
        int32_t value;
        const char* contents;
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "00 80"},
        {-128, "80"},
        {-129, "FF 7F"},
        {-1, "FF"},
        {256, "01 00"},
        {32767, "7F FF"},
        {-32768, "80 00"},
        {65535, "00 FF FF"},
        {INT32_MAX, "7F FF FF FF"},
        {INT32_MIN, "80 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        PE* pe = int2prim(c.value, PE_CLASS_UNIV, UNIV_INTEGER);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(ToHex(Contents(pe)), c.contents);
        EXPECT_EQ(prim2num(pe), c.value);
        // The row for -1 depends on this check, since -1 is also what prim2num returns on failure;
        // only the error field separates the two.
        EXPECT_EQ(pe->error, 0);
        pe_free(pe);
    }
}

// The size limit goes by the number of bytes and not by the value: 00 00 00 00 01 is just 1, yet
// five bytes are an overflow.
TEST_F(ElementTest, NumbersThatCannotBeReadRecordBadNumber) {
    struct Case {
        const char* contents;  // nullptr: constructed element
        int32_t element_error;
    } cases[] = {
        {"00 00 00 00 01", PE_ERR_OVERFLOW},  // five bytes, even with a leading zero
        {"", PE_ERR_PRIM},                    // no contents
        {nullptr, PE_ERR_PRIM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "constructed");
        PE* pe = c.contents ? Prim(PE_CLASS_UNIV, UNIV_INTEGER, Hex(c.contents))
                            : Cons(PE_CLASS_UNIV, UNIV_INTEGER, {});
        clear_last_error();
        EXPECT_EQ(prim2num(pe), -1);
        EXPECT_EQ(pe->error, c.element_error);
        EXPECT_STREQ(last_error().message, "Bad number");
        pe_free(pe);
    }
}

TEST_F(ElementTest, Booleans) {
    PE* t = bool2prim(1, PE_CLASS_UNIV, UNIV_BOOLEAN);
    PE* f = bool2prim(0, PE_CLASS_CONT, 3);
    EXPECT_EQ(ToHex(Contents(t)), "FF");
    EXPECT_EQ(ToHex(Contents(f)), "00");
    EXPECT_EQ(f->cls, PE_CLASS_CONT);
    EXPECT_EQ(f->tag, 3);
    pe_free(t);
    pe_free(f);

    // A true value need not be FF, and more than one byte is accepted. Empty contents give -1,
    // which C also treats as true, so callers have to compare the result and not merely test it.
    struct Case {
        const char* contents;
        int expected;
    } cases[] = {{"01", 1}, {"FF", 1}, {"00", 0}, {"80 00", 1}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        PE* pe = Prim(PE_CLASS_UNIV, UNIV_BOOLEAN, Hex(c.contents));
        EXPECT_EQ(prim2bool(pe), c.expected);
        if (c.expected < 0) {
            EXPECT_EQ(pe->error, PE_ERR_PRIM);
            EXPECT_STREQ(last_error().message, "Bad boolean");
        }
        pe_free(pe);
    }
}

// The first two arcs share one number, 40 * first + second: 1.2 becomes 42 = 2A, and 2.999 becomes
// 1079 = 8 * 128 + 55, written 88 37. Later arcs are base-128 groups in the same way, so 840 = 6 *
// 128 + 72 is 86 48. The last row uses the largest 32-bit arc.
TEST_F(ElementTest, ObjectIdentifiersEncodeAndDecode) {
    struct Case {
        const char* dotted;
        const char* contents;
    } cases[] = {
        {"1.2.840.113549", "2A 86 48 86 F7 0D"},
        {"2.999", "88 37"},
        {"0.0", "00"},
        {"1.3.6.1.4.1.32473.0.3", "2B 06 01 04 01 81 FD 59 00 03"},
        {"2.5.4.3", "55 04 03"},
        {"1.2.4294967295", "2A 8F FF FF FF 7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dotted);
        // Works on a copy, which is the one that oid_free releases below.
        OID* oid = oid_cpy(str2oid(c.dotted));
        ASSERT_NE(oid, nullptr);
        PE* pe = obj2prim(oid, PE_CLASS_UNIV, UNIV_OID);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(ToHex(Contents(pe)), c.contents);
        OID* back = prim2oid(pe);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(sprintoid(back), c.dotted);
        EXPECT_EQ(oid_cmp(back, oid), 0);
        pe_free(pe);
        oid_free(oid);
    }
}

TEST_F(ElementTest, BadObjectIdentifierEncodingsAreRefused) {
    // Each row after the empty one starts with a valid 2A, so the refusal is due to the second
    // number. In the last row that number is 16 * 2^35 = 2^39, which is far too large for a 32-bit
    // arc.
    const char* cases[] = {
        "",                      // empty
        "2A 86",                 // ends inside a number
        "2A 80 01",              // a number starting with an empty group
        "2A 90 80 80 80 80 00",  // an arc above 32 bits
    };
    for (const char* contents : cases) {
        SCOPED_TRACE(contents);
        PE* pe = Prim(PE_CLASS_UNIV, UNIV_OID, Hex(contents));
        clear_last_error();
        EXPECT_EQ(prim2oid(pe), nullptr);
        EXPECT_EQ(pe->error, PE_ERR_OID);
        EXPECT_STREQ(last_error().message, "Bad object identifier");
        pe_free(pe);
    }
    uint32_t one_arc[] = {1};
    // One arc cannot be encoded, as the first number on the wire is made from two.
    OID short_oid{1, one_arc};
    EXPECT_EQ(obj2prim(&short_oid, PE_CLASS_UNIV, UNIV_OID), nullptr);
    EXPECT_STREQ(last_error().message, "Bad object identifier");
}

// The inner constructed segment is expanded where it stands, so its 63 lands between 62 and 64.
// The text comes back with a terminating NUL that len does not count, and the caller frees it.
TEST_F(ElementTest, ConstructedStringsJoinDepthFirst) {
    PE* pe = Cons(PE_CLASS_UNIV, UNIV_OCTET_STRING,
                  {Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Hex("61 62")),
                   Cons(PE_CLASS_UNIV, UNIV_OCTET_STRING,
                        {Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Hex("63"))}),
                   Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Hex("64"))});
    uint32_t len = 0;
    char* text = prim2str(pe, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(len, 4u);
    EXPECT_STREQ(text, "abcd");
    std::free(text);
    pe_free(pe);

    // No segments is an empty string and not a failure, so the result must be non-null with length
    // 0.
    PE* empty = Cons(PE_CLASS_UNIV, UNIV_OCTET_STRING, {});
    text = prim2str(empty, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(len, 0u);
    std::free(text);
    pe_free(empty);
}

// Tag 19 inside an OCTET STRING matches nothing that is allowed there. The error is recorded on
// the outer element, the one passed to prim2str, and not on the offending segment.
TEST_F(ElementTest, ConstructedStringWithAForeignSegmentIsRefused) {
    PE* pe = Cons(
        PE_CLASS_UNIV, UNIV_OCTET_STRING,
        {Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Hex("61")), Prim(PE_CLASS_UNIV, 19, Hex("62"))});
    uint32_t len = 0;
    EXPECT_EQ(prim2str(pe, &len), nullptr);
    EXPECT_EQ(last_error().code, ASN_ERR_CLASSID);
    EXPECT_STREQ(last_error().message, "Invalid class or id");
    EXPECT_EQ(pe->error, PE_ERR_SEGMENT);
    pe_free(pe);

    // Segments that share the first segment's tag, or are OCTET STRINGs, are accepted.
    PE* ok = Cons(PE_CLASS_UNIV, 19,
                  {Prim(PE_CLASS_UNIV, 19, Hex("61")), Prim(PE_CLASS_UNIV, 4, Hex("62"))});
    char* text = prim2str(ok, &len);
    EXPECT_STREQ(text, "ab");
    std::free(text);
    pe_free(ok);
}

TEST_F(ElementTest, ExtraOwnersKeepAnElementAlive) {
    PE* shared = Prim(PE_CLASS_UNIV, UNIV_INTEGER, Hex("05"));
    PE* parent = Cons(PE_CLASS_UNIV, UNIV_SEQUENCE, {shared, Prim(PE_CLASS_UNIV, UNIV_NULL, {})});
    shared->extra_owners = 1;  // a decoded value keeps it, as the codec's ANY slots do
    // Frees the SEQUENCE and the NULL. For shared it uses up the extra owner instead, which leaves
    // extra_owners at 0 and next cleared, because the sibling it pointed to is gone. The pe_free
    // at the end of the test then really releases it.
    pe_free(parent);
    // Still alive, detached from the freed list.
    EXPECT_EQ(shared->next, nullptr);
    EXPECT_EQ(prim2num(shared), 5);
    EXPECT_EQ(shared->extra_owners, 0);
    pe_free(shared);
}

TEST_F(ElementTest, DeepCopyIsIndependent) {
    PE* tree =
        Cons(PE_CLASS_UNIV, UNIV_SEQUENCE,
             {int2prim(7, PE_CLASS_UNIV, UNIV_INTEGER),
              Cons(PE_CLASS_CONT, 0, {Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Hex("AA BB"))})},
             PE_KIND_SET);
    PE* copy = pe_cpy(tree);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Plain(copy), Plain(tree));
    // The kind does not show in the encoding, so comparing the plain output would not notice its
    // loss.
    EXPECT_EQ(copy->kind, PE_KIND_SET);
    EXPECT_NE(copy->cons, tree->cons);
    EXPECT_NE(copy->cons->prim, tree->cons->prim);
    // The source goes first, so the output below can come only from memory the copy owns: 3 bytes
    // for the INTEGER and 6 for the tagged element make the length 09.
    pe_free(tree);
    EXPECT_EQ(ToHex(Plain(copy)), "30 09 02 01 07 A0 04 04 02 AA BB");
    pe_free(copy);
}

TEST_F(ElementTest, SetAddReplacesAMemberWithTheSameTag) {
    PE* set = Cons(PE_CLASS_UNIV, UNIV_SET, {});
    pe_set_add(set, int2prim(1, PE_CLASS_CONT, 0));
    pe_set_add(set, int2prim(2, PE_CLASS_CONT, 1));
    // This member has class and tag in common with the first one and takes its place in the list,
    // so the value 3 is written before the 2 and the positions stay 0 and 1. The set owns what it
    // is given, and the test frees only the set.
    pe_set_add(set, int2prim(3, PE_CLASS_CONT, 0));
    EXPECT_EQ(ToHex(Plain(set)), "31 06 80 01 03 81 01 02");
    EXPECT_EQ(set->cons->position, 0);
    EXPECT_EQ(set->cons->next->position, 1);
    pe_free(set);

    PE* prim = Prim(PE_CLASS_UNIV, UNIV_INTEGER, Hex("01"));
    PE* child = Prim(PE_CLASS_UNIV, UNIV_INTEGER, Hex("02"));
    // A primitive element cannot take children. The failed add leaves child with the caller, which
    // is why both are freed separately.
    EXPECT_EQ(pe_seq_add(prim, child), -1);
    EXPECT_EQ(prim->error, PE_ERR_NOT_CONS);
    pe_free(prim);
    pe_free(child);
}

}  // namespace
}  // namespace asn1rt::test
