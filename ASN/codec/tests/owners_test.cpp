// The codec's owners: each releases what it holds exactly once, by the right function, and
// hands it over on release(). Leaks and double releases show under the sanitizers.
#include "asn1codec/owners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "codec_test_support.h"
#include "codectest/CodecTest.h"

namespace codectest {
namespace {

namespace ct = codectest::CodecTest;
using asn1codec::MallocPtr;
using asn1codec::OidPtr;
using asn1codec::PePtr;
using asn1codec::QbufPtr;
using asn1codec::ValuePtr;

TEST(Owners, ValueReleasedWholeByItsDescriptor) {
    // A decoded value owns members of every runtime kind (an OID and an element in ANY).
    void* decoded = nullptr;
    ASSERT_EQ(Decode(ct::Holder_desc, Hex("30 0A 06 03 2A 03 04 30 03 02 01 07"), &decoded), 0)
        << LastError();
    ValuePtr<ct::Holder> holder =
        asn1codec::OwnValue(ct::Holder_desc, static_cast<ct::Holder*>(decoded));
    ValuePtr<ct::Holder> moved = std::move(holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(ToHex(Encode(ct::Holder_desc, moved.get()).der),
              "30 0A 06 03 2A 03 04 30 03 02 01 07");
}

TEST(Owners, NewValueIsZeroFilledAndOwned) {
    ValuePtr<ct::BasicConstraints> bc =
        asn1codec::NewValue<ct::BasicConstraints>(ct::BasicConstraints_desc);
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->cA, 0);
    EXPECT_EQ(bc->pathLenConstraint, 0);
    EXPECT_EQ(bc.get_deleter().type, ct::BasicConstraints_desc);
    ValuePtr<ct::BasicConstraints> none =
        asn1codec::OwnValue<ct::BasicConstraints>(ct::BasicConstraints_desc, nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST(Owners, ElementOwnerTakesAwayOneOwner) {
    PePtr element(asn1rt::int2prim(7, asn1rt::PE_CLASS_UNIV, 2));
    ASSERT_NE(element, nullptr);
    element->extra_owners = 1;  // shared with a second holder
    { PePtr second(element.get()); }
    EXPECT_EQ(element->extra_owners, 0);
    EXPECT_EQ(asn1rt::prim2num(element.get()), 7);
}

TEST(Owners, RuntimeRecordsAndHeapMemory) {
    QbufPtr octets(asn1rt::str2qb("abc", 3, 1));
    ASSERT_NE(octets, nullptr);
    EXPECT_EQ(Text(octets.get()), "abc");

    OidPtr oid(asn1rt::oid_cpy(asn1rt::str2oid("1.2.840.113549")));
    ASSERT_NE(oid, nullptr);
    EXPECT_EQ(oid->count, 4);

    uint32_t length = 0;
    MallocPtr<char> flat(asn1rt::qb2buf(octets.get(), &length));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(std::string(flat.get(), length), "abc");

    // release() hands the record over; the owner then releases nothing.
    asn1rt::qbuf* handed = octets.release();
    EXPECT_EQ(octets, nullptr);
    asn1rt::qb_free(handed);
}

}  // namespace
}  // namespace codectest
