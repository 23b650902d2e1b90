// KqOffice's "MS Office Settings" page as the configuration manager shows it: the pages
// CreatePages gives, in a property sheet, driven by the script; the settings read back from
// the user's registry.
#include <QImage>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kqoffice/KqOffice.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "ui/afxdlgs.h"
#include "ui/testing/scripted_test.h"
#include "win/module.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;

constexpr UINT kPage = 107;
enum Control : int {
    kSignatureBlock = 1001,
    kAtCursor = 1002,
    kSearchPhrase = 1003,
    kInsert = 1004,
    kOccurrence = 1005,
    kGroup = 1009,
    kAutoVerify = 1011,
    kPhrase = 1013,
};
constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT\\Office Settings";

#define EXPORT(name) reinterpret_cast<decltype(&name)>(GetProcAddress(module_, #name))

std::string Values() { return qvt::test::ValuesText(HKEY_CURRENT_USER, kSettingsKey); }

class KqOfficeSettingsPageTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit KqOfficeSettingsPageTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void SetUp() override {
        ScriptedTest::SetUp();
        root_ = std::make_unique<qvt::test::SystemRoot>();
        module_ = LoadLibrary(KQOFFICE_MODULE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
        root_.reset();
        ScriptedTest::TearDown();
    }

    // The module's pages in a sheet, as the configuration manager shows them. `page` (when
    // given) receives the page before the sheet shows it.
    void ShowPages(CPropertyPage** page = nullptr) {
        KqOfficePageList pages;
        ASSERT_EQ(EXPORT(CreatePages)(&pages), 1);
        ASSERT_EQ(pages.size(), 1u);
        if (page != nullptr) *page = pages.front();
        {
            CPropertySheet sheet("Configuration Manager");
            for (CPropertyPage* page : pages) sheet.AddPage(page);
            sheet.DoModal();
        }
        EXPECT_EQ(EXPORT(DestroyPages)(&pages), 1);
        EXPECT_TRUE(script().Empty());
    }
    void Store(const char* values) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.WriteDword("Bitmap", 1);
        key.WriteDword("AutoVerf", 0);
        key.WriteDword("BitmapPlacement", 1);
        key.WriteDword("Insert", 3);
        key.WriteDword("ReplaceOccurence", 2);
        key.WriteString("SearchPhrase", values);
    }

    std::unique_ptr<qvt::test::SystemRoot> root_;
    HMODULE module_ = nullptr;
};

TEST_F(KqOfficeSettingsPageTest, AFirstOpeningShowsEveryPlacementControlDisabled) {
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kSignatureBlock).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(kAutoVerify).check, BST_UNCHECKED);
            for (const int control :
                 {kGroup, kAtCursor, kSearchPhrase, kPhrase, kInsert, kOccurrence}) {
                EXPECT_FALSE(page.Control(control).enabled) << control;
            }
        })
        .Check(kAutoVerify)
        .Click(IDOK);
    ShowPages();
    // The block off: its three values only.
    EXPECT_EQ(Values(), "AutoVerf=dword:1\nBitmap=dword:0\nBitmapPlacement=dword:0\n");
}

TEST_F(KqOfficeSettingsPageTest, WithTheBlockOffTheStoredPlacementIsKept) {
    Store("Yours truly");
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kSearchPhrase).check, BST_CHECKED);
            EXPECT_TRUE(page.Control(kPhrase).enabled);
            EXPECT_EQ(page.Control(kPhrase).text, "Yours truly");
            EXPECT_EQ(page.Control(kInsert).curSel, 3);
        })
        .Check(kSignatureBlock, false)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            for (const int control :
                 {kGroup, kAtCursor, kSearchPhrase, kPhrase, kInsert, kOccurrence}) {
                EXPECT_FALSE(page.Control(control).enabled) << control;
            }
        })
        .Click(IDOK);
    ShowPages();
    EXPECT_EQ(Values(),
              "AutoVerf=dword:0\nBitmap=dword:0\nBitmapPlacement=dword:1\nInsert=dword:3\n"
              "ReplaceOccurence=dword:2\nSearchPhrase=sz:Yours truly\n");
}

TEST_F(KqOfficeSettingsPageTest, AtTheCursorThePhraseAndItsListsAreNotWritten) {
    script()
        .On(kPage)
        .Check(kSignatureBlock)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_TRUE(page.Control(kGroup).enabled);
            EXPECT_EQ(page.Control(kAtCursor).check, BST_CHECKED);
            EXPECT_FALSE(page.Control(kPhrase).enabled);
        })
        .Click(IDOK);
    ShowPages();
    EXPECT_EQ(Values(), "AutoVerf=dword:0\nBitmap=dword:1\nBitmapPlacement=dword:0\n");
}

TEST_F(KqOfficeSettingsPageTest, ANewPhraseIsSavedAndListedFirstNextTime) {
    script()
        .On(kPage)
        .Check(kSignatureBlock)
        .Click(kSearchPhrase)
        .Pick(kInsert, 4)
        .Pick(kOccurrence, 1)
        .Type(kPhrase, "See you")
        .Click(IDOK);
    ShowPages();
    EXPECT_EQ(Values(),
              "AutoVerf=dword:0\nBitmap=dword:1\nBitmapPlacement=dword:1\nInsert=dword:4\n"
              "ReplaceOccurence=dword:1\nSearchPhrase=sz:See you\n");
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            const std::vector<std::string>& entries = page.Control(kPhrase).entries;
            ASSERT_EQ(entries.size(), 10u);
            EXPECT_EQ(entries[0], "See you");
            EXPECT_EQ(entries[1], "Best Regards");
            EXPECT_EQ(page.Control(kPhrase).text, "See you");
        })
        .Click(IDCANCEL);
    ShowPages();
}

TEST_F(KqOfficeSettingsPageTest, AFailedWriteIsTold) {
    // A hive that cannot be replaced: its lock file is a folder.
    const fs::path lock = root_->Path() / "user.reg.lock";
    fs::remove(lock);
    fs::create_directory(lock);
    script().On(kPage).Click(IDOK);
    script().ExpectMessageBox("Error creating office settings", IDOK);
    ShowPages();
    fs::remove(lock);
    EXPECT_EQ(Values(), "<no key>");
}

class KqOfficeSettingsPagePictureTest : public KqOfficeSettingsPageTest {
protected:
    KqOfficeSettingsPagePictureTest() : KqOfficeSettingsPageTest(qvt::ui::BackendKind::Qt) {}
};

// The page with a search phrase chosen, saved beside the test program for people to look at.
TEST_F(KqOfficeSettingsPagePictureTest, ThePageWithAPhrase) {
    const fs::path png = fs::path(KQOFFICE_PICTURES) / "kqoffice_settings_page.png";
    fs::remove(png);
    CPropertyPage* page = nullptr;
    RECT expected{0, 0, 280, 137};
    script()
        .On(kPage)
        .Check(kSignatureBlock)
        .Click(kSearchPhrase)
        .Do([&](HWND) {
            MapDialogRect(page->GetSafeHwnd(), &expected);
            EXPECT_TRUE(qvt::ui::SaveScreenshot(page->GetSafeHwnd(), png.string()));
        })
        .Click(IDCANCEL);
    ShowPages(&page);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), expected.right - expected.left);
    EXPECT_EQ(picture.height(), expected.bottom - expected.top);
}

}  // namespace
