// The DER writer of the message functions, against encodings worked out by hand from X.690.
#include <gtest/gtest.h>

#include "Der.h"
#include "testing/Bytes.h"

namespace qvt::capi::der {
namespace {

using qvt::test::Hex;
using qvt::test::ToHex;

struct OidCase {
    const char* text;
    const char* encoding;  // empty: not an OID
};

const OidCase kOidCases[] = {
    {"1.2.840.113549.1.7.1", "06 09 2A 86 48 86 F7 0D 01 07 01"},
    {"2.16.840.1.101.3.4.2.1", "06 09 60 86 48 01 65 03 04 02 01"},
    {"0.0", "06 01 00"},
    {"2.999.3", "06 03 88 37 03"},  // the first subidentifier spans two octets
    {"1.3.6.1.4.1.99999.7", "06 09 2B 06 01 04 01 86 8D 1F 07"},
    {"1", ""},
    {"3.1", ""},
    {"1.40", ""},
    {"1..2", ""},
    {"1.2.", ""},
    {"1.2a", ""},
    {"", ""},
};

TEST(DerWriterTest, ObjectIdentifiers) {
    for (const OidCase& c : kOidCases) {
        const auto encoded = Oid(c.text);
        if (*c.encoding == '\0') {
            EXPECT_FALSE(encoded.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(encoded.has_value()) << c.text;
        EXPECT_EQ(ToHex(*encoded), c.encoding) << c.text;
        // The reader gives the text back.
        EXPECT_EQ(OidText(std::span(*encoded).subspan(2)), c.text);
    }
}

TEST(DerWriterTest, LengthsAndIntegers) {
    EXPECT_EQ(ToHex(Header(0x04, 0x7F)), "04 7F");
    EXPECT_EQ(ToHex(Header(0x04, 0x80)), "04 81 80");
    EXPECT_EQ(ToHex(Header(0x30, 0x10000)), "30 83 01 00 00");
    EXPECT_EQ(ToHex(Integer(0)), "02 01 00");
    EXPECT_EQ(ToHex(Integer(0x80)), "02 02 00 80");  // stays positive
    EXPECT_EQ(ToHex(Integer(0x0102)), "02 02 01 02");
}

// X.690 section 11.6: members in the order of their encodings, a shorter one padded with
// zero octets at its end.
TEST(DerWriterTest, SetOfSortsItsMembers) {
    EXPECT_EQ(ToHex(SetOf(0x31, {Hex("30 03 06 01 05"), Hex("30 02 05 00"), Hex("04 01 FF")})),
              "31 0C 04 01 FF 30 02 05 00 30 03 06 01 05");
    EXPECT_EQ(ToHex(SetOf(0xA0, {Hex("04 02 01 01"), Hex("04 02 01")})),
              "A0 07 04 02 01 04 02 01 01");
}

TEST(DerWriterTest, GapIsFilledWithTheContent) {
    const Encoding encoding =
        Wrap(0x30, {Hex("02 01 01"), Encoding::Gap(3).Wrapped(0x04), Hex("05 00")});
    EXPECT_EQ(encoding.Size(), 12u);
    EXPECT_EQ(ToHex(encoding.Fill(Hex("AA BB CC"))), "30 0A 02 01 01 04 03 AA BB CC 05 00");
    EXPECT_THROW(encoding.Fill(Hex("AA")), std::logic_error);
    Encoding twice = Encoding::Gap(1);
    EXPECT_THROW(twice.Append(Encoding::Gap(1)), std::logic_error);
}

}  // namespace
}  // namespace qvt::capi::der
