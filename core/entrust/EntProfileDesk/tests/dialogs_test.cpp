// The profile selection dialog and the token profiles dialog, scripted.
#include <string>
#include <vector>

#include "EntDeskTest.h"
#include "ProfileDlg.h"
#include "resource.h"
#include "ui/recorder.h"

namespace qvt::entprofile::test {
namespace {

const char kIssuer[] = "cn=Acme CA, o=Acme";
// The message boxes are matched by their exact text, so a changed string in the resources has to
// be changed here as well.
const char kSelectIni[] = "Please select the INI file name";
const char kSelectProfile[] = "Please select the profile name";
const char kNoTokens[] = "There are no hardware token based profiles to chose from";
const char kNoHelp[] = "No help is provided for this dialog.";

using ProfileDlgTest = EntDeskTest;

// Runs a dialog and hands back its answer and the chosen profiles.
struct Outcome {
    INT_PTR answer = 0;
    std::vector<ProfileEntry> chosen;
};
// Runs the dialog to its end with the steps queued beforehand; DoModal returns when they close it.
// The identities are passed as a pointer into the caller's vector, which outlives the dialog, and
// as null when there are none.
Outcome RunDialog(int single, DWORD operation, const std::vector<Cert_ID>& ids, int listStored) {
    CEntProfileDlg dialog(single, operation, static_cast<DWORD>(ids.size()),
                          ids.empty() ? nullptr : ids.data(), listStored);
    Outcome outcome;
    outcome.answer = dialog.DoModal();
    // Read after the window has closed but while the dialog object still exists. It is also called
    // after Cancel, so that a test can check that cancelling hands back nothing.
    dialog.GetSelectedProfiles(outcome.chosen);
    return outcome;
}

TEST_F(ProfileDlgTest, ModeOperationAndCertificates) {
    struct Case {
        int single;
        DWORD operation;
        const char* text;
    };
    // Operations 1 to 4 have their own wording. The values just outside, 0 and 5, fall back to the
    // general text, whose trailing blank is part of the comparison.
    const Case cases[] = {
        {1, 1, "Please select the profile information for the Signing operation"},
        {0, 2, "Please select the profile information for the Encryption operation"},
        {1, 3, "Please select the profile information for the Verification operation"},
        {0, 4, "Please select the profile information for the Decryption operation"},
        {1, 0, "Please select the profile information "},
        {0, 5, "Please select the profile information "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        script()
            .On(IDD_ENT_PROFILES)
            .Inspect([&](const ui::WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(IDC_ENT_OPERATION).text, c.text);
                // There are two list controls, one for a single choice and one for several, and
                // exactly one of them is shown. Steps must address the visible one.
                EXPECT_EQ(dialog.Control(IDC_ENT_PROFILE_LIST).visible, c.single == 1);
                EXPECT_EQ(dialog.Control(IDC_ENT_PROFILE_MULTI).visible, c.single == 0);
                EXPECT_FALSE(dialog.Control(IDC_ENT_CERT_LIST).visible);
                EXPECT_FALSE(dialog.Control(IDC_ENT_CERT_LABEL).visible);
            })
            .Click(IDCANCEL);
        const Outcome outcome = RunDialog(c.single, c.operation, {}, 0);
        EXPECT_EQ(outcome.answer, IDCANCEL);
        EXPECT_TRUE(outcome.chosen.empty());
    }

    // Two identities, one without an issuer: one row.
    char serial1[] = "0103";
    // Writable arrays, because Cert_ID takes pointers to non-const text. They stay in scope until
    // the dialog has run.
    char issuer1[] = "cn=Acme CA, o=Acme";
    char serial2[] = "0104";
    char empty[] = "";
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([](const ui::WindowSnapshot& dialog) {
            const ui::WindowSnapshot& certs = dialog.Control(IDC_ENT_CERT_LIST);
            EXPECT_TRUE(certs.visible);
            EXPECT_TRUE(dialog.Control(IDC_ENT_CERT_LABEL).visible);
            EXPECT_EQ(certs.columns, (std::vector<std::string>{"SerialNumber", "Issuer Name"}));
            // The identity with the serial number 0104 is left out because its issuer is empty.
            // The assertion is fatal, since the next check reads the first row.
            ASSERT_EQ(certs.items.size(), 1u);
            EXPECT_EQ(certs.items[0].cells, (std::vector<std::string>{"0103", kIssuer}));
        })
        .Click(IDCANCEL);
    RunDialog(0, 1, {Cert_ID{serial1, issuer1}, Cert_ID{serial2, empty}}, 0);
}

TEST_F(ProfileDlgTest, WithoutCertificatesTheListsUseTheFreedRoom) {
    // The snapshots are copied out of the inspection, because the ones passed in belong to a
    // dialog that is gone when the two layouts are compared.
    ui::WindowSnapshot with;
    ui::WindowSnapshot without;
    char serial[] = "0103";
    char issuer[] = "cn=Acme CA, o=Acme";
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([&](const ui::WindowSnapshot& d) { with = d; })
        .Click(IDCANCEL);
    RunDialog(0, 1, {Cert_ID{serial, issuer}}, 0);
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([&](const ui::WindowSnapshot& d) { without = d; })
        .Click(IDCANCEL);
    RunDialog(0, 1, {}, 0);

    const RECT certs = with.Control(IDC_ENT_CERT_LIST).rect;
    const RECT label = with.Control(IDC_ENT_CERT_LABEL).rect;
    // The room gained is the height of the list plus that of its label. With heights of 60 and 12,
    // for example, it would be 72, and a control at 100 would move to 28.
    const LONG freed = (certs.bottom - certs.top) + (label.bottom - label.top);
    ASSERT_GT(freed, 0);
    // Just the top edge of these lists moves up while the bottom stays, so they grow by the freed
    // height.
    for (const int list : {IDC_ENT_INI_LIST, IDC_ENT_PROFILE_MULTI}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(without.Control(list).rect.top, with.Control(list).rect.top - freed);
        EXPECT_EQ(without.Control(list).rect.bottom, with.Control(list).rect.bottom);
    }
    // Both edges move by the same amount, so these controls keep their size. A control newly
    // placed between the certificate list and the lower lists belongs in this group.
    for (const int moved : {IDC_ENT_PROFILE_LABEL, IDC_ENT_INI_LABEL, IDC_ENT_ADD_INI,
                            IDC_ENT_ADD_PROFILE, IDC_ENT_DELETE, IDC_ENT_ADD_TOKEN}) {
        SCOPED_TRACE(moved);
        EXPECT_EQ(without.Control(moved).rect.top, with.Control(moved).rect.top - freed);
        EXPECT_EQ(without.Control(moved).rect.bottom, with.Control(moved).rect.bottom - freed);
    }
    // Finish, Cancel and Help stay.
    EXPECT_EQ(without.Control(IDOK).rect.top, with.Control(IDOK).rect.top);
}

TEST_F(ProfileDlgTest, AddingProfilesFilesAndTokens) {
    // The semicolon separates two token profiles, so names may contain blanks. The second INI file
    // has no such entry and leads to the message about tokens.
    const std::string ini = Ini("TokenProfiles=card one;card two\n");
    const std::string plain = Ini("Server=127.0.0.1\n", "plain.ini");
    SetSetting("EntINIFile", ini);

    // Without an INI file: message 34 and no file dialog. In single mode, three files chosen
    // at once leave the last chosen selected; Finish gives it with the selected INI file.
    script().On(IDD_ENT_PROFILES).Click(IDC_ENT_ADD_PROFILE);
    // EntINIFile puts the INI file into the list but does not select it, so the first click on Add
    // finds no selection. The dialog stays open after the message and the script goes on with it.
    script().ExpectMessageBox(kSelectIni, IDOK);
    script().On(IDD_ENT_PROFILES).SelectRow(IDC_ENT_INI_LIST, ini).Click(IDC_ENT_ADD_PROFILE);
    script().AnswerFileDialog({File("soon.epf"), File("bob.epf"), File("ann.epf")});
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([&](const ui::WindowSnapshot& dialog) {
            const ui::WindowSnapshot& list = dialog.Control(IDC_ENT_PROFILE_LIST);
            // The list is sorted by name, not in the order of choosing: soon.epf was picked first
            // and ends up last. The file picked last, ann.epf, is therefore the selected one at
            // index 0.
            EXPECT_EQ(list.entries, (std::vector<std::string>{File("ann.epf"), File("bob.epf"),
                                                              File("soon.epf")}));
            EXPECT_EQ(list.curSel, 0);
        })
        .Click(IDOK);
    Outcome outcome = RunDialog(1, 1, {}, 1);
    // One file dialog for two clicks on Add: the click without a selected INI file opened none.
    EXPECT_EQ(ui::ShownFileDialogs().size(), 1u);
    ASSERT_EQ(outcome.answer, IDOK);
    ASSERT_EQ(outcome.chosen.size(), 1u);
    EXPECT_EQ(outcome.chosen[0].profile, File("ann.epf"));
    EXPECT_EQ(outcome.chosen[0].iniFile, ini);

    // Several profiles: one already listed is neither listed nor recorded twice, and is
    // selected; Finish without a selection shows message 35 and stays open.
    script().On(IDD_ENT_PROFILES).Click(IDOK);
    script().ExpectMessageBox(kSelectProfile, IDOK);
    script().On(IDD_ENT_PROFILES).SelectRow(IDC_ENT_INI_LIST, ini).Click(IDC_ENT_ADD_PROFILE);
    script().AnswerFileDialog(File("ann.epf"));
    script().On(IDD_ENT_PROFILES).Click(IDC_ENT_ADD_PROFILE);
    // The INI file needs no second SelectRow, since its selection survives the first Add. The file
    // ann.epf is picked again together with bob.epf.
    script().AnswerFileDialog({File("ann.epf"), File("bob.epf")});
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([&](const ui::WindowSnapshot& dialog) {
            const ui::WindowSnapshot& list = dialog.Control(IDC_ENT_PROFILE_MULTI);
            // The dialog lists stored profiles here, yet soon.epf from the first run is not among
            // them: adding a file in the dialog does not store it by itself.
            EXPECT_EQ(list.entries, (std::vector<std::string>{File("ann.epf"), File("bob.epf")}));
            EXPECT_EQ(list.selectedEntries, (std::vector<int>{0, 1}));
        })
        .Click(IDOK);
    outcome = RunDialog(0, 1, {}, 1);
    ASSERT_EQ(outcome.chosen.size(), 2u);
    EXPECT_EQ(outcome.chosen[0].profile, File("ann.epf"));
    EXPECT_EQ(outcome.chosen[1].profile, File("bob.epf"));

    // Token profiles: none named by the INI file gives message 38; two, the token dialog.
    script().On(IDD_ENT_PROFILES).Click(IDC_ENT_ADD_INI);
    // An added INI file becomes the selected one. Otherwise the next click would bring the message
    // asking for an INI file and not the one about tokens.
    script().AnswerFileDialog(plain);
    script().On(IDD_ENT_PROFILES).Click(IDC_ENT_ADD_TOKEN);
    script().ExpectMessageBox(kNoTokens, IDOK);
    script().On(IDD_ENT_PROFILES).SelectRow(IDC_ENT_INI_LIST, ini).Click(IDC_ENT_ADD_TOKEN);
    script()
        .On(IDD_ENT_TOKENS)
        .Inspect([](const ui::WindowSnapshot& tokens) {
            EXPECT_EQ(tokens.Control(IDC_ENT_TOKEN_LIST).entries,
                      (std::vector<std::string>{"card one", "card two"}));
        })
        .SelectRow(IDC_ENT_TOKEN_LIST, "card two")
        .Click(IDOK);
    // Finish works without another SelectRow, so the token profile was added to the list and
    // selected when its dialog closed.
    script().On(IDD_ENT_PROFILES).Click(IDOK);
    outcome = RunDialog(0, 1, {}, 1);
    ASSERT_EQ(outcome.chosen.size(), 1u);
    // A token profile is known by its name in the INI file and not by a path, so it is compared
    // without File.
    EXPECT_EQ(outcome.chosen[0].profile, "card two");
    EXPECT_EQ(outcome.chosen[0].iniFile, ini);
}

TEST_F(ProfileDlgTest, StoredProfilesDeletingAndHelp) {
    const std::string ini = Ini("");
    // Both records name the same INI file. EntINIFile is not set in this test, so the single INI
    // row seen below comes from the records, with the duplicate removed.
    ASSERT_EQ(AppendStoredProfile(Profile(File("ann.epf"), ini), CertIdentities{}), 0);
    ASSERT_EQ(AppendStoredProfile(Profile(File("bob.epf"), ini), CertIdentities{}), 0);

    // Deleted in the dialog, the stored profile is offered again the next time.
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([&](const ui::WindowSnapshot& dialog) {
            EXPECT_EQ(dialog.Control(IDC_ENT_INI_LIST).entries, std::vector<std::string>{ini});
        })
        .SelectRow(IDC_ENT_PROFILE_MULTI, File("ann.epf"))
        .Click(IDC_ENT_DELETE)
        .Inspect([&](const ui::WindowSnapshot& dialog) {
            EXPECT_EQ(dialog.Control(IDC_ENT_PROFILE_MULTI).entries,
                      std::vector<std::string>{File("bob.epf")});
        })
        .Click(IDCANCEL);
    EXPECT_EQ(RunDialog(0, 2, {}, 1).answer, IDCANCEL);
    script()
        .On(IDD_ENT_PROFILES)
        .Inspect([&](const ui::WindowSnapshot& dialog) {
            // Deleting took the row out of that one dialog's list and left the stored record
            // alone, so a new dialog shows both again.
            EXPECT_EQ(dialog.Control(IDC_ENT_PROFILE_MULTI).entries,
                      (std::vector<std::string>{File("ann.epf"), File("bob.epf")}));
        })
        .Click(IDC_ENT_DELETE);
    // Nothing was selected in this session, so the click on Delete leads to a message and the list
    // stays as it is.
    script().ExpectMessageBox("No Profile is selected for deletion", IDOK);
    script().On(IDD_ENT_PROFILES).Click(IDCANCEL);
    RunDialog(0, 2, {}, 1);

    // Help: the install directory's help file at context 8002, by the button or F1; without
    // the directory, message 30.
    script().On(IDD_ENT_PROFILES).Click(IDC_ENT_HELP);
    script().ExpectMessageBox(kNoHelp, IDOK);
    script().On(IDD_ENT_PROFILES).Click(IDCANCEL);
    RunDialog(0, 2, {}, 0);
    // Without an install directory no help call is made at all; the message takes its place.
    EXPECT_TRUE(ui::HelpCalls().empty());
    HKEY machine = nullptr;
    // The install directory belongs to the machine and not to the user, so the key is created in
    // the machine hive.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kQvtMainKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &machine, nullptr),
              ERROR_SUCCESS);
    const std::string directory = "C:\\Program Files\\QVT";
    RegSetValueEx(machine, "InstallDirectory", 0, REG_SZ,
                  reinterpret_cast<const BYTE*>(directory.c_str()),
                  static_cast<DWORD>(directory.size() + 1));
    RegCloseKey(machine);
    // The button and the help key each make one call, which gives the two that are expected below.
    // Help leaves the dialog open, so Cancel still has to end it.
    script().On(IDD_ENT_PROFILES).Click(IDC_ENT_HELP).Help().Click(IDCANCEL);
    RunDialog(0, 2, {}, 0);
    ASSERT_EQ(ui::HelpCalls().size(), 2u);
    for (const ui::HelpCall& call : ui::HelpCalls()) {
        EXPECT_EQ(call.api, "HtmlHelp");
        // HtmlHelp reads the part after ">" as the name of the window in which to show the topic.
        EXPECT_EQ(call.file, directory + "\\qvt.chm>$global_show");
        EXPECT_EQ(call.command, HH_HELP_CONTEXT);
        EXPECT_EQ(call.data, 8002u);
    }
    // The first message box of the whole test is the one about the deletion, so this checks the
    // caption of that message.
    EXPECT_EQ(ui::ShownMessageBoxes().front().caption, "Entrust Profile Manager");
}

}  // namespace
}  // namespace qvt::entprofile::test
