// ZulOffice's "MS Office Settings" page as the configuration manager shows it: the pages
// CreatePages gives, in a property sheet, driven by the script; the settings read back from
// the user's registry.
#include <QImage>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "officetest/SettingsPageTest.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "ui/afxdlgs.h"
#include "ui/bmp.h"
#include "ui/recorder.h"
#include "ui/user.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace {

namespace fs = std::filesystem;

// Drives the settings page through scripted clicks and typing, then compares what the page shows
// and what it leaves in the user's registry. A test queues its steps on script() before it calls
// ShowPages, because the steps act on the page while it is open; OK saves and IDCANCEL closes the
// page at the end of the tests that look without saving. Values turns a key into text, so one
// comparison covers its names, types and data. The last fixture swaps the scripted backend for Qt,
// which gives real pixels to compare with the preview picture.
constexpr UINT kPage = 107;
// Three of these choose the placement (kAtCursor, kSearchPhrase, kAtEnd) and four the Excel style
// (kFit, kAdjust, kMerge, kFloat). kInsert and kOccurrence are lists whose selected index is the
// number stored in the registry.
enum Control : int {
    kAtCursor = 1002,
    kSearchPhrase = 1003,
    kInsert = 1004,
    kOccurrence = 1005,
    kIncludeImages = 1006,
    kAutoVerify = 1011,
    kPhrase = 1013,
    kFit = 1015,
    kAdjust = 1016,
    kMerge = 1017,
    kFloat = 1018,
    kPreview = 1019,
    kWord97 = 1027,
    kAtEnd = 1028,
};
constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT\\Office Settings";
constexpr char kMruKey[] = "SOFTWARE\\Quenda Technologies\\quenda QVT\\MRU";

std::string Values(const std::string& key) { return qvt::test::ValuesText(HKEY_CURRENT_USER, key); }

class OfficeSettingsPageTest : public qvt::officetest::SettingsPageTest {
protected:
    // The backend is a parameter so that a derived fixture can run the same page with real
    // drawing; tests that need no pixels keep the scripted default.
    explicit OfficeSettingsPageTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : SettingsPageTest(ZULOFFICE_MODULE, backend) {}

    // Types a phrase and saves it with the placement at a search phrase.
    void SavePhrase(const std::string& phrase) {
        // The search phrase button is clicked before the typing because the phrase box is disabled
        // while the placement is at the cursor, which is the default.
        script().On(kPage).Click(kSearchPhrase).Type(kPhrase, phrase).Click(IDOK);
        ShowPages();
    }
};

// The expected texts are complete, so an extra value fails as well as a missing one. At the
// cursor, Insert, ReplaceOccurence and SearchPhrase must be absent; at the end they are written
// with 0, 0 and "Best Regards" although the script never touches them.
TEST_F(OfficeSettingsPageTest, AFirstOpeningShowsTheDefaultsAndOkWritesThePlacementsValues) {
    const struct {
        const char* name;
        int button;
        const char* values;
        const char* excel;
    } cases[] = {
        {"at the cursor", kAtCursor,
         "AutoVerf=dword:0\nBitmapPlacement=dword:0\nTBSDataIncludeImages=dword:0\n"
         "WORD97Signature=dword:0\n",
         "VQBmpPlacement=dword:1\n"},
        {"at a search phrase", kSearchPhrase,
         "AutoVerf=dword:1\nBitmapPlacement=dword:1\nInsert=dword:2\nReplaceOccurence=dword:1\n"
         "SearchPhrase=sz:Kind regards\nTBSDataIncludeImages=dword:0\nWORD97Signature=dword:0\n",
         "VQBmpPlacement=dword:4\n"},
        {"at the end", kAtEnd,
         "AutoVerf=dword:0\nBitmapPlacement=dword:2\nInsert=dword:0\nReplaceOccurence=dword:0\n"
         "SearchPhrase=sz:Best Regards\nTBSDataIncludeImages=dword:0\nWORD97Signature=dword:1\n",
         "VQBmpPlacement=dword:3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has to begin without stored values. Otherwise the inspection of the defaults
        // would see what the previous case saved.
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Quenda Technologies");
        // The inspection is queued ahead of the clicks, so it sees the page as it opened.
        auto steps = script().On(kPage).Inspect([](const qvt::ui::WindowSnapshot& page) {
            for (const int box : {kAutoVerify, kWord97, kIncludeImages}) {
                EXPECT_EQ(page.Control(box).check, BST_UNCHECKED) << box;
            }
            EXPECT_EQ(page.Control(kAtCursor).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kFloat).check, BST_CHECKED);
            for (const int box : {kPhrase, kInsert, kOccurrence}) {
                EXPECT_FALSE(page.Control(box).enabled) << box;
            }
            EXPECT_TRUE(page.Control(kFloat).enabled);
        });
        steps.Click(c.button);
        if (c.button == kSearchPhrase) {
            // The phrase is typed with blanks around it and expected back as "Kind regards", so
            // saving must trim it. The picks 2 and 1 return unchanged as Insert and
            // ReplaceOccurence.
            steps.Check(kAutoVerify)
                .Pick(kInsert, 2)
                .Pick(kOccurrence, 1)
                .Type(kPhrase, "  Kind regards ");
            steps.Click(kMerge);
        }
        // The cursor case clicks no Excel style and so stores the default, float, as 1. This case
        // stores kAdjust as 3, and the search phrase case stores kMerge as 4.
        if (c.button == kAtEnd) steps.Check(kWord97).Click(kAdjust);
        steps.Click(IDOK);
        ShowPages();
        EXPECT_EQ(Values(kSettingsKey), c.values);
        EXPECT_EQ(Values(std::string(kSettingsKey) + "\\Excel"), c.excel);
    }
}

// The values are written straight to the registry, so this checks reading on its own, without
// relying on the page's saving.
TEST_F(OfficeSettingsPageTest, TheStoredSettingsAreShownAgain) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.WriteDword("AutoVerf", 1);
    key.WriteDword("TBSDataIncludeImages", 1);
    key.WriteDword("BitmapPlacement", 1);
    key.WriteDword("Insert", 3);
    key.WriteDword("ReplaceOccurence", 2);
    key.WriteString("SearchPhrase", "Thanks");
    qvt::win::RegKey excel;
    ASSERT_EQ(excel.Create(key.Get(), "Excel", KEY_ALL_ACCESS), ERROR_SUCCESS);
    excel.WriteDword("VQBmpPlacement", 0);  // read as "Float over cells"
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kAutoVerify).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kIncludeImages).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kSearchPhrase).check, BST_CHECKED);
            // The stored numbers are list positions counted from 0, so Insert 3 selects the fourth
            // entry.
            EXPECT_EQ(page.Control(kInsert).curSel, 3);
            EXPECT_EQ(page.Control(kOccurrence).curSel, 2);
            EXPECT_EQ(page.Control(kPhrase).text, "Thanks");
            EXPECT_TRUE(page.Control(kPhrase).enabled);
            EXPECT_EQ(page.Control(kFloat).check, BST_CHECKED);
        })
        .Click(IDCANCEL);
    ShowPages();
}

// A phrase goes to the front of the list only if neither the remembered nor the fixed entries hold
// it already; a repeated one keeps its place. The comparison heeds case, so "alpha" is added
// although "Alpha" is there.
TEST_F(OfficeSettingsPageTest, TheRecentPhrasesMoveDownAndTheSixthFallsOut) {
    const struct {
        const char* typed;
        std::vector<std::string> remembered;  // Search1 to Search5 afterwards
    } steps[] = {
        {"Alpha", {"Alpha", "", "", "", ""}},
        {"Beta", {"Beta", "Alpha", "", "", ""}},
        {"Beta", {"Beta", "Alpha", "", "", ""}},        // equal to the first entry
        {"Alpha", {"Beta", "Alpha", "", "", ""}},       // already in the list
        {"Regards", {"Beta", "Alpha", "", "", ""}},     // a fixed phrase of the list
        {"alpha", {"alpha", "Beta", "Alpha", "", ""}},  // other case: another phrase
        {"Gamma", {"Gamma", "alpha", "Beta", "Alpha", ""}},
        {"Delta", {"Delta", "Gamma", "alpha", "Beta", "Alpha"}},
        {"Epsilon", {"Epsilon", "Delta", "Gamma", "alpha", "Beta"}},
    };
    // The steps build on one another and nothing is cleared between them, so their order matters:
    // each expected list is the previous one after one more save.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        SavePhrase(step.typed);
        qvt::win::RegKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kMruKey, KEY_READ), ERROR_SUCCESS);
        for (int index = 1; index <= 5; ++index) {
            const std::string name = "Search" + std::to_string(index);
            // Stored without the terminating zero.
            DWORD type = 0;
            DWORD size = 0;
            // A null buffer asks for the type and the byte count alone. The count for "Alpha" must
            // be 5, where a stored terminator would make it 6. The query must succeed for unused
            // places too, so those exist as empty strings of size 0.
            ASSERT_EQ(RegQueryValueEx(key.Get(), name.c_str(), nullptr, &type, nullptr, &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(type, REG_SZ);
            EXPECT_EQ(size, step.remembered[index - 1].size()) << name;
            EXPECT_EQ(key.ReadString(name.c_str()).ValueOr("<absent>"), step.remembered[index - 1])
                << name;
        }
    }
    // The next opening lists the remembered phrases before the fixed ones.
    script()
        .On(kPage)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            const std::vector<std::string>& entries = page.Control(kPhrase).entries;
            // Five remembered phrases and nine fixed ones make 14, so entry 4 is the oldest
            // remembered phrase, entry 5 the first fixed one and entry 13 the last.
            ASSERT_EQ(entries.size(), 14u);
            EXPECT_EQ(entries[0], "Epsilon");
            EXPECT_EQ(entries[4], "Beta");
            EXPECT_EQ(entries[5], "Best Regards");
            EXPECT_EQ(entries[13], "Yours truly");
        })
        .Click(IDCANCEL);
    ShowPages();
}

TEST_F(OfficeSettingsPageTest, TheOffice97BoxRulesThePicturesBoxWhichExplainsItself) {
    // Checking this box raises the message, so the answer to it is queued between this step and
    // the next ones on the page.
    script().On(kPage).Check(kIncludeImages);
    script().ExpectMessageBox("Please note this option will not be considered for non .doc files.",
                              IDOK);
    script()
        .On(kPage)
        .Check(kWord97)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kIncludeImages).check, BST_UNCHECKED);
            EXPECT_FALSE(page.Control(kIncludeImages).enabled);
        })
        .Check(kWord97, false)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_TRUE(page.Control(kIncludeImages).enabled);
        })
        .Click(IDCANCEL);
    ShowPages();
    const auto& shown = qvt::ui::ShownMessageBoxes();
    // Exactly one message: neither the clearing of the pictures box by the Word 97 box nor its
    // enabling afterwards may raise another.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Configuration Manager");
    EXPECT_NE(shown[0].type & MB_ICONINFORMATION, 0u);
}

// A preview picture of the module's sources.
qvt::ui::DecodedBitmap Picture(const char* name) {
    // A decoding failure is recorded without ending the test, and the caller then compares against
    // whatever was decoded.
    const std::string bytes = qvt::test::ReadText(fs::path(ZULOFFICE_IMAGES) / name);
    qvt::ui::DecodedBitmap decoded;
    EXPECT_EQ(
        qvt::ui::DecodeBmpFile(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            decoded),
        qvt::ui::BmpStatus::Ok);
    return decoded;
}

TEST_F(OfficeSettingsPageTest, EachExcelStyleShowsItsPreview) {
    const struct {
        int button;
        const char* picture;
    } styles[] = {
        {kFit, "preview_fit.bmp"},
        {kAdjust, "preview_adjust.bmp"},
        {kMerge, "preview_merge.bmp"},
        {kFloat, "preview_float.bmp"},
    };
    auto steps = script().On(kPage);
    // Float comes last on purpose: OK saves the style clicked last, which is why the stored value
    // below is 1.
    for (const auto& style : styles) {
        const std::vector<uint32_t> expected = Picture(style.picture).pixels;
        // The expected pixels and the style are captured by value, because the inspection runs in
        // ShowPages, when this round's variables no longer exist.
        steps.Click(style.button).Inspect([expected, style](const qvt::ui::WindowSnapshot& page) {
            const qvt::ui::ImageCopy& shown = page.Control(kPreview).image;
            EXPECT_EQ(shown.pixels, expected) << style.picture;
        });
    }
    steps.Click(IDOK);
    ShowPages();
    EXPECT_EQ(Values(std::string(kSettingsKey) + "\\Excel"), "VQBmpPlacement=dword:1\n");
}

TEST_F(OfficeSettingsPageTest, AFailedWriteIsTold) {
    // A hive that cannot be replaced: its lock file is a folder.
    const fs::path lock = root_->Path() / "user.reg.lock";
    // A lock file may already stand at this path, and a folder cannot be created over it.
    fs::remove(lock);
    fs::create_directory(lock);
    script().On(kPage).Click(IDOK);
    script().ExpectMessageBox("Error creating office settings", IDOK);
    ShowPages();
    // The obstacle is removed before the registry is read back. The key must be absent, so the
    // failed OK left no partial settings.
    fs::remove(lock);
    EXPECT_EQ(Values(kSettingsKey), "<no key>");
}

class OfficeSettingsPagePictureTest : public OfficeSettingsPageTest {
protected:
    OfficeSettingsPagePictureTest() : OfficeSettingsPageTest(qvt::ui::BackendKind::Qt) {}
};

// The page with a search phrase chosen and a preview shown, saved beside the test program for
// people to look at.
TEST_F(OfficeSettingsPagePictureTest, ThePageWithAPhraseAndAPreview) {
    const fs::path png = fs::path(ZULOFFICE_PICTURES) / "office_settings_page.png";
    // A picture from an earlier run must not pass for this one if saving fails.
    fs::remove(png);
    // ShowPages fills this in through its argument, and the queued Do step reads it while the page
    // is open. The lambdas may capture by reference because they run before ShowPages returns.
    CPropertyPage* page = nullptr;
    // The size is in dialog units; MapDialogRect turns it into pixels with the page's own font, so
    // the test does not depend on a fixed pixel size.
    RECT expected{0, 0, 282, 230};
    RECT preview{};
    script()
        .On(kPage)
        .Click(kSearchPhrase)
        .Click(kMerge)
        .Inspect(
            [&](const qvt::ui::WindowSnapshot& shown) { preview = shown.Control(kPreview).rect; })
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
    // The merged-cells preview, drawn at the picture box's corner.
    const qvt::ui::DecodedBitmap merge = Picture("preview_merge.bmp");
    ASSERT_GT(merge.width, 0);
    int differing = 0;
    // The bounds stop at the edge of the screenshot, so a preview that reaches beyond it is
    // compared as far as it is visible.
    for (int y = 0; y < merge.height && preview.top + y < picture.height(); ++y) {
        for (int x = 0; x < merge.width && preview.left + x < picture.width(); ++x) {
            // Pixels are stored row by row, hence y * width + x. The mask drops the top byte,
            // alpha, and leaves the three colour bytes to compare.
            const uint32_t want = merge.pixels[static_cast<size_t>(y) * merge.width + x] & 0xFFFFFF;
            const uint32_t got = picture.pixel(preview.left + x, preview.top + y) & 0xFFFFFF;
            differing += want != got;
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
