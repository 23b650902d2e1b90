// ZulConfig with ZulCore, ZulOffice and zulSignHelper registered as settings-page providers:
// which pages it shows and where it starts, where its Help goes, what OK, Apply and Cancel
// write, that each provider's pages go back to it once, and the program as the Office
// add-in starts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigManager.h"
#include "log/QvtLog.h"
#include "testing/Files.h"
#include "testing/RealWindows.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "ui/afxdlgs.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace {

namespace fs = std::filesystem;
using qvt::ui::WindowSnapshot;
using qvt::zulconfig::Options;
using qvt::zulconfig::RunConfigManager;

constexpr UINT kBasicPage = 1000;
constexpr UINT kAppearancePage = 106;
constexpr UINT kOfficePage = 107;
constexpr UINT kEntrustPage = 131;
constexpr int kShredFiles = 1008;
constexpr int kAutoVerify = 1011;

constexpr char kMainKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kOfficeKey[] = "Software\\Quenda Technologies\\quenda QVT\\Office Settings";

// The values of a key of the user's, "" when it has none or is not there.
std::string UserValues(const std::string& key) {
    const std::string values = qvt::test::ValuesText(HKEY_CURRENT_USER, key);
    return values == "<no key>" ? std::string() : values;
}

class ZulConfigTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        root_ = std::make_unique<qvt::test::SystemRoot>();
        log_ = root_->Path() / "qvtlog.txt";
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        vendor.WriteDword("Sec_Frk", 1);
        qvt::win::RegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        product.WriteString("InstallDirectory", install_.Path().string());
        product.WriteDword("LogLevel", kLogTrace | kLogWarning | kLogError);
        product.WriteString("LogFile", log_.string());
        LogReadSettings();
        // The validation page's certificate utility.
        ASSERT_EQ(qvt::test::RegisterServer(VQWBUTIL_SERVER), S_OK);
        Register({{"zulcore.dll", ZULCORE_MODULE},
                  {"zuloffice.dll", ZULOFFICE_MODULE},
                  {"zulsignhelper.dll", ZULSIGNHELPER_MODULE}});
    }
    void TearDown() override {
        g_dwLogLevel = 0;
        root_.reset();
        ScriptedTest::TearDown();
    }

    static void Register(const std::vector<std::pair<std::string, std::string>>& providers) {
        RegDeleteTree(HKEY_LOCAL_MACHINE, qvt::zulconfig::kProvidersKey);
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, qvt::zulconfig::kProvidersKey, KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        for (const auto& [name, path] : providers) key.WriteString(name.c_str(), path);
    }

    // The log lines holding `text`.
    int LogLines(const std::string& text) const {
        if (!fs::exists(log_)) return 0;
        const std::string log = qvt::test::ReadText(log_);
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    static Options Active(const char* module, int page) {
        Options options;
        options.activeModule = module;
        options.activePage = page;
        return options;
    }

    qvt::test::TempDir install_{"zulconfig_install"};
    std::unique_ptr<qvt::test::SystemRoot> root_;
    fs::path log_;
};

TEST_F(ZulConfigTest, TheCommandLineNamesTheFirstPage) {
    const struct {
        std::vector<std::string> arguments;
        bool valid;
        const char* module;
        int page;
    } cases[] = {
        {{}, true, "", 0},
        {{"-active", "zuloffice.dll", "1"}, true, "zuloffice.dll", 1},
        {{"-ACTIVE", "ZulCore.dll", "3"}, true, "ZulCore.dll", 3},
        {{"-active", "zuloffice.dll"}, false, "", 0},
        {{"-active", "zuloffice.dll", "0"}, false, "", 0},
        {{"-active", "zuloffice.dll", "1x"}, false, "", 0},
        {{"-open", "zuloffice.dll", "1"}, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto options = qvt::zulconfig::ParseCommandLine(c.arguments);
        ASSERT_EQ(options.has_value(), c.valid);
        if (!options) continue;
        EXPECT_EQ(options->activeModule, c.module);
        EXPECT_EQ(options->activePage, c.page);
    }
}

TEST_F(ZulConfigTest, TheNamedPageComesFirstAndHelpGoesToItsModule) {
    const std::string help = install_.Path().string() + "\\qvt.CHM>$global_show";
    std::vector<std::string> titles;
    script()
        .On(kOfficePage)
        .Inspect([&](const WindowSnapshot& sheet) {
            EXPECT_EQ(sheet.text, "Configuration Manager");
            EXPECT_TRUE(sheet.Control(IDHELP).visible);
        })
        .Click(IDHELP)
        .ShowPage(0);
    script().On(kBasicPage).Click(IDHELP).ShowPage(2);
    script().On(kAppearancePage).Click(IDHELP).Click(IDCANCEL);
    EXPECT_EQ(RunConfigManager(Active("ZulOffice.dll", 1)), IDCANCEL);
    const auto& calls = qvt::ui::HelpCalls();
    ASSERT_EQ(calls.size(), 3u);
    // The Office page: ZulOffice's topic; the core pages: ZulCore's, the appearance page
    // keeping the basic page's.
    const DWORD_PTR topics[] = {2100, 2102, 2102};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].file, help) << i;
        EXPECT_EQ(calls[i].data, topics[i]) << i;
    }
    // zulSignHelper provides its page too: no provider is left out.
    EXPECT_EQ(LogLines("lacks an export"), 0);
}

TEST_F(ZulConfigTest, OkAppliesThePagesShownAndCancelWritesNothing) {
    const struct {
        const char* name;
        int button;
        const char* office;
        const char* core;
    } cases[] = {
        {"OK", IDOK, "AutoVerf=dword:1\n", ""},
        {"Apply", ID_APPLY_NOW, "AutoVerf=dword:1\n", ""},
        {"Cancel", IDCANCEL, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Quenda Technologies");
        auto steps = script().On(kOfficePage).Check(kAutoVerify).Click(c.button);
        if (c.button == ID_APPLY_NOW) steps.Click(IDCANCEL);
        RunConfigManager(Active("zuloffice.dll", 1));
        EXPECT_TRUE(script().Empty());
        const std::string office = UserValues(kOfficeKey);
        EXPECT_EQ(office.substr(0, office.find('\n') + 1), c.office);
        EXPECT_EQ(UserValues(kMainKey), c.core);  // the basic page was never shown
    }
    // Shown and changed, the basic page is applied too.
    script().On(kOfficePage).ShowPage(0);
    script().On(kBasicPage).Check(kShredFiles).Click(IDOK);
    RunConfigManager(Active("zuloffice.dll", 1));
    qvt::win::RegKey core;
    ASSERT_EQ(core.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(core.ReadDword("SecureDelete").ValueOr(0), 1u);
}

TEST_F(ZulConfigTest, EachProviderGetsItsPagesBackOnceAndABrokenOneIsLeftOut) {
    Register({{"zulcore.dll", ZULCORE_MODULE},
              {"missing.dll", (root_->Path() / "missing.so").string()},
              {"zuloffice.dll", ZULOFFICE_MODULE}});
    // Without -active the first provider's first page comes first.
    script().On(kBasicPage).Click(IDCANCEL);
    EXPECT_EQ(RunConfigManager(Options{}), IDCANCEL);
    EXPECT_EQ(LogLines("ZULCORE: Entered DestroyPages"), 1);
    EXPECT_EQ(LogLines("ZULOFFICE ADD-IN DLL: Entered DestroyPages"), 1);
    EXPECT_EQ(LogLines("Provider missing.dll"), 1);

    // No provider, no sheet.
    RegDeleteTree(HKEY_LOCAL_MACHINE, qvt::zulconfig::kProvidersKey);
    EXPECT_EQ(RunConfigManager(Options{}), 0);
}

// A page the command line names that is not there is said, and the sheet starts at the first
// page: a module with fewer pages, one that is no provider, one whose module did not load.
TEST_F(ZulConfigTest, ANamedPageThatIsNotThereIsSaid) {
    Register({{"zulcore.dll", ZULCORE_MODULE},
              {"missing.dll", (root_->Path() / "missing.so").string()},
              {"zuloffice.dll", ZULOFFICE_MODULE}});
    const struct {
        const char* module;
        int page;
    } cases[] = {{"zuloffice.dll", 2}, {"nosuch.dll", 1}, {"missing.dll", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        script().ExpectMessageBox("There is no settings page " + std::to_string(c.page) + " of " +
                                      c.module + ": the first page is shown.",
                                  IDOK);
        script().On(kBasicPage).Click(IDCANCEL);
        EXPECT_EQ(RunConfigManager(Active(c.module, c.page)), IDCANCEL);
        EXPECT_TRUE(script().Pending().empty());
    }
    // The program says it too: answers without a rule for the box end the run with 3 and
    // name the box.
    const fs::path rules = root_->Path() / "answers.txt";
    qvt::test::WriteFile(rules, "1000 = click 2\n");
    qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", rules.string());
    qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
    const std::vector<std::string> command = {ZULCONFIG_PROGRAM, "-active", "nosuch.dll", "1"};
    const qvt::test::ToolResult run = qvt::test::RunTool(command);
    EXPECT_EQ(run.exitCode, 3) << qvt::test::Describe(command, run);
    EXPECT_NE(run.errors.find("There is no settings page 1 of nosuch.dll"), std::string::npos)
        << run.errors;
    // Answers that answer the run, among rules for dialogs it never showed (as the installed
    // ones hold): it ends with 0 and says nothing of the rules it had no use for.
    qvt::test::WriteFile(rules,
                         "1000 = click 2\nmsgbox \"There is no settings page\" = 1\n"
                         "300 = click 1\nmsgbox \"Signing completed\" = 1\n");
    const qvt::test::ToolResult answered = qvt::test::RunTool(command);
    EXPECT_EQ(answered.exitCode, 0) << qvt::test::Describe(command, answered);
    EXPECT_EQ(answered.errors, "");
}

// The validation page's buttons open their dialogs from ZulCore's own resources, loaded from
// the module the sheet loaded (the handlers run from the sheet's message loop, outside the
// provider's exports).
TEST_F(ZulConfigTest, TheValidationPagesButtonsOpenTheirDialogs) {
    constexpr UINT kValidationPage = 1001;
    // The OCSP dialog lists the signing certificates through the signing provider.
    ASSERT_EQ(qvt::test::RegisterServer(VQSIGN_SERVER), S_OK);
    const struct {
        int button;
        UINT dialog;
    } cases[] = {
        {1059, 1005},  // OCSP
        {1024, 1002},  // CAM
        {1048, 1004},  // trusted roots
        {1044, 1003},  // advanced
    };
    script().On(kBasicPage).ShowPage(1);
    for (const auto& c : cases) {
        script().On(kValidationPage).Click(c.button);
        script().On(c.dialog).Click(IDCANCEL);
    }
    script().On(kValidationPage).Click(IDCANCEL);
    EXPECT_EQ(RunConfigManager(Options{}), IDCANCEL);
    EXPECT_TRUE(script().Empty());
}

// The Entrust profile manager's settings page beside the core pages: named on the command
// line, the sheet starts at it and its Help goes to its module's topic.
TEST_F(ZulConfigTest, TheEntrustPageSitsBesideTheCorePages) {
    Register({{"zulcore.dll", ZULCORE_MODULE}, {"EntProfileDesk.dll", ENTPROFILEDESK_MODULE}});
    // The steps are the pages' own (by template), so the sheet showed both, in this order.
    script().On(kEntrustPage).Click(IDHELP).ShowPage(0);
    script().On(kBasicPage).Click(IDCANCEL);
    EXPECT_EQ(RunConfigManager(Active("EntProfileDesk.dll", 1)), IDCANCEL);
    EXPECT_TRUE(script().Empty());
    const auto& calls = qvt::ui::HelpCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, 8000u);
}

// The other providers' pages work from the modules the sheet loaded, as ZulCore's do: the
// Office page's message and Excel preview come from ZulOffice's resources, the desktop page
// lists its operations and writes the one picked, and the Entrust page's Browse shows its
// module's title and takes the file chosen.
TEST_F(ZulConfigTest, TheOtherProvidersPagesWorkFromTheirLoadedModules) {
    Register({{"zulcore.dll", ZULCORE_MODULE},
              {"zuloffice.dll", ZULOFFICE_MODULE},
              {"zulsignhelper.dll", ZULSIGNHELPER_MODULE},
              {"EntProfileDesk.dll", ENTPROFILEDESK_MODULE}});
    constexpr int kIncludeImages = 1006, kFloat = 1018, kPreview = 1019, kPreviewFrame = 1023;
    constexpr UINT kDesktopPage = 129;
    constexpr int kDefaultOperation = 1001;
    constexpr int kDefaultProfile = 1028, kBrowseProfile = 1029;
    const std::string profile = (root_->Path() / "ann.epf").string();
    qvt::test::WriteFile(profile, "");  // the dialog takes existing files only

    script().On(kOfficePage).Check(kIncludeImages);
    script().ExpectMessageBox("Please note this option will not be considered for non .doc files.",
                              IDOK);
    script()
        .On(kOfficePage)
        .Click(kFloat)
        .Inspect([](const WindowSnapshot& page) {
            EXPECT_TRUE(page.Control(kPreview).visible);
            EXPECT_FALSE(page.Control(kPreviewFrame).visible);
        })
        .ShowPage(4);
    script()
        .On(kDesktopPage)
        .Inspect([](const WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kDefaultOperation).entries,
                      (std::vector<std::string>{"Decrypt/Verify", "Sign"}));
        })
        .Pick(kDefaultOperation, "Sign")
        .ShowPage(5);
    script().On(kEntrustPage).Click(kBrowseProfile);
    script().AnswerFileDialog(profile);
    script()
        .On(kEntrustPage)
        .Inspect([&](const WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kDefaultProfile).text, profile);
        })
        .Click(IDOK);
    EXPECT_EQ(RunConfigManager(Active("zuloffice.dll", 1)), IDOK);
    EXPECT_TRUE(script().Empty()) << testing::PrintToString(script().Pending());
    ASSERT_FALSE(qvt::ui::ShownFileDialogs().empty());
    EXPECT_EQ(qvt::ui::ShownFileDialogs().back().title, "Select a Entrust Profile");
    qvt::win::RegKey desktop;
    ASSERT_EQ(
        desktop.Open(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Tarvisk Office", KEY_READ),
        ERROR_SUCCESS);
    EXPECT_EQ(desktop.ReadString("DefaultOperation").ValueOr(""), "Sign");
}

TEST_F(ZulConfigTest, TheOfficeAddinStartsTheProgramWhichTheRulesEndWithOk) {
    const fs::path program = install_.Path() / "bin" / "ZulConfig";
    fs::create_directories(program.parent_path());
    fs::create_symlink(ZULCONFIG_PROGRAM, program);
    const fs::path rules = root_->Path() / "answers.txt";
    qvt::test::WriteFile(rules, "107 = check 1011 1, click 1\n");
    qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", rules.string());
    qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");

    HMODULE office = LoadLibrary(ZULOFFICE_MODULE);
    ASSERT_NE(office, nullptr);
    const auto settings = reinterpret_cast<void (*)()>(GetProcAddress(office, "ZulOfficeSettings"));
    ASSERT_NE(settings, nullptr);
    settings();
    FreeLibrary(office);
    const std::string values = UserValues(kOfficeKey);
    EXPECT_EQ(values.substr(0, values.find('\n') + 1), "AutoVerf=dword:1\n");
    EXPECT_EQ(LogLines("ZULCONFIG: Entered RunConfigManager"), 1);
}

// With real windows, Alt+E on the basic page ticks "Always show &Encryption Preferences
// dialog", though "&Enable Proxy Authentication dialog" marks the same letter (it once only
// took the focus), and a second Alt+E reaches the other box; OK applies what was ticked.
TEST_F(ZulConfigTest, WithRealWindowsACheckBoxsMnemonicTicksIt) {
    if (!qvt::test::CanShowRealWindows())
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
    const qvt::test::RealWindows windows;
    ASSERT_TRUE(windows.Started());
    const struct {
        int presses;
        DWORD encryptionPreferences;
        bool proxyDialogDisabled;  // the proxy authentication box cleared: ProxyInfo written
    } cases[] = {{1, 1, false}, {2, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presses);
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Quenda Technologies");
        qvt::test::ToolResult program;
        std::thread running([&program] {
            program = qvt::test::RunTool({"timeout", "60", ZULCONFIG_PROGRAM});
        });
        const std::vector<std::string> keys(static_cast<size_t>(c.presses), "alt+e");
        EXPECT_EQ(qvt::test::KeysInWindow("Configuration Manager", keys).exitCode, 0);
        EXPECT_EQ(qvt::test::PressInWindow("Configuration Manager", "Return").exitCode, 0);
        running.join();
        EXPECT_EQ(program.exitCode, 0) << program.errors;
        qvt::win::RegKey core;
        ASSERT_EQ(core.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ), ERROR_SUCCESS);
        EXPECT_EQ(core.ReadDword("EnableEncryptionPreferences").ValueOr(0),
                  c.encryptionPreferences);
        EXPECT_EQ(core.ReadDword("ProxyInfo").Found(), c.proxyDialogDisabled);
    }
}

}  // namespace
