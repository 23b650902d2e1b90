// The decryption/verification result dialog, scripted, over Word documents whose statuses a
// stand-in of the Office add-in answers (the status is written in each document's name), and
// the names the dialog gives the files it opens and saves. Containers, which have temporary
// files, are opened and saved in the flow tests, which make them.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "zulsignhelper/FileNames.h"
#include "TestSupport.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/commctrl.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"

namespace zulsignhelper::test {
namespace {

namespace fs = std::filesystem;
using qvt::ui::WindowSnapshot;

// The same numbers as IDD_DECVER_RESULT and the IDC_DECVER_ ids in resource.h, which is not
// included here; a change there has to be repeated.
constexpr UINT kDialog = 130;
constexpr int kList = 1000, kProgress = 1003, kMessage = 1007;
constexpr int kVerify = 4, kOpen = 5, kSave = 3, kHelp = 1001;

// The colour that rules an image of the list's small image list: 'G' (the check), 'R' (the
// cross), 'B' (the question mark), '?' when none does.
char ImageColour(HWND dialog, int image) {
    HWND list = GetDlgItem(dialog, kList);
    auto* images =
        reinterpret_cast<HIMAGELIST>(SendMessage(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    if (images == nullptr || image >= ImageList_GetImageCount(images)) return '?';
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's context on purpose: a new memory context holds a monochrome bitmap,
    // and one compatible with it would lose the colours being counted.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ImageList_Draw(images, image, dc, 0, 0, ILD_NORMAL);
    int red = 0, green = 0, blue = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const COLORREF pixel = GetPixel(dc, x, y);
            const int r = GetRValue(pixel), g = GetGValue(pixel), b = GetBValue(pixel);
            // A pixel votes for a channel only when that channel exceeds both others by more than
            // 40. So (200, 30, 30) counts as red, while (200, 180, 30), greys, black and white
            // count for nothing.
            red += r > g + 40 && r > b + 40;
            green += g > r + 40 && g > b + 40;
            blue += b > r + 40 && b > g + 40;
        }
    }
    // The bitmap has to be out of the context before it is deleted, since GDI does not delete a
    // bitmap that is still selected.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    // The comparisons are strict, so a tie or an image without any coloured pixel ends in '?'.
    if (red > green && red > blue) return 'R';
    if (green > red && green > blue) return 'G';
    if (blue > red && blue > green) return 'B';
    return '?';
}

// One letter for each image in list order. As every line has the image with its own row number,
// the string reads like the list from top to bottom.
std::string ImageColours(HWND dialog, int count) {
    std::string colours;
    for (int image = 0; image < count; ++image) colours += ImageColour(dialog, image);
    return colours;
}

// The member order is what the braces in the tests rely on: {true, false, false} means that only
// Verify is enabled. The defaulted comparison lets one check cover all three buttons.
struct Commands {
    bool verify, open, save;
    bool operator==(const Commands&) const = default;
};
Commands CommandsOf(const WindowSnapshot& s) {
    return {s.Control(kVerify).enabled, s.Control(kOpen).enabled, s.Control(kSave).enabled};
}

class DecVerDialogTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit DecVerDialogTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}
    void SetUp() override {
        // The base comes up first here and goes down last in TearDown, so the module and COM exist
        // only while the scripted user interface does.
        ScriptedTest::SetUp();
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        for (const char* server : {VQWBUTIL_SERVER, ZULBPSUI_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        ASSERT_TRUE(WriteMachineSettings(root_.Path() / "install", root_.Path() / "log.txt",
                                         KQOFFICE_STANDIN));
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Loaded after the settings: the module reads the extension lists as it loads.
        module_ = std::make_unique<Module>();
    }
    void TearDown() override {
        // The environment belongs to the whole process; a value left by one test would change the
        // answers in the next.
        unsetenv("ZULSH_OFFICE_STATUS_SHOWN");
        // The module is unloaded while COM is still initialised, in the reverse of the order in
        // SetUp.
        module_.reset();
        CoUninitialize();
        ScriptedTest::TearDown();
    }

    // Word documents answering the statuses (hex), in this order.
    ZulSignHelperNames Documents(std::initializer_list<const char*> statuses) {
        ZulSignHelperNames files;
        for (const char* status : statuses) {
            const fs::path path = root_.Path() / (std::string("Doc.status-") + status + ".doc");
            qvt::test::WriteFile(path, "a document");
            files.emplace_back(path.string());
        }
        return files;
    }
    HRESULT Run(ZulSignHelperNames& files, const char* caption = "Decrypt/Verify") {
        // The results are sized and zeroed up front, so files the dialog never reaches still have
        // an entry. The two name lists start empty and afterwards hold names for processed files
        // only. The call returns when the dialog has closed, so the script must be complete before
        // Run.
        results_.assign(files.size(), 0);
        originals_.clear();
        temporaries_.clear();
        return ZSH(*module_, ZulSignHelperDecVerResultDialog)(&files, &originals_, &temporaries_,
                                                              &results_, CString(caption));
    }
    std::string MessageOf(HRESULT code) {
        // The expected text comes from the module itself, so the tests check which message is
        // shown without fixing its wording.
        CString text;
        ZSH(*module_, ZulSignHelperFormatErrorMessage)(code, text);
        return text.str();
    }

    qvt::test::ComSystemRoot root_;
    std::unique_ptr<Module> module_;
    ZulSignHelperNames originals_, temporaries_;
    ZulSignHelperResults results_;
};

TEST_F(DecVerDialogTest, EachLineShowsItsIconAndItsCommands) {
    // check (0x46013), cross (0x46011), question mark (0x4601D), code 0 (check), unsigned
    // (0x46010, cross), a status passed through (cross).
    ZulSignHelperNames files = Documents({"46804", "46805", "46806", "0", "3", "46800"});
    const std::string valid = MessageOf(0x46013);
    script()
        .On(kDialog)
        .Inspect([&](const WindowSnapshot& s) {
            // An ASSERT inside a lambda leaves only that lambda. Here it keeps the loop from
            // indexing missing rows, while the rest of the script still runs and closes the
            // dialog.
            ASSERT_EQ(s.Control(kList).items.size(), 6u);
            for (int row = 0; row < 6; ++row) {
                // Each line keeps the path as given, and an image of its own.
                EXPECT_EQ(s.Control(kList).items[row].cells[0], files[row].str());
                EXPECT_EQ(s.Control(kList).items[row].image, row);
            }
            EXPECT_EQ(s.Control(kList).columns, std::vector<std::string>{"Files"});
            EXPECT_EQ(s.Control(kProgress).pos, 6);
            EXPECT_EQ(s.Control(kProgress).rangeMax, 6);
            // OK and Cancel are enabled in turn: Cancel serves as Stop while files are being
            // processed, and OK takes over once that has ended.
            EXPECT_TRUE(s.Control(IDOK).enabled);
            EXPECT_FALSE(s.Control(IDCANCEL).enabled);
        })
        .Do([](HWND dialog) { EXPECT_EQ(ImageColours(dialog, 6), "GRBGRR"); })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {0}); })
        .Inspect([&](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kMessage).text, valid);
            EXPECT_EQ(CommandsOf(s), (Commands{true, true, true}));
        })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {1}); })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(CommandsOf(s), (Commands{true, true, true}));
        })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {2}); })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(CommandsOf(s), (Commands{true, true, true}));
        })
        // Without a temporary file: Verify only for code 0, nothing for 0x46010 and others.
        .Do([](HWND dialog) { SelectRows(dialog, kList, {3}); })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(CommandsOf(s), (Commands{true, false, false}));
        })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {4}); })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(CommandsOf(s), (Commands{false, false, false}));
        })
        .Do([](HWND dialog) { SelectRows(dialog, kList, {5}); })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(CommandsOf(s), (Commands{false, false, false}));
        })
        // Several lines: no message, Save only when one of them can be saved.
        .Do([](HWND dialog) {
            SelectRows(dialog, kList, {4, 5});
        })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kMessage).text, "");
            EXPECT_EQ(CommandsOf(s), (Commands{false, false, true}));
        })
        .Do([](HWND dialog) {
            SelectRows(dialog, kList, {1, 5});
        })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(CommandsOf(s), (Commands{false, false, true}));
        })
        .Click(kHelp)
        .Click(IDOK);
    EXPECT_EQ(Run(files), S_OK);
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46013, 0x46011, 0x4601D, 0, 0x46010, 0x46800}));
    EXPECT_EQ(originals_.size(), 6u);
    EXPECT_EQ(originals_[0], "Doc.status-46804.doc");
    // The dialog's routine names no temporary file for a document.
    EXPECT_EQ(temporaries_, ZulSignHelperNames(6));
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 1901u);
    EXPECT_EQ(qvt::ui::HelpCalls()[0].file,
              (root_.Path() / "install").string() + "\\inkwright.CHM>$global_show");
}

TEST_F(DecVerDialogTest, StopEndsTheWorkAfterTheCurrentFile) {
    ZulSignHelperNames files = Documents({"46804", "46805", "46806"});
    // Two entries for one dialog: this one acts while the work is running, the next after it has
    // ended.
    script().On(kDialog).WhileWorking().Click(IDCANCEL);
    script()
        .On(kDialog)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kList).items.size(), 1u);
            EXPECT_TRUE(s.Control(IDOK).enabled);
            EXPECT_FALSE(s.Control(IDCANCEL).enabled);
            // The bar stands at its end although only one of the three files was processed:
            // stopping fills it.
            EXPECT_EQ(s.Control(kProgress).pos, 3);
            EXPECT_EQ(CommandsOf(s), (Commands{true, true, true}));
        })
        .Click(kHelp)
        .Click(IDOK);
    EXPECT_EQ(Run(files, "e-Scrib Application"), S_OK);
    // The last two zeros are equal to what Run put in beforehand. A zero in this list therefore
    // does not tell a file that was skipped from one whose code is 0.
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46013, 0, 0}));
    EXPECT_EQ(originals_.size(), 1u);
    EXPECT_EQ(temporaries_.size(), 1u);
    ASSERT_EQ(qvt::ui::HelpCalls().size(), 1u);
    // The help topic goes with the caption: 1620 for this one, 1901 for "Decrypt/Verify" in the
    // test above.
    EXPECT_EQ(qvt::ui::HelpCalls()[0].data, 1620u);
}

// The window can always be closed: the close box while the work runs stops it after the
// current file and closes the window then; once the work has ended, Escape closes it as OK.
TEST_F(DecVerDialogTest, TheWindowClosesWhileTheWorkRunsAndAfterIt) {
    ZulSignHelperNames files = Documents({"46804", "46805", "46806"});
    script().On(kDialog).WhileWorking().Close();
    EXPECT_EQ(Run(files), S_OK);
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46013, 0, 0}));
    ASSERT_EQ(qvt::ui::ClosedDialogs().size(), 1u);
    // The close box during the work ends with IDOK, not IDCANCEL, so a caller cannot tell a
    // stopped run by the dialog's result.
    EXPECT_EQ(qvt::ui::ClosedDialogs()[0].result, IDOK);

    ZulSignHelperNames two = Documents({"46804", "46805"});
    script().On(kDialog).Escape();
    EXPECT_EQ(Run(two), S_OK);
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46013, 0x46011}));
    // The recorder keeps adding within a test, so the second run's dialog is entry 1 and the count
    // is 2.
    ASSERT_EQ(qvt::ui::ClosedDialogs().size(), 2u);
    EXPECT_EQ(qvt::ui::ClosedDialogs()[1].result, IDOK);
}

TEST_F(DecVerDialogTest, BetweenTwoFilesALineShowsItsMessageButItsCommandsWait) {
    ZulSignHelperNames files = Documents({"46804", "46805"});
    const std::string valid = MessageOf(0x46013);
    script().On(kDialog).WhileWorking().Inspect([&](const WindowSnapshot& s) {
        EXPECT_EQ(s.Control(kList).items.size(), 1u);
        // The newest line is selected as it is added: row 0 now, row 1 once the second file is
        // through.
        EXPECT_EQ(s.Control(kList).SelectedRow(), 0);
        EXPECT_EQ(s.Control(kMessage).text, valid);
        // Verify would run the export, which releases what the work still uses.
        EXPECT_EQ(CommandsOf(s), (Commands{false, false, false}));
        EXPECT_FALSE(s.Control(IDOK).enabled);
        EXPECT_TRUE(s.Control(IDCANCEL).enabled);
    });
    script()
        .On(kDialog)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kList).items.size(), 2u);
            EXPECT_EQ(s.Control(kList).SelectedRow(), 1);
            EXPECT_EQ(CommandsOf(s), (Commands{true, true, true}));
        })
        .Click(IDOK);
    EXPECT_EQ(Run(files), S_OK);
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46013, 0x46011}));
}

TEST_F(DecVerDialogTest, VerifyingAgainReplacesTheLineUnlessTheUserCancels) {
    ZulSignHelperNames files = Documents({"46805", "46804"});
    // 800704C7 is the HRESULT form of ERROR_CANCELLED. It applies only to verification with
    // dialogs; the first pass over two files is silent and still takes its statuses from the
    // names. The list therefore starts as "RG", and the cancelled Verify leaves it so.
    setenv("ZULSH_OFFICE_STATUS_SHOWN", "800704C7", 1);
    const std::string valid = MessageOf(0x46013);
    script()
        .On(kDialog)
        .Do([](HWND dialog) { SelectRows(dialog, kList, {0}); })
        .Click(kVerify)
        .Do([](HWND dialog) { EXPECT_EQ(ImageColours(dialog, 2), "RG"); })
        .Do([](HWND) { setenv("ZULSH_OFFICE_STATUS_SHOWN", "46804", 1); })
        .DoubleClickRow(kList, 0)
        .Do([](HWND dialog) { EXPECT_EQ(ImageColours(dialog, 2), "GG"); })
        .Inspect([&](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kMessage).text, valid);
            EXPECT_TRUE(s.Control(IDOK).enabled);
            EXPECT_TRUE(s.Control(kList).enabled);
        })
        .Click(IDOK);
    EXPECT_EQ(Run(files), S_OK);
    // Row 0 began as 0x46011. Verifying again changes the caller's result as well as the icon and
    // the message.
    EXPECT_EQ(results_, (ZulSignHelperResults{0x46013, 0x46013}));
}

TEST_F(DecVerDialogTest, OneFileRunsWithDialogsAndSeveralSilently) {
    const fs::path record = root_.Path() / "record.txt";
    qvt::test::ScopedEnv recording("ZULSH_OFFICE_RECORD", record.string());
    ZulSignHelperNames one = Documents({"46804"});
    script().On(kDialog).Click(IDOK);
    EXPECT_EQ(Run(one), S_OK);
    // The dialog keeps the add-in's state between files: no clearing.
    EXPECT_EQ(qvt::test::ReadText(record), "verify " + one[0].str() + "\n");
    fs::remove(record);
    ZulSignHelperNames two = Documents({"46804", "46805"});
    script().On(kDialog).Click(IDOK);
    EXPECT_EQ(Run(two), S_OK);
    EXPECT_EQ(qvt::test::ReadText(record),
              "verify-silent " + two[0].str() + "\nverify-silent " + two[1].str() + "\n");
}

TEST_F(DecVerDialogTest, WithoutTheAddInTheFailureIsShownInsteadOfTheDialog) {
    // A second folder is needed because "install" already holds the link made in SetUp. The module
    // is loaded by now, so the test also relies on the install directory being looked up when the
    // add-in is wanted, not at load time.
    ASSERT_TRUE(WriteMachineSettings(root_.Path() / "bare", root_.Path() / "log.txt", nullptr));
    ZulSignHelperNames files = Documents({"46804"});
    script().ExpectMessageBox(MessageOf(ZULSH_E_LOAD_OFFICE), IDOK);
    EXPECT_EQ(Run(files), S_OK);
    // An empty script shows that the expected message box did appear and took its answer; the
    // count below shows that it was the only one.
    EXPECT_TRUE(script().Empty());
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Decrypt/Verify");
    EXPECT_TRUE(originals_.empty());
}

// The dialog as the desktop shows it (Qt, offscreen) after a valid, an invalid and an
// undetermined file.
class DecVerPictureTest : public DecVerDialogTest {
protected:
    DecVerPictureTest() : DecVerDialogTest(qvt::ui::BackendKind::Qt) {}
};

TEST_F(DecVerPictureTest, ThreeLinesWithTheirIconsAndAFullProgressBar) {
    ZulSignHelperNames files = Documents({"46804", "46805", "46806"});
    // The picture goes to the working directory and is not removed by the test, and the checks
    // below print its path when they fail.
    const fs::path png = fs::current_path() / "decver_result_dialog.png";
    RECT listRect{}, progressRect{};
    script()
        .On(kDialog)
        // No line selected: the selection's colour would pass for the question mark's.
        .Do([](HWND dialog) { SelectRows(dialog, kList, {}); })
        .Do([&](HWND dialog) {
            for (auto [id, rect] :
                 {std::pair{kList, &listRect}, std::pair{kProgress, &progressRect}}) {
                GetWindowRect(GetDlgItem(dialog, id), rect);
                // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points
                // makes it relative to the dialog, which is what the pixel positions in the
                // screenshot need.
                MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(rect), 2);
            }
            // A failure here ends only the lambda; the check for a null picture further down is
            // one that ends the test itself.
            ASSERT_TRUE(qvt::ui::SaveScreenshot(dialog, png.string()));
        })
        .Click(IDOK);
    EXPECT_EQ(Run(files), S_OK);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    // The rows where each icon colour rules, top to bottom: check, cross, question mark.
    std::vector<std::pair<int, char>> rows;
    for (int y = listRect.top; y < listRect.bottom; ++y) {
        int red = 0, green = 0, blue = 0;
        // Only the leftmost 40 pixels are looked at, the strip with the icons, and fewer when the
        // list is narrower.
        for (int x = listRect.left; x < std::min<int>(listRect.left + 40, listRect.right); ++x) {
            const QRgb p = picture.pixel(x, y);
            red += qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60;
            // Green and blue need a lead of only 30 over each other but 60 over red, so a bluish
            // green such as (20, 150, 110) still counts as green.
            green += qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 30;
            blue += qBlue(p) > qRed(p) + 60 && qBlue(p) > qGreen(p) + 30;
        }
        // Four pixels are needed before a row has a colour, which keeps stray edge pixels out.
        // Green is asked first, then red, then blue, so a row with five green and five red pixels
        // is 'G'.
        const char colour = green >= 4 ? 'G' : red >= 4 ? 'R' : blue >= 4 ? 'B' : '\0';
        // A colour is noted only when it differs from the last one noted, and rows without a
        // colour are passed over. Rows G, G, none, G, R thus give "GR", and an icon with a gap
        // counts once. Two neighbouring icons of one colour would merge, so the three statuses
        // must have different ones.
        if (colour != 0 && (rows.empty() || rows.back().second != colour)) {
            rows.emplace_back(y, colour);
        }
    }
    std::string order;
    for (const auto& row : rows) order += row.second;
    EXPECT_EQ(order, "GRB") << png;
    // The bar is filled to its right end with the colour it has at its left.
    const int middle = (progressRect.top + progressRect.bottom) / 2;
    // Measured 4 pixels inside the bar to stay clear of its frame.
    const QRgb left = picture.pixel(progressRect.left + 4, middle);
    EXPECT_EQ(picture.pixel(progressRect.right - 4, middle), left) << png;
    EXPECT_EQ(picture.pixel((progressRect.left + progressRect.right) / 2, middle), left) << png;
    // Without this check an empty bar would pass, being the same colour throughout. The pixel 3 to
    // the left lies outside the bar, and the mask drops the alpha byte so that only the colours
    // are compared.
    EXPECT_NE(left & 0xFFFFFF, picture.pixel(progressRect.left - 3, middle) & 0xFFFFFF) << png;
}

// Both kinds of slash separate folders, and only the last part is kept. When nothing usable is
// left, as with "..", "c:" or "a/", the fallback's file name is taken, without a .qvt ending in
// either case: report.txt.qvt gives report.txt, but Zul1.tmp stays whole. If the fallback has no
// file name either, the result is empty.
TEST(FileNames, OriginalNamesAreReducedToABareName) {
    const struct {
        const char* original;
        const char* fallback;
        const char* bare;
    } cases[] = {
        {"report.txt", "/tmp/Zul1.tmp", "report.txt"},
        {"../evil.txt", "/tmp/Zul1.tmp", "evil.txt"},
        {"..\\..\\evil.txt", "/tmp/Zul1.tmp", "evil.txt"},
        {"/etc/passwd", "/tmp/Zul1.tmp", "passwd"},
        {"..", "/tmp/Zul1.tmp", "Zul1.tmp"},
        {"..", "/home/someone/report.txt.qvt", "report.txt"},
        {"c:", "/home/someone/REPORT.QVT", "REPORT"},
        {"a/", "/tmp/Zul1.tmp", "Zul1.tmp"},
        {"", "/tmp/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvt::zulsignhelper::ProposedFileName(c.original, c.fallback), c.bare)
            << c.original;
    }
}

TEST(FileNames, ATakenNameIsNumbered) {
    qvt::test::TempDir folder("zulsignhelper-names");
    for (const char* taken :
         {"report.txt", "report(1).txt", "list(7).csv", "notes", "a(b).txt", "(3)", "odd*.txt"}) {
        // Linux allows the star in odd*.txt, Windows does not, so this setup depends on the file
        // system it runs on.
        qvt::test::WriteFile(folder.Path() / taken, "x");
    }
    const struct {
        const char* name;
        const char* unique;
    } cases[] = {
        {"free.txt", "free.txt"},
        {"report.txt", "report(2).txt"},
        {"report(1).txt", "report(2).txt"},
        {"list(7).csv", "list(8).csv"},
        {"notes", "notes(1)"},
        {"a(b).txt", "a(1).txt"},
        {"(3)", "(4)"},
        {"odd*.txt", ""},  // no title: no name
    };
    const std::string at = folder.Path().string();
    for (const auto& c : cases) {
        EXPECT_EQ(qvt::zulsignhelper::MakeUniqueFileName(at, c.name), c.unique) << c.name;
    }
}

}  // namespace
}  // namespace zulsignhelper::test
