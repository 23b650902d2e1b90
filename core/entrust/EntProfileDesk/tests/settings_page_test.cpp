// The "Entrust Settings" page as the configuration manager shows it (the list CreatePages
// fills, in a property sheet, destroyed through DestroyPages), the user's setup from the
// machine's default INI file, and the page's help.
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <string>

#include "EntDeskTest.h"
#include "EntrustConfig.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/recorder.h"

namespace qvt::entprofile::test {
namespace {

// A value as "<type>:<data>" ("dword:1", "sz:text"), or "<absent>".
std::string Value(HKEY root, const char* keyPath, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    // The buffer is zeroed and one byte is kept out of the size, so text stored without a null
    // still ends properly. A query that fails, for instance on data longer than 599 bytes, comes
    // out as "<absent>".
    char buffer[600] = {};
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LONG status =
        RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // Closed before the status is looked at, so that every return below leaves no open handle.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return "<absent>";
    if (type == REG_DWORD) {
        DWORD number = 0;
        // The bytes are copied into a DWORD because a char buffer need not be aligned for reading
        // one in place.
        std::memcpy(&number, buffer, sizeof number);
        return "dword:" + std::to_string(number);
    }
    return "sz:" + std::string(buffer);
}

// Creates the key when it is missing, so one call is enough to turn a later "<no key>" into
// "<absent>" for the other values of that key.
void Write(HKEY root, const char* keyPath, const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

// The argument's type picks the overload: DWORD{5} is stored as a number, a string literal as
// text.
void Write(HKEY root, const char* keyPath, const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

class EntrustPageTest : public EntDeskTest {
protected:
    // The library's page in a sheet, driven by the script.
    void ShowPage() {
        // Tests queue their script steps before calling this, since DoModal runs them and returns
        // only when a step closes the sheet.
        const EntExports& api = Library();
        EntProfilePageList pages;
        ASSERT_EQ(api.createPages(&pages), 1);
        ASSERT_EQ(pages.size(), 1u);
        {
            // The sheet lives only in this block, because it holds pointers to pages that
            // destroyPages is about to destroy.
            CPropertySheet sheet("Configuration Manager");
            for (CPropertyPage* page : pages) sheet.AddPage(page);
            sheet.DoModal();
        }
        EXPECT_EQ(api.destroyPages(&pages), 1);
        EXPECT_EQ(pages.size(), 1u);  // the nodes stay the host's
        // A step left over means that the page closed early or an expected dialog never opened,
        // even if the values checked afterwards happen to match.
        EXPECT_TRUE(script().Empty());
    }
};

TEST_F(EntrustPageTest, WhatThePageShowsAndWrites) {
    struct Case {
        const char* what;
        std::function<void()> edit;  // script steps on the page before OK
        const char* single;
        const char* selection;
    };
    // Both switches are stored as the inverse of their check box. Multiple unchecked gives
    // EnableSingleProfileMode 1, and silent checked gives EnableEntProfileSelection 0; the second
    // case flips both. The first case also shows that OK writes these values although nothing was
    // edited.
    const Case cases[] = {
        {"unchanged", [] {}, "dword:1", "dword:0"},
        {"several profiles, asking",
         [&] {
             script().On(IDD_ENT_SETTINGS).Check(IDC_ENT_MULTIPLE).Check(IDC_ENT_SILENT, false);
         },
         "dword:0", "dword:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own registry root, so what OK stored in one case cannot be shown by
        // the page in the next.
        const qvt::test::SystemRoot user;
        // Any value will do: it makes the main key exist while all the page's own settings are
        // still missing, so the page has to show its defaults.
        Write(HKEY_CURRENT_USER, kQvtMainKey, "Unrelated", DWORD{5});
        script().On(IDD_ENT_SETTINGS).Inspect([](const ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(IDC_ENT_MULTIPLE).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(IDC_ENT_SILENT).check, BST_CHECKED);
            EXPECT_EQ(page.Control(IDC_ENT_DEFAULT_INI).text, "");
            EXPECT_EQ(page.Control(IDC_ENT_DEFAULT_PROFILE).text, "");
        });
        // Steps run in the order they are queued, so the edits must come after the check of the
        // untouched page and before the click on OK.
        c.edit();
        script().On(IDD_ENT_SETTINGS).Click(IDOK);
        ShowPage();
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EnableSingleProfileMode"), c.single);
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EnableEntProfileSelection"), c.selection);
        // The two empty boxes are stored differently: an empty profile becomes an empty text,
        // while an empty INI path is not written.
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EntDefProfile"), "sz:");
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EntINIFile"), "<absent>");
    }

    // Stored values are shown; a profile of 260 characters or more is not.
    Write(HKEY_CURRENT_USER, kQvtMainKey, "EnableSingleProfileMode", DWORD{0});
    Write(HKEY_CURRENT_USER, kQvtMainKey, "EnableEntProfileSelection", DWORD{1});
    Write(HKEY_CURRENT_USER, kQvtMainKey, "EntINIFile", "/etc/entrust.ini");
    Write(HKEY_CURRENT_USER, kQvtMainKey, "EntDefProfile", std::string(260, 'p'));
    script()
        .On(IDD_ENT_SETTINGS)
        .Inspect([](const ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(IDC_ENT_MULTIPLE).check, BST_CHECKED);
            EXPECT_EQ(page.Control(IDC_ENT_SILENT).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(IDC_ENT_DEFAULT_INI).text, "/etc/entrust.ini");
            EXPECT_EQ(page.Control(IDC_ENT_DEFAULT_PROFILE).text, "");
        })
        .Click(IDCANCEL);
    ShowPage();
}

TEST_F(EntrustPageTest, TheDirectoryServerOfTheDefaultIniFile) {
    struct Case {
        const char* server;  // the INI's Server entry
        bool newUser;        // no settings at all, not even the keys
        const char* name;
        const char* port;
    };
    // The Server entry is split at the plus sign, so "ldap.example+389" gives the name
    // ldap.example and the number 389. Port 50389 is above 32767 and would come out wrong if it
    // passed through a signed 16-bit number.
    const Case cases[] = {
        {"ldap.example+389", false, "sz:ldap.example", "dword:389"},
        {"ldap.example+50389", false, "sz:ldap.example", "dword:50389"},
        // Without a port, the server and port that the validation settings keep stay.
        {"ldap.other", false, "sz:crl.example", "dword:636"},
        // The keys the page writes are made for a user who has none yet.
        {"ldap.example+389", true, "sz:ldap.example", "dword:389"},
        {"ldap.other", true, "<no key>", "<no key>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + (c.newUser ? ", a new user" : ""));
        const qvt::test::SystemRoot user;
        // For a new user nothing is written beforehand, so neither key exists when the page opens.
        // That separates creating the keys from updating them.
        if (!c.newUser) {
            Write(HKEY_CURRENT_USER, kCrlKey, "ServerName", "crl.example");
            Write(HKEY_CURRENT_USER, kCrlKey, "PortNumber", DWORD{636});
        }
        const std::string ini = Ini(std::string("Server=") + c.server + "\n");
        script().On(IDD_ENT_SETTINGS).Type(IDC_ENT_DEFAULT_INI, ini).Click(IDOK);
        ShowPage();
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EntINIFile"), "sz:" + ini);
        // Name and port change together or not at all. With "ldap.other" both crl.example and 636
        // stay, so a new server is never paired with the old port.
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kCrlKey, "ServerName"), c.name);
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kCrlKey, "PortNumber"), c.port);
    }
}

// Each browse needs two queued entries, the click on the page and then the answer to the file
// dialog that the click opens. The second browse for a profile is cancelled, and the inspection
// afterwards shows that the path chosen first is still in its box.
TEST_F(EntrustPageTest, BrowsingForTheDefaults) {
    Write(HKEY_CURRENT_USER, kQvtMainKey, "Unrelated", DWORD{5});
    const std::string ini = Ini("Server=host\n");
    script().On(IDD_ENT_SETTINGS).Click(IDC_ENT_BROWSE_PROFILE);
    script().AnswerFileDialog(File("ann.epf"));
    script().On(IDD_ENT_SETTINGS).Click(IDC_ENT_BROWSE_PROFILE);
    script().CancelFileDialog();
    script().On(IDD_ENT_SETTINGS).Click(IDC_ENT_BROWSE_INI);
    script().AnswerFileDialog(ini);
    script()
        .On(IDD_ENT_SETTINGS)
        .Inspect([&](const ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(IDC_ENT_DEFAULT_PROFILE).text, File("ann.epf"));
            EXPECT_EQ(page.Control(IDC_ENT_DEFAULT_INI).text, ini);
        })
        .Click(IDOK);
    ShowPage();
    const std::vector<ui::ShownFileDialog>& shown = ui::ShownFileDialogs();
    // The cancelled dialog is recorded too, so three are expected: profile, profile again, INI
    // file.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Select a Entrust Profile");
    EXPECT_EQ(shown[0].filter, "Entrust Profiles (*.epf)|*.epf|");
    // The second time the folder of the profile chosen before.
    EXPECT_EQ(shown[1].initialDirectory,
              std::filesystem::path(File("ann.epf")).parent_path().string());
    EXPECT_EQ(shown[2].title, "Select Entrust INI File");
    EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EntDefProfile"), "sz:" + File("ann.epf"));
}

TEST_F(EntrustPageTest, TheUsersSetupFromTheMachinesIniFile) {
    // Without a machine INI file nothing is made.
    {
        // Machine and user settings are kept in separate places here, so a value found under the
        // user's key cannot simply be the machine's.
        const qvt::test::SystemRoot user(qvt::test::SystemRoot::Machine::Separate);
        SetUpUserSettings();
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EntINIFile"), "<no key>");
    }
    struct Case {
        const char* what;
        bool ownChoices;  // the user chose an INI file and both modes before
        const char* ini;
        const char* selection;
        const char* single;
    };
    // The two INI files name different servers and ports, so the stored server shows which file
    // was actually read: ldap.example with 389 for the machine's, own.example with 1389 for the
    // user's.
    const std::string machineIni = Ini("Server=ldap.example+389\n", "machine.ini");
    const std::string ownIni = Ini("Server=own.example+1389\n", "own.ini");
    // The user's own choices are the opposite of what a new user receives, 1 and 0 against 0 and
    // 1, so a set-up that overwrote them would be noticed.
    const Case cases[] = {
        {"a new user", false, "machine", "dword:0", "dword:1"},
        {"a user with choices of their own", true, "own", "dword:1", "dword:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qvt::test::SystemRoot user(qvt::test::SystemRoot::Machine::Separate);
        Write(HKEY_LOCAL_MACHINE, kQvtMainKey, "EntINIFile", machineIni);
        if (c.ownChoices) {
            Write(HKEY_CURRENT_USER, kQvtMainKey, "EntINIFile", ownIni);
            Write(HKEY_CURRENT_USER, kQvtMainKey, "EnableEntProfileSelection", DWORD{1});
            Write(HKEY_CURRENT_USER, kQvtMainKey, "EnableSingleProfileMode", DWORD{0});
        }
        SetUpUserSettings();
        // The second call must change nothing. It now meets values that the first one stored, and
        // has to treat them like choices already made.
        SetUpUserSettings();  // every start of the library
        const std::string ini = std::string(c.ini) == "own" ? ownIni : machineIni;
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EntINIFile"), "sz:" + ini);
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EnableEntProfileSelection"), c.selection);
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kQvtMainKey, "EnableSingleProfileMode"), c.single);
        // "<absent>" rather than "<no key>" means that the set-up creates the profile list key but
        // stores no count in it.
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kEntProfilesKey, "CurrentNumber"), "<absent>");
        // The server of the user's INI file.
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kCrlKey, "ServerName"),
                  c.ownChoices ? "sz:own.example" : "sz:ldap.example");
        EXPECT_EQ(Value(HKEY_CURRENT_USER, kCrlKey, "PortNumber"),
                  c.ownChoices ? "dword:1389" : "dword:389");
    }
}

// The install directory is remembered from the first call that finds one. The call before it, with
// no directory stored, shows a message instead and must not fix that empty result, or the next
// call could not open the help file.
TEST_F(EntrustPageTest, HelpKeepsTheFirstInstallDirectory) {
    const EntExports& api = Library();
    script().ExpectMessageBox("No help is provided for this dialog.", IDOK);
    api.helpDisplay();
    EXPECT_TRUE(ui::HelpCalls().empty());
    EXPECT_EQ(ui::ShownMessageBoxes().at(0).caption, "Entrust Profile Manager");
    Write(HKEY_LOCAL_MACHINE, kQvtMainKey, "InstallDirectory", "C:\\QVT");
    api.helpDisplay();
    Write(HKEY_LOCAL_MACHINE, kQvtMainKey, "InstallDirectory", "D:\\Other");
    api.helpDisplay();
    // Two, not three: the first call ended in the message box. Both entries must name C:\QVT,
    // although the second was made after the stored directory had changed to D:\Other.
    ASSERT_EQ(ui::HelpCalls().size(), 2u);
    for (const ui::HelpCall& call : ui::HelpCalls()) {
        EXPECT_EQ(call.file, "C:\\QVT\\qvt.chm>$global_show");
        EXPECT_EQ(call.command, HH_HELP_CONTEXT);
        EXPECT_EQ(call.data, 8000u);
    }
}

}  // namespace
}  // namespace qvt::entprofile::test
