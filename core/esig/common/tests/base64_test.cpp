// The controls' base64: the text of known bytes, line breaks, the armour line, the texts that
// fail, and agreement with the openssl command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "esig/Base64Blob.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::esig {
namespace {

// Checks the base64 calls against known texts, against texts that must fail, and against the
// openssl command. Encode and Decode wrap the blob calls in strings; the calls allocate the output
// buffer, and the wrappers release it with free after copying. The expected text has lines of 72
// characters, each ended by CR LF, the last one included.
std::string Encode(const std::string& bytes) {
    const ZUL_DATA_BLOB in{static_cast<DWORD>(bytes.size()),
                           reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    ZUL_DATA_BLOB out{};
    EXPECT_EQ(Base64BinToStr(&in, &out), 1);
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    std::free(out.pbData);
    return text;
}

// The decoded bytes, or nothing when decoding fails.
std::optional<std::string> Decode(const std::string& text) {
    const ZUL_DATA_BLOB in{static_cast<DWORD>(text.size()),
                           reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    ZUL_DATA_BLOB out{};
    if (Base64StrToBin(&in, &out) != 1) {
        // A failed call must leave no buffer behind, which is why this path frees nothing.
        EXPECT_EQ(out.pbData, nullptr);
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<char*>(out.pbData), out.cbData);
    std::free(out.pbData);
    return bytes;
}

// Byte i is i * 37 + 5 modulo 256: 5, 42, 79 and so on, with index 7 wrapping from 264 to 8. As 37
// is odd, 256 bytes pass before the sequence repeats.
std::string Counting(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 37 + 5);
    return bytes;
}

TEST(Base64, Encoding) {
    // 54 bytes are 18 groups of three, exactly 72 characters. The line comes from the encoder
    // itself, so its table entry tests the line break and not the characters.
    const std::string line72 = Encode(Counting(54)).substr(0, 72);
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"Man", "Man", "TWFu\r\n"},
        {"Ma", "Ma", "TWE=\r\n"},
        {"M", "M", "TQ==\r\n"},
        {"empty", "", ""},
        {"54 bytes: one line", Counting(54), line72 + "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.bytes), c.text) << c.name;
    const std::string two = Encode(Counting(55));
    // One byte over a full line: 72 characters, CR LF, a padded group of 4, CR LF, 80 in all. The
    // assertion also keeps the substr calls below within the text.
    ASSERT_EQ(two.size(), 72u + 2 + 4 + 2);
    EXPECT_EQ(two.substr(72, 2), "\r\n");
    EXPECT_EQ(two.substr(78), "\r\n");
}

TEST(Base64, Decoding) {
    const std::string bytes = Counting(55);
    std::string unbroken = Encode(bytes);
    std::erase(unbroken, '\r');
    std::erase(unbroken, '\n');
    // In the hyphen case the second TWFu must not be decoded, so the result is a single "Man".
    // "T===" fails because one character carries 6 bits, less than a byte.
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"lines with CR LF", Encode(bytes), bytes},
        {"unbroken", unbroken, bytes},
        {"a hyphen line ends the text", "TWFu\r\n-----END-----\r\nTWFu", std::string("Man")},
        {"three characters", "TWF", std::nullopt},
        {"padding first", "=AAA", std::nullopt},
        {"padding second", "T===", std::nullopt},
        {"empty", "", std::nullopt},
        {"outside the alphabet", "TW*u", std::nullopt},
    };
    // An empty optional differs from an empty string, so the "empty" case demands a failure and
    // not a success with no bytes.
    for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.name;
}

TEST(Base64, DecodesAsTheOpensslCommandDoes) {
    const std::string bytes = Counting(200);
    const std::string text = Encode(bytes);
    // The command gets plain LF line ends, while Decode below gets the text with its CR LF. The
    // 200 bytes make 268 characters over four lines, ending in a padded group.
    std::string unix = text;
    std::erase(unix, '\r');
    const qvt::test::TempDir dir("esig-b64");
    const auto path = dir.Path() / "text.b64";
    qvt::test::WriteFile(path, std::string_view(unix));
    const auto result = qvt::test::Openssl({"base64", "-d", "-in", path.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, bytes);
    EXPECT_EQ(Decode(text), result.output);
}

// The helpers report failure only as an empty result, so their callers cannot tell a bad text from
// an empty one.
TEST(Base64, TextHelpersAreEmptyOnFailure) {
    EXPECT_EQ(Base64TextToBytes("TWFu"), (std::vector<BYTE>{'M', 'a', 'n'}));
    EXPECT_TRUE(Base64TextToBytes("TWF").empty());
    EXPECT_TRUE(Base64TextToBytes("").empty());
    EXPECT_EQ(Base64BytesToText({'M'}), "TQ==\r\n");
}

}  // namespace
}  // namespace qvt::esig
