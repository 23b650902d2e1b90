// The credential dialog with a stand-in for the rendering control registered under its ProgID
// (or none): the texts, the counter-signature statement, what the control is asked to draw,
// and the drawn block in a picture of the dialog; and with the real control, the preview it
// draws into the block.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Doubles.h"
#include "dialogs/CredentialDlg.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"

namespace qvt::zulbnr {
namespace {

using qvt::ui::WindowSnapshot;

constexpr char kSubject[] = "CN=Alice Example\r\nO=Quenda";

class CredentialDialogTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit CredentialDialogTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void RegisterRenderer() {
        test::RegisterDouble("KQRNDRSG.KqRndrSgCtrl.1", test::kRendererDouble);
    }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir folder_{"credential_dialog"};
};

TEST_F(CredentialDialogTest, CounterSignatureDecidesTheStatementAndTheFieldsState) {
    RegisterRenderer();
    const auto log = folder_.Path() / "renderer.log";
    const qvt::test::ScopedEnv logged("RENDERER_DOUBLE_LOG", log.string());
    const struct {
        const char* counterSigner;
        const char* statement;
        bool counterSignerEnabled;
    } cases[] = {
        {"", "This credential is not counter-signed.", false},
        {"Quenda Administrator", "This credential is counter-signed.", true},
    };
    for (const auto& c : cases) {
        CCredentialDlg dialog;
        dialog.subjectDN = kSubject;
        dialog.counterSigner = c.counterSigner;
        dialog.signatureBlock = std::string("BM\0\1\2", 5);
        script()
            .On(IDD_CREDENTIAL)
            .Inspect([&](const WindowSnapshot& s) {
                EXPECT_EQ(s.text, "Credential");
                EXPECT_EQ(s.Control(IDC_CREDENTIAL_SUBJECT).text, kSubject);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGN_STATEMENT).text, c.statement);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGNER).text, c.counterSigner);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGNER).enabled, c.counterSignerEnabled);
                EXPECT_EQ(s.Control(IDC_COUNTER_SIGNER_LABEL).enabled, c.counterSignerEnabled);
                EXPECT_TRUE(s.Control(IDC_SIGNATURE_BLOCK).focused);
            })
            .Click(IDOK);
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    // Every drawing was asked with no file name, the image's bytes and content type 1.
    const std::string asked = qvt::test::ReadText(log);
    ASSERT_FALSE(asked.empty());
    size_t start = 0;
    for (size_t end = asked.find('\n'); end != std::string::npos;
         start = end + 1, end = asked.find('\n', start)) {
        EXPECT_EQ(asked.substr(start, end - start), "1 \"\" 5");
    }
}

TEST_F(CredentialDialogTest, WithoutTheRenderingControlOnlyTheTextsAreShown) {
    CCredentialDlg dialog;
    dialog.subjectDN = kSubject;
    script()
        .On(IDD_CREDENTIAL)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_CREDENTIAL_SUBJECT).text, kSubject);
            // Nothing is said about a counter signature the dialog did not look at.
            EXPECT_EQ(s.Control(IDC_COUNTER_SIGN_STATEMENT).text, "");
            EXPECT_TRUE(s.Control(IDC_SIGNATURE_BLOCK).surface.Empty());
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

class CredentialDialogPictureTest : public CredentialDialogTest {
protected:
    CredentialDialogPictureTest() : CredentialDialogTest(qvt::ui::BackendKind::Qt) {}
};

TEST_F(CredentialDialogPictureTest, TheRenderedBlockIsInThePicture) {
    RegisterRenderer();
    CCredentialDlg dialog;
    dialog.subjectDN = kSubject;
    dialog.counterSigner = "Quenda Administrator";
    dialog.signatureBlock = "image";
    const auto png = folder_.Path() / "credential.png";
    RECT block{};
    script()
        .On(IDD_CREDENTIAL)
        .Do([&](HWND hwnd) {
            HWND target = GetDlgItem(hwnd, IDC_SIGNATURE_BLOCK);
            GetWindowRect(target, &block);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&block), 2);
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_TRUE(s.Control(IDC_COUNTER_SIGNER).enabled);
            EXPECT_EQ(s.Control(IDC_COUNTER_SIGN_STATEMENT).text,
                      "This credential is counter-signed.");
            EXPECT_FALSE(s.Control(IDC_SIGNATURE_BLOCK).surface.Empty());
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The block's pixels are the renderer's black; the dialog's face is not.
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    ASSERT_GT(block.right - block.left, 4);
    for (int x = block.left + 2; x < block.right - 2; x += 7) {
        for (int y = block.top + 2; y < block.bottom - 2; y += 7) {
            ASSERT_LT(qGray(picture.pixel(x, y)), 40) << x << "," << y;
        }
    }
    EXPECT_GT(qGray(picture.pixel(2, 2)), 150);
}

// A 60 x 20 preview as a credential holds it: white, with a black band through the middle.
std::string PreviewImage() {
    constexpr int kWidth = 60, kHeight = 20, kRow = kWidth * 3;
    std::string image(54 + kRow * kHeight, '\xFF');
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    };
    image.replace(0, 54, 54, '\0');
    image[0] = 'B';
    image[1] = 'M';
    put32(2, static_cast<uint32_t>(image.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    image[26] = 1;
    image[28] = 24;
    for (int y = 8; y < 12; ++y) image.replace(54 + y * kRow, kRow, kRow, '\0');
    return image;
}

// The real rendering control draws the credential's preview into the signature block.
TEST_F(CredentialDialogPictureTest, TheRenderingControlDrawsThePreviewIntoTheBlock) {
    ASSERT_EQ(qvt::test::RegisterServer(KQRNDRSG_MODULE), S_OK);
    CCredentialDlg dialog;
    dialog.subjectDN = kSubject;
    dialog.signatureBlock = PreviewImage();
    const auto png = folder_.Path() / "credential.png";
    RECT block{};
    script()
        .On(IDD_CREDENTIAL)
        .Do([&](HWND hwnd) {
            HWND target = GetDlgItem(hwnd, IDC_SIGNATURE_BLOCK);
            GetWindowRect(target, &block);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&block), 2);
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    int dark = 0;
    for (int x = block.left; x < block.right; ++x) {
        for (int y = block.top; y < block.bottom; ++y) dark += qGray(picture.pixel(x, y)) < 40;
    }
    EXPECT_GT(dark, 60 * 4 / 2);
    // The band is the control's drawing, not the dialog's: nothing dark above the block.
    EXPECT_GT(qGray(picture.pixel(2, 2)), 150);
}

}  // namespace
}  // namespace qvt::zulbnr
