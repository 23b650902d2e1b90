// Container text against the openssl command's base64, and the decoder's edges.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "ContainerText.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "win/paths.h"

namespace {

namespace fs = std::filesystem;
using qvt::kqoffice::ContainerTextToFile;
using qvt::kqoffice::DecodeContainerText;
using qvt::kqoffice::EncodeContainerText;
using qvt::kqoffice::FileToContainerText;

// The standard fixes the sequence mt19937 gives for a seed, so the same size and seed make the
// same bytes on each run and a failure can be repeated. One draw is spent on each byte.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// What `openssl base64 -e` makes of the bytes, in lines of 72 characters ended by CR LF.
std::string OpensslText(const std::string& bytes) {
    const qvt::test::TempDir folder("kqoffice_b64");
    const fs::path input = folder.Path() / "in.bin";
    qvt::test::WriteFile(input, bytes);
    const qvt::test::ToolResult made =
        qvt::test::OpensslExpectingSuccess({"base64", "-e", "-in", input.string()});
    // The command breaks its output into lines of a length of its own, so its line ends are
    // dropped here and the text is cut afresh at 72 characters.
    std::string plain;
    for (const char c : made.output) {
        if (c != '\n') plain.push_back(c);
    }
    std::string text;
    // Empty input never enters the loop and stays "" rather than a lone CR LF. A last piece
    // shorter than 72 still gets its line end.
    for (size_t at = 0; at < plain.size(); at += 72) text += plain.substr(at, 72) + "\r\n";
    return text;
}

TEST(ContainerTextTest, EncodingIsOpensslsBase64InLinesOf72) {
    // The sizes leave each remainder of a division by three and stand on both sides of a full
    // line: 54 bytes fill 72 characters exactly, and the 55th opens a second line.
    for (const size_t size : {0, 1, 2, 3, 54, 55}) {
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        const std::string text = EncodeContainerText(bytes);
        EXPECT_EQ(text, OpensslText(bytes)) << size;
        EXPECT_EQ(DecodeContainerText(text), bytes) << size;
    }
    const std::string one = EncodeContainerText(std::string(54, 'x'));
    // 54 bytes are 18 groups of three, so 18 * 4 = 72 characters plus CR LF make 74. No empty line
    // follows a line that is exactly full.
    EXPECT_EQ(one.size(), 74u);
    EXPECT_EQ(one.substr(72), "\r\n");
    const std::string two = EncodeContainerText(std::string(55, 'x'));
    // The second line starts at 74 and holds the single byte 'x', 0x78: its upper six bits give
    // 'e', the two left over give 'A', and two "=" fill the group.
    EXPECT_EQ(two.substr(74), "eA==\r\n");
}

struct DecodeCase {
    const char* text;
    std::optional<std::string> bytes;  // nullopt: the decoding fails
};

class ContainerTextDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ContainerTextDecodeTest, Decodes) {
    EXPECT_EQ(DecodeContainerText(GetParam().text), GetParam().bytes) << GetParam().text;
}

// The "-" rows turn on position: leading blanks still leave it at the start of a line, while in
// "QUJ-" it stands inside a group and fails. "QUJD" before such a line is thrown away too. In
// "QQ=x" the first "=" already closes the group.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerTextDecodeTest,
    ::testing::Values(DecodeCase{"", std::string()}, DecodeCase{"QUJD", std::string("ABC")},
                      DecodeCase{" Q U\tJ\r\nD \r\n", std::string("ABC")},
                      // A "-" that starts a line ends the decoding with no data at all.
                      DecodeCase{"-----BEGIN", std::string()}, DecodeCase{"\r\n  -", std::string()},
                      DecodeCase{"QUJD\r\n-----END", std::string()},
                      // "=" in each place of a group; what follows the end is not read.
                      DecodeCase{"=AAA", std::string()}, DecodeCase{"Q=AA", std::string()},
                      DecodeCase{"QUI=", std::string("AB")}, DecodeCase{"QQ==", std::string("A")},
                      DecodeCase{"QQ=x", std::string("A")},
                      DecodeCase{"QUJDQQ==!!!", std::string("ABCA")},
                      // A group cut short by the end of the text.
                      DecodeCase{"QUJDQ", std::nullopt}, DecodeCase{"QUI", std::nullopt},
                      // Characters outside the alphabet.
                      DecodeCase{"QU*D", std::nullopt}, DecodeCase{"QUJ-", std::nullopt},
                      DecodeCase{"QUJ\xC3", std::nullopt}));

// 1 << 20 is 1048576, one more than a multiple of three, so the long text also ends in a padded
// group.
TEST(ContainerTextTest, AMebibyteOfRandomBytesComesBack) {
    const std::string bytes = RandomBytes(1 << 20, 7);
    EXPECT_EQ(DecodeContainerText(EncodeContainerText(bytes)), bytes);
}

TEST(ContainerTextTest, TextToFileAndBack) {
    const qvt::test::SystemRoot root;
    const std::string bytes = RandomBytes(1000, 3);
    const std::string file = ContainerTextToFile(EncodeContainerText(bytes));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(fs::path(file).parent_path().string() + "/", qvt::win::TempFolder());
    // rfind with start 0 can match at the very front alone, so this tests for a prefix.
    EXPECT_EQ(fs::path(file).filename().string().rfind("Zul", 0), 0u) << file;
    EXPECT_EQ(qvt::test::ReadText(file), bytes);
    EXPECT_EQ(FileToContainerText(file), EncodeContainerText(bytes));
    // Removed before the folder is counted below, and so that the last check has the name of a
    // file that is gone.
    fs::remove(file);

    // No data, or text that does not decode: no file is made.
    const size_t before =
        std::distance(fs::directory_iterator(qvt::win::TempFolder()), fs::directory_iterator());
    EXPECT_EQ(ContainerTextToFile(""), "");
    EXPECT_EQ(ContainerTextToFile("-"), "");
    EXPECT_EQ(ContainerTextToFile("QU*D"), "");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(qvt::win::TempFolder()), fs::directory_iterator()),
        static_cast<std::ptrdiff_t>(before));
    // A file that cannot be read gives nullopt, which keeps it apart from an empty file's text.
    EXPECT_EQ(FileToContainerText(file), std::nullopt);
}

}  // namespace
