// The providers' base64: line layout, the armour line, padding, and the text it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mscapi/Common.h"

namespace qvt::mscapi {
namespace {

std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Byte i is i * 7 + 1 modulo 256: 1, 8, 15 and so on, wrapping from 253 (i = 36) to 4 (i = 37). As
// 7 is odd, no value repeats within the first 256 bytes, so a lost, doubled or swapped byte shows
// up when the result is compared.
std::vector<BYTE> Counting(size_t count) {
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 1);
    return bytes;
}

struct EncodeCase {
    const char* name;
    size_t length;
    // The lengths of the lines, each ended by CR LF.
    std::vector<size_t> lines;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeLayout : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeLayout, LinesOf72CharactersEachEndedByCrLf) {
    const EncodeCase& c = GetParam();
    const std::vector<BYTE> input = Counting(c.length);
    const std::string text = Base64EncodeToString(input.data(), static_cast<DWORD>(input.size()));
    std::vector<size_t> lines;
    // Each round measures one line and steps over its two-character CR LF. An empty text never
    // enters the loop and gives no lines, while a last line without CR LF stops the test instead
    // of looping on npos.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the last line has no CR LF";
        lines.push_back(end - start);
        start = end + 2;
    }
    EXPECT_EQ(lines, c.lines);
    std::vector<BYTE> decoded;
    // The return value is the decoded byte count, so it is 0 for the empty case, where it cannot
    // be told from an empty result.
    EXPECT_EQ(Base64DecodeToBuffer(text, decoded), input.size());
    EXPECT_EQ(decoded, input);
}

// The lengths sit around the line limit: 54 bytes are 18 groups of three and so 72 characters. 53
// bytes still need 18 groups, the last one padded, and 55 bytes start a second line of one group.
// A length of exactly 54 or 108 must not add an empty line at the end.
INSTANTIATE_TEST_SUITE_P(
    Lengths, EncodeLayout,
    ::testing::Values(EncodeCase{"Empty", 0, {}}, EncodeCase{"OneByte", 1, {4}},
                      EncodeCase{"FiftyThree", 53, {72}}, EncodeCase{"FiftyFour", 54, {72}},
                      EncodeCase{"FiftyFive", 55, {72, 4}}, EncodeCase{"TwoLines", 108, {72, 72}},
                      EncodeCase{"TwoLinesAndABit", 110, {72, 72, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    std::string text;
    bool ok;
    std::string bytes;  // when ok
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheBytesOrFails) {
    const DecodeCase& c = GetParam();
    BYTE output[64] = {};
    // A value no case can produce, as the output holds 64 bytes; finding it unchanged shows that a
    // failed call did not write the count.
    DWORD count = 12345;
    const int ok = Base64DecodeBuffer(c.text.data(), static_cast<DWORD>(c.text.size()), output,
                                      sizeof output, &count);
    EXPECT_EQ(ok, c.ok ? 1 : 0);
    if (c.ok) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(output), count), c.bytes);
    } else {
        EXPECT_EQ(count, 12345u) << "the count is written on success only";
    }
}

// A minus sign ends the text only at the start of a line; after a space it is just a character
// outside the alphabet. An armour line in first place is therefore a success with no bytes. After
// padding, further groups are ignored but their characters are still checked: "QQ==QUJD" gives
// "A", while "QQ==QU*D" fails. The zero-byte case passes its length of 4 explicitly, since the
// string would otherwise end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, Decode,
    ::testing::Values(DecodeCase{"Plain", "QUJD", true, "ABC"},
                      DecodeCase{"ArmourLineEndsTheText", "QUJD\r\n-----END X-----\r\nQUJD", true,
                                 "ABC"},
                      DecodeCase{"ArmourLineFirst", "-----BEGIN X-----\r\nQUJD\r\n", true, ""},
                      DecodeCase{"MinusAfterSpaceIsNoArmour", "QUJD\r\n -----", false, ""},
                      DecodeCase{"WhiteSpaceAnywhere", " Q U\tJ\nD \r\n", true, "ABC"},
                      DecodeCase{"ThreeCharactersFail", "QUJ", false, ""},
                      DecodeCase{"GroupCutByArmourFails", "QUJ\n-----", false, ""},
                      DecodeCase{"OnePadding", "QUI=", true, "AB"},
                      DecodeCase{"TwoPaddings", "QQ==", true, "A"},
                      DecodeCase{"PaddingFirstFails", "=QUJ", false, ""},
                      DecodeCase{"PaddingSecondFails", "Q===", false, ""},
                      DecodeCase{"PaddingSecondAfterDataFails", "QUJDQ===", false, ""},
                      DecodeCase{"NothingAfterPadding", "QQ==QUJD", true, "A"},
                      DecodeCase{"ArmourAfterPadding", "QQ==\n-----END", true, "A"},
                      DecodeCase{"OutsideTheAlphabet", "QU*D", false, ""},
                      DecodeCase{"UrlAlphabetRefused", "QU-_", false, ""},
                      DecodeCase{"ZeroByteRefused", std::string("QU\0D", 4), false, ""},
                      DecodeCase{"OutsideTheAlphabetAfterPadding", "QQ==QU*D", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "QUJD" decodes to three bytes, one more than the output holds, and the call fails instead of
// giving a shortened result. An output size of 0 and a null text fail as well.
TEST(Base64, DecodingStopsWhenTheOutputIsFull) {
    BYTE output[2];
    DWORD count = 0;
    EXPECT_EQ(Base64DecodeBuffer("QUJD", 4, output, sizeof output, &count), 0);
    EXPECT_EQ(Base64DecodeBuffer("QUJD", 4, output, 0, &count), 0);
    EXPECT_EQ(Base64DecodeBuffer(nullptr, 4, output, sizeof output, &count), 0);
}

TEST(Base64, EncodingFailsWhenTheTextDoesNotFitAndZeroesTheOutput) {
    const std::vector<BYTE> input = Bytes("ABC");
    char output[8];
    // The fill makes the zeroes checked below attributable to the encoder, not to the array's
    // initial contents.
    std::memset(output, 'x', sizeof output);
    // Three bytes become "QUJD" and CR LF, six characters, so five are too few. With eight, the
    // two characters left over come back as zeroes.
    EXPECT_EQ(Base64EncodeBuffer(input.data(), 3, output, 5), 0);
    EXPECT_EQ(Base64EncodeBuffer(input.data(), 3, output, sizeof output), 1);
    EXPECT_EQ(std::string(output, 8), std::string("QUJD\r\n\0\0", 8));
}

TEST(Base64, BlobsRoundTripAndCountTheCharactersWritten) {
    std::vector<BYTE> input = Counting(55);
    const ZUL_DATA_BLOB in{static_cast<DWORD>(input.size()), input.data()};
    ZUL_DATA_BLOB text{};
    ASSERT_EQ(Base64EncodeBlob(&in, &text), 1);
    // Reading the blob as a C string relies on a terminating zero after the text; the next check
    // shows that cbData does not count it.
    const std::string written(reinterpret_cast<char*>(text.pbData));
    EXPECT_EQ(text.cbData, written.size());
    EXPECT_EQ(written, Base64EncodeToString(input.data(), static_cast<DWORD>(input.size())));
    ZUL_DATA_BLOB bytes{};
    ASSERT_EQ(Base64DecodeBlob(&text, &bytes), 1);
    EXPECT_EQ(std::vector<BYTE>(bytes.pbData, bytes.pbData + bytes.cbData), input);
    // The blob routines hand out memory that the caller releases with free.
    std::free(text.pbData);
    std::free(bytes.pbData);

    // Both result blobs still hold the pointers freed above, so the null pointers checked below
    // can only come from the failing calls resetting their output.
    ZUL_DATA_BLOB bad{3, reinterpret_cast<BYTE*>(const_cast<char*>("QU*"))};
    EXPECT_EQ(Base64DecodeBlob(&bad, &bytes), 0);
    EXPECT_EQ(bytes.pbData, nullptr);
    EXPECT_EQ(Base64EncodeBlob(nullptr, &text), 0);
    EXPECT_EQ(text.pbData, nullptr);
}

}  // namespace
}  // namespace qvt::mscapi
