// The Word reader over LibreOffice-made documents: the to-be-signed data of the whole
// document is LibreOffice's own text of it, sections are their own text, objects left out
// are reported by kind, and variables written into a document read back the same through
// the reader and through olefile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vqdocvwr/WordVariables.h"
#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "vqdocvwr/TBSExport.h"
#include "win/strings.h"

namespace {

namespace fs = std::filesystem;
using qvt::test::DataPath;
using qvt::test::TempDir;

// The length is given because the header ends in a NUL, which a constructor taking only the
// literal would drop: 13 visible characters and the NUL make 14.
const std::u16string kHeader(u"VQDOC TBS 1.0\0", 14);

// The data as UTF-16 after the header; fails the test when the header is not there.
std::u16string Payload(const std::string& bytes) {
    std::u16string units;
    // Joins two bytes to a unit, low byte first. An odd last byte is left out here and reported by
    // the size check below.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(units.substr(0, kHeader.size()), kHeader);
    // substr throws when its start lies past the end, so data shorter than the header gives an
    // empty text beside the failed expectation.
    return units.size() >= kHeader.size() ? units.substr(kHeader.size()) : std::u16string();
}

// Word's paragraph marks and section breaks as the line ends of a text file.
std::string AsLines(std::u16string text) {
    std::replace(text.begin(), text.end(), u'\r', u'\n');
    std::replace(text.begin(), text.end(), u'\f', u'\n');
    return qvt::win::Utf16ToUtf8(text);
}

struct Data {
    bool ok = false;
    // Stays empty when the export fails, which the failing cases compare against.
    std::string text;
    std::vector<uint32_t> leftOut;
};

// Exports the chosen sections, or the whole document when whole is set, and returns what a test
// can compare. The output goes to a temporary folder and is read back before the function returns.
Data TbsData(const fs::path& document, std::vector<uint32_t> sections, bool whole = false) {
    const TempDir folder("vqdocvwr");
    const fs::path out = folder.Path() / "tbs.dat";
    wvWare::TBSExport reader(document.c_str());
    wvWare::_TBSData result;
    // An empty list is a list of no sections, not the whole document.
    static const uint32_t kNone = 0;
    // A null pointer stands for the whole document. An empty vector's data() may be null too, so
    // kNone supplies an address that is not null, with a count of 0.
    const wvWare::_SectionArr selection{whole              ? nullptr
                                        : sections.empty() ? &kNone
                                                           : sections.data(),
                                        static_cast<uint32_t>(sections.size())};
    Data data;
    data.ok = reader.GetTBSData(selection, &result, out.c_str());
    if (data.ok) data.text = AsLines(Payload(qvt::test::ReadText(out)));
    data.leftOut = result.leftOut;
    return data;
}

// Gives an empty string when the conversion fails, so a comparison with real text then fails as
// well.
std::string LibreOfficeText(const fs::path& document) {
    const TempDir folder("vqdocvwr_txt");
    if (!qvt::storage::test::Convert({document}, "txt", folder.Path())) return {};
    std::string text = qvt::test::ReadText(folder.Path() / (document.stem().string() + ".txt"));
    // Drops a UTF-8 byte order mark, which is not part of the document's text.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

constexpr char kFirst[] = "First section: the quick marsupial signs.\n";
constexpr char kSecond[] = "Second section: the wombat checks the seal.\n";
constexpr char kThird[] = "Third section: the quokka keeps the receipt.\n";

TEST(VqdocvwrTest, WholeDocumentIsLibreOfficesText) {
    if (!qvt::storage::test::HaveLibreOffice()) GTEST_SKIP() << "soffice is not installed";
    const fs::path document = DataPath("sections.doc");
    const Data data = TbsData(document, {}, true);
    ASSERT_TRUE(data.ok);
    EXPECT_EQ(data.text, LibreOfficeText(document));
    // The fixed sentences also catch a case where the reader and LibreOffice agree on a wrong
    // text.
    EXPECT_EQ(data.text, std::string(kFirst) + kSecond + kThird);
}

// Section numbers count from 1, so in this document of three sections both 0 and 4 must fail. The
// output follows the order of the request, as {3, 1} shows, and one bad number fails the whole
// request even beside a good one.
TEST(VqdocvwrTest, SectionsAreTheirOwnText) {
    struct Case {
        std::vector<uint32_t> sections;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {{1}, true, kFirst},
        {{3}, true, kThird},
        {{1, 3}, true, std::string(kFirst) + kThird},
        {{3, 1}, true, std::string(kThird) + kFirst},
        {{}, true, ""},
        {{0}, false, ""},
        {{4}, false, ""},
        {{1, 4}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sections));
        const Data data = TbsData(DataPath("sections.doc"), c.sections);
        EXPECT_EQ(data.ok, c.ok);
        EXPECT_EQ(data.text, c.text);
    }
}

// In this document section 1 leaves out nothing, section 2 gives kind 0 and section 3 kind 1.
// Kinds are listed in the order of the requested sections, so {3, 2} expects {1, 0}.
TEST(VqdocvwrTest, LeftOutKinds) {
    struct Case {
        std::vector<uint32_t> sections;
        bool whole;
        std::vector<uint32_t> leftOut;
    };
    const Case cases[] = {
        {{}, true, {0, 1}}, {{1}, false, {}},        {{2}, false, {0}},
        {{3}, false, {1}},  {{3, 2}, false, {1, 0}}, {{1, 3}, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sections));
        const Data data = TbsData(DataPath("pictures.doc"), c.sections, c.whole);
        ASSERT_TRUE(data.ok);
        EXPECT_EQ(data.leftOut, c.leftOut);
    }
}

TEST(VqdocvwrTest, OneDataVersion) {
    wvWare::TBSExport reader(DataPath("sections.doc").c_str());
    char* version = reader.GetTBSDataVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "1.0");
    // The string goes back to the reader that handed it out, after its last use.
    reader.FreeTBSDataVersionString(version);
    EXPECT_TRUE(reader.SetTBSDataVersion("1.0"));
    // Only the exact string is accepted, so "1.00" fails although it is the same number. The cast
    // gives the null entry the type that the list needs.
    for (const char* other : {"7.0", "1.00", "", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(reader.SetTBSDataVersion(other)) << (other ? other : "null");
    }
}

TEST(VqdocvwrTest, UnreadableDocuments) {
    const TempDir folder("vqdocvwr_bad");
    const fs::path text = folder.Path() / "plain.doc";
    qvt::test::WriteFile(text, "not a compound file");
    // One file exists but is no compound file, the other does not exist; both must fail in the
    // same way.
    for (const fs::path& document : {text, folder.Path() / "missing.doc"}) {
        SCOPED_TRACE(document.string());
        EXPECT_FALSE(TbsData(document, {}, true).ok);
        wvWare::TBSExport reader(document.c_str());
        // Starts at a value other than 0 to show that a failed call resets it.
        uint32_t count = 7;
        wvWare::wordMacroVarData* variables = nullptr;
        EXPECT_FALSE(reader.GetMacroVariableData(&count, &variables));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(variables, nullptr);
    }
}

// Returns each variable as name=value in UTF-8, the same form as OlefileVariables, so both can be
// compared with one list.
std::vector<std::string> ReaderVariables(const fs::path& document) {
    wvWare::TBSExport reader(document.c_str());
    uint32_t count = 0;
    wvWare::wordMacroVarData* variables = nullptr;
    EXPECT_TRUE(reader.GetMacroVariableData(&count, &variables));
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < count; ++i) {
        const auto& v = variables[i];
        // Uses the lengths given with the name and value instead of looking for a terminator.
        lines.push_back(qvt::win::Utf16ToUtf8(std::u16string_view(v.name, v.nameLength)) + "=" +
                        qvt::win::Utf16ToUtf8(std::u16string_view(v.value, v.valueLength)));
    }
    // The lines hold copies, so the array can be released before they are returned.
    reader.FreeMacroVariableData(count, variables);
    return lines;
}

// Reads the same variables through a Python script that prints one per line, as a check that does
// not depend on the C++ reader.
std::vector<std::string> OlefileVariables(const fs::path& document) {
    const std::vector<std::string> argv{"/usr/bin/python3", DataPath("stwuser_dump.py").string(),
                                        document.string()};
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    // EXPECT is used because the ASSERT macros work only in functions that return void.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < result.output.size()) {
        const size_t end = result.output.find('\n', start);
        lines.push_back(result.output.substr(start, end - start));
        // Text without a final newline ends the loop: for "a=1\nb=2" the second search finds
        // nothing, substr takes the rest, and start becomes 7, the size.
        start = end == std::string::npos ? result.output.size() : end + 1;
    }
    return lines;
}

TEST(VqdocvwrTest, VariablesReadBackAsWritten) {
    const TempDir folder("vqdocvwr_vars");
    const fs::path document = folder.Path() / "vars.doc";
    // Works on a copy so that the document shared with the other tests stays unchanged.
    fs::copy_file(DataPath("sections.doc"), document);
    EXPECT_TRUE(ReaderVariables(document).empty());

    // 60000 units fit the 16-bit length that counts units, while their 120000 bytes would not fit
    // if bytes were counted.
    const std::u16string longValue(60000, u'Q');
    ASSERT_EQ(
        qvt::vqdocvwr::SetDocumentVariables(document, {{u"KqQVTBlob1", longValue},
                                                       {u"KqQVTBlobCount", u"1"},
                                                       {u"NORPELRULE1", u"phrase,1|id|x|7.0"}}),
        S_OK);
    // A second write replaces a value, adds a name and removes one.
    ASSERT_EQ(
        qvt::vqdocvwr::SetDocumentVariables(
            document, {{u"KqQVTBlobCount", u"2"}, {u"Caf\u00e9", u"\u20ac 5"}}, {u"NORPELRULE1"}),
        S_OK);
    // The kept names stay in their old order with the count replaced in place, NORPELRULE1 is
    // gone, and the added name comes last. The accented letter and the euro sign show that text
    // outside ASCII survives.
    const std::vector<std::string> expected = {"KqQVTBlob1=" + std::string(60000, 'Q'),
                                               "KqQVTBlobCount=2", "Caf\xC3\xA9=\xE2\x82\xAC 5"};
    EXPECT_EQ(ReaderVariables(document), expected);
    EXPECT_EQ(OlefileVariables(document), expected);

    // The document is still Word's: the reader and LibreOffice give the same text.
    EXPECT_EQ(TbsData(document, {}, true).text, std::string(kFirst) + kSecond + kThird);
    // Only this check needs LibreOffice, so it is left out without skipping the whole test.
    if (qvt::storage::test::HaveLibreOffice()) {
        EXPECT_EQ(LibreOfficeText(document), std::string(kFirst) + kSecond + kThird);
    }
}

}  // namespace
