// The "Signing Preferences" page with a credential of the software token as the signer: the
// handwritten signature image comes from the credential, which the token opens only with the
// credential's password. Another process brought the credential onto the token, so this
// process does not know the password and the token asks for it in its own prompt.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CredentialWriter.h"
#include "TokenServerFixture.h"
#include "dialogs/SigningParams.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"
#include "token/TokenResources.h"
#include "ui/testing/scripted_test.h"
#include "vqeid/vqeid.h"

namespace qvt::zulbnr {
namespace {

using qvt::ui::WindowSnapshot;

constexpr char kTokenProvider[] = "Quenda Stand Alone Cryptographic Provider";

// A bitmap's first bytes: the page keeps the credential's image as a bitmap.
test::Bytes Handwritten() { return {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}; }

// The answers typed into the token's password prompts, in order (nullopt: Cancel), and what
// the user does on the page when it opens.
struct PasswordCase {
    const char* name;
    std::vector<std::optional<std::string>> typed;
    INT_PTR result;             // of the page
    bool uncheckImage = false;  // the user unchecks "Include Signature Image" before Next
};

// The case's name in test listings.
void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

class TokenSigningParamsTest : public kqtest::TokenServerTest,
                               public ::testing::WithParamInterface<PasswordCase> {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        for (const char* server : {KQWBUTIL_SERVER, KQENCR_SERVER, KQDECR_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        const auto identity =
            softtoken::test::MakeTestCredential(Folder(), kqtest::kPassword, "Erin");
        const auto file = test::WriteCredentialFile(identity, kqtest::kPassword,
                                                    {{EID_SIGNATURE_IMAGE, Handwritten(), true}});
        // Before this process opens the token, which then finds the credential kept.
        ASSERT_EQ(::qvt::test::ImportInAnotherProcess(file, kqtest::kPassword), CKR_OK);
        ASSERT_EQ(sign_.CreateInstances(), S_OK);
        ASSERT_EQ(util_.CreateInstances(), S_OK);
        settings_.provName = kTokenProvider;
        settings_.provType = 2;
        settings_.certificate = identity.certificateDer;
    }
    void TearDown() override {
        sign_.Release();
        util_.Release();
        TokenServerTest::TearDown();
    }

    facades::CUnionSign sign_;
    facades::CUnionWbUtil util_;
    CSignSettings settings_;
};

TEST_P(TokenSigningParamsTest, WrongPasswordIsToldAndAskedAgainUntilRightOrCancelled) {
    const PasswordCase& c = GetParam();
    const bool opened = c.result == IDOK;
    for (const auto& typed : c.typed) {
        auto prompt = script().On(IDD_CREDENTIAL_PASSWORD);
        if (typed) {
            prompt.Type(IDC_CREDENTIAL_PASSWORD, *typed).Click(IDOK);
        } else {
            prompt.Click(IDCANCEL);
        }
        if (typed && *typed != kqtest::kPassword) {
            script().ExpectMessageBox("Password incorrect.", IDOK);
        }
    }
    if (opened) {
        auto page = script().On(IDD_SIGNING_PREFERENCES).Inspect([](const WindowSnapshot& s) {
            const auto state = [&](int id) {
                return std::pair(s.Control(id).enabled, s.Control(id).check != 0);
            };
            EXPECT_EQ(state(IDC_PREFS_IMAGE), std::pair(true, true));
            EXPECT_EQ(state(IDC_PREFS_FILE_RADIO), std::pair(true, true));
            EXPECT_EQ(state(IDC_PREFS_LIVE_RADIO), std::pair(true, false));
            EXPECT_FALSE(s.Control(IDC_PREFS_CREATE).enabled);
            EXPECT_TRUE(s.Control(IDC_PREFS_FILE).enabled);
            EXPECT_TRUE(s.Control(IDC_PREFS_BROWSE).enabled);
            EXPECT_EQ(s.Control(IDC_PREFS_FILE).text, "<Using display data from Credential>");
        });
        if (c.uncheckImage) page.Check(IDC_PREFS_IMAGE, false);
        page.Click(IDOK);
    }
    CSigningParams page(settings_, sign_, nullptr, util_, false, false, false, false);
    EXPECT_EQ(page.DoModal(), c.result);
    EXPECT_TRUE(script().Empty());

    size_t wrong = 0;
    for (const auto& typed : c.typed) wrong += typed && *typed != kqtest::kPassword ? 1 : 0;
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), wrong);
    for (const auto& shown : qvt::ui::ShownMessageBoxes()) EXPECT_EQ(shown.caption, "Quenda");
    // Nothing preset: the token offers SHA-256 beside MD2, MD5, SHA-1, SHA-384 and SHA-512;
    // SHA-256 is chosen, never a digest it lists before it.
    if (opened) {
        EXPECT_EQ(settings_.hashAlg, "2.16.840.1.101.3.4.2.1");
    }
    if (opened && !c.uncheckImage) {
        EXPECT_EQ(settings_.imageKind, static_cast<DWORD>(kImageSignatureImage));
        EXPECT_EQ(settings_.imageBytes, Handwritten());
    } else {
        EXPECT_EQ(settings_.imageKind, static_cast<DWORD>(kImageNone));
        EXPECT_TRUE(settings_.imageBytes.empty());
    }
    EXPECT_FALSE(settings_.signatureData.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, TokenSigningParamsTest,
    ::testing::Values(
        PasswordCase{"Right", {kqtest::kPassword}, IDOK},
        PasswordCase{"WrongThenRight", {"wrong", kqtest::kPassword}, IDOK},
        PasswordCase{"WrongTwiceThenCancelled", {"wrong", "also wrong", std::nullopt}, IDCANCEL},
        PasswordCase{"Cancelled", {std::nullopt}, IDCANCEL},
        PasswordCase{"RightThenImageUnchecked", {kqtest::kPassword}, IDOK, true}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace qvt::zulbnr
