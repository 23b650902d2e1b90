// The classes of files the desktop add-in tells apart, and the extension lists it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileClasses.h"
#include "testing/Servers.h"
#include "win/reg_key.h"

namespace {

using qvt::zulsignhelper::IsContainerFile;
using qvt::zulsignhelper::IsUnsafeExtension;
using qvt::zulsignhelper::OfficeDocumentKind;
using qvt::zulsignhelper::OfficeKind;

TEST(FileClasses, OfficeDocumentsContainersAndUnsafeExtensions) {
    const std::vector<std::string> word = {".doc", ".dot"};
    const std::vector<std::string> excel = {".xls"};
    const struct {
        const char* file;
        OfficeKind kind;
    } documents[] = {
        {"C:\\Reports\\REPORT.DOC", OfficeKind::Word},
        {"/home/a/report.docx", OfficeKind::None},  // the last four characters only
        {"letter.Dot", OfficeKind::Word},
        {"sheet.xls", OfficeKind::Excel},
        {"doc", OfficeKind::None},
        {"report.doc.qvt", OfficeKind::None},
    };
    for (const auto& c : documents) {
        EXPECT_EQ(OfficeDocumentKind(c.file, word, excel), c.kind) << c.file;
    }
    EXPECT_EQ(OfficeDocumentKind("report.doc", {}, {}), OfficeKind::None);

    EXPECT_TRUE(IsContainerFile("x.QVT"));
    EXPECT_TRUE(IsContainerFile("/a/b.qvt"));
    EXPECT_FALSE(IsContainerFile("x.qvt.bak"));
    EXPECT_FALSE(IsContainerFile("qvt"));

    const struct {
        const char* list;
        const char* file;
        bool unsafe;
    } extensions[] = {
        {".exe;.bat", "setup.exe", true},
        {".exe;.bat", "SETUP.EXE", true},
        {".exe;.bat", "run.bat", false},  // the last piece has no ";" after it
        {".exe;.bat;", "run.bat", true},
        {".exe;.bat;", "notes.txt", false},
        {".exe;.bat;", "archive.tar.exe", true},
        {".exe;.bat;", "a.exe.txt", false},
        {"README;", "README", true},  // a name without a dot is its own extension
        {"", "notes.txt", true},      // no list: every file is unsafe
        {";.exe;", "notes.txt", true},
        {".exe;;.bat;", "run.bat", false},  // an empty piece ends the list
    };
    for (const auto& c : extensions) {
        EXPECT_EQ(IsUnsafeExtension(c.file, c.list), c.unsafe) << c.list << " " << c.file;
    }
}

TEST(FileClasses, ExtensionListsAreTheValuesUnderTheOfficeKey) {
    qvt::test::ComSystemRoot root;
    qvt::win::RegKey word;
    ASSERT_EQ(word.Create(HKEY_LOCAL_MACHINE,
                          "Software\\Quenda Technologies\\Tarvisk Office\\WordExt",
                          KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(word.WriteString("1", ".doc"), ERROR_SUCCESS);
    ASSERT_EQ(word.WriteString("any name", ".dot"), ERROR_SUCCESS);
    const std::vector<std::string> list = qvt::zulsignhelper::ReadExtensionList("WordExt");
    EXPECT_EQ(list.size(), 2u);
    EXPECT_NE(std::find(list.begin(), list.end(), ".doc"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), ".dot"), list.end());
    EXPECT_TRUE(qvt::zulsignhelper::ReadExtensionList("ExcelExt").empty());
    EXPECT_EQ(qvt::zulsignhelper::ReadMachineString(
                  "Software\\Quenda Technologies\\Tarvisk Office", "Unsafe_extensions"),
              "");
}

}  // namespace
