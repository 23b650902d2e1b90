// The classes of files the desktop add-in tells apart, and the extension lists it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zulsignhelper/FileClasses.h"
#include "zulsignhelper/Outcomes.h"
#include "testing/Servers.h"
#include "win/reg_key.h"

namespace {

using qvt::zulsignhelper::IsContainerFile;
using qvt::zulsignhelper::IsUnsafeExtension;
using qvt::zulsignhelper::OfficeDocumentKind;
using qvt::zulsignhelper::OfficeKind;
using qvt::zulsignhelper::OutcomeContent;
using qvt::zulsignhelper::ResultIcon;

// Pins down three decisions of the add-in: what kind of file a name denotes, which extension lists
// the registry supplies, and what the user is offered after each outcome code. The classifying
// functions take their lists as arguments, so their cases run as plain tables with no registry
// behind them; a separate test writes registry values and reads them back. The outcome table
// covers success and failure codes alike, together with codes that are not outcomes at all.
TEST(FileClasses, OfficeDocumentsContainersAndUnsafeExtensions) {
    // The lists are lower case while some names below are not: the comparison ignores case. It
    // looks at the last four characters, so "report.docx" is tested as "docx" and matches nothing.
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
    // There are no built-in extensions: with both lists empty, even a .doc is no Office document.
    EXPECT_EQ(OfficeDocumentKind("report.doc", {}, {}), OfficeKind::None);

    EXPECT_TRUE(IsContainerFile("x.QVT"));
    EXPECT_TRUE(IsContainerFile("/a/b.qvt"));
    EXPECT_FALSE(IsContainerFile("x.qvt.bak"));
    // The dot is part of what is matched, so a bare "qvt" is not a container.
    EXPECT_FALSE(IsContainerFile("qvt"));

    // Pieces are read from the left, each up to its ";". Where an empty piece stands decides the
    // answer: ";.exe;" ends before any extension was read and counts as no list, so notes.txt is
    // unsafe, while ".exe;;.bat;" has already given .exe, so run.bat is merely not found.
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
                          "Software\\Quenda Technologies\\Tarvisk Office\\WordExt", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(word.WriteString("1", ".doc"), ERROR_SUCCESS);
    // The value's name plays no part; its data is the extension.
    ASSERT_EQ(word.WriteString("any name", ".dot"), ERROR_SUCCESS);
    const std::vector<std::string> list = qvt::zulsignhelper::ReadExtensionList("WordExt");
    EXPECT_EQ(list.size(), 2u);
    // Looked up with find because the order of the values is not promised.
    EXPECT_NE(std::find(list.begin(), list.end(), ".doc"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), ".dot"), list.end());
    // A key that was never created gives an empty list, not an error.
    EXPECT_TRUE(qvt::zulsignhelper::ReadExtensionList("ExcelExt").empty());
    // This key exists, made on the way to WordExt, but holds no such value.
    EXPECT_EQ(qvt::zulsignhelper::ReadMachineString("Software\\Quenda Technologies\\Tarvisk Office",
                                                    "Unsafe_extensions"),
              "");
}

// What the user may do after each outcome: the result list's icon, Verify, where Open and
// Save take the content from, whether several lines save it, and the shell extension's
// status page (View and Save, and the outcome's text shown beside the content).
TEST(OutcomeActions, EachOutcomeOffersWhatItsContentAllows) {
    using enum ResultIcon;
    constexpr OutcomeContent kNone = OutcomeContent::None;
    constexpr OutcomeContent kSigned = OutcomeContent::SignedFile;
    constexpr OutcomeContent kDecrypted = OutcomeContent::Decrypted;
    constexpr OutcomeContent kUnchanged = OutcomeContent::Unchanged;
    const struct {
        // Unsigned, because codes such as 0x80046018 do not fit a signed 32-bit value without
        // narrowing; the loop casts them to HRESULT. The high bit does not decide the icon:
        // 0x80046023 shows Check, while 0x46011, a success code, shows Cross.
        uint32_t code;
        ResultIcon icon;
        bool verify;
        OutcomeContent content;
        // Differs from the next column in one case only: the unchanged file of 0x46010 can be
        // saved among several lines, but the status page does not offer it.
        bool saveable;   // several lines selected
        bool available;  // the status page
        // Set for 0x46015 alone, which has decrypted content and a Check icon but no Verify.
        bool explain;
    } cases[] = {
        {0, Check, true, kDecrypted, true, true, false},
        {0x46010, Cross, false, kUnchanged, true, false, false},
        {0x46011, Cross, true, kSigned, true, true, false},
        {0x46012, Cross, true, kSigned, true, true, false},
        {0x46013, Check, true, kSigned, true, true, false},
        {0x46014, Check, true, kSigned, true, true, false},
        {0x46015, Check, false, kDecrypted, true, true, true},
        {0x46016, Cross, false, kNone, false, false, false},
        {0x46017, Cross, true, kDecrypted, true, true, false},
        {0x80046018, Cross, true, kDecrypted, true, true, false},
        {0x80046019, Cross, false, kNone, false, false, false},
        {0x8004601C, Cross, false, kNone, false, false, false},
        {0x4601D, Unknown, true, kSigned, true, true, false},
        {0x4601E, Unknown, true, kSigned, true, true, false},
        {0x4601F, Unknown, true, kDecrypted, true, true, false},
        {0x46020, Unknown, true, kDecrypted, true, true, false},
        {0x80046021, Cross, false, kNone, false, false, false},
        {0x80046023, Check, true, kDecrypted, true, true, false},
        {0x46801, Cross, false, kNone, false, false, false},  // not an outcome of the server
        {0x80004005, Cross, false, kNone, false, false, false},
    };
    for (const auto& c : cases) {
        // The expectations below do not print the code, so the trace names the failing row, in hex
        // as in the table.
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        const auto actions = qvt::zulsignhelper::ActionsFor(static_cast<HRESULT>(c.code));
        EXPECT_EQ(actions.icon, c.icon);
        EXPECT_EQ(actions.verifyAgain, c.verify);
        EXPECT_EQ(actions.content, c.content);
        EXPECT_EQ(actions.Saveable(), c.saveable);
        EXPECT_EQ(actions.ContentAvailable(), c.available);
        EXPECT_EQ(actions.explainWithContent, c.explain);
    }
}

}  // namespace
