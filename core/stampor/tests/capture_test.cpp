// The capture wizard (/i), run whole: a signature drawn on a clean canvas or over a
// watermark, saved as a signature-image file, and the encryption choice; and pictures of
// the wizards' pages.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <string>

#include "CapturePages.h"
#include "StamporFixture.h"
#include "StamporSheet.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "resource.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "ui/answers.h"
#include "ui/recorder.h"
#include "ui/user.h"
#include "win/reg_key.h"
#include "zedivaz/Zedivaz.h"

namespace qvt::stampor::test {
namespace {

using CaptureTest = StamporTest;

// The encryption control's decryption of a container into `opened`: its code.
HRESULT Decrypt(const fs::path& container, const fs::path& opened) {
    com::DispatchDriver control;
    if (const HRESULT hr = control.CreateDispatch(zedivaz::kZedivazProgId); FAILED(hr)) return hr;
    com::Variant code, text;
    const HRESULT hr =
        control.InvokeMethod(zedivaz::dispid::decryptQVTFile, &code, container.string(),
                             opened.string(), static_cast<VARIANT*>(&text));
    if (FAILED(hr) || FAILED(VariantChangeType(&code, &code, 0, VT_I4))) return E_FAIL;
    return code.lVal;
}

std::string CleanCanvasRun(const fs::path& esg, const std::string& encryption) {
    return "183 = next\n"
           "107 = next\n"
           "129 = draw 1000 \"" +
           std::string(kStrokes) +
           "\", click 1025, click 1025\n"
           "file = " +
           esg.string() + "\n" + encryption + "184 = finish\n";
}

TEST_F(CaptureTest, CleanCanvasWithoutEncryptionIsAStrokeDatum) {
    const fs::path esg = Folder() / "Ann Lee.esg";
    Run({"/i"}, CleanCanvasRun(esg, "109 = click 1015, next\n"));
    EXPECT_EQ(CompletionStatus(), "Signature image has been successfully saved.");
    const auto datum = ReadEsg(esg);
    ASSERT_TRUE(datum);
    EXPECT_EQ(datum->type, ".lin");
    ASSERT_TRUE(datum->plain);
    EXPECT_EQ(PointsOf(datum->value), DrawnPoints());
    // Its DER holds the type, as openssl reads it.
    const auto parsed = qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", esg.string()});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.errors;
    EXPECT_NE(parsed.output.find(":.lin"), std::string::npos) << parsed.output;
    // Writing the type again keeps the value.
    EXPECT_TRUE(SetFileType(esg.string(), ".bmp"));
    const auto retyped = ReadEsg(esg);
    ASSERT_TRUE(retyped);
    EXPECT_EQ(retyped->type, ".bmp");
    EXPECT_EQ(retyped->value, datum->value);
    EXPECT_FALSE(SetFileType((Folder() / "missing.esg").string(), ".lin"));
    // The save dialog and the remembered folder.
    ASSERT_EQ(ui::ShownFileDialogs().size(), 1u);
    EXPECT_EQ(ui::ShownFileDialogs()[0].title, "Save As");
    EXPECT_EQ(ui::ShownFileDialogs()[0].defaultExtension, "esg");
    win::RegKey key;
    ASSERT_EQ(
        key.Open(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Tarvisk Office", KEY_READ),
        ERROR_SUCCESS);
    EXPECT_EQ(*key.ReadString("SignatureFileDirectory"), Folder().string() + "/");
}

// A signature image is never saved over, or beside, the credentials the token signs with:
// refused in words, the page stays, and the credential folders stay as they were.
TEST_F(CaptureTest, NeverSavesIntoTheCredentialFolders) {
    const fs::path credentials = CredentialFolder();
    const fs::path own = credentials / "Ann Lee.eid";
    const std::string token = "the credential the token signs with";
    qvt::test::WriteFile(own, std::string_view(token));
    for (const fs::path& target : {own, credentials / "Others" / "Ann Lee.esg"}) {
        SCOPED_TRACE(target);
        ui::ClearRecords();
        const std::string refusal =
            target.string() +
            " is in your credential folder, which holds the credentials you sign with. Nothing "
            "is saved into that folder: choose another place.";
        Run({"/i"},
            "183 = next\n"
            "107 = next | click 2\n"
            "129 = draw 1000 \"" +
                std::string(kStrokes) +
                "\", click 1025, click 1025\n"
                "file = " +
                target.string() + "\nmsgbox \"" + refusal + "\" = 1\n" +
                // The save dialog's own question about a file that is there: Yes.
                (fs::exists(target) ? "msgbox \"" + target.string() +
                                          " already exists. Do you want to replace it?\" = 6\n"
                                    : std::string()));
        std::vector<std::string> shown;
        for (const auto& box : ui::ShownMessageBoxes()) shown.push_back(box.text);
        EXPECT_NE(std::find(shown.begin(), shown.end(), refusal), shown.end());
        EXPECT_EQ(qvt::test::ReadText(own), token);
        EXPECT_FALSE(fs::exists(credentials / "Others" / "Ann Lee.esg"));
    }
}

TEST_F(CaptureTest, SignatureOverAWatermarkIsABitmapDatum) {
    const fs::path seal = Folder() / "seal.bmp";
    qvt::test::WriteFile(seal, OneColourBitmap(100, 50));
    const fs::path esg = Folder() / "sealed.esg";
    Run({"/i"},
        "183 = next\n"
        "107 = click 1001, type 1013 \"" +
            seal.string() +
            "\", next\n"
            "msgbox \"You will not be able to view this file\" = 1\n"
            "129 = draw 1000 \"150,90 200,120\", click 1025, click 1025\n"
            "file = " +
            esg.string() +
            "\n"
            "109 = click 1015, next\n"
            "184 = finish\n");
    const auto datum = ReadEsg(esg);
    ASSERT_TRUE(datum);
    EXPECT_EQ(datum->type, ".bmp");
    EXPECT_EQ(datum->value.substr(0, 2), "BM");
    const fs::path image = Folder() / "image.bmp";
    qvt::test::WriteFile(image, Bytes(datum->value.begin(), datum->value.end()));
    EXPECT_EQ(PillowReads(image), "160 80 P\n");
}

// Without the encryption control the file stays unencrypted: the wizard asks whether to keep
// it; No deletes it, Yes keeps it as written.
TEST_F(CaptureTest, MissingEncryptionControlAsksWhetherToKeepTheFile) {
    ASSERT_EQ(qvt::test::CallServerExport(ZEDIVAZ_SERVER, "DllUnregisterServer"), S_OK);
    struct Reregister {
        ~Reregister() { EXPECT_EQ(qvt::test::RegisterServer(ZEDIVAZ_SERVER), S_OK); }
    } reregister;
    const struct {
        int answer;
        bool kept;
        const char* status;
    } cases[] = {
        {IDNO, false, "The creation of signature image was cancelled by the user."},
        {IDYES, true, "Signature image has been successfully saved."},
    };
    for (const auto& c : cases) {
        ui::ClearRecords();
        const fs::path esg = Folder() / "encrypted.esg";
        Run({"/i"}, CleanCanvasRun(esg, "109 = next\n") +
                        "msgbox \"Save signature image without encryption?\" = " +
                        std::to_string(c.answer) + "\n");
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{" Save signature image without encryption?"});
        EXPECT_EQ(fs::exists(esg), c.kept);
        EXPECT_EQ(CompletionStatus(), c.status);
        EXPECT_EQ(CompletionLine(),
                  c.kept ? "You have successfully completed the Stampel Capture Wizard."
                         : "Stampel Capture Wizard did not complete successfully because an error "
                           "occured.");
        if (c.kept) {
            const auto datum = ReadEsg(esg);
            ASSERT_TRUE(datum);
            EXPECT_TRUE(datum->plain);
            EXPECT_EQ(datum->type, ".lin");
        }
    }
}

// Encrypted for the user's own credential on the token (checked already in the encryption
// control's choice of recipients): the datum keeps its type. Cancelling the choice asks
// whether to keep the file unencrypted; No deletes it.
TEST_F(CaptureTest, EncryptionForTheUsersOwnCredential) {
    const fs::path esg = Folder() / "Ann Lee.esg";
    Run({"/i"}, CleanCanvasRun(esg, "109 = next\n300 = click 1\n"));
    EXPECT_EQ(CompletionStatus(), "Signature image has been successfully encrypted and saved.");
    const auto encrypted = ReadEsg(esg);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->type, ".lin");
    EXPECT_FALSE(encrypted->plain);
    // The owner opens it back to the strokes drawn, with the credential's password.
    const fs::path opened = Folder() / "opened.esg";
    std::string error;
    ASSERT_TRUE(ui::SetAnswerRules(
        "201 = type 201 \"" + std::string(kOwnCredentialPassword) + "\", click 1\n", &error))
        << error;
    EXPECT_EQ(Decrypt(esg, opened), S_OK);
    EXPECT_TRUE(ui::UnusedAnswerRules().empty());
    ui::ClearAnswerRules();
    const auto decrypted = ReadEsg(opened);
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(decrypted->type, ".lin");
    ASSERT_TRUE(decrypted->plain);
    EXPECT_EQ(PointsOf(decrypted->value), DrawnPoints());

    ui::ClearRecords();
    const fs::path cancelled = Folder() / "cancelled.esg";
    Run({"/i"}, CleanCanvasRun(cancelled, "109 = next\n300 = click 2\n") +
                    "msgbox \"Save signature image without encryption?\" = 7\n");
    EXPECT_EQ(Messages(), std::vector<std::string>{" Save signature image without encryption?"});
    EXPECT_FALSE(fs::exists(cancelled));
    EXPECT_EQ(CompletionStatus(), "The creation of signature image was cancelled by the user.");
}

// Back in the capture dialog keeps the sign page; Cancel ends the wizard and writes nothing.
// Every order of choosing the device and pressing Capture ends: the device shown chosen
// anew, a device chosen after a capture (the strokes stay, a new capture starts), and the
// device that answers preselected (the mouse, when no tablet does).
TEST_F(CaptureTest, EveryOrderOfDeviceAndCaptureEnds) {
    const struct {
        const char* what;
        const char* actions;
    } cases[] = {
        {"the shown device chosen anew first",
         "selectCombo 1029 0, draw 1000 \"%s\", click 1025, click 1025"},
        {"the shown device chosen anew after drawing",
         "draw 1000 \"%s\", selectCombo 1029 0, click 1025, click 1025"},
        {"the device chosen anew after a capture",
         "draw 1000 \"%s\", click 1025, selectCombo 1029 0, click 1025, click 1025"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::ClearRecords();
        const fs::path esg = Folder() / "device.esg";
        fs::remove(esg);
        std::string actions = c.actions;
        actions.replace(actions.find("%s"), 2, kStrokes);
        Run({"/i"},
            "183 = next\n"
            "107 = next\n"
            "129 = " +
                actions +
                "\n"
                "file = " +
                esg.string() +
                "\n"
                "109 = click 1015, next\n"
                "184 = finish\n");
        EXPECT_EQ(CompletionStatus(), "Signature image has been successfully saved.");
        const auto datum = ReadEsg(esg);
        ASSERT_TRUE(datum);
        EXPECT_EQ(PointsOf(datum->value), DrawnPoints());
    }
}

TEST_F(CaptureTest, BackStaysAndCancelEnds) {
    Run({"/i"},
        "183 = next\n"
        "107 = next | next\n"
        "129 = click 1041 | click 2\n");
    EXPECT_TRUE(ui::ShownFileDialogs().empty());
    EXPECT_EQ(CompletionStatus(), "(no completion page)");
}

// The program itself, answered by a rules file: the capture wizard's run ends with 0.
TEST_F(CaptureTest, TheProgramRunsTheCaptureWizard) {
    const fs::path esg = Folder() / "program.esg";
    const fs::path rules = Folder() / "answers.txt";
    qvt::test::WriteFile(rules, CleanCanvasRun(esg, "109 = click 1015, next\n"));
    setenv("QVT_UI_ANSWERS", rules.c_str(), 1);
    setenv("QVT_UI_BACKEND", "scripted", 1);
    const auto run = qvt::test::RunTool({STAMPOR_PROGRAM, "/i"});
    unsetenv("QVT_UI_ANSWERS");
    unsetenv("QVT_UI_BACKEND");
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const auto datum = ReadEsg(esg);
    ASSERT_TRUE(datum);
    EXPECT_EQ(PointsOf(datum->value), DrawnPoints());
}

// On a machine where the credential control is not registered the capture wizard still
// runs (it never makes the control), and the new-credential wizard ends without a window.
TEST_F(CaptureTest, CaptureNeedsNoCredentialControl) {
    const fs::path root = Folder() / "root";
    fs::create_directories(root);
    const fs::path esg = Folder() / "alone.esg";
    const fs::path rules = Folder() / "answers.txt";
    qvt::test::WriteFile(rules, CleanCanvasRun(esg, "109 = click 1015, next\n"));
    qvt::test::ToolResult capture;
    qvt::test::ToolResult kiosk;
    {
        const qvt::test::ScopedEnv user("QVT_ROOT", root.string());
        const qvt::test::ScopedEnv machine("QVT_MACHINE_ROOT", root.string());
        const qvt::test::ScopedEnv backend("QVT_UI_BACKEND", "scripted");
        for (const char* server : {KQESIGCTL_SERVER, QVTFF_SERVER}) {
            const auto registered = qvt::test::RunTool({QVT_REGSVR, "/s", server});
            ASSERT_EQ(registered.exitCode, 0) << registered.errors;
        }
        {
            const qvt::test::ScopedEnv answers("QVT_UI_ANSWERS", rules.string());
            capture = qvt::test::RunTool({STAMPOR_PROGRAM, "/i"});
        }
        kiosk = qvt::test::RunTool({STAMPOR_PROGRAM, "/k"});
    }
    EXPECT_EQ(capture.exitCode, 0) << capture.output << capture.errors;
    const auto datum = ReadEsg(esg);
    ASSERT_TRUE(datum);
    EXPECT_EQ(PointsOf(datum->value), DrawnPoints());
    // No dialog was shown: in the scripted backend an unanswered one would end the run with 3.
    EXPECT_EQ(kiosk.exitCode, 0) << kiosk.output << kiosk.errors;
}

// Help on the sheet opens the help file at the page's context; the sheet can be minimised
// from its system menu.
TEST_F(CaptureTest, HelpOpensThePagesContext) {
    win::RegKey key;
    ASSERT_EQ(
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_WRITE),
        ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("InstallDirectory", "C:\\Program Files\\QVT\\"), ERROR_SUCCESS);
    std::string minimise;
    UINT command = 0;
    script().On(IDD_WELCOME_PAGE).Do([&](HWND sheet) {
        HMENU menu = GetSystemMenu(sheet, FALSE);
        char text[32] = {};
        GetMenuString(menu, 0, text, sizeof text, MF_BYPOSITION);
        minimise = text;
        command = GetMenuItemID(menu, 0);
        EXPECT_NE(GetWindowLong(sheet, GWL_STYLE) & WS_MINIMIZEBOX, 0);
    });
    Run({"/i"}, "183 = click 9, next\n107 = click 9, click 2\n");
    EXPECT_EQ(minimise, "Mi&nimize");
    EXPECT_EQ(command, SC_MINIMIZE);
    const auto& calls = ui::HelpCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file, "C:\\Program Files\\QVT\\qvt.chm>$global_show");
    EXPECT_EQ(calls[0].data, 1302u);
    EXPECT_EQ(calls[1].data, 1304u);
}

// ---- Pictures (Qt, offscreen) --------------------------------------------------------------

class PagePictureTest : public StamporTest {
protected:
    PagePictureTest() : StamporTest(ui::BackendKind::Qt) {}
};

// Where the first window with this text lies in the top window's client area (its rectangle
// moved by those of the windows it sits in); false when there is none.
bool PlaceOf(const ui::WindowSnapshot& window, const std::string& text, RECT* place) {
    for (const ui::WindowSnapshot& child : window.children) {
        RECT inner = child.rect;
        if (child.text != text && !PlaceOf(child, text, &inner)) continue;
        if (child.text != text) {
            inner.left += child.rect.left;
            inner.right += child.rect.left;
            inner.top += child.rect.top;
            inner.bottom += child.rect.top;
        }
        *place = inner;
        return true;
    }
    return false;
}

// Each page as Qt draws it: a text of that page alone among its windows, and drawn in the
// picture where that window lies (dark pixels there).
TEST_F(PagePictureTest, PagesOfBothWizards) {
    const char* argv[] = {"/k"};
    CStamporApp app(1, argv);
    ui::BitmapOwner watermark(LoadBitmap(nullptr, MAKEINTRESOURCEA(IDB_WATERMARK)));
    ui::BitmapOwner header(LoadBitmap(nullptr, MAKEINTRESOURCEA(IDB_HEADER)));
    const struct {
        int mode;
        UINT start;
        UINT page;
        const char* name;
        const char* text;
    } pages[] = {
        {kKioskMode, 1, IDD_REGISTRATION_PAGE, "stampor_registration_191.png", "&First name:"},
        {kKioskMode, 2, IDD_CREDENTIAL_SETTINGS_PAGE, "stampor_credential_settings_201.png",
         "Draw a signature image on a &watermark (for example, a seal or a logo)"},
        {kCaptureMode, 1, IDD_SIGN_PAGE, "stampor_sign_107.png", "Sign over &watermark"},
        {kCaptureMode, 2, IDD_ENCRYPTION_PAGE, "stampor_encryption_109.png",
         "&Public key encryption"},
        {kCaptureMode, 3, IDD_COMPLETION_PAGE, "stampor_completion_184.png",
         "Completing the Stampel Capture Wizard"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        const fs::path png = fs::path(STAMPOR_PICTURES) / p.name;
        fs::remove(png);
        CStamporSheet sheet("Wizard", p.mode, nullptr, p.start, watermark.Get(), nullptr,
                            header.Get());
        RECT place{};
        bool found = false;
        auto steps =
            script()
                .On(p.page)
                .Inspect([&](const ui::WindowSnapshot& s) { found = PlaceOf(s, p.text, &place); })
                .Do([&](HWND hwnd) { EXPECT_TRUE(ui::SaveScreenshot(hwnd, png.string())); });
        // The completion page disables Cancel.
        p.page == IDD_COMPLETION_PAGE ? steps.Finish() : steps.Click(IDCANCEL);
        sheet.DoModal();
        ASSERT_TRUE(found) << "no window shows \"" << p.text << "\"";
        const QImage picture(QString::fromStdString(png.string()));
        ASSERT_FALSE(picture.isNull());
        EXPECT_GT(picture.width(), 400);
        ASSERT_LE(place.right, picture.width());
        ASSERT_LE(place.bottom, picture.height());
        int dark = 0;
        for (int y = std::max<int>(place.top, 0); y < place.bottom; ++y) {
            for (int x = std::max<int>(place.left, 0); x < place.right; ++x) {
                if (qGray(picture.pixel(x, y)) < 96) ++dark;
            }
        }
        EXPECT_GT(dark, 20) << "its text is not drawn where its window lies";
    }
}

}  // namespace
}  // namespace qvt::stampor::test
