// The codec's rules on the CodecTest module: defaults, tags, absent members, choices, ANY
// sharing (and copying out of an arena), SETs, COMPONENTS OF, references to scalars, and the
// exact failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "codec_test_support.h"
#include "codectest/CodecTest.h"

namespace codectest {
namespace {

using namespace asn1codec;
using namespace asn1rt;
namespace ct = codectest::CodecTest;

// Allocates through asn_new. The tests count on members they leave alone being zero or null:
// HolderWithoutId needs a null id, and the Nulls test writes its untouched integer as 02 01 00. A
// default other than zero therefore has to be set by hand.
template <class T>
T* New() {
    return asn_new<T>();
}
// Puts a scalar in an allocation of its own, which is what a pointer member such as counter or
// color has to hold. The enclosing value then owns it and releases it through its type table.
int32_t* Int(int32_t v) {
    auto* p = New<int32_t>();
    *p = v;
    return p;
}
char* Bool(char v) {
    auto* p = New<char>();
    *p = v;
    return p;
}

// Shared by the plain tests and, through CodecFailureTest, by the failure table, so both get the
// error reset before the test and the frame count after it.
class CodecTest : public ::testing::Test {
protected:
    // Clears the error so that a message seen in a test comes from that test and not from an
    // earlier failure.
    void SetUp() override { clear_last_error(); }
    // Each codec entry takes a recovery frame from a fixed supply. A path that returns without
    // giving its frame back, error paths included, shows up here as a count above zero.
    void TearDown() override { EXPECT_EQ(asn_frames_in_use(), 0); }
};

// ---- Successful encodings, both ways ---------------------------------------------------

TEST_F(CodecTest, BasicConstraintsAtItsDefaultsIsTheEmptySequence) {
    auto bc = OwnValue(ct::BasicConstraints_desc, New<ct::BasicConstraints>());
    bc->cA = 0;
    // The default has to be stored: a fresh struct holds 0, and 0 is a real path length that would
    // be written as 02 01 00.
    bc->pathLenConstraint = -1;
    EXPECT_EQ(ToHex(Encode(ct::BasicConstraints_desc, bc.get()).der), "30 00");

    auto back = Empty<ct::BasicConstraints>(ct::BasicConstraints_desc);
    ASSERT_EQ(Decode(ct::BasicConstraints_desc, Hex("30 00"), back), 0) << LastError();
    EXPECT_EQ(back->cA, 0);
    // An absent member must be filled with its default. Leaving the zeroed memory as it was would
    // give 0 here, which means something else.
    EXPECT_EQ(back->pathLenConstraint, -1);
}

TEST_F(CodecTest, BasicConstraintsAwayFromItsDefaults) {
    auto bc = Empty<ct::BasicConstraints>(ct::BasicConstraints_desc);
    ASSERT_EQ(Decode(ct::BasicConstraints_desc, Hex("30 06 01 01 FF 02 01 00"), bc), 0);
    EXPECT_EQ(bc->cA, 1);
    // A path length of 0 differs from the default -1, so it is kept and written out again below.
    // The boolean content FF is held in memory as 1.
    EXPECT_EQ(bc->pathLenConstraint, 0);
    EXPECT_EQ(ToHex(Encode(ct::BasicConstraints_desc, bc.get()).der), "30 06 01 01 FF 02 01 00");
}

// A CHOICE has no tag of its own that an implicit tag could replace, and replacing the chosen
// member's tag would lose which alternative was picked. The outer tag therefore wraps the whole
// alternative.
TEST_F(CodecTest, ImplicitTagOnAChoiceReferenceIsWrittenExplicitly) {
    auto w = OwnValue(ct::Wrapped_desc, New<ct::Wrapped>());
    w->alt = New<ct::Alt>();
    w->alt->choice = ct::Alt::alt_num;
    w->alt->num = 5;
    const Bytes der = Encode(ct::Wrapped_desc, w.get()).der;
    // [0] constructed around the chosen [0] INTEGER; the optional inline count is encoded.
    EXPECT_EQ(ToHex(der), "30 08 A0 03 80 01 05 81 01 00");

    auto back = Empty<ct::Wrapped>(ct::Wrapped_desc);
    ASSERT_EQ(Decode(ct::Wrapped_desc, der, back), 0) << LastError();
    ASSERT_NE(back->alt, nullptr);
    EXPECT_EQ(back->alt->choice, ct::Alt::alt_num);
    EXPECT_EQ(back->alt->num, 5);
}

TEST_F(CodecTest, AnySlotKeepsTheInputElementAlive) {
    PE* input = str2pe(Hex("30 0A 06 03 2A 03 04 30 03 02 01 07").data(), 12);
    ASSERT_NE(input, nullptr);
    void* decoded = nullptr;
    const int rc = asn_decode_value(ct::Holder_desc, input, 1, &decoded);
    // The value gets its owner before the assertion on rc, since a failing ASSERT leaves the test
    // at once and would otherwise leak what was decoded.
    auto h = OwnValue(ct::Holder_desc, static_cast<ct::Holder*>(decoded));
    ASSERT_EQ(rc, 0) << LastError();
    // cons is the first child, the object identifier, and its next is the ANY element. The slot
    // holds that same node and not a copy, and extra_owners counts the holders beyond the first,
    // so tree and value together give 1.
    EXPECT_EQ(h->value, input->cons->next);
    EXPECT_EQ(h->value->extra_owners, 1);
    // Gives back the tree's share of the ANY element. The count drops from 1 to 0 and the decoded
    // value is left as the sole owner.
    pe_free(input);

    // The element outlives the tree it was read in, and encodes again as it was.
    EXPECT_EQ(h->value->extra_owners, 0);
    EXPECT_EQ(h->value->tag, UNIV_SEQUENCE);
    EXPECT_EQ(ToHex(Encode(ct::Holder_desc, h.get()).der), "30 0A 06 03 2A 03 04 30 03 02 01 07");
    // The first content byte packs two arcs: 2A is 42, or 40 * 1 + 2, giving 1.2. The bytes 03 and
    // 04 add the other two.
    EXPECT_EQ(std::string(sprintoid(h->id)), "1.2.3.4");
}

TEST_F(CodecTest, AnySlotCopiesAnElementOfAnArena) {
    const Bytes ber = Hex("30 0A 06 03 2A 03 04 30 03 02 01 07");
    // Declared outside the block so that the value outlives the arena. The checks after the block
    // would read released memory if any part of the value still pointed into it.
    auto h = Empty<ct::Holder>(ct::Holder_desc);
    {
        Arena arena;
        PE* input = str2pe(ber.data(), static_cast<int32_t>(ber.size()), &arena);
        ASSERT_NE(input, nullptr);
        void* decoded = nullptr;
        const int rc = asn_decode_value(ct::Holder_desc, input, 1, &decoded);
        h.reset(static_cast<ct::Holder*>(decoded));
        ASSERT_EQ(rc, 0) << LastError();
        // Sharing is no use here, because the node's memory goes away with the arena whatever its
        // count says. The count stays 0 since the slot took a copy.
        EXPECT_EQ(input->cons->next->extra_owners, 0);
        pe_free(input);
    }
    // The value's element is its own, on the C heap, and encodes as it was read.
    ASSERT_NE(h->value, nullptr);
    EXPECT_FALSE(h->value->in_arena);
    EXPECT_EQ(ToHex(Encode(ct::Holder_desc, h.get()).der), ToHex(ber));
}

TEST_F(CodecTest, EncodingIntoAnArenaSharesTheCallersAnyElement) {
    auto h = OwnValue(ct::Holder_desc, New<ct::Holder>());
    h->id = Oid("1.2.3.4");
    h->value = str2pe(Hex("30 03 02 01 07").data(), 5);
    ASSERT_NE(h->value, nullptr);
    // The second round encodes the same value after the first arena is gone. A share not returned,
    // or a sibling link left pointing into that arena, would upset it.
    for (int round = 0; round < 2; ++round) {
        Arena arena;
        PE* tree = nullptr;
        ASSERT_EQ(asn_encode_value(ct::Holder_desc, &tree, h.get(), &arena), 0) << LastError();
        EXPECT_TRUE(tree->in_arena);
        // The tree is in the arena but the caller's element is not, so it is linked in and counted
        // as shared instead of being copied.
        EXPECT_EQ(h->value->extra_owners, 1);
        uint8_t* bytes = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(pe2der(tree, &bytes, &len), 0);  // releases the tree
        MallocPtr<uint8_t> der(bytes);
        EXPECT_EQ(ToHex(Bytes(bytes, bytes + len)), "30 0A 06 03 2A 03 04 30 03 02 01 07");
        // The tree gave its share back and left no link into the arena.
        EXPECT_EQ(h->value->extra_owners, 0);
        // While in the tree the element is chained to its siblings through next. That link must be
        // cleared on release, because the value keeps the element after the arena has gone.
        EXPECT_EQ(h->value->next, nullptr);
    }
}

// The struct has nothing to say that the NULL is absent, so it is written as 05 00 ahead of the
// integer 02 01 00, five content bytes in all.
TEST_F(CodecTest, OptionalNullIsStillEncoded) {
    auto n = OwnValue(ct::Nulls_desc, New<ct::Nulls>());
    EXPECT_EQ(ToHex(Encode(ct::Nulls_desc, n.get()).der), "30 05 05 00 02 01 00");
}

TEST_F(CodecTest, ScalarsBehindReferences) {
    auto s = OwnValue(ct::Scalars_desc, New<ct::Scalars>());
    s->counter = Int(7);
    s->flag = Bool(1);
    s->color = Int(ct::Color_blue);
    const Bytes der = Encode(ct::Scalars_desc, s.get()).der;
    // Three ways of tagging: counter keeps its universal tag (02 01 07), flag has its tag replaced
    // by [3] (83 01 FF), and color is wrapped in an explicit [4] (A4 03 around 0A 01 02). That is
    // 3 + 3 + 5 = 11 bytes, or 0B.
    EXPECT_EQ(ToHex(der), "30 0B 02 01 07 83 01 FF A4 03 0A 01 02");

    auto back = Empty<ct::Scalars>(ct::Scalars_desc);
    ASSERT_EQ(Decode(ct::Scalars_desc, der, back), 0) << LastError();
    ASSERT_TRUE(back->counter && back->flag && back->color);
    EXPECT_EQ(*back->counter, 7);
    EXPECT_EQ(*back->flag, 1);
    EXPECT_EQ(*back->color, ct::Color_blue);
    EXPECT_EQ(back->shade, nullptr);

    // DEFAULT on a reference acts as OPTIONAL: a value equal to the default is written, and
    // an absent one is read as a null pointer.
    s->shade = Int(ct::Color_green);
    // The default shade adds the three bytes 0A 01 01, so the length grows from 0B to 0E.
    EXPECT_EQ(ToHex(Encode(ct::Scalars_desc, s.get()).der),
              "30 0E 02 01 07 83 01 FF A4 03 0A 01 02 0A 01 01");
    auto empty = Empty<ct::Scalars>(ct::Scalars_desc);
    ASSERT_EQ(Decode(ct::Scalars_desc, Hex("30 00"), empty), 0) << LastError();
    EXPECT_EQ(empty->counter, nullptr);
    EXPECT_EQ(empty->color, nullptr);
    EXPECT_EQ(empty->shade, nullptr);
}

TEST_F(CodecTest, TopLevelScalarIsSeparatelyAllocated) {
    // A scalar type at the top level has no struct around it, so the decoded value is a lone
    // int32_t that the caller owns and releases through the descriptor.
    EXPECT_EQ(asn_value_size(ct::Color_desc), sizeof(int32_t));
    auto c = Empty<int32_t>(ct::Color_desc);
    ASSERT_EQ(Decode(ct::Color_desc, Hex("0A 01 01"), c), 0) << LastError();
    EXPECT_EQ(*c.get(), ct::Color_green);
    EXPECT_EQ(ToHex(Encode(ct::Color_desc, c.get()).der), "0A 01 01");
}

// An extensible enumeration keeps a value it does not list and writes it again as DER
// (X.690 §8.4: the encoding of the integer value), inline and behind a reference.
TEST_F(CodecTest, ExtensibleEnumerationsKeepUnlistedValues) {
    // The output has its own column because BER may be looser than DER: the padded case reads 00
    // 03 in two bytes and writes back 03 in one. Since 0 stands for an absent level, a case cannot
    // ask for a level that is present and zero.
    const struct {
        const char* name;
        const char* input;
        int32_t version;
        int32_t level;  // 0: absent
        const char* der;
    } cases[] = {
        {"listed", "30 03 0A 01 02", 2, 0, "30 03 0A 01 02"},
        {"unlisted", "30 03 0A 01 03", 3, 0, "30 03 0A 01 03"},
        {"zero", "30 03 0A 01 00", 0, 0, "30 03 0A 01 00"},
        {"negative", "30 03 0A 01 FF", -1, 0, "30 03 0A 01 FF"},
        {"widest", "30 06 0A 04 7F FF FF FF", INT32_MAX, 0, "30 06 0A 04 7F FF FF FF"},
        {"lowest", "30 06 0A 04 80 00 00 00", INT32_MIN, 0, "30 06 0A 04 80 00 00 00"},
        {"padded BER", "30 04 0A 02 00 03", 3, 0, "30 03 0A 01 03"},
        {"through a reference", "30 06 0A 01 01 80 01 09", 1, 9, "30 06 0A 01 01 80 01 09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = Empty<ct::Versioned>(ct::Versioned_desc);
        ASSERT_EQ(Decode(ct::Versioned_desc, Hex(c.input), v), 0) << LastError();
        EXPECT_EQ(v->version, c.version);
        if (c.level == 0) {
            EXPECT_EQ(v->level, nullptr);
        } else {
            ASSERT_NE(v->level, nullptr);
            EXPECT_EQ(*v->level, c.level);
        }
        EXPECT_EQ(ToHex(Encode(ct::Versioned_desc, v.get()).der), c.der);
    }
    // A value made by the caller outside the list encodes too, at the top level as well.
    auto level = OwnValue(ct::Level_desc, Int(7));
    EXPECT_EQ(ToHex(Encode(ct::Level_desc, level.get()).der), "0A 01 07");
}

TEST_F(CodecTest, SetWithComponentsOfInAnyOrder) {
    auto o = OwnValue(ct::Outer_desc, New<ct::Outer>());
    o->a = 1;
    o->inner = New<ct::Inner>();
    o->inner->c = 1;
    // COMPONENTS OF leaves no wrapper on the wire. The member c of the separately allocated Inner
    // is written beside a, under its own tag [2], and the unset b is left out.
    EXPECT_EQ(ToHex(Encode(ct::Outer_desc, o.get()).der), "31 06 80 01 01 82 01 FF");

    auto back = Empty<ct::Outer>(ct::Outer_desc);
    // The members arrive as [2], [1], [0], the reverse of the order written above. A SET is
    // matched by tag, so c still ends up in inner and a and b in the outer struct.
    ASSERT_EQ(Decode(ct::Outer_desc, Hex("31 09 82 01 FF 81 01 78 80 01 01"), back), 0)
        << LastError();
    EXPECT_EQ(back->a, 1);
    EXPECT_EQ(Text(back->b), "x");
    ASSERT_NE(back->inner, nullptr);
    EXPECT_EQ(back->inner->c, 1);
}

TEST_F(CodecTest, SequenceWithComponentsOf) {
    auto e = Empty<ct::Extended>(ct::Extended_desc);
    ASSERT_EQ(Decode(ct::Extended_desc, Hex("30 06 02 01 05 04 01 78"), e), 0) << LastError();
    ASSERT_NE(e->head, nullptr);
    EXPECT_EQ(e->head->h1, 5);
    // An omitted h2 reads as 0, and an inline member cannot record that it was absent. Encoding
    // therefore writes 01 01 00, and the length goes from 06 to 09.
    EXPECT_EQ(e->head->h2, 0);
    EXPECT_EQ(Text(e->tail), "x");
    EXPECT_EQ(ToHex(Encode(ct::Extended_desc, e.get()).der), "30 09 02 01 05 01 01 00 04 01 78");
}

TEST_F(CodecTest, RecursiveChoiceAndList) {
    // The outer node holds three elements: leaf 1 (80 01 01), a node around leaf 2 (A1 03 80 01
    // 02) and an empty node (A1 00). That is 3 + 5 + 2 = 10 bytes, or 0A.
    const Bytes der = Hex("A1 0A 80 01 01 A1 03 80 01 02 A1 00");
    auto t = Empty<ct::Tree>(ct::Tree_desc);
    ASSERT_EQ(Decode(ct::Tree_desc, der, t), 0) << LastError();
    ASSERT_EQ(t->choice, ct::Tree::alt_node);
    ct::Branches* first = t->node;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->element->choice, ct::Tree::alt_leaf);
    EXPECT_EQ(first->element->leaf, 1);
    ASSERT_NE(first->next, nullptr);
    ASSERT_EQ(first->next->element->choice, ct::Tree::alt_node);
    EXPECT_EQ(first->next->element->node->element->leaf, 2);
    ASSERT_NE(first->next->next, nullptr);
    // An empty list is a null pointer with the choice still set to node, which is enough for the
    // encoder to write A1 00 again.
    EXPECT_EQ(first->next->next->element->node, nullptr);  // an empty list
    EXPECT_EQ(ToHex(Encode(ct::Tree_desc, t.get()).der), ToHex(der));
}

TEST_F(CodecTest, StringsBitsListsAndSkippedMembers) {
    auto m = OwnValue(ct::Misc_desc, New<ct::Misc>());
    const uint8_t bits[] = {0xA0};
    const uint8_t flag0[] = {0x80};
    // Three bits of A0 are 1, 0, 1. They leave five bits unused in the byte, so the content is 05
    // A0; the one-bit flags value below has seven unused and becomes 07 80.
    m->bits = strb2bitstr(bits, 3, PE_CLASS_UNIV, UNIV_BIT_STRING);
    m->flags = strb2bitstr(flag0, 1, PE_CLASS_UNIV, UNIV_BIT_STRING);
    m->when = Octets("250101000000Z");
    m->spare = 99;  // skipped: neither written nor read
    m->choices = New<ct::Misc_choices>();
    m->choices->element = New<ct::Alt>();
    m->choices->element->choice = ct::Alt::alt_flag;
    m->choices->element->flag = 1;
    // The names are linked as zz then aa, against the DER order, so the expected bytes prove that
    // the encoder sorts the SET OF and does not just follow the list.
    m->names = New<ct::Misc_names>();
    m->names->element = Octets("zz");
    m->names->next = New<ct::Misc_names>();
    m->names->next->element = Octets("aa");
    const Bytes der = Encode(ct::Misc_desc, m.get()).der;
    // SET OF members in DER order; the tagged bit string keeps its implicit tag.
    EXPECT_EQ(ToHex(der),
              "30 26 03 02 05 A0 85 02 07 80 17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A "
              "30 03 81 01 FF 31 08 13 02 61 61 13 02 7A 7A");

    auto back = Empty<ct::Misc>(ct::Misc_desc);
    ASSERT_EQ(Decode(ct::Misc_desc, der, back), 0) << LastError();
    EXPECT_EQ(back->bits->count, 3);
    EXPECT_EQ(bit_test(back->bits, 0), 1);
    EXPECT_EQ(bit_test(back->bits, 2), 1);
    // On the wire this member carries the tag byte 85. The decoder puts the universal tag back, so
    // the value looks the same as the one the caller built.
    EXPECT_EQ(back->flags->tag, UNIV_BIT_STRING);
    EXPECT_EQ(Text(back->when), "250101000000Z");
    EXPECT_EQ(back->spare, 0);
    // The list comes back in wire order, so after a round trip the elements stand in sorted order
    // and not as the caller linked them.
    EXPECT_EQ(Text(back->names->element), "aa");
    EXPECT_EQ(Text(back->names->next->element), "zz");
}

TEST_F(CodecTest, BigIntegerKeepsItsContents) {
    // The length is passed because the contents start with a zero byte. That byte must survive:
    // without it, FF 01 would read as a negative number.
    qbuf* serial = str2qb("\x00\xFF\x01", 3, 1);
    EXPECT_EQ(ToHex(Encode(ct::Serial_desc, serial).der), "02 03 00 FF 01");
    qb_free(serial);
    auto back = Empty<qbuf>(ct::Serial_desc);
    // Nine content bytes are more than any built-in integer member holds, so this type keeps them
    // as a byte buffer of the same size.
    ASSERT_EQ(Decode(ct::Serial_desc, Hex("02 09 01 00 00 00 00 00 00 00 00"), back), 0);
    EXPECT_EQ(qb_size(back.get()), 9);
}

// ---- Failures: exact messages and codes -------------------------------------------------

struct FailureCase {
    // Also becomes the test's name suffix, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Drives the encoding or decoding and also releases the value built for an encode case, so it
    // must match the struct that value returns.
    const TypeDesc* type;
    std::function<void*()> value;  // encode this value (released by the type afterwards)
    const char* input;             // or decode these bytes
    // The table's encode cases expect code 5 and its decode cases code 6. A failed release reports
    // 9, as ReleasingABadChoiceNumberFails shows.
    const char* expected;          // "code: message"
};

// A boolean member must hold 0 or 1; the encoder refuses 2 instead of treating any nonzero value
// as true.
void* BcWithBoolean2() {
    auto* bc = New<ct::BasicConstraints>();
    bc->cA = 2;
    return bc;
}
// Choice numbers start at 1, so 0, which is what a fresh struct holds, is as invalid as a number
// past the last alternative. No other member is set, so nothing hangs from this value.
void* AltNumbered(int32_t n) {
    auto* a = New<ct::Alt>();
    a->choice = n;
    return a;
}
void* ScalarsWithColor(int32_t color) {
    auto* s = New<ct::Scalars>();
    s->color = Int(color);
    return s;
}
void* HolderWithoutId() { return New<ct::Holder>(); }
void* TokenWithData() {
    auto* t = New<ct::Token>();
    t->data = Octets("d");
    return t;
}
void* MeasureWithValue() {
    auto* m = New<ct::Measure>();
    m->value = 1.5;
    return m;
}
// COMPONENTS OF has no element of its own on the wire, but its members are read through the head
// pointer, so a null head is refused like any missing mandatory member.
void* ExtendedWithoutHead() {
    auto* e = New<ct::Extended>();
    e->tail = Octets("t");
    return e;
}

// Some inputs fail for a reason that is easy to miss. The bad boolean 01 00 has no content byte.
// The bad number has the value 1, but spread over five bytes, more than a 32-bit member takes. The
// bad object identifier ends in 86, whose top bit promises another byte that is not there.
const FailureCase kFailures[] = {
    {"EncodeBoolean2", ct::BasicConstraints_desc, BcWithBoolean2, nullptr,
     "5: Incorrect value specified: code=0x1, class=0x0, id=0x1"},
    {"EncodeChoiceNumber0", ct::Alt_desc, [] { return AltNumbered(0); }, nullptr,
     "5: CHOICE:Invalid offset: code=0xe, class=0x0, id=0x0"},
    {"EncodeChoicePastLast", ct::Alt_desc, [] { return AltNumbered(4); }, nullptr,
     "5: CHOICE:Invalid offset: code=0xe, class=0x0, id=0x0"},
    {"EncodeEnumeratedOutside", ct::Scalars_desc, [] { return ScalarsWithColor(7); }, nullptr,
     "5: Incorrect value specified: code=0x11, class=0x0, id=0xa"},
    {"EncodeMandatoryNull", ct::Holder_desc, HolderWithoutId, nullptr,
     "5: Non-optional element NULL: code=0x10, class=0x0, id=0x6"},
    {"EncodeComponentsOfNull", ct::Extended_desc, ExtendedWithoutHead, nullptr,
     "5: Non-optional element NULL: code=0x20, class=0x0, id=0x10"},
    {"EncodeUndefinedReference", ct::Token_desc, TokenWithData, nullptr,
     "5: Undefined Type: code=0x20, class=0x0, id=0x0"},
    {"EncodeReal", ct::Measure_desc, MeasureWithValue, nullptr,
     "5: Undefined Type: code=0x12, class=0x0, id=0x9"},
    {"DecodeMissingMandatory", ct::Pair_desc, nullptr, "30 03 02 01 05",
     "6: Missing element: code=0x2, class=0x0, id=0x2"},
    {"DecodeExtraMember", ct::Pair_desc, nullptr, "30 09 02 01 01 02 01 02 02 01 03",
     "6: Extra or duplicate members: code=0xa, class=0x0, id=0x10"},
    {"DecodeUnknownChoice", ct::Alt_desc, nullptr, "83 01 00",
     "6: Unknown choice: code=0xe, class=0x0, id=0x0"},
    {"DecodeEnumeratedOutside", ct::Color_desc, nullptr, "0A 01 07",
     "6: Incorrect value specified: code=0x11, class=0x0, id=0xa"},
    // A closed enumeration beside extensible ones still refuses what it does not list.
    {"DecodeClosedEnumerationBesideOpenOnes", ct::Versioned_desc, nullptr,
     "30 09 0A 01 03 80 01 07 81 01 07",
     "6: Incorrect value specified: code=0x11, class=0x0, id=0xa"},
    {"DecodeWrongTag", ct::Pair_desc, nullptr, "31 00",
     "6: Bad class / id: code=0xa, class=0x0, id=0x10"},
    {"DecodePrimitiveSequence", ct::Pair_desc, nullptr, "10 00",
     "6: Bad class / id: code=0xa, class=0x0, id=0x10"},
    {"DecodeWrongTypeUnderExplicitTag", ct::Scalars_desc, nullptr, "30 05 A4 03 02 01 01",
     "6: Bad class / id: code=0x11, class=0x0, id=0xa"},
    {"DecodeTwoChildrenUnderExplicitTag", ct::Wrapped_desc, nullptr,
     "30 08 A0 06 80 01 01 81 01 00", "6: Too many elements: code=0x2, class=0x1, id=0x0"},
    {"DecodeDuplicateSetMember", ct::Outer_desc, nullptr, "31 09 80 01 01 80 01 02 82 01 FF",
     "6: Extra or duplicate members: code=0xd, class=0x0, id=0x11"},
    {"DecodeSetMissingComponent", ct::Outer_desc, nullptr, "31 03 80 01 01",
     "6: Missing element: code=0x1, class=0x2, id=0x2"},
    {"DecodeBadBoolean", ct::BasicConstraints_desc, nullptr, "30 02 01 00", "6: Bad boolean"},
    {"DecodeBadNumber", ct::Pair_desc, nullptr, "30 0A 02 05 00 00 00 00 01 02 01 00",
     "6: Bad number"},
    {"DecodeBadObjectIdentifier", ct::Holder_desc, nullptr, "30 05 06 01 86 05 00",
     "6: Bad object identifier"},
    {"DecodeUndefinedReference", ct::Token_desc, nullptr, "30 05 04 01 64 05 00",
     "6: Undefined Type: code=0x20, class=0x0, id=0x0"},
};

// Deriving from CodecTest applies the frame check in TearDown to each failure, so an error exit
// that kept its frame would be caught.
class CodecFailureTest : public CodecTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CodecFailureTest, FailsWithTheExactMessage) {
    const FailureCase& c = GetParam();
    // A case with a value builder is an encode case; an empty function means that input is to be
    // decoded.
    if (c.value) {
        void* value = c.value();
        // Starts as a non-null marker, so the null check below proves that the failing call
        // cleared the pointer itself.
        PE* out = reinterpret_cast<PE*>(0x1);
        EXPECT_EQ(asn_encode_value(c.type, &out, value), -1);
        EXPECT_EQ(out, nullptr);
        // Compared before the release below, because a release that fails records an error of its
        // own over this one.
        EXPECT_EQ(LastError(), c.expected);
        // A value with a bad choice number cannot be released by its table either.
        if (asn_free_value(c.type, value) != 0) std::free(value);
    } else {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(Decode(c.type, Hex(c.input), &out), -1);
        EXPECT_EQ(out, nullptr);  // the partial value was released (ASan checks the rest)
        EXPECT_EQ(LastError(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CodecFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodecTest, ReleasingABadChoiceNumberFails) {
    auto* a = static_cast<ct::Alt*>(AltNumbered(9));
    // Without a valid choice number the table cannot tell which member to release, so the call
    // fails and leaves the memory with the caller, who frees it below.
    EXPECT_EQ(asn_free_value(ct::Alt_desc, a), -1);
    EXPECT_EQ(LastError(), "9: CHOICE:Invalid offset: code=0xe, class=0x0, id=0x0");
    std::free(a);
    EXPECT_EQ(asn_free_value(ct::Alt_desc, nullptr), 0);
}

// ---- Recovery frames ---------------------------------------------------------------------

TEST_F(CodecTest, TwentyFramesThenTheNextEntryFailsAtOnce) {
    // Held by a plain pointer because the release is itself under test: it has to fail while the
    // frames are taken and succeed once they are free.
    auto* bc = New<ct::BasicConstraints>();
    bc->pathLenConstraint = 3;
    {
        std::vector<std::unique_ptr<FrameHold>> held;
        // Leaves exactly one frame free, so each call that follows can run only if the one before
        // it returned its frame.
        for (int i = 0; i < kMaxFrames - 1; ++i) held.push_back(std::make_unique<FrameHold>());
        EXPECT_EQ(asn_frames_in_use(), kMaxFrames - 1);
        // The 20th entry still runs, errors included, and gives its frame back.
        EXPECT_EQ(ToHex(Encode(ct::BasicConstraints_desc, bc).der), "30 03 02 01 03");
        void* out = nullptr;
        // This decode fails on the missing second member. The unchanged count after it shows that
        // the error path gives the frame back too.
        EXPECT_EQ(Decode(ct::Pair_desc, Hex("30 03 02 01 05"), &out), -1);
        EXPECT_EQ(asn_frames_in_use(), kMaxFrames - 1);

        held.push_back(std::make_unique<FrameHold>());
        EXPECT_TRUE(held.back()->acquired());
        FrameHold extra;
        EXPECT_FALSE(extra.acquired());
        // The failed decode above left its error behind. It is cleared so that the code 0 below
        // shows that a refused entry records nothing.
        clear_last_error();
        // An ordinary failure sets the output to null, but a call that gets no frame returns
        // before touching it, so the marker must still be there.
        PE* pe = reinterpret_cast<PE*>(0x1);
        EXPECT_EQ(asn_encode_value(ct::BasicConstraints_desc, &pe, bc), -1);
        EXPECT_EQ(pe, reinterpret_cast<PE*>(0x1));  // nothing done
        EXPECT_EQ(last_error().code, 0);
        // Releasing needs a frame as well. The refusal leaves bc whole, which is why it can be
        // released after the block, once the held frames have been given back.
        EXPECT_EQ(asn_free_value(ct::BasicConstraints_desc, bc), -1);
    }
    EXPECT_EQ(asn_free_value(ct::BasicConstraints_desc, bc), 0);
}

}  // namespace
}  // namespace codectest
