// The "Select Certificate" page over the CryptoAPI family's providers registered in the test's
// system root, with keys put into the user's store as the user does (qvt-certutil), and the
// credential file control's stand-in.
#include <gtest/gtest.h>

#include <QImage>

#include <list>
#include <string>
#include <vector>

#include "CapiPageTest.h"
#include "Doubles.h"
#include "dialogs/SignerCertSelection.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"

namespace qvt::zulbnr {
namespace {

using qvt::test::Certificate;
using qvt::test::TestPki;
using qvt::ui::WindowSnapshot;

constexpr char kPassword[] = "pfx password";
// Sum of the two values used alone elsewhere in these tests: 2 leaves just the CryptoAPI
// providers, 1 is what a token import sets.
constexpr DWORD kBothFamilies = 3;
// Message box texts are matched as written, so the two closing periods belong to the expected
// text.
constexpr char kNoCertificate[] = "No Certificate Selected. Please select one..";

// Each test gets a fresh fixture, so keys_ starts empty and settings_ starts from SetUp. Tests
// queue script steps first and then call DoModal, which plays them while the page is open.
class SignerSelectionTest : public test::CapiPageTest {
protected:
    // The backend is a parameter so that the picture test below can reuse the same setup with real
    // drawing.
    explicit SignerSelectionTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : CapiPageTest(backend) {}
    void SetUp() override {
        CapiPageTest::SetUp();
        // Set after the base class has prepared its part. A test that needs another value
        // overwrites it before it constructs the page.
        settings_.secFrk = kBothFamilies;  // as the signer callback sets it
    }

    // A certificate of `name` with its key in the user's "MY" store.
    Certificate ImportKey(const std::string& name) {
        // `name` serves twice: as the stem of the files in the PKI folder (name.key, name.p12) and
        // as the common name shown in the list. The certificate is self-signed, so its issuer
        // carries the same name.
        Certificate made = pki_.SelfSigned(name, "/CN=" + name + "/O=Quenda", {});
        const auto pfx = pki_.Folder() / (name + ".p12");
        // The key travels through a PKCS#12 file: openssl packs key and certificate under
        // kPassword, and the import below opens the file with the same password.
        const auto exported = qvt::test::Openssl(
            {"pkcs12", "-export", "-inkey", (pki_.Folder() / (name + ".key")).string(), "-in",
             made.pem.string(), "-passout", std::string("pass:") + kPassword, "-out",
             pfx.string()});
        // EXPECT and not ASSERT, because a fatal gtest assertion needs a function returning void
        // and this one returns the certificate.
        EXPECT_EQ(exported.exitCode, 0) << exported.errors;
        const auto imported =
            qvt::test::RunTool({QVT_CERTUTIL, "-importpfx", "-p", kPassword, pfx.string()});
        EXPECT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
        return made;
    }

    TestPki pki_;
    // The page fills this list with the keys it offers. It is owned here, so tests can read it
    // while the page is open and after it has closed.
    std::list<CKey> keys_;
};

TEST_F(SignerSelectionTest, EnumeratesTheKeysAndWritesTheChoiceIntoTheSettings) {
    const Certificate alice = ImportKey("Alice Signer");
    const Certificate bob = ImportKey("Bob Signer");
    CSignerCertSelection page(keys_, sign_, util_, settings_);
    // Steps are consumed in the order queued: the page, the viewer opened from it by View, then
    // the page again once the viewer has closed.
    script()
        .On(IDD_SIGNER_CERT_SELECTION)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Signing and Encryption Wizard");
            const auto& list = s.Control(IDC_KEY_LIST);
            EXPECT_EQ(list.columns, (std::vector<std::string>{"Certificate Name", "Issuer",
                                                              "Cryptographic Provider"}));
            // The fatal check guards the indexing below. Inside a lambda it leaves just the
            // lambda, so the remaining steps still run.
            ASSERT_EQ(list.items.size(), 2u);
            EXPECT_EQ(list.items[0].cells.at(0), "Alice Signer");
            EXPECT_EQ(list.items[0].cells.at(1), "Alice Signer");  // self-issued
            // Nothing was chosen before: the first row is.
            EXPECT_EQ(list.SelectedRow(), 0);
            EXPECT_TRUE(s.Control(IDC_GET_FROM_SERVER).visible);
            EXPECT_TRUE(s.Control(IDC_GET_FROM_FILE).enabled);
        })
        .SelectRow(IDC_KEY_LIST, "Bob Signer")
        .Inspect([](const WindowSnapshot& s) { EXPECT_TRUE(s.Control(IDC_KEY_VIEW).enabled); })
        .Click(IDC_KEY_VIEW);
    // View shows the chosen certificate in the viewer.
    script()
        .On(IDD_CERT_GENERAL)
        .Inspect(
            [](const WindowSnapshot& s) { EXPECT_EQ(s.Control(IDC_ISSUED_TO).text, "Bob Signer"); })
        .Click(IDOK);
    // Back on the page, the row chosen before the viewer opened is still Bob's, and OK takes it.
    script().On(IDD_SIGNER_CERT_SELECTION).Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);
    // The list keeps both offered keys, not just the chosen one; the choice itself goes into
    // settings_.
    EXPECT_EQ(keys_.size(), 2u);
    EXPECT_EQ(settings_.certificate, bob.der);
    EXPECT_EQ(settings_.keyName, "Bob Signer");
    EXPECT_FALSE(settings_.provName.empty());
    EXPECT_FALSE(settings_.container.empty());
    EXPECT_NE(settings_.fullDistinguishedName.find("Bob Signer"), std::string::npos);
}

TEST_F(SignerSelectionTest, TheHeldCertificatePreselectsItsRowAndAnUnlistedOneTheLast) {
    const Certificate alice = ImportKey("Alice Signer");
    const Certificate bob = ImportKey("Bob Signer");
    // Made but not imported into the store, so no row can match it.
    const Certificate stranger = pki_.SelfSigned("stranger", "/CN=Stranger", {});
    const struct {
        const Certificate* held;
        const char* row;  // the name in the row selected; null: the last key offered
    } cases[] = {{&bob, "Bob Signer"}, {&alice, "Alice Signer"}, {&stranger, nullptr}};
    for (const auto& c : cases) {
        settings_.certificate = c.held->der;
        // Each round starts with an empty list, so that keys_.back() in the inspection is the last
        // key this round's page offered.
        keys_.clear();
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script()
            .On(IDD_SIGNER_CERT_SELECTION)
            .Inspect([&](const WindowSnapshot& s) {
                const auto& list = s.Control(IDC_KEY_LIST);
                // A negative row, cast to size_t below, would index far outside the items.
                ASSERT_GE(list.SelectedRow(), 0);
                // keys_.back() is evaluated while the page is shown, after the page has filled the
                // list; before DoModal the list is still empty.
                EXPECT_EQ(list.items[static_cast<size_t>(list.SelectedRow())].cells.at(0),
                          c.row != nullptr ? c.row : keys_.back().keyName);
            })
            .Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
        // Cancel leaves the signer as it was.
        EXPECT_EQ(settings_.certificate, c.held->der);
    }
}

// No key is imported here, so the list stays empty. OK then raises the message and leaves the page
// open, which is why a further step has to cancel it.
TEST_F(SignerSelectionTest, NoPageClosesWithoutACertificate) {
    CSignerCertSelection page(keys_, sign_, util_, settings_);
    script()
        .On(IDD_SIGNER_CERT_SELECTION)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_TRUE(s.Control(IDC_KEY_LIST).items.empty());
            EXPECT_FALSE(s.Control(IDC_KEY_VIEW).enabled);
        })
        .Click(IDOK);
    script().ExpectMessageBox(kNoCertificate, IDOK);
    script().On(IDD_SIGNER_CERT_SELECTION).Click(IDCANCEL);
    EXPECT_EQ(page.DoModal(), IDCANCEL);
}

TEST_F(SignerSelectionTest, CryptoApiOnlyTurnsBothCredentialSourcesOff) {
    // One key is needed for OK to succeed; its row is preselected, so the script selects nothing.
    ImportKey("Alice Signer");
    settings_.secFrk = 2;
    CSignerCertSelection page(keys_, sign_, util_, settings_);
    script()
        .On(IDD_SIGNER_CERT_SELECTION)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_FALSE(s.Control(IDC_GET_FROM_SERVER).enabled);
            EXPECT_FALSE(s.Control(IDC_GET_FROM_FILE).enabled);
        })
        .Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);
}

// The order of the cases matters: the first needs the credential file control to be unregistered,
// and the registration made in the second stays for the third. Type 7 is the one accepted as
// private in the token tests, but in the first case there is no control to report it.
TEST_F(SignerSelectionTest, CredentialFilesTheTokenCannotUseAreRefused) {
    const auto file = pki_.Folder() / "credential.p12";
    qvt::test::WriteFile(file, std::string("not read by the stand-in"));
    const struct {
        bool registered;
        const char* type;
        const char* message;
    } cases[] = {
        {false, "7", "VqCreds instance could not be created"},
        {true, "8", "The file is a public credential and cannot be used for signing."},
        {true, "0", "The credential file is invalid and cannot be used for signing. "},
    };
    for (const auto& c : cases) {
        if (c.registered)
            test::RegisterDouble("VQCREDS.VqcredsCtrl.1", test::kCredentialFileDouble);
        const qvt::test::ScopedEnv type("CREDS_DOUBLE_TYPE", c.type);
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_FILE);
        script().AnswerFileDialog(file.string());
        script().ExpectMessageBox(c.message, IDOK);
        // A refusal returns to the open page, so each round ends with its own Cancel.
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
        EXPECT_TRUE(settings_.certificate.empty());
        // A successful import would have switched this to 1, the token alone.
        EXPECT_EQ(settings_.secFrk, kBothFamilies);
    }
    const auto& dialogs = qvt::ui::ShownFileDialogs();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_TRUE(dialogs[0].open);
    EXPECT_EQ(dialogs[0].title, "Import Credential File");
    EXPECT_EQ(dialogs[0].defaultExtension, "p12");
}

// Three stages in a fixed order, since each registration lasts for the following stages: no
// download control, a control that delivers no file, and a control that delivers a public
// credential.
TEST_F(SignerSelectionTest, CredentialServerDownloads) {
    const auto log = pki_.Folder() / "download.log";
    const qvt::test::ScopedEnv logged("DOWNLOAD_DOUBLE_LOG", log.string());
    settings_.credServerURL = "https://credentials.example/issue";

    // Without the download control.
    {
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_SERVER);
        // The double space is part of the expected text.
        script().ExpectMessageBox("VqCREDC  instance could not be created", IDOK);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
    }
    test::RegisterDouble("VQCREDC.VQCREDCCtrl.1", test::kDownloadDouble);
    // Nothing downloaded: the control's status, nothing changed; the URL is mandatory only
    // when it came with the callback.
    for (const DWORD fixed : {0u, static_cast<DWORD>(kSetCredServerURL)}) {
        settings_.fixedFlags = fixed;
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_SERVER);
        script().ExpectMessageBox("The server refused the download.", IDOK);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
    }
    // The first page left no line because no control existed to write one. The log is read before
    // the last stage starts another download.
    EXPECT_EQ(qvt::test::ReadText(log),
              "https://credentials.example/issue 0\nhttps://credentials.example/issue 1\n");
    ASSERT_GE(qvt::ui::ShownMessageBoxes().size(), 2u);
    // Box 0 reported the missing control; box 1 is the first refused download.
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[1].caption, "Import result");

    // A downloaded public credential is refused like a chosen file.
    test::RegisterDouble("VQCREDS.VqcredsCtrl.1", test::kCredentialFileDouble);
    const qvt::test::ScopedEnv file("DOWNLOAD_DOUBLE_FILE", (pki_.Folder() / "got.eid").string());
    const qvt::test::ScopedEnv type("CREDS_DOUBLE_TYPE", "8");
    CSignerCertSelection page(keys_, sign_, util_, settings_);
    script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_SERVER);
    script().ExpectMessageBox("The file is a public credential and cannot be used for signing.",
                              IDOK);
    script().On(IDD_SIGNER_CERT_SELECTION).Click(IDCANCEL);
    EXPECT_EQ(page.DoModal(), IDCANCEL);
    // An accepted download sets this to 1, as the token test for the server shows.
    EXPECT_EQ(settings_.credentialImported, 0);
}

class SignerSelectionPictureTest : public SignerSelectionTest {
protected:
    SignerSelectionPictureTest() : SignerSelectionTest(qvt::ui::BackendKind::Qt) {}
};

TEST_F(SignerSelectionPictureTest, PageWithTwoKeysAndTheBannerBitmap) {
    ImportKey("Alice Signer");
    ImportKey("Bob Signer");
    const auto png = pki_.Folder() / "select.png";
    // In dialog units until MapDialogRect turns it into pixels in place. That needs the live
    // dialog, whose font determines the scale.
    RECT expected{0, 0, 307, 265};
    RECT band{};
    CSignerCertSelection page(keys_, sign_, util_, settings_);
    script()
        .On(IDD_SIGNER_CERT_SELECTION)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_KEY_LIST).items.size(), 2u);
            EXPECT_EQ(s.Control(IDC_KEY_LIST).columns.size(), 3u);
            EXPECT_TRUE(s.Control(IDC_KEY_VIEW).enabled);
        })
        .Do([&](HWND hwnd) {
            MapDialogRect(hwnd, &expected);
            HWND banner = GetDlgItem(hwnd, IDC_KEY_BANNER);
            GetWindowRect(banner, &band);
            // GetWindowRect answers in screen coordinates, while the picture starts at the
            // dialog's own corner. The count is 2 because a RECT is converted as two points.
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&band), 2);
            // Taken before the OK click, while the window still exists.
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);

    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), expected.right - expected.left);
    EXPECT_EQ(picture.height(), expected.bottom - expected.top);
    // The header bitmap at its own size, 5 pixels in from the band's right and top edges.
    const QImage bitmap(QString::fromStdString(BANNER_BITMAP));
    ASSERT_FALSE(bitmap.isNull());
    // For example, a band ending at x = 400 and a bitmap 100 wide give left = 295, so the bitmap
    // covers 295 to 394 and 5 pixels stay free.
    const int left = band.right - 5 - bitmap.width();
    const int top = band.top + 5;
    for (int y = 0; y < bitmap.height(); y += 3) {
        for (int x = 0; x < bitmap.width(); x += 3) {
            // Every third pixel in both directions is compared. The mask drops the alpha byte, so
            // 0xFF112233 and 0x00112233 count as the same colour.
            ASSERT_EQ(picture.pixel(left + x, top + y) & 0xFFFFFF, bitmap.pixel(x, y) & 0xFFFFFF)
                << x << "," << y;
        }
    }
    // Two pixels in from the top left corner lies the band's background, away from the bitmap at
    // the right.
    EXPECT_EQ(picture.pixel(band.left + 2, band.top + 2) & 0xFFFFFF, 0xFFFFFFu);  // white band
}

}  // namespace
}  // namespace qvt::zulbnr
