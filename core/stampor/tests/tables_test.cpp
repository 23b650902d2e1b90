// The tables and rules of the program: the command line, the remembered folders and the
// path checks, the country list, the credential control's error texts, the capture call's
// arguments, the subject DN and unique id of a registration, the name of an export location
// and the bold title's font.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "CountryCodeTable.h"
#include "Controls.h"
#include "CredentialPages.h"
#include "Dialogs.h"
#include "ElectronicSignature.h"
#include "Folders.h"
#include "StamporFixture.h"
#include "resource.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::stampor::test {
namespace {

constexpr char kUsage[] =
    "Stampor.exe \n\nUsage: Stampor.exe [/i | /k | /c] \n\n Stampel Credential Manager starts "
    "by default when no switches are specified.\n /i  - This Wizard helps you create signature "
    "image files.\n /k - This wizard helps you create a new private credential file in Stampel "
    "signing station mode. \n /c - This application helps you counter-sign a personal "
    "credential file.";

using TablesTest = StamporTest;

TEST_F(TablesTest, CommandLineSwitchesPickTheMode) {
    const struct {
        std::vector<const char*> arguments;
        int mode;
        bool usage;
    } cases[] = {
        {{}, kManagerMode, false},
        {{"/c", "/i"}, kCaptureMode, false},
        {{"-K"}, kKioskMode, false},
        {{"/kiosk"}, kKioskMode, false},
        {{"/x"}, kManagerMode, false},
        {{"k", "c"}, kManagerMode, false},  // not switches
        {{"/I", "-c"}, kCounterSignMode, false},
        {{"/?"}, kManagerMode, true},
        {{"/k", "-?"}, kKioskMode, true},
    };
    for (const auto& c : cases) {
        if (c.usage) script().ExpectMessageBox(kUsage, IDOK);
        CStamporCommandLineInfo info;
        ParseStamporCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), info);
        EXPECT_EQ(info.m_nStartMode, c.mode) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 2u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "Stampel");
}

// A command line the program does not know is refused before any window (status 1, its
// switches on standard error): an unknown switch used to open the manager, two windows the
// last of them, and a word that is not a switch was dropped. What it knows stays as it was.
TEST_F(TablesTest, TheProgramRefusesACommandLineItDoesNotKnow) {
    const struct {
        std::vector<const char*> arguments;
        const char* refused;  // in the words; null: taken
    } kCases[] = {
        {{"/z"}, "the switch \"/z\" is not known"},
        {{"/k", "/i"}, "the switches /k and /i start different windows"},
        {{"/i", "extra"}, "\"extra\" is not a switch"},
        {{"k"}, "\"k\" is not a switch"},
        {{"/"}, "\"/\" is not a switch"},
        {{"-K", "/kiosk"}, nullptr},
        {{"/c", "/C"}, nullptr},
        {{"/?", "/i"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : kCases) {
        const std::string refused =
            RefusedStamporCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data());
        if (c.refused == nullptr) {
            EXPECT_EQ(refused, "");
            continue;
        }
        EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
        std::vector<std::string> argv{"timeout", "60", STAMPOR_PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const qvt::test::ToolResult run = qvt::test::RunTool(argv);
        EXPECT_EQ(run.exitCode, 1) << run.errors;
        EXPECT_NE(run.errors.find("Stampor: " + refused + "\nusage: Stampor [/i | /k | /c | /?]"),
                  std::string::npos)
            << run.errors;
    }
}

// "/?" shows the usage, then the manager (no mode switch) opens, answered by rules.
TEST_F(TablesTest, UsageThenTheManager) {
    Run({"/?"}, "msgbox \"Usage: Stampor.exe\" = 1\n199 = click 1\n");
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "Stampel");
    ASSERT_FALSE(ui::ClosedDialogs().empty());
    EXPECT_EQ(ui::ClosedDialogs().back().templateId, static_cast<UINT>(IDD_MANAGER));
    EXPECT_EQ(ui::ClosedDialogs().back().snapshot.text, "Stampel Credential Manager");
}

TEST_F(TablesTest, RememberedFoldersAndChosenPaths) {
    win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kFolderSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("KioskDirectory", ""), ERROR_SUCCESS);
    key.DeleteValue("InputDirectory");
    const std::string documents = GetMyDocumentPath().str();
    EXPECT_FALSE(documents.empty());
    EXPECT_EQ(ReadFolderSetting(kKioskDirectory).str(), documents) << "an empty value";
    EXPECT_EQ(ReadFolderSetting(kInputDirectory).str(), documents) << "a missing value";

    // A file to be written: its folder must exist and take files; the folder is remembered
    // as typed, separator included.
    const std::string inFolder = (Folder() / "Mixed Case" / "file.eid").string();
    fs::create_directories(Folder() / "Mixed Case");
    EXPECT_TRUE(CheckChosenPath(TRUE, inFolder.c_str(), "Caption", kExportToDirectory));
    EXPECT_EQ(ReadFolderSetting(kExportToDirectory).str(),
              (Folder() / "Mixed Case").string() + "/");
    EXPECT_EQ(*key.ReadString("ExportToDirectory"), (Folder() / "Mixed Case").string() + "/");

    const std::string missing = (Folder() / "none" / "file.eid").string();
    script().ExpectMessageBox("cannot find " + (Folder() / "none").string() + "/ folder.", IDOK);
    script().ExpectMessageBox("The folder /proc/ is marked as 'Read Only'.", IDOK);
    script().ExpectMessageBox(Folder().string() + " file not found", IDOK);
    EXPECT_FALSE(CheckChosenPath(TRUE, missing.c_str(), "Caption", kExportToDirectory));
    EXPECT_FALSE(CheckChosenPath(TRUE, "/proc/file.eid", "Caption", kExportToDirectory));
    // A file to be read must exist and be no folder.
    EXPECT_FALSE(CheckChosenPath(FALSE, Folder().string().c_str(), "Caption", kInputDirectory));
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"cannot find " + (Folder() / "none").string() + "/ folder.",
                                        "The folder /proc/ is marked as 'Read Only'.",
                                        Folder().string() + " file not found"}));
    EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "Caption");
    EXPECT_EQ(ReadFolderSetting(kExportToDirectory).str(), (Folder() / "Mixed Case").string() + "/")
        << "failed checks remember nothing";
    // Windows paths split on backslashes.
    EXPECT_EQ(FolderOfPath("C:\\dir\\file.eid"), "C:\\dir\\");
    EXPECT_EQ(FolderOfPath("file.eid"), "");
}

// ISO 3166-1 as iso-codes has it now: the codes are exactly its current ones, with the
// English names, sorted by name.
TEST_F(TablesTest, CountryListIsTheCurrentIso3166List) {
    const std::string json = qvt::test::ReadText(ISO_3166);
    std::set<std::string> current;
    const std::regex code("\"alpha_2\": \"([A-Z]{2})\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), code);
         it != std::sregex_iterator(); ++it) {
        current.insert((*it)[1]);
    }
    std::set<std::string> listed;
    std::string korea;
    for (const Country& country : CountryCodeTable) {
        listed.insert(country.code);
        if (std::string(country.name) == "Korea, Republic of") korea = country.code;
    }
    EXPECT_EQ(listed, current);
    EXPECT_EQ(listed.size(), CountryCodeTable.size()) << "each code once";
    EXPECT_EQ(korea, "KR");
    for (const char* withdrawn :
         {"BU", "HV", "YD", "ZR", "TP", "YU", "AN", "JT", "MI", "NT", "PC", "WK", "CS", "DD"}) {
        EXPECT_EQ(listed.count(withdrawn), 0u) << withdrawn;
    }
    for (const char* added : {"KR", "LA", "MD", "CF", "RS", "ME", "SS", "TL"}) {
        EXPECT_EQ(listed.count(added), 1u) << added;
    }
    EXPECT_EQ(std::string(CountryCodeTable.front().name), "Afghanistan");
    EXPECT_EQ(std::string(CountryCodeTable[1].name), "\xc3\x85land Islands")
        << "accents do not count";
}

TEST_F(TablesTest, CredentialErrorTexts) {
    const char* argv[] = {"/k"};
    CStamporApp app(1, argv);
    const struct {
        LONG code;
        const char* text;  // null: nothing shown
    } cases[] = {
        {0, "Not a valid credential file."},
        {6, "Not a valid credential file."},
        {9, "Not a valid credential file."},
        {1, "Invalid input parameter."},
        {2, "Out of memory."},
        {10, "Error creating credential."},
        {12, "Invalid password."},
        {18, "Unsupported function."},
        {3, nullptr},
        {14, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        ui::ClearRecords();
        if (c.text != nullptr) script().ExpectMessageBox(c.text, IDOK);
        EXPECT_EQ(app.ShowCredentialError(c.code), c.text != nullptr ? TRUE : FALSE) << c.code;
        EXPECT_EQ(ui::ShownMessageBoxes().size(), c.text != nullptr ? 1u : 0u) << c.code;
        if (c.text != nullptr) {
            EXPECT_EQ(ui::ShownMessageBoxes()[0].type & MB_ICONEXCLAMATION, MB_ICONEXCLAMATION);
        }
    }
}

// Missing arguments are refused before any capture object is made or dialog shown.
TEST_F(TablesTest, CaptureCallRefusesMissingArguments) {
    std::string image;
    std::vector<BYTE> data;
    EXPECT_EQ(GetElectronicSignature(TRUE, "", TRUE, &image, nullptr), -1);
    EXPECT_EQ(GetElectronicSignature(TRUE, "seal.bmp", TRUE, nullptr, &data), -1);
    EXPECT_EQ(GetElectronicSignature(FALSE, "", FALSE, &image, nullptr), -1);
    EXPECT_TRUE(ui::ClosedDialogs().empty());
}

TEST_F(TablesTest, SubjectNameAndUniqueIdOfARegistration) {
    const struct {
        const char* first;
        const char* last;
        const char* organisation;
        const char* country;
        const char* dn;
        const char* uniqueId;
    } cases[] = {
        {"Ann", "Lee", "Acme", "US", "CN=Ann Lee;O=Acme;C=US;", "AnnLee"},
        {"", "", "", "DE", "C=DE;", "DE"},
        {"", "Lee", "", "", "CN=Lee;", "Lee"},
        {"Ann", "", "Acme", "", "CN=Ann;O=Acme;", "Ann"},
        {"", "", "Acme", "FR", "O=Acme;C=FR;", "Acme"},
        {"", "", "", "", ";", "kept"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildSubjectDN(c.first, c.last, c.organisation, c.country), c.dn);
        EXPECT_EQ(MakeUniqueId(c.first, c.last, c.organisation, c.country, "kept"), c.uniqueId);
    }
    const std::string name = MakeCredentialFileName().str();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}"))) << name;
    EXPECT_NE(MakeCredentialFileName().str(), name);
}

// The name of an export location: its file part without the last four characters, whatever
// they are.
TEST_F(TablesTest, ExportNameOfALocation) {
    const struct {
        const char* location;
        const char* name;
    } cases[] = {
        {"C:\\out\\bob.eid", "bob"}, {"/home/ann/ann.copy.eid", "ann.copy"},
        {"C:\\out\\bobby", "b"},     {"C:\\out\\abc", ""},
        {"plain.eid", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportName(c.location).str(), c.name) << c.location;
}

// The bold title's font is made once and stays valid while the control lives: every paint
// selects the same bold Verdana.
TEST_F(TablesTest, BoldTitleKeepsItsFont) {
    CBoldTitleStatic title;
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    CDC* wrapper = CDC::FromHandle(dc);
    EXPECT_EQ(title.CtlColor(wrapper, CTLCOLOR_STATIC), nullptr);
    const HGDIOBJ first = GetCurrentObject(dc, OBJ_FONT);
    title.CtlColor(wrapper, CTLCOLOR_STATIC);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), first);
    LOGFONT font{};
    ASSERT_EQ(GetObject(first, sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_EQ(font.lfHeight, 16);
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    EXPECT_STREQ(font.lfFaceName, "Verdana");
    DeleteDC(dc);
}

}  // namespace
}  // namespace qvt::stampor::test
