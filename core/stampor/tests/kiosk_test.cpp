// The new-credential wizard in signing-station mode (/k), run whole: registration, the
// signature image (clean canvas, watermark, .esg file, none), the credential made by the
// credential control and saved where the signing-station page puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "StamporFixture.h"
#include "VqcredsDispatch.h"
#include "testing/RealWindows.h"
#include "testing/Tool.h"
#include "ui/afxdlgs.h"
#include "vqcreds/Vqcreds.h"
#include "win/paths.h"

namespace qvt::stampor::test {
namespace {

constexpr char kPassword[] = "Ann-Secret-1";

class KioskTest : public StamporTest {
protected:
    void SetUp() override {
        StamporTest::SetUp();
        setenv("STAMPOR_PW", kPassword, 1);
        setenv("STAMPOR_DIR", Folder().c_str(), 1);
        before_ = TemporaryFiles();
    }
    void TearDown() override {
        unsetenv("STAMPOR_PW");
        unsetenv("STAMPOR_DIR");
        StamporTest::TearDown();
    }
    // The temporary files that the run left behind.
    std::vector<std::string> NewTemporaryFiles() const {
        std::vector<std::string> added;
        for (const std::string& name : TemporaryFiles()) {
            // The files the control and the capture make ("Zul..."), not the folder's locks.
            if (name.rfind("Zul", 0) != 0) continue;
            if (std::find(before_.begin(), before_.end(), name) == before_.end())
                added.push_back(name);
        }
        return added;
    }
    // The wizard's first pages as a person fills them in: Ann Lee, her password twice.
    void ScriptAnnsRegistration() {
        script().On(183).Next();
        script()
            .On(191)
            .Type(1102, "Ann")
            .Type(1103, "Lee")
            .Type(1105, kPassword)
            .Type(1106, kPassword)
            .Next();
    }
    // And on to saving her credential, without a handwritten signature, as `target`.
    void ScriptAnnsCredentialTo(const fs::path& target) {
        ScriptAnnsRegistration();
        script().On(201).Click(1124).Next();
        script().On(194).Type(1126, target.string()).Next();
    }

    std::vector<std::string> before_;
};

constexpr char kAnnRegistration[] =
    "183 = next\n"
    "191 = type 1102 \" Ann \", type 1103 \"Lee\", type 1104 \"Acme\", selectCombo 1107 "
    "\"Germany\", type 1105 \"$STAMPOR_PW\", type 1106 \"$STAMPOR_PW\", next\n";

TEST_F(KioskTest, CleanCanvasCredentialIsSavedAtTheSigningStation) {
    // The script acts first, then the rules take over on the same page.
    script().On(183).Next();
    script().On(191).Inspect([](const ui::WindowSnapshot& s) {
        EXPECT_EQ(s.Control(1107).entries.size(), 250u);
        EXPECT_EQ(s.Control(1107).curSel, 0);
        EXPECT_EQ(s.Control(1107).entries.at(0), "Select Country...");
        EXPECT_FALSE(s.Control(ID_WIZBACK).visible);
        EXPECT_EQ(s.Control(0x3032).text, "Registration Information");
    });
    Run({"/k"},
        std::string(kAnnRegistration).substr(std::strlen("183 = next\n")) +
            "201 = next\n"
            "129 = draw 1000 \"" +
            kStrokes +
            "\", click 1025, click 1025\n"
            "194 = type 1126 \"/proc/ann.eid\", next | type 1126 \"$STAMPOR_DIR/ann.eid\", next\n"
            "msgbox \"The folder /proc/ is marked as 'Read Only'.\" = 1\n"
            "184 = finish\n");
    EXPECT_EQ(CompletionStatus(), "Credential file created successfully in kiosk mode.");
    const fs::path target = Folder() / "ann.eid";
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(Subject(target, kPassword), "subject=CN = Ann Lee, O = Acme, C = DE\n");
    const std::string password = kPassword;
    std::string strokes;
    ASSERT_EQ(Element(vqcreds::HANDWRITTEN_SIGNATURE, target, &password, &strokes), 0);
    EXPECT_EQ(PointsOf(strokes), DrawnPoints());
    std::string preview;
    ASSERT_EQ(Element(vqcreds::PREVIEW_BITMAP, target, &password, &preview), 0);
    const fs::path bitmap = Folder() / "preview.bmp";
    qvt::test::WriteFile(bitmap, Bytes(preview.begin(), preview.end()));
    // Pillow's "<width> <height> <mode>".
    std::istringstream read(PillowReads(bitmap));
    int width = 0;
    int height = 0;
    std::string mode;
    ASSERT_TRUE(read >> width >> height >> mode) << PillowReads(bitmap);
    EXPECT_GE(width, 110);
    EXPECT_GE(height, 30);
    // The credential's name, and no counter-signer.
    CVqcredsDispatch control;
    ASSERT_EQ(control.CreateDispatch(vqcreds::kVqcredsProgId), S_OK);
    std::string name;
    EXPECT_EQ(ExtractCredentialName(control, target.string(), &name, vqcreds::USER_CERTIFICATE), 0);
    EXPECT_EQ(name, "Ann Lee");
    EXPECT_NE(
        ExtractCredentialName(control, target.string(), &name, vqcreds::COUNTER_SIGNER_CERTIFICATE),
        0);
    // The file the control wrote was moved, not copied: nothing is left behind.
    EXPECT_EQ(NewTemporaryFiles(), std::vector<std::string>());
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_all, fs::perms::none);
}

// A credential file already at the signing-station's place: the wizard asks before it
// replaces it, naming it. No keeps the file as it was (the page stays for another name, and
// Cancel then leaves no credential anywhere); Yes replaces it with the whole new credential.
TEST_F(KioskTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    const fs::path target = Folder() / "taken.eid";
    const std::string question =
        "The file " + target.string() + " already exists. Do you want to replace it?";
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        ui::ClearRecords();
        const std::string old = "someone else's credential, under another password";
        qvt::test::WriteFile(target, std::string_view(old));
        ScriptAnnsCredentialTo(target);
        script().ExpectMessageBox(question, answer);
        if (answer == IDNO) {
            script()
                .On(194)
                .Inspect(
                    [&](const ui::WindowSnapshot&) { EXPECT_EQ(qvt::test::ReadText(target), old); })
                .Click(IDCANCEL);
        } else {
            script().On(184).Finish();
        }
        Run({"/k"}, "");
        ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].type & MB_DEFBUTTON2, static_cast<UINT>(MB_DEFBUTTON2))
            << "Return keeps the file";
        EXPECT_TRUE(NewTemporaryFiles().empty());
        if (answer == IDNO) {
            EXPECT_EQ(qvt::test::ReadText(target), old);
        } else {
            EXPECT_EQ(CompletionStatus(), "Credential file created successfully in kiosk mode.");
            EXPECT_EQ(Subject(target, kPassword), "subject=CN = Ann Lee\n");
        }
    }
}

// The signing station never saves into the credential folders, whose credentials the token
// signs with: not over one of them, not beside them, not into "Others", whatever the answer
// to a question would have been. Each is refused in words, and the folders stay as they were.
TEST_F(KioskTest, NeverSavesIntoTheCredentialFolders) {
    const fs::path credentials = CredentialFolder();
    const fs::path own = credentials / "ann.eid";
    const std::string token = "the credential the token signs with";
    qvt::test::WriteFile(own, std::string_view(token));
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(credentials)) {
            names.push_back(entry.path().lexically_relative(credentials).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listed();
    for (const fs::path& target :
         {own, credentials / "new.eid", credentials / "Others" / "new.eid"}) {
        SCOPED_TRACE(target);
        ui::ClearRecords();
        ScriptAnnsCredentialTo(target);
        const std::string refusal =
            target.string() +
            " is in your credential folder, which holds the credentials you sign with. Nothing "
            "is saved into that folder: choose another place.";
        script().ExpectMessageBox(refusal, IDOK);
        script().On(194).Click(IDCANCEL);
        Run({"/k"}, "");
        ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(ui::ShownMessageBoxes()[0].text, refusal);
        EXPECT_EQ(qvt::test::ReadText(own), token);
        EXPECT_EQ(listed(), before);
        EXPECT_TRUE(NewTemporaryFiles().empty());
    }
}

// A country alone names nobody: the page asks for a name (a credential names its holder).
// Then a first name and no password: the box is asked once, the DN is "CN=Ann;C=DE;", and
// without a signature image the credential holds the certificate and the key only.
TEST_F(KioskTest, CountryAloneWithoutPasswordOrImage) {
    Run({"/k"},
        "183 = next\n"
        "191 = selectCombo 1107 \"Germany\", next | type 1102 \"Ann\", next\n"
        "msgbox \"name is required\" = 1\n"
        "msgbox \"without password protection\" = 6\n"
        "201 = click 1124, next\n"
        "194 = type 1126 \"$STAMPOR_DIR/de.eid\", next\n"
        "184 = finish\n");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "A first or last name is required to create a credential: the credential names "
                  "its holder.",
                  "This credential will be created without password protection. Continue?\n"}));
    const fs::path target = Folder() / "de.eid";
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(Subject(target, ""), "subject=CN = Ann, C = DE\n");
    std::string data;
    EXPECT_EQ(Element(vqcreds::USER_CERTIFICATE, target, nullptr, &data), 0);
    EXPECT_EQ(Element(vqcreds::USER_PRIVATE_KEY, target, nullptr, &data), 0);
    EXPECT_NE(Element(vqcreds::HANDWRITTEN_SIGNATURE, target, nullptr, &data), 0);
    EXPECT_NE(Element(vqcreds::PREVIEW_BITMAP, target, nullptr, &data), 0);
}

// A watermark capture whose credential cannot be copied to the chosen place (a folder
// stands there): the credential the control wrote is kept and the completion page fails.
TEST_F(KioskTest, FailedCopyKeepsTheCredential) {
    const fs::path seal = Folder() / "seal.bmp";
    qvt::test::WriteFile(seal, OneColourBitmap(100, 50));
    fs::create_directories(Folder() / "taken.eid");
    Run({"/k"}, std::string(kAnnRegistration) +
                    "201 = click 1097, click 1072, next\n"
                    "file = $STAMPOR_DIR/seal.bmp\n"
                    "msgbox \"You will not be able to view this file\" = 1\n"
                    "129 = draw 1000 \"150,90 200,120\", click 1025, click 1025\n"
                    "194 = type 1126 \"$STAMPOR_DIR/taken.eid\", next\n"
                    "184 = finish\n");
    // The watermark was chosen with Browse.
    ASSERT_EQ(ui::ShownFileDialogs().size(), 1u);
    EXPECT_EQ(ui::ShownFileDialogs()[0].okText, "Open");
    EXPECT_EQ(ui::ShownFileDialogs()[0].filter, "Bitmap file (*.bmp)|*.bmp|");
    EXPECT_EQ(ui::ShownFileDialogs()[0].defaultExtension, "bmp");
    EXPECT_EQ(CompletionStatus(), "Failure creating credential file.");
    EXPECT_EQ(CompletionLine(),
              "New Credential Wizard did not complete successfully because an error occured.");
    const std::vector<std::string> kept = NewTemporaryFiles();
    ASSERT_EQ(kept.size(), 1u) << "the credential, and no capture bitmap";
    const fs::path credential = fs::path(win::TempFolder()) / kept[0];
    EXPECT_EQ(Subject(credential, kPassword), "subject=CN = Ann Lee, O = Acme, C = DE\n");
    const std::string password = kPassword;
    std::string image;
    ASSERT_EQ(Element(vqcreds::HANDWRITTEN_SIGNATURE, credential, &password, &image), 0);
    EXPECT_EQ(image.substr(0, 2), "BM");
    fs::remove(credential);
}

// A signature-image file made by the capture wizard becomes the credential's signature;
// Cancel on the signing-station page leaves no credential anywhere.
TEST_F(KioskTest, SignatureFileChoiceAndCancelAtTheSigningStation) {
    Run({"/i"},
        "183 = next\n"
        "107 = next\n"
        "129 = draw 1000 \"" +
            std::string(kStrokes) +
            "\", click 1025, click 1025\n"
            "file = " +
            (Folder() / "mine.esg").string() +
            "\n"
            "109 = click 1015, next\n"
            "184 = finish\n");
    ASSERT_TRUE(fs::exists(Folder() / "mine.esg"));
    ui::ClearRecords();
    before_ = TemporaryFiles();
    const auto credentials = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(CredentialFolder()))
            ++n;
        return n;
    };
    const size_t inFolder = credentials();
    std::string kept;
    ScriptAnnsRegistration();
    script().On(201).Click(1153).Type(1152, (Folder() / "mine.esg").string()).Next();
    script()
        .On(194)
        .Do([&](HWND) {
            const auto added = NewTemporaryFiles();
            ASSERT_EQ(added.size(), 1u);
            kept = (fs::path(win::TempFolder()) / added[0]).string();
            const std::string password = kPassword;
            std::string strokes;
            ASSERT_EQ(Element(vqcreds::HANDWRITTEN_SIGNATURE, kept, &password, &strokes), 0);
            EXPECT_EQ(PointsOf(strokes), DrawnPoints());
        })
        .Click(IDCANCEL);
    Run({"/k"}, "");
    EXPECT_FALSE(kept.empty());
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(NewTemporaryFiles().empty());
    EXPECT_EQ(credentials(), inFolder);
}

// Going back from the credential settings to the registration refills the country list
// (still 250 rows, "Select Country..." shown) and keeps the country chosen before.
TEST_F(KioskTest, BackToTheRegistrationKeepsTheCountry) {
    script().On(183).Next();
    script().On(191).Type(1102, "Ann").Pick(1107, "Germany").Next();
    script().ExpectMessageBox(
        "This credential will be created without password protection. Continue?\n", IDYES);
    script().On(201).Back();
    script()
        .On(191)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(1107).entries.size(), 250u);
            EXPECT_EQ(s.Control(1107).curSel, 0);
            EXPECT_EQ(s.Control(1102).text, "Ann");
        })
        .Next();
    script().ExpectMessageBox(
        "This credential will be created without password protection. Continue?\n", IDYES);
    script().On(201).Click(1124).Next();
    std::string subject;
    script()
        .On(194)
        .Do([&](HWND) {
            const auto added = NewTemporaryFiles();
            ASSERT_EQ(added.size(), 1u);
            subject = Subject(fs::path(win::TempFolder()) / added[0], "");
        })
        .Click(IDCANCEL);
    Run({"/k"}, "");
    EXPECT_EQ(subject, "subject=CN = Ann, C = DE\n");
    EXPECT_TRUE(NewTemporaryFiles().empty());
}

// Input the registration page refuses, each shown and the page kept: a ";" in a name, then
// passwords that differ; an encrypted signature file ends on the completion page.
TEST_F(KioskTest, RefusedInputAndAnEncryptedSignatureFile) {
    // Any DER SEQUENCE stands for the enveloped data: the capture object reads no further.
    WriteEncryptedEsg(Folder() / "locked.esg", std::string("\x30\x03\x02\x01\x00", 5));
    Run({"/k"},
        "183 = next\n"
        "191 = type 1102 \"Ann\", type 1103 \"Lee;E=boss@example.com\", next"
        " | type 1103 \"Lee\", type 1105 \"one\", type 1106 \"two\", next"
        " | type 1106 \"\", next"
        " | type 1105 \"$STAMPOR_PW\", type 1106 \"$STAMPOR_PW\", next\n"
        "msgbox \"A name cannot contain\" = 1\n"
        "msgbox \"do not match\" = 1\n"
        "201 = click 1153, type 1152 \"$STAMPOR_DIR/locked.esg\", next\n"
        "184 = finish\n");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "A name cannot contain the character ';'.",
                  "The two password entries you have provided do not match. Please retype them.",
                  "The two password entries you have provided do not match. Please retype them."}));
    EXPECT_EQ(CompletionStatus(),
              "Cannot use a encrypted signature file during credential creation.");
    EXPECT_TRUE(NewTemporaryFiles().empty());
}

// With real windows and a person at the keys, the registration page and the signing-station
// page open with the focus on their first field: the names, the country and the passwords
// typed with Tab between them, and the file's name typed on its page, make the credential
// (typed text once went to Next, and was lost).
TEST_F(KioskTest, WithRealWindowsWhatIsTypedOnEachPageMakesTheCredential) {
    if (!qvt::test::CanShowRealWindows())
        GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
    const qvt::test::RealWindows windows;
    ASSERT_TRUE(windows.Started());
    constexpr char kTitle[] = "New Credential Wizard";
    const fs::path target = Folder() / "typed.eid";
    qvt::test::ToolResult program;
    std::thread running([&program] {
        program = qvt::test::RunTool({"timeout", "90", STAMPOR_PROGRAM, "/k"});
    });
    using qvt::test::KeysInWindow;
    using qvt::test::TypeInWindow;
    EXPECT_EQ(KeysInWindow(kTitle, {"Return"}).exitCode, 0);  // past the welcome page
    const std::string registration =
        std::string("Ann\tLee\tAcme\tGermany\t") + kPassword + "\t" + kPassword;
    EXPECT_EQ(TypeInWindow(kTitle, registration).exitCode, 0);
    // Next; "Do not use a signature image" by its mnemonic, Next.
    EXPECT_EQ(KeysInWindow(kTitle, {"Return", "alt+u", "Return"}).exitCode, 0);
    EXPECT_EQ(TypeInWindow(kTitle, target.string()).exitCode, 0);
    EXPECT_EQ(KeysInWindow(kTitle, {"Return"}).exitCode, 0);
    EXPECT_EQ(qvt::test::PressInWindow(kTitle, "Return").exitCode, 0);  // Finish
    running.join();
    EXPECT_EQ(program.exitCode, 0) << program.output << program.errors;
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(Subject(target, kPassword), "subject=CN = Ann Lee, O = Acme, C = DE\n");
}

}  // namespace
}  // namespace qvt::stampor::test
