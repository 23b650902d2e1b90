// The counter-sign dialog (/c), run whole: the counter-signers offered, the credential to
// counter-sign checked as its path is typed, and the counter-signature made by the
// credential control.
#include <gtest/gtest.h>

#include <QImage>

#include "CounterSignDialog.h"
#include "ManagerFixture.h"
#include "resource.h"
#include "testing/Tool.h"
#include "ui/testing/pictures.h"
#include "ui/user.h"
#include "vqcreds/Vqcreds.h"

namespace qvt::stampor::test {
namespace {

// Pixels of the rendering control's area that are neither white nor the background.
int Inked(const ui::WindowSnapshot& dialog) {
    int count = 0;
    for (uint32_t pixel : dialog.Control(IDC_RENDERER).surface.pixels) {
        // The mask drops the top byte, so pixels are compared by their 24 colour bits: 0xFFD4D0C8
        // becomes 0xD4D0C8 and is not counted.
        const uint32_t rgb = pixel & 0xFFFFFF;
        // The last two constants are one background colour with its red and blue bytes swapped, so
        // the count does not depend on the channel order of the surface.
        if (rgb != 0xFFFFFF && rgb != 0xD4D0C8 && rgb != 0xC8D0D4) ++count;
    }
    return count;
}

// Fills the credential folder before the test body runs, so the dialog finds its candidates there
// when Run opens it. Credentials to be counter-signed go into Folder() instead, which keeps them
// out of the list of signers.
class CounterSignTest : public CredentialFilesTest {
protected:
    // The credential folder: the administrator's, bob's public and bob's own credential, in
    // this listing order.
    void SetUp() override {
        CredentialFilesTest::SetUp();
        const auto& set = Credentials();
        // The a-, b- and c- prefixes fix the listing order. The public credential lies between the
        // two private ones, so the expected list also shows that leaving it out does not disturb
        // its neighbours.
        Place(set.admin, CredentialFolder(), "a-admin.eid");
        Place(set.bobPublic, CredentialFolder(), "b-public.eid");
        Place(set.bob, CredentialFolder(), "c-bob.eid");
    }
};

// The whole conversation is queued on script() first and played when Run opens the dialog, so the
// entries must stand in the order in which dialogs and message boxes appear. Three paths are
// refused while being typed, then signing is tried three times: with a wrong counter-signer's
// password, with a wrong credential password, and with both right. The lambdas hold references to
// locals of this test, which must therefore outlive Run.
TEST_F(CounterSignTest, ChecksTheCredentialAndCounterSignsIt) {
    const auto& set = Credentials();
    const fs::path ann = Place(set.ann, Folder(), "ann.eid");
    // The ending is compared without regard to case; the path is kept as typed.
    const fs::path signedAlready = Place(set.annSigned, Folder(), "Signed.EID");
    const fs::path publicOne = Place(set.bobPublic, Folder(), "public.eid");
    const fs::path admin = CredentialFolder() / "a-admin.eid";
    const std::string folder = Folder().string() + "/";
    // Both stay empty until a scripted step fills them during Run; the later steps compare the
    // files with them.
    Bytes annBefore;
    Bytes adminBefore;
    const auto signDisabled = [](const ui::WindowSnapshot& s) {
        EXPECT_FALSE(s.Control(IDOK).enabled);
    };
    script()
        .On(IDD_COUNTER_SIGN)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Counter-sign Credential");
            // Public credentials hold no key to counter-sign with.
            EXPECT_EQ(s.Control(IDC_COUNTER_SIGNERS).entries,
                      (std::vector<std::string>{"Zed Admin", "bob Brown"}));
            // No signer is chosen at first, so the button needs a pick as well as some text. It
            // stays disabled with "missing.ei" alone and is enabled once Zed Admin is picked,
            // although that path has not been checked yet.
            EXPECT_EQ(s.Control(IDC_COUNTER_SIGNERS).curSel, -1);
            EXPECT_FALSE(s.Control(IDOK).enabled);
        })
        // Letter by letter: nothing happens before the text ends in ".eid".
        .Type(IDC_TO_BE_COUNTER_SIGNED, folder + "missing")
        .Type(IDC_TO_BE_COUNTER_SIGNED, folder + "missing.ei")
        .Inspect(signDisabled)
        .Pick(IDC_COUNTER_SIGNERS, "Zed Admin")
        .Inspect([](const ui::WindowSnapshot& s) { EXPECT_TRUE(s.Control(IDOK).enabled); })
        .Type(IDC_TO_BE_COUNTER_SIGNED, folder + "missing.eid");
    // Typing the final "d" completes ".eid" and starts the check, so this box comes up from the
    // typing itself, without a click on OK.
    script().ExpectMessageBox("The specified credential file could not be found.", IDOK);
    script()
        .On(IDD_COUNTER_SIGN)
        .Inspect([](const ui::WindowSnapshot& s) {
            // A refusal empties the path, which disables the button again. The signer's choice
            // survives: nothing picks one again before ann.eid is typed, and the button is enabled
            // then.
            EXPECT_EQ(s.Control(IDC_TO_BE_COUNTER_SIGNED).text, "");
            EXPECT_FALSE(s.Control(IDOK).enabled);
        })
        .Type(IDC_TO_BE_COUNTER_SIGNED, signedAlready.string());
    script().ExpectMessageBox("Credential has already been counter-signed.", IDOK);
    script()
        .On(IDD_COUNTER_SIGN)
        .Inspect(signDisabled)
        .Type(IDC_TO_BE_COUNTER_SIGNED, publicOne.string());
    script().ExpectMessageBox("Cannot counter-sign a public credential.", IDOK);
    script()
        .On(IDD_COUNTER_SIGN)
        .Type(IDC_TO_BE_COUNTER_SIGNED, ann.string())
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_TO_BE_COUNTER_SIGNED).text.size() > 0, true);
            EXPECT_TRUE(s.Control(IDOK).enabled);
            EXPECT_GT(Inked(s), 1000) << "the preview drawn";
        })
        .Do([&](HWND) {
            // Read just before the first OK, so the comparison covers the signing attempts and
            // nothing earlier.
            annBefore = qvt::test::ReadFile(ann);
            adminBefore = qvt::test::ReadFile(admin);
        })
        .Click(IDOK);
    script()
        .On(IDD_CREDENTIAL_PASSWORD)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Counter-signer's Credential Password");
        })
        .Type(IDC_CREDENTIAL_PASSWORD, "wrong")
        .Click(IDOK);
    // The credential's own password: the counter-signed file is sealed anew under it.
    script()
        .On(IDD_CREDENTIAL_PASSWORD)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Password of the Credential to Counter-sign");
        })
        .Type(IDC_CREDENTIAL_PASSWORD, kAnnPassword)
        .Click(IDOK);
    // The box follows the second password dialog, not the first: a wrong counter-signer's password
    // is reported after both passwords have been asked for.
    script().ExpectMessageBox("Invalid password.", IDOK);
    // Runs when the dialog is back after a failed attempt, and compares whole files byte for byte,
    // the signer's as well as the credential's.
    const auto unchanged = [&](HWND) {
        EXPECT_EQ(qvt::test::ReadFile(ann), annBefore);
        EXPECT_EQ(qvt::test::ReadFile(admin), adminBefore);
    };
    // A wrong password of the credential: refused before anything is written.
    script().On(IDD_COUNTER_SIGN).Do(unchanged).Click(IDOK);
    script().On(IDD_CREDENTIAL_PASSWORD).Type(IDC_CREDENTIAL_PASSWORD, kAdminPassword).Click(IDOK);
    script().On(IDD_CREDENTIAL_PASSWORD).Type(IDC_CREDENTIAL_PASSWORD, "wrong").Click(IDOK);
    script().ExpectMessageBox("Invalid password.", IDOK);
    script().On(IDD_COUNTER_SIGN).Do(unchanged).Click(IDOK);
    // Third attempt, both passwords right. The counter-signer's is asked for first, the
    // credential's second, as in the attempts before.
    script().On(IDD_CREDENTIAL_PASSWORD).Type(IDC_CREDENTIAL_PASSWORD, kAdminPassword).Click(IDOK);
    script().On(IDD_CREDENTIAL_PASSWORD).Type(IDC_CREDENTIAL_PASSWORD, kAnnPassword).Click(IDOK);
    script().ExpectMessageBox("Counter-signing completed successfully.", IDOK);
    script()
        .On(IDD_COUNTER_SIGN)
        .Inspect([](const ui::WindowSnapshot& s) {
            // Reset to the first candidate, which counter-signs next.
            EXPECT_EQ(s.Control(IDC_COUNTER_SIGNERS).curSel, 0);
            EXPECT_EQ(s.Control(IDC_TO_BE_COUNTER_SIGNED).text, "");
            EXPECT_FALSE(s.Control(IDOK).enabled);
            EXPECT_EQ(Inked(s), 0);
        })
        .Click(IDHELP)
        .Click(IDCANCEL);
    Run({"/c"}, "");
    // One box each for the missing, the already signed and the public credential, two for invalid
    // passwords and one for success: 3 + 2 + 1 = 6.
    EXPECT_EQ(Messages().size(), 6u);
    ASSERT_EQ(ui::HelpCalls().size(), 1u);
    EXPECT_EQ(ui::HelpCalls()[0].data, 1310u);

    // The credential is counter-signed by the administrator over its certificate and its
    // preview.
    CVqcredsDispatch control;
    ASSERT_EQ(control.CreateDispatch(vqcreds::kVqcredsProgId), S_OK);
    EXPECT_EQ(control.GetCredentialType(ann.string()), vqcreds::PRIVATE_COUNTER_SIGNED);
    std::string certificate;
    std::string signature;
    // Both elements are read with no password given, from the file the dialog has just rewritten.
    ASSERT_EQ(Element(vqcreds::USER_CERTIFICATE, ann, nullptr, &certificate), 0);
    ASSERT_EQ(Element(vqcreds::COUNTER_SIGNATURE, ann, nullptr, &signature), 0);
    // The signature is detached, so openssl needs the exact bytes signed: the certificate followed
    // directly by the preview. Another order or a separator would make the verification fail.
    qvt::test::WriteFile(Folder() / "content.bin", std::string_view(certificate + set.preview));
    qvt::test::WriteFile(Folder() / "signature.der", std::string_view(signature));
    // The -binary option keeps openssl from translating line endings in the content. With
    // -noverify the signer's certificate chain is not checked, but the signature still is. The
    // -signer option writes out the signer's certificate, which the next command reads.
    const auto verified = qvt::test::Openssl(
        {"cms", "-verify", "-inform", "DER", "-in", (Folder() / "signature.der").string(),
         "-binary", "-content", (Folder() / "content.bin").string(), "-noverify", "-signer",
         (Folder() / "signer.pem").string(), "-out", (Folder() / "verified.bin").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    const auto signer = qvt::test::Openssl(
        {"x509", "-noout", "-subject", "-in", (Folder() / "signer.pem").string()});
    EXPECT_EQ(signer.output, "subject=CN = Zed Admin, O = Quenda\n");

    // The file's MAC covers what it holds now, under the credential's password: openssl and
    // the certificate utility open it; one byte changed and both refuse it.
    const auto opened = [&](const fs::path& file) {
        const auto info =
            qvt::test::Openssl({"pkcs12", "-info", "-legacy", "-in", file.string(), "-passin",
                                std::string("pass:") + kAnnPassword, "-nodes"});
        const auto imported =
            qvt::test::RunTool({QVT_CERTUTIL, "-importpfx", "-p", "-", file.string()},
                               qvt::test::ToolOptions().Feed(std::string(kAnnPassword) + "\n"));
        return std::pair{info.exitCode == 0, imported.exitCode == 0};
    };
    EXPECT_EQ(opened(ann), std::pair(true, true));
    // Run again for its output, since opened() returns nothing but success or failure.
    const auto info =
        qvt::test::Openssl({"pkcs12", "-info", "-legacy", "-in", ann.string(), "-passin",
                            std::string("pass:") + kAnnPassword, "-nodes"});
    EXPECT_NE(info.output.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(info.output.find("Counter Signers signature"), std::string::npos) << info.output;
    Bytes tampered = qvt::test::ReadFile(ann);
    // Flipping the lowest bit always changes the byte, whatever it held (0x30 becomes 0x31), and
    // keeps the file's length. The change is made in a copy, so ann.eid stays as signed.
    tampered[tampered.size() / 2] ^= 0x01;
    const fs::path spoiled = Folder() / "tampered.eid";
    qvt::test::WriteFile(spoiled, tampered);
    EXPECT_EQ(opened(spoiled), std::pair(false, false));
}

// A path chosen by Browse goes through the same check as a typed one: the same refusal appears and
// the field is emptied. No signer is picked, so the check does not depend on one.
TEST_F(CounterSignTest, BrowseChecksTheChosenCredential) {
    const auto& set = Credentials();
    const fs::path publicOne = Place(set.bobPublic, Folder(), "public.eid");
    script().On(IDD_COUNTER_SIGN).Click(IDC_COUNTER_SIGN_BROWSE);
    script().AnswerFileDialog(publicOne.string());
    script().ExpectMessageBox("Cannot counter-sign a public credential.", IDOK);
    script()
        .On(IDD_COUNTER_SIGN)
        .Inspect([](const ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_TO_BE_COUNTER_SIGNED).text, "");
        })
        .Click(IDCANCEL);
    Run({"/c"}, "");
    ASSERT_EQ(ui::ShownFileDialogs().size(), 1u);
    EXPECT_EQ(ui::ShownFileDialogs()[0].okText, "Open");
    EXPECT_EQ(ui::ShownFileDialogs()[0].filter, "Credential file (*.eid)|*.eid|");
}

// ---- Pictures (Qt, offscreen) --------------------------------------------------------------

class CounterSignPictureTest : public CredentialFilesTest {
protected:
    // The Qt backend draws the dialog, which the screenshot needs.
    CounterSignPictureTest() : CredentialFilesTest(ui::BackendKind::Qt) {}
};

TEST_F(CounterSignPictureTest, DialogWithAPreview) {
    const auto& set = Credentials();
    // The one credential placed in the folder here, so index 0 in the script below picks the
    // administrator.
    Place(set.admin, CredentialFolder(), "admin.eid");
    const fs::path ann = Place(set.ann, Folder(), "ann.eid");
    const fs::path png = fs::path(STAMPOR_PICTURES) / "stampor_counter_sign_196.png";
    // A picture left by an earlier run would otherwise satisfy the checks below even if saving
    // failed.
    fs::remove(png);
    RECT preview{};
    script()
        .On(IDD_COUNTER_SIGN)
        .Pick(IDC_COUNTER_SIGNERS, 0)
        .Type(IDC_TO_BE_COUNTER_SIGNED, ann.string())
        .Inspect([](const ui::WindowSnapshot& s) { EXPECT_GT(Inked(s), 1000); })
        .Do([&](HWND hwnd) {
            // The place must be taken while the dialog is open; it is used after Run, when the
            // window is gone.
            preview = ui::testing::PlaceInPicture(ui::TakeSnapshot(hwnd), IDC_RENDERER);
            EXPECT_TRUE(ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDCANCEL);
    Run({"/c"}, "");
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 400);
    // The preview is in the picture where the rendering control lies: its strokes, darker or
    // more coloured than the dialog's face (which the view may shade by a step or two).
    const auto ink = [](const QColor& c) { return qGray(c.rgb()) < 180 || c.saturation() > 60; };
    EXPECT_GT(ui::testing::CountPixels(picture, preview, ink, 2), 1000);
}

}  // namespace
}  // namespace qvt::stampor::test
