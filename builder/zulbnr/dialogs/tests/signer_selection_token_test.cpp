// The "Select Certificate" page bringing a credential file onto the software token, as the
// user does with "Get from file": the token asks for the credential's password in its own
// prompt, and the page then signs with the token alone.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Doubles.h"
#include "TokenServerFixture.h"
#include "dialogs/SignerCertSelection.h"
#include "token/TokenResources.h"

namespace qvt::zulbnr {
namespace {

using qvt::ui::WindowSnapshot;

constexpr char kTokenProvider[] = "Quenda Stand Alone Cryptographic Provider";
constexpr DWORD kBothFamilies = 3;

class TokenSignerSelectionTest : public kqtest::TokenServerTest {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        ASSERT_EQ(qvt::test::RegisterServer(KQWBUTIL_SERVER), S_OK);
        test::RegisterDouble("VQCREDS.VqcredsCtrl.1", test::kCredentialFileDouble);
        test::RegisterDouble("KQRNDRSG.KqRndrSgCtrl.1", test::kRendererDouble);
        ASSERT_EQ(sign_.CreateInstances(), S_OK);
        ASSERT_EQ(util_.CreateInstances(), S_OK);
        settings_.secFrk = kBothFamilies;
    }
    void TearDown() override {
        sign_.Release();
        util_.Release();
        TokenServerTest::TearDown();
    }

    facades::CUnionSign sign_;
    facades::CUnionWbUtil util_;
    CSignSettings settings_;
    std::list<CKey> keys_;
};

TEST_F(TokenSignerSelectionTest, PrivateCredentialFileIsImportedOntoTheTokenForThisSigning) {
    const auto credential =
        softtoken::test::MakeTestCredential(Folder(), kqtest::kPassword, "Carol Credential");
    const qvt::test::ScopedEnv privateCredential("CREDS_DOUBLE_TYPE", "7");
    {
        CSignerCertSelection page(keys_, sign_, util_, settings_);
        script().On(IDD_SIGNER_CERT_SELECTION).Click(IDC_GET_FROM_FILE);
        script().AnswerFileDialog(credential.file.string());
        script()
            .On(IDD_CREDENTIAL_PASSWORD)
            .Type(IDC_CREDENTIAL_PASSWORD, kqtest::kPassword)
            .Click(IDOK);
        EXPECT_EQ(page.DoModal(), IDOK);
    }
    EXPECT_EQ(settings_.secFrk, 1u);  // the token alone signs now
    EXPECT_EQ(settings_.provName, kTokenProvider);
    EXPECT_EQ(settings_.certificate, credential.certificateDer);
    EXPECT_EQ(settings_.credentialFileName, credential.file.string());
    EXPECT_EQ(settings_.keyName, "Token test Carol Credential");  // its subject's name
    EXPECT_EQ(settings_.credentialImported, 0);  // a file of the user's, not a download

    // The credential is on the token now: offered, and View shows the credential dialog.
    settings_.secFrk = kBothFamilies;
    keys_.clear();
    CSignerCertSelection again(keys_, sign_, util_, settings_);
    script().On(IDD_SIGNER_CERT_SELECTION).Inspect([](const WindowSnapshot& s) {
        EXPECT_EQ(s.Control(IDC_KEY_LIST).items.size(), 1u);
        EXPECT_TRUE(s.Control(IDC_KEY_VIEW).enabled);
    }).Click(IDC_KEY_VIEW);
    script().On(IDD_CREDENTIAL).Inspect([](const WindowSnapshot& s) {
        EXPECT_NE(s.Control(IDC_CREDENTIAL_SUBJECT).text.find("Carol Credential"),
                  std::string::npos);
        EXPECT_EQ(s.Control(IDC_COUNTER_SIGN_STATEMENT).text,
                  "This credential is not counter-signed.");
        EXPECT_FALSE(s.Control(IDC_COUNTER_SIGNER).enabled);
    }).Click(IDOK);
    script().On(IDD_SIGNER_CERT_SELECTION).Click(IDOK);
    EXPECT_EQ(again.DoModal(), IDOK);
}

}  // namespace
}  // namespace qvt::zulbnr
