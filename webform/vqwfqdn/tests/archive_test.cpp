// The client archive: the root that the first archived download asks the user for and later
// ones reuse, the user's "No" and what protocol version 40 changes about it, the records of
// RegisterPath and what it refuses, and the folder chooser's layout, path checks and folder
// creation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "PathDialog.h"
#include "WfqArchive.h"
#include "WfqFixture.h"
#include "testing/Files.h"
#include "ui/script.h"
#include "win/paths.h"

namespace qvt::vqwfqdn::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;
using ui::ClearRecords;
using ui::ClosedDialogs;
using ui::ShownMessageBoxes;
using ui::WindowSnapshot;

// The status that each refused RegisterPath call leaves behind. The double space and the space at
// the end belong to the text, because the tests compare it whole.
constexpr char kRegistryFailure[] =
    "Registry key not found. Please uninstall and reinstall  Quenda Pagewright Plug-In. ";

// win::TempFolder() ends with a separator; cutting it keeps the joined path to a single slash. The
// path is worked out on each call because the temporary folder belongs to the running test's own
// system root.
std::string TempRoot() {
    std::string folder = win::TempFolder();
    folder.pop_back();
    return folder + "/CLNTARCH";
}

// Adds the download page's server to the shared fixture. Choose has to be called before Receipt:
// the chooser opens inside the download call, so its answer must already be waiting in the script.
class ArchiveTest : public WfqTest {
protected:
    void SetUp() override {
        WfqTest::SetUp();
        server_ = ServeDownloadPage();
    }
    // An archived download of the receipt template, which asks for the root first.
    std::string Receipt(const std::string& hash, int archive) {
        // The hash names the folder below the root, so hash "H1" ends as
        // <root>/H1/ReceiptTemplate.htm. The tests pass a new hash on each call, and the returned
        // path then shows which root that call used. `archive` is 1 for the archive's root and 0
        // for the temporary one.
        return Text(dispid::DownloadReceiptPageEx, server_->Url("/get.asp"), "C1", hash, archive);
    }
    // The chooser answered with `folder` by typing it.
    void Choose(const std::string& folder, const char* ok) {
        // These steps are only queued here and run once the dialog opens, after Choose has
        // returned. That is why `ok` is captured by value and why callers pass a string literal,
        // which still exists by then.
        script()
            .On(IDD_BROWSE_FOR_FOLDER)
            .Inspect([ok](const WindowSnapshot& s) {
                EXPECT_EQ(s.text, "Quenda Pagewright Archive Folder");
                EXPECT_EQ(s.Control(IDOK).text, ok);
            })
            .Type(CPathDialog::kEditId, folder)
            .Click(IDOK);
    }

    std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(ArchiveTest, TheFirstArchivedDownloadAsksForTheRootAndLaterOnesReuseIt) {
    const fs::path chosen = root_.Path() / "Signed";
    // The folder must exist beforehand. For a missing one the dialog would first ask whether to
    // create it, and no answer to that question is scripted.
    fs::create_directories(chosen);
    Choose(chosen.string(), "Yes");
    // CLNTARCH is added to the user's choice, and the hash folder comes below that: choosing
    // Signed gives Signed/CLNTARCH/H1.
    EXPECT_EQ(Receipt("H1", 1), (chosen / "CLNTARCH/H1/ReceiptTemplate.htm").string());
    // The stored root already includes CLNTARCH, so a later download has only its hash folder to
    // add.
    EXPECT_EQ(ClientValue("", "NRInfoDir"), (chosen / "CLNTARCH").string());
    EXPECT_EQ(ClientValue("", "CLNTArchive"), "yes");
    EXPECT_TRUE(Bool(dispid::GetClientArchive));
    // No chooser now: the script holds nothing, and an unexpected dialog fails the test.
    EXPECT_EQ(Receipt("H2", 1), (chosen / "CLNTARCH/H2/ReceiptTemplate.htm").string());
    // The count still stands at the first download's chooser, which shows that the second download
    // opened none.
    EXPECT_EQ(ClosedDialogs().size(), 1u);
    // A request without archiving goes to the temporary root, stored the first time.
    EXPECT_EQ(Receipt("H3", 0), TempRoot() + "/H3/ReceiptTemplate.htm");
    // The temporary root has a value of its own, apart from the archive's NRInfoDir, so storing
    // one leaves the other as it was.
    EXPECT_EQ(ClientValue("", "NrInfoTempDir"), TempRoot());
}

TEST_F(ArchiveTest, NoStoresTheTemporaryRootWhichVersion50UsesAndVersion40DoesNot) {
    // In version 50, where a new control starts, the IDCANCEL button reads "No". Pressing it
    // declines archiving but does not stop the download, which goes on into the temporary root.
    script().On(IDD_BROWSE_FOR_FOLDER).Click(IDCANCEL);
    EXPECT_EQ(Receipt("H1", 1), TempRoot() + "/H1/ReceiptTemplate.htm");
    EXPECT_EQ(ClientValue("", "NrInfoTempDir"), TempRoot());
    EXPECT_EQ(ClientValue("", "CLNTArchive"), "no");
    // No archive root may be left behind by a "No": the version 40 request further down asks only
    // because this value is still missing.
    EXPECT_FALSE(ClientValue("", "NRInfoDir"));
    EXPECT_FALSE(Bool(dispid::GetClientArchive));

    // Version 50 turns the archived request into a temporary one without asking.
    EXPECT_EQ(Receipt("H2", 1), TempRoot() + "/H2/ReceiptTemplate.htm");
    // Version 40 does not read the choice: it asks (with OK alone) and leaves the choice be.
    SetVersion(40);
    const fs::path chosen = root_.Path() / "Older";
    fs::create_directories(chosen);
    // The scripted chooser has to be used up here, and its "OK" label shows that the dialog was
    // opened with the control's current version.
    Choose(chosen.string(), "OK");
    EXPECT_EQ(Receipt("H3", 1), (chosen / "CLNTARCH/H3/ReceiptTemplate.htm").string());
    // Afterwards both values stand side by side: an archive root is stored while the choice still
    // says "no". Version 40 writes the first and does not touch the second.
    EXPECT_EQ(ClientValue("", "CLNTArchive"), "no");
    EXPECT_EQ(ClientValue("", "NRInfoDir"), (chosen / "CLNTARCH").string());
}

TEST_F(ArchiveTest, ADriveRootIsStoredWithoutItsSeparator) {
    // "C:\" already ends with a separator, so adding "\CLNTARCH" to it unchanged would give a
    // doubled backslash.
    Choose("C:\\", "Yes");
    EXPECT_EQ(Receipt("H1", 1), "C:\\CLNTARCH\\H1\\ReceiptTemplate.htm");
    EXPECT_EQ(ClientValue("", "NRInfoDir"), "C:\\CLNTARCH");
    // Drive C: of the test is the folder drive_c below the system root, so the Windows path
    // returned by the control is read back from there.
    EXPECT_EQ(ReadText(root_.Path() / "drive_c/CLNTARCH/H1/ReceiptTemplate.htm"),
              "receipt template");

    // A separator at the end is dropped before CLNTARCH is joined with the separator of the path's
    // own style. "C:\Signed\" and "C:\Signed" therefore give the same root, and "/srv/a/" becomes
    // "/srv/a/CLNTARCH".
    struct Case {
        const char* folder;
        const char* root;
    } cases[] = {
        {"C:\\", "C:\\CLNTARCH"},
        {"C:\\Signed\\", "C:\\Signed\\CLNTARCH"},
        {"C:\\Signed", "C:\\Signed\\CLNTARCH"},
        {"/", "/CLNTARCH"},
        {"/srv/a/", "/srv/a/CLNTARCH"},
        {"/srv/a", "/srv/a/CLNTARCH"},
    };
    // The archive works here on a state of its own, not the control's. Its results still show up
    // in ClientValue because both use the test's registry.
    WfqState state;
    CWfqArchive archive(state);
    for (const Case& c : cases) {
        // StoreArchiveRoot rewrites the string it is given into the final root, so it gets a copy
        // and both the string and the registry value are checked.
        std::string folder = c.folder;
        ASSERT_TRUE(archive.StoreArchiveRoot("NrInfoTempDir", &folder)) << c.folder;
        EXPECT_EQ(folder, c.root);
        EXPECT_EQ(ClientValue("", "NrInfoTempDir"), c.root);
    }
}

TEST_F(ArchiveTest, RegisterPathRecordsDocumentsOfTheArchiveOnly) {
    // Plants one root in drive style and one in Linux style without any download. RegisterPath
    // accepts documents below either of them.
    SetClientValue("NRInfoDir", "C:\\Archive\\CLNTARCH");
    SetClientValue("NrInfoTempDir", "/var/t/CLNTARCH");
    struct Accepted {
        const char* path;
        const char* type;
        const char* session;
        const char* value;
    } accepted[] = {
        {"file:///C:/Archive/CLNTARCH/h1/U7/1/SignEnabledPage.htm", "PAGE", "U7",
         "c:\\archive\\clntarch\\h1\\u7\\1\\ClientSig.txt?ViewArch"},
        {"file:///C:/Archive/CLNTARCH/h1/U7/1/SignEnabledPage.htm", "RCPT", "U7",
         "c:\\archive\\clntarch\\h1\\u7\\1\\rcptsign.txt"},
        {"file:///C|/ARCHIVE/clntarch/h1/U8/2/SignEnabledPage.htm", "page", "U8",
         "c:\\archive\\clntarch\\h1\\u8\\2\\ClientSig.txt?ViewArch"},
        {"C:\\Archive\\CLNTARCH\\h1\\U9\\1\\Receipt.pdf", "RCPT", "U9",
         "c:\\archive\\clntarch\\h1\\u9\\1\\rcptsign.txt"},
        {"file:///var/t/CLNTARCH/H1/U10/1/SignEnabledPage.htm", "PAGE", "U10",
         "/var/t/CLNTARCH/H1/U10/1/ClientSig.txt?ViewArch"},
    };
    for (const Accepted& a : accepted) {
        EXPECT_TRUE(Bool(dispid::RegisterPath, a.path, a.type)) << a.path;
        EXPECT_EQ(Status(), "Success");
        EXPECT_EQ(ClientValue(a.session, a.type), a.value) << a.path;
    }

    // The rows break one rule or another: a folder outside both roots, CLNTARCHIVE, which merely
    // begins like the root, an empty session, a level too few or too many, ".." in the path, a
    // type other than PAGE or RCPT, and a bare file name.
    struct Refused {
        const char* path;
        const char* type;
    } refused[] = {
        {"file:///C:/Other/h1/U7/1/SignEnabledPage.htm", "PAGE"},
        {"file:///C:/Archive/CLNTARCHIVE/h1/U7/1/SignEnabledPage.htm", "PAGE"},
        {"file:///C:/Archive/CLNTARCH/h1//1/SignEnabledPage.htm", "PAGE"},
        {"file:///C:/Archive/CLNTARCH/U7/1/SignEnabledPage.htm", "PAGE"},
        {"file:///C:/Archive/CLNTARCH/x/h1/U7/1/SignEnabledPage.htm", "PAGE"},
        {"file:///C:/Archive/CLNTARCH/../h1/U7/1/SignEnabledPage.htm", "PAGE"},
        {"file:///C:/Archive/CLNTARCH/h1/../1/SignEnabledPage.htm", "PAGE"},
        {"file:///var/t/CLNTARCH/../x/U7/1/SignEnabledPage.htm", "RCPT"},
        {"file:///C:/Archive/CLNTARCH/h1/U7/1/SignEnabledPage.htm", "NRInfoDir"},
        {"file:///C:/Archive/CLNTARCH/h1/U7/1/SignEnabledPage.htm", ""},
        {"SignEnabledPage.htm", "PAGE"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(Bool(dispid::RegisterPath, r.path, r.type)) << r.path << " " << r.type;
        EXPECT_EQ(Status(), kRegistryFailure);
    }
    // The stored root must survive the row that gives its name as the type. The next checks look
    // where a looser reading would have written: the empty session would land in the main key, the
    // extra level would make h1 the session, and "../x/U7" would make it x.
    EXPECT_EQ(ClientValue("", "NRInfoDir"), "C:\\Archive\\CLNTARCH");
    EXPECT_FALSE(ClientValue("U7", "NRInfoDir"));
    EXPECT_FALSE(ClientValue("", "PAGE"));
    EXPECT_FALSE(ClientValue("h1", "PAGE"));
    EXPECT_FALSE(ClientValue("x", "RCPT"));
}

class PathDialogTest : public WfqTest {};

TEST_F(PathDialogTest, Version40ShowsOkAloneMovedLeftAndOthersAskYesOrNo) {
    // Filled in by the version 50 round and read by the version 40 round, so the loop has to run
    // in that order.
    LONG yesLeft = 0;
    for (const LONG version : {50, 40}) {
        SCOPED_TRACE(version);
        CPathDialog dialog("Caption", "Prompt", "", nullptr, version);
        script().On(IDD_BROWSE_FOR_FOLDER).Inspect([&](const WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Caption");
            const auto& ok = s.Control(IDOK);
            const auto& cancel = s.Control(IDCANCEL);
            if (version == 50) {
                EXPECT_EQ(ok.text, "Yes");
                EXPECT_EQ(cancel.text, "No");
                EXPECT_TRUE(cancel.visible);
                yesLeft = ok.rect.left;
            } else {
                EXPECT_EQ(ok.text, "OK");
                EXPECT_FALSE(cancel.visible);
                // Without the "No" button, OK stands 30 further left than "Yes" stood in the
                // previous round.
                EXPECT_EQ(ok.rect.left, yesLeft - 30);
            }
            EXPECT_FALSE(s.Control(IDC_BROWSE_STATUS).visible);
            // The edit box: above the prompt, as wide, 23 pixels high, 4 above it.
            const auto& prompt = s.Control(IDC_BROWSE_PROMPT);
            const auto& edit = s.Control(CPathDialog::kEditId);
            EXPECT_EQ(edit.rect.bottom, prompt.rect.top - 4);
            EXPECT_EQ(edit.rect.bottom - edit.rect.top, 23);
            EXPECT_EQ(edit.rect.left, prompt.rect.left);
            EXPECT_EQ(edit.rect.right, prompt.rect.right);
        });
        // Clearing the box disables OK; typing enables it.
        script()
            .On(IDD_BROWSE_FOR_FOLDER)
            .Type(CPathDialog::kEditId, "x")
            .Type(CPathDialog::kEditId, "")
            .Inspect([](const WindowSnapshot& s) { EXPECT_FALSE(s.Control(IDOK).enabled); })
            .Escape();
        // A single DoModal uses up both scripted steps, the inspection and then the typing. Escape
        // answers -1 even in version 40, where the cancel button is hidden.
        EXPECT_EQ(dialog.DoModal(), -1);
    }
}

TEST_F(PathDialogTest, CreateFolderPathAndIsValidFolderName) {
    // The codes: 0 for an acceptable path, 1 for a malformed one, 3 for a network share; 2, for a
    // folder that cannot be made, comes up further down. A drive needs a letter, a colon and a
    // backslash. A separator may end the path only when it is the root: "C:\" gives 0, "C:\a\"
    // gives 1.
    struct Case {
        const char* path;
        int code;
    } cases[] = {
        {"", 1},
        {"\\\\server\\share", 3},
        {"\\\\server\\share\\x", 3},
        {"C:", 1},
        {"C:/x", 1},
        {"1:\\x", 1},
        {"relative\\x", 1},
        {"C:\\", 0},
        {"C:\\New\\Sub", 0},
        {"c:\\a b\\c.d", 0},
        {"C:\\a|b", 1},
        {"C:\\a\\", 1},
        {"C:\\a\\..\\b", 1},
        {"C:\\a\\\\b", 1},
        {"C:\\ a", 1},
        {"C:\\a.", 1},
        {"C:\\a:b", 1},
        {"/", 0},
        {"/srv/a", 0},
        {"/srv/a/", 1},
        {"/srv//a", 1},
        {"/srv/../a", 1},
        {"/srv/a\\b", 1},
    };
    for (const Case& c : cases) {
        // With checkOnly the text alone is judged: "C:\New\Sub" passes although that folder is
        // made only later in this test.
        EXPECT_EQ(CPathDialog::CreateFolderPath(c.path, true), c.code) << c.path;
    }
    // Spaces, tabs and dots are refused at either end of a name; a space or a dot is fine inside
    // it, as in "a.b". Separators and the characters * : < > ? | and the double quote are refused
    // wherever the rows place them.
    struct Name {
        const char* name;
        bool valid;
    } names[] = {
        {"a", true},    {"a.b", true},  {"a b", true},   {"", false},    {" a", false},
        {"a ", false},  {"\ta", false}, {"a\t", false},  {".a", false},  {"a.", false},
        {"..", false},  {"a*", false},  {"a/b", false},  {"a:b", false}, {"a<b", false},
        {"a>b", false}, {"a?b", false}, {"a\\b", false}, {"a|b", false}, {"a\"b", false},
    };
    for (const Name& n : names) {
        EXPECT_EQ(CPathDialog::IsValidFolderName(n.name), n.valid) << n.name;
    }

    // Without checkOnly each missing folder is made; a file in the way cannot be.
    EXPECT_EQ(CPathDialog::CreateFolderPath("C:\\New\\Sub", false), 0);
    EXPECT_TRUE(fs::is_directory(root_.Path() / "drive_c/New/Sub"));
    const fs::path linux = root_.Path() / "made" / "here";
    EXPECT_EQ(CPathDialog::CreateFolderPath(linux.string(), false), 0);
    EXPECT_TRUE(fs::is_directory(linux));
    qvt::test::WriteFile(root_.Path() / "file", std::string_view("x"));
    // "file" is a regular file, so the path is well formed but nothing can be created below it:
    // code 2, not 1.
    EXPECT_EQ(CPathDialog::CreateFolderPath((root_.Path() / "file" / "sub").string(), false), 2);
}

TEST_F(PathDialogTest, ANewNestedFolderIsAskedForOnceAndMade) {
    const fs::path folder = root_.Path() / "New" / "Sub";
    // The quotation marks around the question are part of the text the dialog shows.
    const std::string question = "\"The folder:\n\n " + folder.string() +
                                 "\n\n does not exist. Do you want the folder to be created?\"";
    struct Case {
        int answer;
        INT_PTR result;
    };
    // "No" has to come first. "Yes" creates the folder, and after that the question would not be
    // asked again.
    for (const Case c : {Case{IDNO, -1}, Case{IDYES, 1}}) {
        CPathDialog dialog(nullptr, "Prompt", "", nullptr, 50);
        script().On(IDD_BROWSE_FOR_FOLDER).Type(CPathDialog::kEditId, folder.string()).Click(IDOK);
        script().ExpectMessageBox(question, c.answer);
        // Declined, the dialog stays open with the focus in the box.
        if (c.answer == IDNO) {
            script()
                .On(IDD_BROWSE_FOR_FOLDER)
                .Inspect([](const WindowSnapshot& s) {
                    EXPECT_TRUE(s.Control(CPathDialog::kEditId).focused);
                })
                .Escape();
        }
        // Drops the message boxes recorded in the previous round, so that the count below covers
        // this round alone.
        ClearRecords();
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(fs::is_directory(folder), c.answer == IDYES);
        // One question covers both missing levels, New and Sub. The assertion also guards the
        // index in the next line.
        ASSERT_EQ(ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(ShownMessageBoxes()[0].caption, "Create new folder.");
    }
}

TEST_F(PathDialogTest, TheWriteTestUsesAFileOfItsOwn) {
    const fs::path folder = root_.Path() / "Mine";
    fs::create_directories(folder);
    // A user's file that bears a likely name for the write test's own file. It has to come through
    // unchanged.
    qvt::test::WriteFile(folder / "vqwfq.tmp", std::string_view("the user's"));
    EXPECT_EQ(CPathDialog::MakeSurePathExists(folder.string()), 0);
    EXPECT_EQ(ReadText(folder / "vqwfq.tmp"), "the user's");
    // One entry means that the write test removed whatever file it had made.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A rejected path is told and its code answered.
    script().ExpectMessageBox(
        "The folder: \n\n \\\\server\\share\n\n is invalid. Archiving on "
        "\\\\server\\share directory types is not supported. Please "
        "choose another directory.",
        IDOK);
    EXPECT_EQ(CPathDialog::MakeSurePathExists("\\\\server\\share"), 3);
    script().ExpectMessageBox("The folder: \n\n C:\\a|b\n\n is invalid. Please reenter.", IDOK);
    EXPECT_EQ(CPathDialog::MakeSurePathExists("C:\\a|b"), 1);
    qvt::test::WriteFile(root_.Path() / "file", std::string_view("x"));
    // The path is well formed, so the user is first asked about creating it. Only after "Yes" does
    // the creation fail on the regular file, which brings the second message and code 2.
    const std::string blocked = (root_.Path() / "file" / "sub").string();
    script().ExpectMessageBox("\"The folder:\n\n " + blocked +
                                  "\n\n does not exist. Do you want the folder to be created?\"",
                              IDYES);
    script().ExpectMessageBox(
        "The folder:\n\n " + blocked + " \n\ncan not be created. Access Denied.", IDOK);
    EXPECT_EQ(CPathDialog::MakeSurePathExists(blocked), 2);
}

TEST_F(PathDialogTest, AFolderWithoutWriteAccessIsToldAndTheDialogStaysOpen) {
    // Root is not held back by permission bits, so the write test would succeed and the scripted
    // message would not appear.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const fs::path folder = root_.Path() / "ReadOnly";
    fs::create_directories(folder);
    // Reading and entering stay allowed. The folder is thus found to exist, no question about
    // creating it comes up, and only the write test fails.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    CPathDialog dialog(nullptr, "Prompt", "", nullptr, 50);
    script().On(IDD_BROWSE_FOR_FOLDER).Type(CPathDialog::kEditId, folder.string()).Click(IDOK);
    script().ExpectMessageBox(
        "The folder: \n\n " + folder.string() +
            " \n\ndoes not have Write Access. Please choose another directory.",
        IDOK);
    // This step can run only if the dialog is still open after the message; Escape then ends it
    // with -1.
    script().On(IDD_BROWSE_FOR_FOLDER).Escape();
    EXPECT_EQ(dialog.DoModal(), -1);
    fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
