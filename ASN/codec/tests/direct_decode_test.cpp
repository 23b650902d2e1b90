// Decoding straight from DER bytes (asn_decode_der) and encoding straight to them
// (asn_encode_der) against going through the element tree: where a direct walk takes the
// bytes or the value it must give what the tree gives (the value, element records of ANY
// slots included; the DER writer's bytes); what it does not take (BER forms, large or
// segmented contents, input the reader refuses, values that do not decode or encode, what
// the DER writer flattens or reorders inside an ANY) it leaves to the tree, with nothing
// handed out and the last error untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "codec_test_support.h"
#include "codectest/AuthenticationFramework.h"
#include "codectest/CodecTest.h"

namespace codectest {
namespace {

using namespace asn1codec;
using namespace asn1rt;
namespace af = codectest::AuthenticationFramework;
namespace ct = codectest::CodecTest;

// The tree path as the library's object codec runs it: the reader's tree in an arena.
int DecodeTree(const TypeDesc* type, const Bytes& ber, void** out) {
    *out = nullptr;
    Arena arena;
    PePtr pe(str2pe(ber.data(), static_cast<int32_t>(ber.size()), &arena));
    if (!pe) return -2;
    return asn_decode_value(type, pe.get(), 1, out);
}

Bytes Repeat(const char* hex, int times) {
    const Bytes one = Hex(hex);
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

// A tag and length (short or long form) in front of contents.
Bytes Tlv(uint8_t id, const Bytes& contents) {
    Bytes out{id};
    const size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else if (n <= 0xFFFF) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A certificate list with `entries` revoked certificates, each with a reason code.
Bytes CertList(int entries) {
    const Bytes alg = Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");
    const Bytes name = Hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 54 65 73 74");
    const Bytes time = Hex("17 0D 32 36 31 32 31 37 30 30 30 30 30 30 5A");
    Bytes list;
    for (int i = 0; i < entries; ++i) {
        const Bytes serial =
            Tlv(0x02, Bytes{0x01, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
        const Bytes reason = Hex("30 0C 30 0A 06 03 55 1D 15 04 03 0A 01 01");
        list = Cat(list, Tlv(0x30, Cat(Cat(serial, time), reason)));
    }
    Bytes tbs = Cat(Cat(Cat(Hex("02 01 01"), alg), name), Cat(time, time));
    tbs = Cat(tbs, Tlv(0x30, list));
    const Bytes signature = Tlv(0x03, Cat(Bytes{0x00}, Repeat("5A", 64)));
    return Tlv(0x30, Cat(Cat(Tlv(0x30, tbs), alg), signature));
}

// Elements nested `depth` deep: Tree's node alternative around a leaf.
Bytes NestedTree(int depth) {
    Bytes inner = Hex("80 01 07");
    for (int i = 0; i < depth; ++i) inner = Tlv(0xA1, inner);
    return inner;
}

// Misc with `names` empty PrintableStrings: few input bytes for many elements, more than
// the reader's memory budget allows past about ten thousand.
Bytes ManyEmptyNames(int names) {
    return Tlv(0x30, Cat(Hex("03 02 07 80"), Tlv(0x31, Repeat("13 00", names))));
}

// Field by field, as the codec's callers may read an ANY slot's element.
void ExpectSameTree(const PE* a, const PE* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) return;
    EXPECT_EQ(a->cls, b->cls);
    EXPECT_EQ(a->form, b->form);
    EXPECT_EQ(a->tag, b->tag);
    EXPECT_EQ(a->len, b->len);
    EXPECT_EQ(a->count, b->count);
    EXPECT_EQ(a->position, b->position);
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->in_arena, b->in_arena);
    EXPECT_EQ(a->extra_owners, b->extra_owners);
    if (a->form == PE_FORM_CONS) {
        const PE* cb = b->cons;
        for (const PE* ca = a->cons; ca != nullptr; ca = ca->next, cb = cb->next) {
            ASSERT_NE(cb, nullptr);
            ExpectSameTree(ca, cb);
        }
        EXPECT_EQ(cb, nullptr);
    } else if (a->len > 0) {
        ASSERT_NE(a->prim, nullptr);
        ASSERT_NE(b->prim, nullptr);
        EXPECT_EQ(std::memcmp(a->prim, b->prim, a->len), 0);
    }
}

enum class Expect { Taken, LeftToTree };

struct Case {
    const char* name;
    const TypeDesc* type;
    Bytes input;
    Expect expect;                  // decoding the input
    Expect encode = Expect::Taken;  // encoding the tree's value of it, where it has one
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Pair", ct::Pair_desc, Hex("30 06 02 01 05 02 01 07"), Expect::Taken},
    // The reader reads the first element and leaves what follows it.
    {"TrailingBytes", ct::Pair_desc, Hex("30 06 02 01 05 02 01 07 FF FF"), Expect::Taken},
    {"LongFormLength", ct::Pair_desc, Hex("30 81 08 02 01 05 02 82 00 01 07"), Expect::Taken},
    {"ConstructedAny", ct::Holder_desc, Hex("30 0C 06 03 2A 03 04 30 05 02 01 01 05 00"),
     Expect::Taken},
    {"PrimitiveAny", ct::Holder_desc, Hex("30 08 06 03 2A 03 04 0C 01 41"), Expect::Taken},
    {"EmptyAny", ct::Holder_desc, Hex("30 07 06 03 2A 03 04 05 00"), Expect::Taken},
    {"BitStringsAndSetOf", ct::Misc_desc, Hex("30 0D 03 02 07 80 85 02 04 F0 31 03 13 01 41"),
     Expect::Taken},
    {"EmptyBitString", ct::Misc_desc, Hex("30 07 03 00 31 03 13 01 41"), Expect::Taken},
    {"SetInAnyOrder", ct::Outer_desc, Hex("31 09 82 01 FF 81 01 62 80 01 01"), Expect::Taken},
    {"ComponentsOf", ct::Extended_desc, Hex("30 08 02 01 05 04 03 61 62 63"), Expect::Taken},
    {"ExplicitAndImplicitScalars", ct::Scalars_desc,
     Hex("30 0E 02 01 09 83 01 FF A4 03 0A 01 02 0A 01 00"), Expect::Taken},
    {"NestedChoice", ct::Tree_desc, NestedTree(20), Expect::Taken},
    // Past the reader's memory floor: taken while the reader's own count allows it.
    {"LargeCertificateList", af::CertLst_desc, CertList(5000), Expect::Taken},
    // BER forms and shapes the tree handles.
    {"IndefiniteLength", ct::Pair_desc, Hex("30 80 02 01 05 02 01 07 00 00"), Expect::LeftToTree},
    // The writer orders a SET OF's members by their encodings.
    {"SetOfOutOfOrder", ct::Misc_desc, Hex("30 0F 03 02 07 80 31 09 13 02 41 42 13 01 42 13 00"),
     Expect::Taken},
    // An ANY element from BER is written under DER: definite lengths, its own order.
    {"AnyInBer", ct::Holder_desc,
     Hex("30 80 06 03 2A 03 04 31 80 02 01 02 30 80 02 01 01 00 00 00 00 00 00"),
     Expect::LeftToTree},
    {"AnyWithSegmentedString", ct::Holder_desc,
     Hex("30 0F 06 03 2A 03 04 30 08 24 06 04 01 61 04 01 62"), Expect::LeftToTree,
     Expect::LeftToTree},
    {"HighTagNumberForm", ct::Alt_desc, Hex("9F 00 01 05"), Expect::LeftToTree},
    {"SegmentedString", ct::Alt_desc, Hex("A2 06 04 01 61 04 01 62"), Expect::LeftToTree,
     Expect::LeftToTree},
    {"SegmentedBitString", ct::Misc_desc, Hex("30 0B 23 04 03 02 07 80 31 03 13 01 41"),
     Expect::LeftToTree, Expect::LeftToTree},
    {"ContentsAbove64KiB", ct::Alt_desc, Tlv(0x82, Repeat("61", 65537)), Expect::LeftToTree,
     Expect::LeftToTree},
    // Input the reader refuses.
    {"Truncated", ct::Pair_desc, Hex("30 06 02 01 05 02 01"), Expect::LeftToTree},
    {"ChildPastItsParent", ct::Pair_desc, Hex("30 05 02 01 05 02 02 07 00"), Expect::LeftToTree},
    {"LengthOfFiveBytes", ct::Pair_desc, Hex("30 85 00 00 00 00 06 02 01 05 02 01 07"),
     Expect::LeftToTree},
    {"Empty", ct::Pair_desc, Bytes{}, Expect::LeftToTree},
    {"NestedPastTheReadersLimit", ct::Tree_desc, NestedTree(250), Expect::LeftToTree},
    {"PastTheMemoryBudget", ct::Misc_desc, ManyEmptyNames(40000), Expect::LeftToTree},
    // Values that do not decode: the tree reports why.
    {"ExtraMember", ct::Pair_desc, Hex("30 09 02 01 01 02 01 02 02 01 03"), Expect::LeftToTree},
    {"UnknownChoice", ct::Alt_desc, Hex("83 01 00"), Expect::LeftToTree},
    {"BadBoolean", ct::BasicConstraints_desc, Hex("30 02 01 00"), Expect::LeftToTree},
    {"BadNumber", ct::Pair_desc, Hex("30 0A 02 05 00 00 00 00 01 02 01 00"), Expect::LeftToTree},
    {"ConstructedInteger", ct::Pair_desc, Hex("30 07 22 02 02 00 02 01 07"), Expect::LeftToTree},
};

class DirectDecode : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { clear_last_error(); }
    void TearDown() override { EXPECT_EQ(asn_frames_in_use(), 0); }
};

TEST_P(DirectDecode, GivesTheTreesValueOrLeavesTheBytesToIt) {
    const Case& c = GetParam();
    set_last_error(ASN_ERR_PARAM, "before");
    void* direct = reinterpret_cast<void*>(0x1);
    const int rc = asn_decode_der(c.type, c.input.data(), c.input.size(), 1, &direct);
    const std::string errorAfter = LastError();
    auto directValue = OwnValue(c.type, direct);
    void* tree = nullptr;
    const int treeRc = DecodeTree(c.type, c.input, &tree);
    auto treeValue = OwnValue(c.type, tree);
    if (c.expect == Expect::Taken) {
        ASSERT_EQ(rc, 0);
    } else {
        EXPECT_EQ(rc, 1);
    }
    if (rc != 0) {
        EXPECT_EQ(direct, nullptr);
        EXPECT_EQ(errorAfter, "4: before");
        return;
    }
    EXPECT_EQ(errorAfter, "4: before");
    ASSERT_EQ(treeRc, 0) << LastError();
    // Before encoding, which renumbers an ANY slot's element among its new siblings.
    if (c.type == ct::Holder_desc) {
        ExpectSameTree(static_cast<ct::Holder*>(direct)->value,
                       static_cast<ct::Holder*>(tree)->value);
    }
    const Encoded a = Encode(c.type, direct);
    const Encoded b = Encode(c.type, tree);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(ToHex(a.der), ToHex(b.der));
}

// The value the tree decodes from each input, encoded both ways.
TEST_P(DirectDecode, EncodesAsTheTreeWrites) {
    const Case& c = GetParam();
    void* value = nullptr;
    if (DecodeTree(c.type, c.input, &value) != 0) GTEST_SKIP() << "no value";
    auto owned = OwnValue(c.type, value);
    set_last_error(ASN_ERR_PARAM, "before");
    uint8_t* bytes = reinterpret_cast<uint8_t*>(0x1);
    uint32_t len = 7;
    const int rc = asn_encode_der(c.type, value, &bytes, &len);
    EXPECT_EQ(LastError(), "4: before");
    MallocPtr<uint8_t> direct(bytes);
    const Encoded tree = Encode(c.type, value);
    ASSERT_EQ(tree.rc, 0) << LastError();
    if (c.encode == Expect::Taken) {
        ASSERT_EQ(rc, 0);
    } else {
        EXPECT_EQ(rc, 1);
    }
    if (rc != 0) {
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(len, 0u);
        return;
    }
    EXPECT_EQ(ToHex(Bytes(bytes, bytes + len)), ToHex(tree.der));
}

INSTANTIATE_TEST_SUITE_P(Table, DirectDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codectest
