// The desktop add-in's "Desktop Applications" page as the configuration manager shows it (the
// list CreatePages fills, in a property sheet, given back through DestroyPages), with the
// shell extension installed beside it: what the page shows, what OK stores, and the shell
// extension registered or unregistered by the page.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <list>
#include <string>

#include "ShellExtTest.h"
#include "settings/PageProvider.h"
#include "shell/filemanager.h"
#include "ui/afxdlgs.h"
#include "ui/recorder.h"
#include "ui/testing/pictures.h"
#include "ui/user.h"

namespace zulshellext::test {
namespace {

constexpr UINT kPage = 129;
constexpr int kEnable = 1000;
constexpr int kOperation = 1001;
constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\Tarvisk Office";
constexpr char kClassKey[] = "CLSID\\{03C1C4D0-79E6-11D0-BBEE-0040052145FC}";

std::string Settings() { return qvt::test::ValuesText(HKEY_CURRENT_USER, kSettingsKey); }

class SettingsPageTest : public ShellExtTest {
protected:
    explicit SettingsPageTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ShellExtTest(backend) {}

    void SetUp() override {
        ShellExtTest::SetUp();
        // The shell extension where the installation keeps it.
        fs::create_symlink(ZULSHELLEXT_MODULE, install_ / "lib" / "zulshellext.so");
    }

    // The add-in's pages in a sheet, driven by the script; `page` (when given) receives the
    // page before the sheet shows it.
    void ShowPages(CPropertyPage** page = nullptr) {
        const zulsignhelper::test::Module module;
        const auto create = reinterpret_cast<qvt::settings::CreatePagesProc>(
            module.Bound(qvt::settings::kCreatePages));
        const auto destroy = reinterpret_cast<qvt::settings::DestroyPagesProc>(
            module.Bound(qvt::settings::kDestroyPages));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
        qvt::settings::PageList pages;
        ASSERT_EQ(create(&pages), 1);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NE(pages.front()->m_psp.dwFlags & PSP_HASHELP, 0u);
        if (page != nullptr) *page = pages.front();
        {
            CPropertySheet sheet("Configuration Manager");
            for (CPropertyPage* each : pages) sheet.AddPage(each);
            sheet.DoModal();
        }
        EXPECT_EQ(destroy(&pages), 1);
        EXPECT_TRUE(script().Empty());
    }

    // Registered: the class key and the file managers' menus are there.
    bool Registered() const {
        const bool classKey = qvt::test::ClassesText(kClassKey) != "<no key>";
        const bool menu =
            fs::exists(fs::path(qvt::shell::DataHome()) / "kio/servicemenus/qvt-inkwright.desktop");
        EXPECT_EQ(classKey, menu);
        return classKey && menu;
    }

    static void SetInstallDirectory(const fs::path& folder) {
        qvt::win::RegKey product;
        ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT",
                               KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(product.WriteString("InstallDirectory", folder.string()), ERROR_SUCCESS);
    }

    void StoreSettings(DWORD enabled, const char* operation) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("EnableShellExt", enabled), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("DefaultOperation", operation), ERROR_SUCCESS);
    }

    const fs::path install_ = root_.Path() / "install";
};

TEST_F(SettingsPageTest, AFirstUseWritesTheDefaultsAndShowsThem) {
    ASSERT_EQ(Settings(), "<no key>");
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kEnable).check, BST_CHECKED);
            const auto& entries = page.Control(kOperation).entries;
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0], "Decrypt/Verify");
            EXPECT_EQ(entries[1], "Sign");
            EXPECT_EQ(page.Control(kOperation).curSel, 0);
        })
        .Click(IDCANCEL);
    ShowPages();
    // Written when the page is made, the text without its terminating zero.
    EXPECT_EQ(Settings(), "DefaultOperation=text:Decrypt/Verify\nEnableShellExt=dword:1\n");
}

TEST_F(SettingsPageTest, OnlyTheExactTextNamesDecryptVerify) {
    const struct {
        const char* stored;
        int shown;
        const char* written;
    } cases[] = {
        {"Decrypt/Verify", 0, "Decrypt/Verify"},
        {"decrypt/verify", 1, "Sign"},
        {"Sign", 1, "Sign"},
        {"", 1, "Sign"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        StoreSettings(1, c.stored);
        script()
            .On(kPage)
            .Inspect([&](const qvt::ui::WindowSnapshot& page) {
                EXPECT_EQ(page.Control(kOperation).curSel, c.shown);
            })
            .Click(IDOK);
        ShowPages();
        EXPECT_EQ(Settings(),
                  std::string("DefaultOperation=text:") + c.written + "\nEnableShellExt=dword:1\n");
    }
}

TEST_F(SettingsPageTest, TheChosenOperationIsStoredOnOk) {
    CPropertyPage* shown = nullptr;
    script()
        .On(kPage)
        .Pick(kOperation, "Sign")
        .Do([&](HWND) { EXPECT_TRUE(shown->IsModified()); })
        .Click(IDOK);
    ShowPages(&shown);
    EXPECT_EQ(Settings(), "DefaultOperation=text:Sign\nEnableShellExt=dword:1\n");
}

TEST_F(SettingsPageTest, TheBoxRegistersOrUnregistersTheShellExtension) {
    const struct {
        const char* name;
        bool check;
        bool installed;  // zulshellext is in the install directory
        bool registered;
        const char* enabled;  // EnableShellExt afterwards
    } steps[] = {
        {"cleared", false, true, false, "dword:0"},
        {"checked without the module", true, false, false, "dword:0"},
        {"checked", true, true, true, "dword:1"},
        {"cleared without the module", false, false, true, "dword:1"},
    };
    ASSERT_TRUE(Registered());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Without the module: an install directory that never held it (a module this
        // process loaded stays known by its path).
        SetInstallDirectory(step.installed ? install_ : root_.Path() / "bare");
        CPropertyPage* shown = nullptr;
        script()
            .On(kPage)
            .Check(kEnable, step.check)
            .Do([&](HWND) { EXPECT_TRUE(shown->IsModified()); })
            .Click(IDOK);
        ShowPages(&shown);
        EXPECT_EQ(Registered(), step.registered);
        EXPECT_EQ(Settings(), std::string("DefaultOperation=text:Decrypt/Verify\nEnableShellExt=") +
                                  step.enabled + "\n");
    }
}

TEST_F(SettingsPageTest, HelpOpensThePagesTopic) {
    const zulsignhelper::test::Module module;
    const auto help =
        reinterpret_cast<qvt::settings::HelpDisplayProc>(module.Bound(qvt::settings::kHelpDisplay));
    ASSERT_NE(help, nullptr);
    help();
    {
        qvt::win::RegKey product;
        ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT",
                               KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        product.DeleteValue("InstallDirectory");
    }
    help();  // without an install directory: nothing
    const auto& calls = qvt::ui::HelpCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].api, "HtmlHelp");
    EXPECT_EQ(calls[0].file, install_.string() + "\\qvt.chm>$global_show");
    EXPECT_EQ(calls[0].command, static_cast<UINT>(HH_HELP_CONTEXT));
    EXPECT_EQ(calls[0].data, 2101u);
}

class SettingsPagePictureTest : public SettingsPageTest {
protected:
    SettingsPagePictureTest() : SettingsPageTest(qvt::ui::BackendKind::Qt) {}
};

// The page as the desktop shows it, saved beside the test program for people to look at:
// the default operation is drawn in its drop list.
TEST_F(SettingsPagePictureTest, ThePageWithItsDefaults) {
    const fs::path png = fs::current_path() / "desktop_settings_page.png";
    fs::remove(png);
    CPropertyPage* shown = nullptr;
    RECT expected{0, 0, 280, 73};
    RECT operation{};
    script()
        .On(kPage)
        .Do([&](HWND) {
            MapDialogRect(shown->GetSafeHwnd(), &expected);
            operation = qvt::ui::testing::PlaceInPicture(
                qvt::ui::TakeSnapshot(shown->GetSafeHwnd()), kOperation);
            EXPECT_TRUE(qvt::ui::SaveScreenshot(shown->GetSafeHwnd(), png.string()));
        })
        .Click(IDCANCEL);
    ShowPages(&shown);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), expected.right - expected.left);
    EXPECT_EQ(picture.height(), expected.bottom - expected.top);
    EXPECT_GT(qvt::ui::testing::CountPixels(picture, qvt::ui::testing::ComboTextPlace(operation),
                                            qvt::ui::testing::DarkInk, 3),
              20);
}

}  // namespace
}  // namespace zulshellext::test
