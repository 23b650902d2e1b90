// Decoded values as callers handle them: every node of a value is a block of its own that a
// caller may unlink, move into another value, replace with one it built, or release alone
// (by the node's type, or with free() for a record whose members it released), and every
// value must still release exactly what it holds whoever built or changed it. Leaks, double
// releases and uses after release show under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// Extensions as a certificate list's entries carry them: a reason code (2.5.29.21) and a
// critical basic-constraints extension (2.5.29.19).
constexpr const char* kReason = "30 0A 06 03 55 1D 15 04 03 0A 01 01";
constexpr const char* kBasic = "30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00";
constexpr const char* kHold = "30 0A 06 03 55 1D 17 04 03 06 01 2A";

Bytes Sequence(std::initializer_list<const char*> members) {
    Bytes inner;
    for (const char* m : members) {
        const Bytes b = Hex(m);
        inner.insert(inner.end(), b.begin(), b.end());
    }
    Bytes out(2 + inner.size());
    out[0] = 0x30;
    out[1] = static_cast<uint8_t>(inner.size());
    std::copy(inner.begin(), inner.end(), out.begin() + 2);
    return out;
}

// Where the element tree that a value is decoded from lives: on the C heap, or in an arena
// as the library's object codec reads it.
enum class Source { Heap, Arena };

int DecodeFrom(Source source, const TypeDesc* type, const Bytes& ber, void** out) {
    if (source == Source::Heap) return Decode(type, ber, out);
    Arena arena;
    PE* pe = str2pe(ber.data(), static_cast<int32_t>(ber.size()), &arena);
    if (pe == nullptr) return -2;
    const int rc = asn_decode_value(type, pe, 1, out);
    pe_free(pe);
    return rc;
}

af::Extensions* DecodeExtensions(Source source, std::initializer_list<const char*> members) {
    void* value = nullptr;
    EXPECT_EQ(DecodeFrom(source, af::Extensions_desc, Sequence(members), &value), 0) << LastError();
    return static_cast<af::Extensions*>(value);
}

std::string Der(const TypeDesc* type, const void* value) { return ToHex(Encode(type, value).der); }

class Ownership : public ::testing::Test {
protected:
    void SetUp() override { clear_last_error(); }
    void TearDown() override { EXPECT_EQ(asn_frames_in_use(), 0); }
};

// ---- A node moved from one decoded value into another ----------------------------------

enum class Moved { ListNode, Record, Member };

struct MoveCase {
    const char* name;
    Moved moved;
    Source source;
    bool donorFirst;  // which value is released first
};

class MovedBetweenValues : public Ownership, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MovedBetweenValues, BothReleaseCorrectlyInEitherOrder) {
    const MoveCase& c = GetParam();
    af::Extensions* donor = DecodeExtensions(c.source, {kReason, kBasic});
    af::Extensions* receiver = DecodeExtensions(c.source, {kHold});
    ASSERT_NE(donor, nullptr);
    ASSERT_NE(receiver, nullptr);
    std::string donorAfter;
    std::string receiverAfter;
    switch (c.moved) {
        case Moved::ListNode: {
            // The donor's first node goes to the end of the receiver's list.
            af::Extensions* node = donor;
            donor = donor->next;
            node->next = nullptr;
            receiver->next = node;
            donorAfter = ToHex(Sequence({kBasic}));
            receiverAfter = ToHex(Sequence({kHold, kReason}));
            break;
        }
        case Moved::Record: {
            // The donor's second record takes the place of the receiver's, which goes.
            ASSERT_EQ(asn_free_value(af::Extension_desc, receiver->element), 0);
            receiver->element = donor->next->element;
            donor->next->element = nullptr;
            // A list node without its element is no value: the donor drops that node.
            ASSERT_EQ(asn_free_value(af::Extensions_desc, donor->next), 0);
            donor->next = nullptr;
            donorAfter = ToHex(Sequence({kReason}));
            receiverAfter = ToHex(Sequence({kBasic}));
            break;
        }
        case Moved::Member: {
            // The buffers of two records change places between the values.
            qbuf* swapped = receiver->element->extnValue;
            receiver->element->extnValue = donor->element->extnValue;
            donor->element->extnValue = swapped;
            donorAfter = ToHex(Sequence({"30 0A 06 03 55 1D 15 04 03 06 01 2A", kBasic}));
            receiverAfter = ToHex(Sequence({"30 0A 06 03 55 1D 17 04 03 0A 01 01"}));
            break;
        }
    }
    EXPECT_EQ(Der(af::Extensions_desc, donor), donorAfter);
    EXPECT_EQ(Der(af::Extensions_desc, receiver), receiverAfter);
    af::Extensions* first = c.donorFirst ? donor : receiver;
    af::Extensions* second = c.donorFirst ? receiver : donor;
    EXPECT_EQ(asn_free_value(af::Extensions_desc, first), 0);
    // The value left must be whole after the other one went.
    EXPECT_EQ(Der(af::Extensions_desc, second), c.donorFirst ? receiverAfter : donorAfter);
    EXPECT_EQ(asn_free_value(af::Extensions_desc, second), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, MovedBetweenValues,
    ::testing::Values(MoveCase{"ListNodeDonorFirst", Moved::ListNode, Source::Heap, true},
                      MoveCase{"ListNodeReceiverFirst", Moved::ListNode, Source::Heap, false},
                      MoveCase{"ListNodeFromArenaTree", Moved::ListNode, Source::Arena, true},
                      MoveCase{"RecordDonorFirst", Moved::Record, Source::Heap, true},
                      MoveCase{"RecordReceiverFirst", Moved::Record, Source::Arena, false},
                      MoveCase{"MemberDonorFirst", Moved::Member, Source::Arena, true},
                      MoveCase{"MemberReceiverFirst", Moved::Member, Source::Heap, false}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// A whole list, decoded on its own, linked behind another decoded list (as a container
// appends a separately decoded list to its own), then the two released as one.
TEST_F(Ownership, SeparatelyDecodedListAppendedIsReleasedWithItsNewList) {
    af::Extensions* list = DecodeExtensions(Source::Arena, {kReason});
    af::Extensions* appended = DecodeExtensions(Source::Arena, {kBasic, kHold});
    ASSERT_NE(list, nullptr);
    ASSERT_NE(appended, nullptr);
    list->next = appended;
    EXPECT_EQ(Der(af::Extensions_desc, list), ToHex(Sequence({kReason, kBasic, kHold})));
    EXPECT_EQ(asn_free_value(af::Extensions_desc, list), 0);
}

// A subtree of a recursive value moved into another value of the same type.
TEST_F(Ownership, SubtreeMovedBetweenRecursiveValues) {
    const Bytes der = Hex("A1 0A 80 01 01 A1 03 80 01 02 A1 00");
    auto donor = Empty<ct::Tree>(ct::Tree_desc);
    auto receiver = Empty<ct::Tree>(ct::Tree_desc);
    ASSERT_EQ(Decode(ct::Tree_desc, der, donor), 0) << LastError();
    ASSERT_EQ(Decode(ct::Tree_desc, Hex("A1 03 80 01 07"), receiver), 0) << LastError();
    // The donor's inner branch list ([1] with leaf 2) replaces the receiver's list.
    ct::Tree* inner = donor->node->next->element;
    ASSERT_EQ(asn_free_value(ct::Branches_desc, receiver->node), 0);
    receiver->node = inner->node;
    inner->node = nullptr;
    donor.reset();
    EXPECT_EQ(ToHex(Encode(ct::Tree_desc, receiver.get()).der), "A1 03 80 01 02");
}

// ---- A field of a decoded record replaced by a value built separately ------------------

TEST_F(Ownership, FieldsReplacedByBuiltValuesAreReleasedWithTheRecord) {
    af::Extensions* list = DecodeExtensions(Source::Arena, {kReason, kBasic});
    ASSERT_NE(list, nullptr);
    // A member buffer and identifier of a decoded record, replaced by new ones.
    qb_free(list->element->extnValue);
    list->element->extnValue = Octets(std::string("\x0A\x01\x04", 3));
    oid_free(list->element->extnId);
    list->element->extnId = Oid("2.5.29.24");
    // A whole decoded record replaced by one the caller built.
    auto* built = asn_new<af::Extension>();
    ASSERT_NE(built, nullptr);
    built->extnId = Oid("2.5.29.20");
    built->extnValue = Octets(std::string("\x02\x01\x05", 3));
    ASSERT_EQ(asn_free_value(af::Extension_desc, list->next->element), 0);
    list->next->element = built;
    // And a node built by the caller appended.
    auto* node = asn_new<af::Extensions>();
    ASSERT_NE(node, nullptr);
    void* decoded = nullptr;
    ASSERT_EQ(DecodeFrom(Source::Heap, af::Extension_desc, Hex(kHold), &decoded), 0);
    node->element = static_cast<af::Extension*>(decoded);
    list->next->next = node;
    EXPECT_EQ(Der(af::Extensions_desc, list),
              ToHex(Sequence({"30 0A 06 03 55 1D 18 04 03 0A 01 04",
                              "30 0A 06 03 55 1D 14 04 03 02 01 05", kHold})));
    EXPECT_EQ(asn_free_value(af::Extensions_desc, list), 0);
}

// ---- A decoded value partly released by the caller's usual paths -----------------------

enum class Release { NodeByListType, RecordByTypeThenNodeFreed, MemberFreedAndCleared };

struct PartCase {
    const char* name;
    Release release;
    Source source;
};

class PartlyReleased : public Ownership, public ::testing::WithParamInterface<PartCase> {};

TEST_P(PartlyReleased, TheRestStaysWholeAndReleases) {
    const PartCase& c = GetParam();
    af::Extensions* list = DecodeExtensions(c.source, {kReason, kBasic, kHold});
    ASSERT_NE(list, nullptr);
    std::string rest;
    af::Extensions* middle = list->next;
    switch (c.release) {
        case Release::NodeByListType:
            // Unlinked, then released with everything it holds by the list's type.
            list->next = middle->next;
            middle->next = nullptr;
            EXPECT_EQ(asn_free_value(af::Extensions_desc, middle), 0);
            rest = ToHex(Sequence({kReason, kHold}));
            break;
        case Release::RecordByTypeThenNodeFreed:
            // The element by its own type, then the bare node with free().
            list->next = middle->next;
            EXPECT_EQ(asn_free_value(af::Extension_desc, middle->element), 0);
            std::free(middle);
            rest = ToHex(Sequence({kReason, kHold}));
            break;
        case Release::MemberFreedAndCleared: {
            // A record's members released one by one and the record freed by hand.
            af::Extension* ext = middle->element;
            oid_free(ext->extnId);
            qb_free(ext->extnValue);
            std::free(ext);
            middle->element = asn_new<af::Extension>();
            ASSERT_NE(middle->element, nullptr);
            middle->element->extnId = Oid("2.5.29.21");
            middle->element->extnValue = Octets(std::string("\x0A\x01\x02", 3));
            rest = ToHex(Sequence({kReason, "30 0A 06 03 55 1D 15 04 03 0A 01 02", kHold}));
            break;
        }
    }
    EXPECT_EQ(Der(af::Extensions_desc, list), rest);
    EXPECT_EQ(asn_free_value(af::Extensions_desc, list), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PartlyReleased,
    ::testing::Values(
        PartCase{"NodeByListType", Release::NodeByListType, Source::Arena},
        PartCase{"NodeByListTypeHeapTree", Release::NodeByListType, Source::Heap},
        PartCase{"RecordByTypeThenNodeFreed", Release::RecordByTypeThenNodeFreed, Source::Arena},
        PartCase{"MemberFreedAndCleared", Release::MemberFreedAndCleared, Source::Arena}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

// A certificate list's entries: the first entry's extensions move into the last entry, and
// the first entry is released on its own before the list.
TEST_F(Ownership, CertificateListEntriesRearranged) {
    // ToSgnCertLst: signature, issuer (empty name), thisUpdate, two entries.
    const Bytes der =
        Hex("30 50"
            " 30 05 06 03 2A 03 04"                          // signature
            " 30 00"                                         // issuer
            " 17 0D 32 36 31 32 31 37 30 30 30 30 30 30 5A"  // thisUpdate
            " 30 36"                                         // revokedCertificates
            "  30 20 02 01 01 17 0D 32 36 31 32 31 37 30 30 30 30 30 30 5A"
            "   30 0C 30 0A 06 03 55 1D 15 04 03 0A 01 01"
            "  30 12 02 01 02 17 0D 32 36 31 32 31 37 30 30 30 30 30 30 5A");
    void* decoded = nullptr;
    ASSERT_EQ(DecodeFrom(Source::Arena, af::ToSgnCertLst_desc, der, &decoded), 0) << LastError();
    auto tbs = OwnValue(af::ToSgnCertLst_desc, static_cast<af::ToSgnCertLst*>(decoded));
    af::ToSgnCertLst_revokedCertificates* first = tbs->revokedCertificates;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    first->next->element->crlEntryExtensions = first->element->crlEntryExtensions;
    first->element->crlEntryExtensions = nullptr;
    tbs->revokedCertificates = first->next;
    first->next = nullptr;
    // The unlinked entry is released alone, member by member and block by block.
    af::ToSgnCertLst_revokedCertificates_element* entry = first->element;
    std::free(first);
    qb_free(entry->userCertificate);
    qb_free(entry->revocationDate);
    std::free(entry);
    EXPECT_EQ(ToHex(Encode(af::ToSgnCertLst_desc, tbs.get()).der),
              "30 3C 30 05 06 03 2A 03 04 30 00"
              " 17 0D 32 36 31 32 31 37 30 30 30 30 30 30 5A"
              " 30 22 30 20 02 01 02 17 0D 32 36 31 32 31 37 30 30 30 30 30 30 5A"
              " 30 0C 30 0A 06 03 55 1D 15 04 03 0A 01 01");
}

}  // namespace
}  // namespace codectest
