// KqOffice's "MS Office Settings" page as the configuration manager shows it: the pages
// CreatePages gives, in a property sheet, driven by the script; the settings read back from
// the user's registry.
#include <QImage>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "officetest/SettingsPageTest.h"
#include "testing/Registry.h"
#include "ui/afxdlgs.h"
#include "ui/testing/pictures.h"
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

// The expectations compare this whole text, one "name=type:value" line for each value, so an extra
// value on the key fails a test as surely as a missing one. A key that does not exist reads as
// "<no key>".
std::string Values() { return qvt::test::ValuesText(HKEY_CURRENT_USER, kSettingsKey); }

class KqOfficeSettingsPageTest : public qvt::officetest::SettingsPageTest {
protected:
    // The scripted backend is the default; the picture fixture below passes Qt instead, because
    // its test needs a page that is really drawn.
    explicit KqOfficeSettingsPageTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : SettingsPageTest(KQOFFICE_MODULE, backend) {}

    // Puts a complete set of settings in place before the page opens. Only the phrase varies, and
    // it arrives in the parameter called values; the numbers are fixed so that tests can recognise
    // them, such as 3 for Insert.
    void Store(const char* values) {
        qvt::win::RegKey key;
        // A failure here returns from Store only, and the calling test goes on with whatever the
        // key holds.
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.WriteDword("Bitmap", 1);
        key.WriteDword("AutoVerf", 0);
        // 1 is the search phrase and 0 the cursor, as the checked buttons and saved values in the
        // tests below show.
        key.WriteDword("BitmapPlacement", 1);
        key.WriteDword("Insert", 3);
        key.WriteDword("ReplaceOccurence", 2);
        key.WriteString("SearchPhrase", values);
    }
};

TEST_F(KqOfficeSettingsPageTest, AFirstOpeningShowsEveryPlacementControlDisabled) {
    // The script is laid down first and played while ShowPages runs, so the expectations inside
    // Inspect are checked with the page open, and those after ShowPages see what OK saved.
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
    // Placement 1 is stored here, unlike the first opening, so the saved text can show that
    // switching the block off does not reset it to 0.
    Store("Yours truly");
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kSearchPhrase).check, BST_CHECKED);
            EXPECT_TRUE(page.Control(kPhrase).enabled);
            EXPECT_EQ(page.Control(kPhrase).text, "Yours truly");
            // The stored Insert number is the list position itself, counted from 0: a stored 3
            // selects the fourth entry.
            EXPECT_EQ(page.Control(kInsert).curSel, 3);
        })
        .Check(kSignatureBlock, false)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            // The controls must go grey as soon as the box is cleared, before OK, even though a
            // stored phrase had them enabled a moment earlier.
            for (const int control :
                 {kGroup, kAtCursor, kSearchPhrase, kPhrase, kInsert, kOccurrence}) {
                EXPECT_FALSE(page.Control(control).enabled) << control;
            }
        })
        .Click(IDOK);
    ShowPages();
    // Only Bitmap differs from what Store wrote, going from 1 to 0. The phrase and both list
    // choices survive for the day the block is switched on again.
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
            // With nothing stored, switching the block on enables the group with the cursor
            // already chosen, which is why the phrase box stays disabled.
            EXPECT_EQ(page.Control(kAtCursor).check, BST_CHECKED);
            EXPECT_FALSE(page.Control(kPhrase).enabled);
        })
        .Click(IDOK);
    ShowPages();
    EXPECT_EQ(Values(), "AutoVerf=dword:0\nBitmap=dword:1\nBitmapPlacement=dword:0\n");
}

TEST_F(KqOfficeSettingsPageTest, ANewPhraseIsSavedAndListedFirstNextTime) {
    // The steps follow the way the page enables its controls: the block opens the group, the
    // search phrase opens the phrase box, and only then is there something to pick and type.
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
    // A second opening needs its own script. It ends in Cancel because it only looks at what the
    // first one saved.
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            const std::vector<std::string>& entries = page.Control(kPhrase).entries;
            // The size is asserted so that the two entries below can be read without running past
            // the end. The ten are the saved phrase and nine others, with "Best Regards" pushed to
            // second place.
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
    // The file has to go before a folder can take its name; removing a file that is not there is
    // no error.
    fs::remove(lock);
    fs::create_directory(lock);
    script().On(kPage).Click(IDOK);
    // The message box comes up while the page handles OK, so its answer must also be queued before
    // ShowPages.
    script().ExpectMessageBox("Error creating office settings", IDOK);
    ShowPages();
    // The folder goes before the key is read back. "<no key>" then shows that the failed save left
    // nothing behind, not even an empty key.
    fs::remove(lock);
    EXPECT_EQ(Values(), "<no key>");
}

class KqOfficeSettingsPagePictureTest : public KqOfficeSettingsPageTest {
protected:
    KqOfficeSettingsPagePictureTest() : KqOfficeSettingsPageTest(qvt::ui::BackendKind::Qt) {}
};

// The page with a search phrase chosen, saved beside the test program for people to look at:
// the signature block chosen, its placement is drawn enabled, the chosen search phrase in
// black in its box.
TEST_F(KqOfficeSettingsPagePictureTest, ThePageWithAPhrase) {
    const fs::path png = fs::path(KQOFFICE_PICTURES) / "kqoffice_settings_page.png";
    // A picture left by an earlier run would otherwise load and pass even if this run saved none.
    fs::remove(png);
    // Filled by ShowPages and used inside the Do step, which captures it by reference; it is null
    // when the script is written.
    CPropertyPage* page = nullptr;
    // In dialog units until MapDialogRect turns it into pixels for the font in use. With base
    // units of 8 by 16, 280 becomes 280 * 8 / 4 = 560 and 137 becomes 137 * 16 / 8 = 274.
    RECT expected{0, 0, 280, 137};
    RECT searchPhrase{}, phrase{};
    script()
        .On(kPage)
        .Check(kSignatureBlock)
        .Click(kSearchPhrase)
        .Do([&](HWND) {
            MapDialogRect(page->GetSafeHwnd(), &expected);
            const qvt::ui::WindowSnapshot shown = qvt::ui::TakeSnapshot(page->GetSafeHwnd());
            // Both places are taken while the window exists, since the picture is examined only
            // after the page has closed.
            searchPhrase = qvt::ui::testing::PlaceInPicture(shown, kSearchPhrase);
            phrase = qvt::ui::testing::PlaceInPicture(shown, kPhrase);
            EXPECT_TRUE(qvt::ui::SaveScreenshot(page->GetSafeHwnd(), png.string()));
        })
        .Click(IDCANCEL);
    ShowPages(&page);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), expected.right - expected.left);
    EXPECT_EQ(picture.height(), expected.bottom - expected.top);
    using qvt::ui::testing::CountPixels;
    using qvt::ui::testing::DarkInk;
    // More than 20 dark pixels means that text was drawn here in black; a caption in disabled grey
    // should not reach that.
    EXPECT_GT(CountPixels(picture, searchPhrase, DarkInk), 20);
    EXPECT_GT(CountPixels(picture, qvt::ui::testing::ComboTextPlace(phrase), DarkInk, 3), 20);
}

}  // namespace
