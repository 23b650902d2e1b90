// The credential manager (no switch), run whole: loading both folders, the tabs, Import,
// Export, Remove and Details, with credentials made by the credential control and the
// preview drawn by the rendering control.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "ManagerDialog.h"
#include "ManagerFixture.h"
#include "com/com.h"
#include "com/com_ptr.h"
#include "resource.h"
#include "testing/Tool.h"
#include "ui/testing/pictures.h"
#include "ui/user.h"
#include "vqcreds/Vqcreds.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::stampor::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies the cells of the manager's list row by row in the order shown, with the credential name
// in cell 0 and the counter-signer in cell 1, so a test can compare the whole list in one step.
Rows RowsOf(const ui::WindowSnapshot& dialog) {
    Rows rows;
    for (const auto& item : dialog.Control(IDC_MANAGER_LIST).items) rows.push_back(item.cells);
    return rows;
}

// Export, Remove and Details: enabled together or not at all.
void ExpectCommandsEnabled(const ui::WindowSnapshot& dialog, bool enabled) {
    // The id is streamed into each check because a failure inside the loop would otherwise not
    // tell which of the three buttons was in the wrong state.
    for (int id : {IDC_MANAGER_EXPORT, IDC_MANAGER_REMOVE, IDC_MANAGER_DETAILS}) {
        EXPECT_EQ(dialog.Control(id).enabled, enabled) << id;
    }
}

// The subjects of the signing credentials the software token keeps, as another process
// lists them.
std::string TokenCredentials() {
    // The list comes from a separate process, so a credential found in it was really stored by the
    // token and not merely remembered by the program under test.
    const auto listed = qvt::test::RunTool({QVT_CREDENTIAL, "list"});
    // A failed listing is returned as text rather than as an empty string, so the tests that
    // stream the result show the tool's own errors.
    return listed.exitCode == 0 ? listed.output : "list failed: " + listed.errors;
}

// Takes the credential file's own credential off the software token again.
void ForgetOnToken(const fs::path& credential, const std::string& password) {
    // -nokeys and -clcerts reduce the output to the holder's certificate, leaving out the private
    // key and any counter-signer's certificate. -legacy lets OpenSSL open files encrypted with
    // older algorithms.
    const auto pem = qvt::test::Openssl({"pkcs12", "-legacy", "-in", credential.string(), "-passin",
                                         "pass:" + password, "-nokeys", "-clcerts"});
    // A failed ASSERT leaves only this helper; the calling test carries on after it, with the
    // failure recorded.
    ASSERT_EQ(pem.exitCode, 0) << pem.errors;
    // Not const, because the blob built below needs a writable pointer into this output.
    auto der =
        qvt::test::Openssl({"x509", "-outform", "DER"}, qvt::test::ToolOptions().Feed(pem.output));
    ASSERT_EQ(der.exitCode, 0) << der.errors;
    com::ComPtr<IVqWBUtil> util;
    ASSERT_EQ(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                               util.OutVoid()),
              S_OK);
    // The blob borrows the buffer of der.output and copies nothing, so der must stay alive and
    // unchanged until DeleteCredential has returned.
    ZUL_DATA_BLOB certificate{static_cast<DWORD>(der.output.size()),
                              reinterpret_cast<BYTE*>(der.output.data())};
    // The credential is identified by its certificate alone. The cast is written out because the
    // literal is above the largest positive 32-bit LONG.
    EXPECT_EQ(
        util->DeleteCredential(nullptr, &certificate, nullptr, 0, static_cast<LONG>(0x80000001)),
        S_OK);
}

// The tests queue a whole session through script() first, and RunManager then plays it, so script
// calls must stand in the order in which the windows and message boxes appear.
class ManagerTest : public CredentialFilesTest {
protected:
    // No switch selects the manager, and the rule text is empty because the answers come from
    // script().
    void RunManager() { Run({}, ""); }
    // Answers the password dialog.
    void Password(const std::string& password) {
        // This only queues the answer. It has to be called between the step that opens the
        // password dialog and the message that follows it.
        script().On(IDD_CREDENTIAL_PASSWORD).Type(IDC_CREDENTIAL_PASSWORD, password).Click(IDOK);
    }
};

// One session walks through both tabs and checks after each step which rows and buttons are
// available, starting from a folder that also holds a file that cannot be read.
TEST_F(ManagerTest, LoadsBothFoldersSortedWithTheirKinds) {
    const auto& set = Credentials();
    // The file names run opposite to the expected rows: 1 is the nameless one, 2 is bob, 3 and 4
    // are Ann, while the list must show Ann, Ann, bob, Undefined. A list left in file-name order
    // would fail.
    Place(set.nameless, CredentialFolder(), "1.eid");
    Place(set.bob, CredentialFolder(), "2.eid");
    Place(set.annSigned, CredentialFolder(), "3.eid");
    Place(set.ann, CredentialFolder(), "4.eid");
    // Its name sorts before the others, so a load in name order that gave up at the first bad file
    // would show no rows at all.
    qvt::test::WriteFile(CredentialFolder() / "0-broken.eid", std::string_view("not a credential"));
    Place(set.bobPublic, OthersFolder(), "b.eid");
    script()
        .On(IDD_MANAGER)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Stampel Credential Manager");
            EXPECT_EQ(s.Control(IDC_MANAGER_TABS).entries,
                      (std::vector<std::string>{"Personal", "Other People"}));
            EXPECT_EQ(s.Control(IDC_MANAGER_LIST).columns,
                      (std::vector<std::string>{"Credential Name", "Counter-signed By"}));
            // Without regard to case; the counter-signed one names its counter-signer; the
            // unreadable file is left out.
            const Rows rows = RowsOf(s);
            // The size is asserted before the rows are indexed, since indexing a shorter vector
            // would be undefined. The ASSERT leaves only this lambda.
            ASSERT_EQ(rows.size(), 4u);
            EXPECT_EQ(rows[0].at(0), "Ann Lee");
            EXPECT_EQ(rows[1].at(0), "Ann Lee");
            // Both rows have the same name, so the test does not fix which comes first. The two
            // counter-signer cells are sorted before the comparison, which puts the empty one
            // ahead of "Zed Admin".
            std::vector<std::string> counterSigners{rows[0].at(1), rows[1].at(1)};
            std::sort(counterSigners.begin(), counterSigners.end());
            EXPECT_EQ(counterSigners, (std::vector<std::string>{"", "Zed Admin"}));
            EXPECT_EQ(rows[2].at(0), "bob Brown");
            // This row shows that case is ignored: compared byte by byte, the capital U of
            // "Undefined" (0x55) would come before the small b of "bob Brown" (0x62).
            EXPECT_EQ(rows[3].at(0), "Undefined");
            for (const auto& item : s.Control(IDC_MANAGER_LIST).items) EXPECT_EQ(item.image, 0);
            // -1 stands for no selected row. Loading selects nothing, which is why the three row
            // commands start out disabled.
            EXPECT_EQ(s.Control(IDC_MANAGER_LIST).SelectedRow(), -1);
            ExpectCommandsEnabled(s, false);
            EXPECT_TRUE(s.Control(IDC_MANAGER_NEW).enabled);
        })
        .SelectRow(IDC_MANAGER_LIST, "bob Brown")
        .Inspect([](const ui::WindowSnapshot& s) { ExpectCommandsEnabled(s, true); })
        .SelectRow(IDC_MANAGER_TABS, 1)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(RowsOf(s), (Rows{{"bob Brown", ""}}));
            EXPECT_FALSE(s.Control(IDC_MANAGER_NEW).enabled);
            // The selection made on the Personal tab must not carry over; otherwise the commands
            // would be enabled here with no row chosen.
            ExpectCommandsEnabled(s, false);
        })
        .SelectRow(IDC_MANAGER_LIST, 0)
        .Inspect([](const ui::WindowSnapshot& s) {
            ExpectCommandsEnabled(s, true);
            // Selecting a row enables the three row commands but not New, which depends on the tab
            // alone.
            EXPECT_FALSE(s.Control(IDC_MANAGER_NEW).enabled);
        })
        .SelectRow(IDC_MANAGER_TABS, 0)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(RowsOf(s).size(), 4u);
            EXPECT_TRUE(s.Control(IDC_MANAGER_NEW).enabled);
            // Returning to the first tab lists its four rows again but does not bring back the
            // earlier selection of bob.
            ExpectCommandsEnabled(s, false);
        })
        .Click(IDOK);
    RunManager();
    EXPECT_TRUE(Messages().empty());
}

// New runs the new-credential wizard; the credential it makes lands in the credential folder,
// is listed, and is kept on the software token as an imported one is, where another process
// lists it among the credentials that sign.
TEST_F(ManagerTest, NewCredentialIsListed) {
    // The wizard's pages are scripted between two visits to the manager, because New opens them
    // from the manager and control returns to the same dialog when they finish.
    script().On(IDD_MANAGER).Click(IDC_MANAGER_NEW);
    script().On(183).Next();
    script()
        .On(191)
        .Type(1102, "Nia")
        .Type(1103, "Park")
        .Type(1105, kBobPassword)
        .Type(1106, kBobPassword)
        .Next();
    // 1124 declines a signature image, so no capture follows. Page 184 comes next without page
    // 194, which asks for a place only in signing-station mode; here the program picks the file
    // itself.
    script().On(201).Click(1124).Next();
    script().On(184).Finish();
    script()
        .On(IDD_MANAGER)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(RowsOf(s), (Rows{{"Nia Park", ""}}));
            ExpectCommandsEnabled(s, false);
        })
        .Click(IDOK);
    RunManager();
    // The program chooses the file name, so the test takes it from the folder and first asserts
    // that there is exactly one.
    const auto files = EidFiles(CredentialFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Subject(CredentialFolder() / files[0], kBobPassword), "subject=CN = Nia Park\n");
    const std::string listed = TokenCredentials();
    EXPECT_NE(listed.find("subject=CN = Nia Park\n"), std::string::npos) << listed;
    // Cleans up only when the credential is really listed. The expectation above does not stop the
    // test, so this point is reached in either case.
    if (listed.find("subject=CN = Nia Park\n") != std::string::npos) {
        ForgetOnToken(CredentialFolder() / files[0], kBobPassword);
    }
}

// Each import: the file chosen, the answers given, the messages shown, and where a copy
// landed (the personal or the others folder). A personal credential is kept on the software
// token too, where another process lists it among the credentials that sign.
TEST_F(ManagerTest, ImportTable) {
    const auto& set = Credentials();
    const fs::path garbage = Folder() / "garbage.eid";
    qvt::test::WriteFile(garbage, std::string_view("no credential here"));
    // One row per import. The messages are listed in the order shown: where there are two, the
    // first is the question answered with Yes and the last is the outcome.
    const struct {
        const char* name;
        fs::path file;
        const char* password;  // null: no password dialog
        std::vector<std::string> messages;
        size_t personal;  // files in the credential folder afterwards
        size_t others;
    } cases[] = {
        {"public",
         set.bobPublic,
         nullptr,
         {"The credential will be imported as public. Continue?",
          "Credential successfully imported as a public credential."},
         0,
         1},
        {"personal",
         set.ann,
         kAnnPassword,
         {"The credential will be imported as personal. Continue?",
          "Credential successfully imported as a personal credential."},
         1,
         0},
        {"wrong password",
         set.ann,
         "wrong",
         {"The credential will be imported as personal. Continue?", "Invalid password."},
         0,
         0},
        {"not a credential", garbage, nullptr, {"Not a valid credential file."}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& folder : {CredentialFolder(), OthersFolder()}) {
            // Each case starts with empty folders, so the expected counts are absolute. The public
            // case leaves one file among the others, for example, and the personal case after it
            // expects none there.
            for (const std::string& name : EidFiles(folder)) fs::remove(folder / name);
        }
        // The records of dialogs and message boxes add up over runs; without this, the check below
        // for exactly one file dialog would fail from the second case on.
        ui::ClearRecords();
        script().On(IDD_MANAGER).Click(IDC_MANAGER_IMPORT);
        script().AnswerFileDialog(c.file.string());
        // The garbage file has a single message and no question. Without the size check its only
        // message would be queued twice, first as a question and then as the outcome.
        if (c.messages.size() > 1) script().ExpectMessageBox(c.messages[0], IDYES);
        if (c.password != nullptr) Password(c.password);
        script().ExpectMessageBox(c.messages.back(), IDOK);
        script()
            .On(IDD_MANAGER)
            .Inspect([&](const ui::WindowSnapshot& s) {
                // A public credential goes to the other people's list, which is not shown.
                EXPECT_EQ(RowsOf(s).size(), c.personal);
                ExpectCommandsEnabled(s, false);
            })
            .Click(IDOK);
        RunManager();
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(EidFiles(CredentialFolder()).size(), c.personal);
        EXPECT_EQ(EidFiles(OthersFolder()).size(), c.others);
        ASSERT_EQ(ui::ShownFileDialogs().size(), 1u);
        EXPECT_EQ(ui::ShownFileDialogs()[0].title, "Select credential file to import");
        EXPECT_EQ(ui::ShownFileDialogs()[0].okText, "&Import");
        EXPECT_EQ(ui::ShownFileDialogs()[0].filter, "Credential file (*.eid)|*.eid|");
        if (c.others == 1) {
            // A public import has to be a byte-for-byte copy of the chosen file.
            EXPECT_EQ(qvt::test::ReadFile(OthersFolder() / EidFiles(OthersFolder())[0]),
                      qvt::test::ReadFile(c.file));
        }
        const std::string listed = TokenCredentials();
        // Comparing two booleans checks both directions: Ann must be listed after the personal
        // import and must be absent after the other three cases.
        EXPECT_EQ(listed.find("subject=CN = Ann Lee, O = Acme, C = DE\n") != std::string::npos,
                  c.personal == 1)
            << listed;
        if (c.personal == 1) {
            const std::string name = EidFiles(CredentialFolder())[0];
            EXPECT_EQ(name.size(), 36u) << "32 hexadecimal digits and .eid";
            EXPECT_EQ(Subject(CredentialFolder() / name, kAnnPassword),
                      "subject=CN = Ann Lee, O = Acme, C = DE\n");
            // Needed between the cases: the wrong-password and garbage rounds that follow expect
            // no Ann Lee on the token and would fail if she were left there.
            ForgetOnToken(c.file, kAnnPassword);
        }
    }
}

// A personal credential imported here signs from the software token until it is removed
// here: then the token no longer offers it either.
TEST_F(ManagerTest, AnImportedCredentialLeavesTheTokenWithItsFile) {
    // Import and removal are two separate runs of the manager, so the second one works from the
    // credential it loads from the folder and not from what the import had in hand.
    const auto& set = Credentials();
    const std::string ann = "subject=CN = Ann Lee, O = Acme, C = DE\n";
    script().On(IDD_MANAGER).Click(IDC_MANAGER_IMPORT);
    script().AnswerFileDialog(set.ann.string());
    script().ExpectMessageBox("The credential will be imported as personal. Continue?", IDYES);
    Password(kAnnPassword);
    script().ExpectMessageBox("Credential successfully imported as a personal credential.", IDOK);
    script().On(IDD_MANAGER).Click(IDOK);
    RunManager();
    // Without this check the test could pass for the wrong reason, since a credential that never
    // reached the token would also be missing from it at the end.
    ASSERT_NE(TokenCredentials().find(ann), std::string::npos) << TokenCredentials();

    script().On(IDD_MANAGER).SelectRow(IDC_MANAGER_LIST, "Ann Lee").Click(IDC_MANAGER_REMOVE);
    Password(kAnnPassword);
    script().ExpectMessageBox("Do you want to delete the credential?", IDYES);
    script().ExpectMessageBox("Credential deleted successfully.", IDOK);
    script().On(IDD_MANAGER).Click(IDOK);
    RunManager();
    EXPECT_TRUE(EidFiles(CredentialFolder()).empty());
    const std::string listed = TokenCredentials();
    EXPECT_EQ(listed.find(ann), std::string::npos) << listed;
    // If removal failed to take it off the token, the test does so itself. It uses the source
    // file, because the copy in the folder may already be gone.
    if (listed.find(ann) != std::string::npos) ForgetOnToken(set.ann, kAnnPassword);
}

// Calls the copy function directly, without the dialog. Its result is 1 when the file was copied,
// -1 when the user declined and 0 when the copy failed, so each answer has to be queued before the
// call.
TEST_F(ManagerTest, CopyOverAnExistingFileAsksFirst) {
    const auto& set = Credentials();
    const fs::path target = Folder() / "taken.eid";
    qvt::test::WriteFile(target, std::string_view("kept"));
    const std::string question =
        "The file " + target.string() + " already exists. Do you want to replace it?";
    script().ExpectMessageBox(question, IDNO);
    EXPECT_EQ(CDlgManagerCtrls::CopyCredentialFile("Bob", CString(target.string()),
                                                   CString(set.bob.string()), "Caption"),
              -1);
    EXPECT_EQ(qvt::test::ReadText(target), "kept");
    script().ExpectMessageBox(question, IDYES);
    EXPECT_EQ(CDlgManagerCtrls::CopyCredentialFile("Bob", CString(target.string()),
                                                   CString(set.bob.string()), "Caption"),
              1);
    EXPECT_EQ(qvt::test::ReadFile(target), qvt::test::ReadFile(set.bob));
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 2u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "Caption");
    // The whole type is compared, so the second button, No, must be the default: pressing Return
    // keeps the existing file.
    EXPECT_EQ(ui::ShownMessageBoxes()[0].type,
              static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    // A source that cannot be read leaves the destination as it was.
    script().ExpectMessageBox(question, IDYES);
    // The question is scripted here too, since the destination exists. After Yes, the missing
    // source gives 0, and the destination must not have been emptied before the source was found
    // unreadable.
    EXPECT_EQ(
        CDlgManagerCtrls::CopyCredentialFile("Bob", CString(target.string()),
                                             CString((Folder() / "none.eid").string()), "Caption"),
        0);
    EXPECT_EQ(qvt::test::ReadFile(target), qvt::test::ReadFile(set.bob));
}

// Adds what the export tests share: a way to see the control's temporary files, and the steps that
// export a row of the personal tab.
class ManagerExportTest : public ManagerTest {
protected:
    // The files the credential control made in the temporary folder ("Zul...").
    static std::vector<std::string> ControlFiles() {
        std::vector<std::string> names;
        for (const std::string& name : TemporaryFiles()) {
            // With a start position of 0, rfind can only match at the beginning, so this is a
            // prefix test.
            if (name.rfind("Zul", 0) == 0) names.push_back(name);
        }
        return names;
    }
    // Exports the row of `name` from the personal tab to `destination`.
    void ExportPersonal(const std::string& name, const fs::path& destination, bool privately,
                        const std::string& password) {
        // Only queues steps. The caller adds the expected result message after it and starts the
        // manager once all exports are scripted.
        script().On(IDD_MANAGER).SelectRow(IDC_MANAGER_LIST, name).Click(IDC_MANAGER_EXPORT);
        auto steps = script().On(IDD_EXPORT_CREDENTIAL);
        steps.Type(IDC_EXPORT_LOCATION, destination.string());
        // The dialog opens with the private export chosen, so only a public one needs a click. The
        // password is asked for in both cases.
        if (!privately) steps.Click(IDC_EXPORT_PUBLIC);
        steps.Click(IDOK);
        Password(password);
    }
};

TEST_F(ManagerExportTest, PrivateAndPublicExports) {
    const auto& set = Credentials();
    const fs::path ann = Place(set.ann, CredentialFolder(), "ann.eid");
    const fs::path copy = Folder() / "copy.eid";
    const fs::path denied = Folder() / "denied.eid";
    const fs::path open = Folder() / "public.eid";
    ExportPersonal("Ann Lee", copy, true, kAnnPassword);
    script().ExpectMessageBox("Credential exported successfully.", IDOK);
    ExportPersonal("Ann Lee", denied, true, "wrong");
    script().ExpectMessageBox("Incorrect password.", IDOK);
    ExportPersonal("Ann Lee", open, false, kAnnPassword);
    script().ExpectMessageBox("Credential exported successfully.", IDOK);
    // An existing destination: No leaves it and shows nothing more.
    ExportPersonal("Ann Lee", copy, false, kAnnPassword);
    script().ExpectMessageBox(
        "The file " + copy.string() + " already exists. Do you want to replace it?", IDNO);
    script().On(IDD_MANAGER).Click(IDOK);
    // Taken after the credentials were made and just before the run, so files that were there
    // already do not count as left behind by the exports.
    const auto temporaryBefore = ControlFiles();
    RunManager();
    // Success, wrong password, success and the replace question make four. A result message after
    // the answer No would make it five.
    EXPECT_EQ(Messages().size(), 4u);
    // The declined export was a public one, so equality with the original shows both that the
    // first, private export copied the whole file and that No left it alone.
    EXPECT_EQ(qvt::test::ReadFile(copy), qvt::test::ReadFile(ann));
    EXPECT_FALSE(fs::exists(denied));
    // The public credential: the certificate and the preview, no key; openssl opens it
    // without a password.
    const std::string password = kAnnPassword;
    std::string data;
    EXPECT_EQ(Element(vqcreds::USER_CERTIFICATE, open, nullptr, &data), 0);
    EXPECT_EQ(Element(vqcreds::PREVIEW_BITMAP, open, nullptr, &data), 0);
    // data still holds the preview from the line above; the next Element call is given the same
    // string, so this comparison has to come first.
    EXPECT_EQ(data, set.preview);
    EXPECT_NE(Element(vqcreds::USER_PRIVATE_KEY, open, nullptr, &data), 0);
    EXPECT_NE(Element(vqcreds::HANDWRITTEN_SIGNATURE, open, nullptr, &data), 0);
    // With -nocerts only keys would be printed. Exit code 0 shows that the file opened with an
    // empty password, so the missing key text below does not come from a failed read.
    const auto keys = qvt::test::Openssl(
        {"pkcs12", "-legacy", "-in", open.string(), "-passin", "pass:", "-nocerts", "-nodes"});
    EXPECT_EQ(keys.exitCode, 0) << keys.errors;
    EXPECT_EQ(keys.output.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(Subject(open, ""), "subject=CN = Ann Lee, O = Acme, C = DE\n");
    // The temporary public credentials are gone.
    EXPECT_EQ(ControlFiles(), temporaryBefore);
}

// An export never writes into the credential folders: not over the credential it exports,
// not over another credential there, not beside them (a public copy there would be listed as
// a personal credential without its key). Each is refused in words before the password is
// asked, and every file stays as it was.
TEST_F(ManagerExportTest, NeverWritesOverACredentialOfTheFolders) {
    const auto& set = Credentials();
    const fs::path ann = Place(set.ann, CredentialFolder(), "ann.eid");
    const fs::path bob = Place(set.bob, CredentialFolder(), "bob.eid");
    const fs::path bobPublic = Place(set.bobPublic, OthersFolder(), "bob.eid");
    // personalTab decides more than the tab: personal credentials ask for the destination in the
    // export dialog, other people's in a file dialog, where privately plays no part.
    const struct {
        const char* name;
        bool personalTab;
        const char* row;
        fs::path destination;
        bool privately;
    } cases[] = {
        {"public over itself", true, "Ann Lee", ann, false},
        {"private over itself", true, "Ann Lee", ann, true},
        {"public over another credential", true, "Ann Lee", bob, false},
        {"a new name beside them", true, "Ann Lee", CredentialFolder() / "new.eid", false},
        {"into the others folder", true, "Ann Lee", OthersFolder() / "ann.eid", false},
        {"other people's over itself", false, "bob Brown", bobPublic, false},
        {"other people's over a personal one", false, "bob Brown", bob, false},
    };
    // Collects each credential's name together with its content, so an added, removed or altered
    // file makes the before and after lists differ.
    const auto contents = [&] {
        std::vector<std::string> all;
        for (const fs::path& folder : {CredentialFolder(), OthersFolder()}) {
            for (const std::string& name : EidFiles(folder)) {
                all.push_back(name + ":" + qvt::test::ReadText(folder / name));
            }
        }
        return all;
    };
    const auto before = contents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::ClearRecords();
        auto steps = script().On(IDD_MANAGER);
        if (!c.personalTab) steps.SelectRow(IDC_MANAGER_TABS, 1);
        steps.SelectRow(IDC_MANAGER_LIST, c.row).Click(IDC_MANAGER_EXPORT);
        if (c.personalTab) {
            auto where = script().On(IDD_EXPORT_CREDENTIAL);
            where.Type(IDC_EXPORT_LOCATION, c.destination.string());
            if (!c.privately) where.Click(IDC_EXPORT_PUBLIC);
            where.Click(IDOK);
        } else {
            script().AnswerFileDialog(c.destination.string());
        }
        const std::string refusal =
            c.destination.string() +
            " is in your credential folder. A credential is never exported over a credential "
            "of that folder: choose another place.";
        // No password is scripted before the refusal, because the destination is checked first.
        script().ExpectMessageBox(refusal, IDOK);
        script().On(IDD_MANAGER).Click(IDOK);
        RunManager();
        // The refusal must be the only message. Even where the destination exists, as when Ann is
        // exported over herself, no replace question and no success message may appear.
        EXPECT_EQ(Messages(), std::vector<std::string>{refusal});
        EXPECT_EQ(contents(), before);
    }
}

// Other people's credentials are exported without a password and without a choice between private
// and public: the file dialog gives the place, and the file arrives there byte for byte.
TEST_F(ManagerExportTest, FromOtherPeopleToTheChosenFolder) {
    const auto& set = Credentials();
    Place(set.bobPublic, OthersFolder(), "bob.eid");
    const fs::path chosen = Folder() / "bob-copy.eid";
    script()
        .On(IDD_MANAGER)
        .SelectRow(IDC_MANAGER_TABS, 1)
        .SelectRow(IDC_MANAGER_LIST, "bob Brown")
        .Click(IDC_MANAGER_EXPORT);
    script().AnswerFileDialog(chosen.string());
    script().ExpectMessageBox("Credential exported successfully.", IDOK);
    script().On(IDD_MANAGER).Click(IDOK);
    RunManager();
    EXPECT_EQ(qvt::test::ReadFile(chosen), qvt::test::ReadFile(set.bobPublic));
    ASSERT_EQ(ui::ShownFileDialogs().size(), 1u);
    EXPECT_EQ(ui::ShownFileDialogs()[0].title, "Select where to export");
    EXPECT_EQ(ui::ShownFileDialogs()[0].okText, "&Export");
}

TEST_F(ManagerTest, RemoveTakesExactlyTheSelectedFileAndRow) {
    const auto& set = Credentials();
    // The listing order (by file name) is not the sorted order.
    Place(set.nameless, CredentialFolder(), "a.eid");
    Place(set.bob, CredentialFolder(), "b.eid");
    // Ann's file is third by name but her row is first: the rows Ann, bob, Undefined belong to c,
    // b and a. Using the row number as a position among the files would delete a.eid instead of
    // c.eid.
    Place(set.ann, CredentialFolder(), "c.eid");
    Place(set.bobPublic, OthersFolder(), "d.eid");
    script().On(IDD_MANAGER).SelectRow(IDC_MANAGER_LIST, "Ann Lee").Click(IDC_MANAGER_REMOVE);
    // A wrong password ends the removal before the delete question, so no question is scripted for
    // this attempt.
    Password("wrong");
    script().ExpectMessageBox("Incorrect password.", IDOK);
    script().On(IDD_MANAGER).SelectRow(IDC_MANAGER_LIST, "Ann Lee").Click(IDC_MANAGER_REMOVE);
    Password(kAnnPassword);
    script().ExpectMessageBox("Do you want to delete the credential?", IDYES);
    script().ExpectMessageBox("Credential deleted successfully.", IDOK);
    script()
        .On(IDD_MANAGER)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(RowsOf(s), (Rows{{"bob Brown", ""}, {"Undefined", ""}}));
            ExpectCommandsEnabled(s, false);
        })
        // Other people's credentials need no password.
        .SelectRow(IDC_MANAGER_TABS, 1)
        .SelectRow(IDC_MANAGER_LIST, 0)
        .Click(IDC_MANAGER_REMOVE);
    script().ExpectMessageBox("Do you want to delete the credential?", IDNO);
    script().On(IDD_MANAGER).Click(IDOK);
    RunManager();
    EXPECT_EQ(EidFiles(CredentialFolder()), (std::vector<std::string>{"a.eid", "b.eid"}));
    // The last removal was answered with No, so the other person's file must still be there.
    EXPECT_EQ(EidFiles(OthersFolder()), (std::vector<std::string>{"d.eid"}));
}

TEST_F(ManagerTest, DetailsOfTheSubjectAndOfADamagedCredential) {
    const auto& set = Credentials();
    Place(set.ann, CredentialFolder(), "ann.eid");
    const fs::path bob = Place(set.bob, CredentialFolder(), "bob.eid");
    script().On(IDD_MANAGER).SelectRow(IDC_MANAGER_LIST, "Ann Lee").Click(IDC_MANAGER_DETAILS);
    script()
        .On(IDD_CREDENTIAL_DETAILS)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_DETAILS_COMMON_NAME).text, "Ann Lee");
            EXPECT_EQ(s.Control(IDC_DETAILS_ORGANISATION).text, "Acme");
            EXPECT_EQ(s.Control(IDC_DETAILS_COUNTRY).text, "DE");
        })
        .Click(IDOK);
    // The file is damaged only after the manager has loaded it: damaged earlier, it would not be
    // listed at all. The error shows that Details reads the file again when clicked.
    script()
        .On(IDD_MANAGER)
        .SelectRow(IDC_MANAGER_LIST, "bob Brown")
        .Do([&](HWND) { qvt::test::WriteFile(bob, std::string_view("damaged")); })
        .Click(IDC_MANAGER_DETAILS);
    script().ExpectMessageBox("Error extracting subject DN from credential.", IDOK);
    script().On(IDD_MANAGER).Click(IDHELP).Click(IDOK);
    RunManager();
    // The size is asserted before the first record is read, and it also shows that one click on
    // Help makes exactly one call.
    ASSERT_EQ(ui::HelpCalls().size(), 1u);
    EXPECT_EQ(ui::HelpCalls()[0].data, 1309u);
}

// ---- Pictures (Qt, offscreen) --------------------------------------------------------------

class ManagerPictureTest : public CredentialFilesTest {
protected:
    // The preview is checked by its drawn pixels, so this fixture runs on the Qt backend.
    ManagerPictureTest() : CredentialFilesTest(ui::BackendKind::Qt) {}
};

TEST_F(ManagerPictureTest, SelectedCredentialShowsItsPreview) {
    const auto& set = Credentials();
    Place(set.ann, CredentialFolder(), "ann.eid");
    Place(set.bob, CredentialFolder(), "bob.eid");
    const fs::path png = fs::path(STAMPOR_PICTURES) / "stampor_manager_199.png";
    // Removes the picture of an earlier run; otherwise a failed screenshot could go unnoticed and
    // the old file be examined instead.
    fs::remove(png);
    RECT preview{};
    // Counts the pixels of the control's area that are neither white nor the background.
    const auto inked = [](const ui::WindowSnapshot& s) {
        const ui::ImageCopy& surface = s.Control(IDC_RENDERER).surface;
        int count = 0;
        for (uint32_t pixel : surface.pixels) {
            // Drops the top byte, so that only the three colour bytes are compared.
            const uint32_t rgb = pixel & 0xFFFFFF;
            // The two greys are the same three bytes in opposite order, so the background is
            // recognised whichever way round the surface stores red and blue. White reads the same
            // in both.
            if (rgb != 0xFFFFFF && rgb != 0xD4D0C8 && rgb != 0xC8D0D4) ++count;
        }
        return count;
    };
    script()
        .On(IDD_MANAGER)
        .SelectRow(IDC_MANAGER_LIST, "Ann Lee")
        .Inspect([&](const ui::WindowSnapshot& s) { EXPECT_GT(inked(s), 1000); })
        .Do([&](HWND hwnd) {
            // The rectangle and the screenshot are taken while Ann is still selected, since
            // choosing bob next clears the preview. The rectangle is kept for the check after the
            // run.
            preview = ui::testing::PlaceInPicture(ui::TakeSnapshot(hwnd), IDC_RENDERER);
            EXPECT_TRUE(ui::SaveScreenshot(hwnd, png.string()));
        })
        // Without a preview the area is cleared.
        .SelectRow(IDC_MANAGER_LIST, "bob Brown")
        .Inspect([&](const ui::WindowSnapshot& s) { EXPECT_EQ(inked(s), 0); })
        .Click(IDOK);
    Run({}, "");
    const QImage picture(QString::fromStdString(png.string()));
    // A QImage loaded from a missing or unreadable file is null, so this also catches a screenshot
    // that was never written.
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 400);
    // The preview is in the picture where the rendering control lies: its strokes, darker or
    // more coloured than the dialog's face (which the view may shade by a step or two).
    const auto ink = [](const QColor& c) { return qGray(c.rgb()) < 180 || c.saturation() > 60; };
    // The dialog's face does not count as ink: D4D0C8 has a grey value of 208, above the limit of
    // 180, and a saturation of about 14, well below 60. Only the strokes can bring the count past
    // 1000.
    EXPECT_GT(ui::testing::CountPixels(picture, preview, ink, 2), 1000);
}

}  // namespace
}  // namespace qvt::stampor::test
