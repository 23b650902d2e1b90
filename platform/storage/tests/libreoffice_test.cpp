// LibreOffice opens what we rewrite: the edited fixtures and a user-defined property we add.
// Skipped where soffice is not installed (scripts/setup.sh installs it).
#include <gtest/gtest.h>

#include <filesystem>

#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::storage::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;
using qvt::test::RunTool;
using qvt::test::TempDir;

// LibreOffice opens every edited document: the text of the Word documents in the PDF it
// makes, the workbook's cells in the CSV (the same as the fixture's).
TEST(SignatureStreamLibreOffice, EditedDocumentsStillOpen) {
    if (!HaveLibreOffice()) GTEST_SKIP() << "soffice is not installed";
    TempDir dir;
    const fs::path edited = dir.Path() / "edited";
    const fs::path out = dir.Path() / "out";
    const fs::path reference = dir.Path() / "reference";
    fs::create_directories(edited);
    fs::create_directories(out);
    fs::create_directories(reference);
    std::vector<fs::path> docs;
    std::vector<fs::path> sheets;
    for (const EditCase& c : EditCases()) {
        if (c.edit == Edit::Destroy) continue;
        (fs::path(c.fixture).extension() == ".doc" ? docs : sheets)
            .push_back(MakeEdited(c, edited));
    }
    ASSERT_TRUE(Convert(docs, "pdf", out));
    ASSERT_TRUE(Convert(sheets, "csv", out));
    ASSERT_TRUE(Convert({qvt::test::DataPath("fixture.xls")}, "csv", reference));
    const std::string csv = ReadText(reference / "fixture.csv");
    ASSERT_NE(csv.find("quokka,42"), std::string::npos) << csv;
    for (const fs::path& doc : docs) {
        const fs::path pdf = out / (doc.stem().string() + ".pdf");
        const qvt::test::ToolResult text = RunTool({"pdftotext", pdf.string(), "-"});
        EXPECT_EQ(text.exitCode, 0) << pdf;
        EXPECT_NE(text.output.find("The quick marsupial signs the document."), std::string::npos)
            << pdf << ": " << text.output;
    }
    for (const fs::path& sheet : sheets) {
        EXPECT_EQ(ReadText(out / (sheet.stem().string() + ".csv")), csv) << sheet;
    }
}

TEST(UserDefinedPropertyLibreOffice, AppearsInTheConvertedDocument) {
    if (!HaveLibreOffice()) GTEST_SKIP() << "soffice is not installed";
    TempDir dir;
    const fs::path path = dir.Path() / "signed.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    WriteQuenda70(path, "MIIB signature \xc3\xa9");
    const fs::path out = dir.Path() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Convert({path}, "fodt", out));
    const std::string fodt = ReadText(out / "signed.fodt");
    EXPECT_NE(fodt.find("meta:name=\"Quenda-70\""), std::string::npos) << fodt;
    EXPECT_NE(fodt.find("MIIB signature \xc3\xa9"), std::string::npos);
    EXPECT_NE(fodt.find("Mona Manager"), std::string::npos);
    EXPECT_NE(fodt.find("The quick marsupial signs the document."), std::string::npos);
}

}  // namespace
}  // namespace qvt::storage::test
