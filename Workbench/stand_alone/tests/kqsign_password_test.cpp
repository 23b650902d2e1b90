// The token signing provider with a credential whose password the token does not remember
// for this process (another process created it): the user types it in the "Credential
// password" dialog, a wrong one and a cancelled prompt give the provider's password codes,
// and silent mode asks nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TokenServerFixture.h"
#include "testing/Bytes.h"
#include "testing/TokenTestSupport.h"
#include "token/TokenResources.h"

namespace kqtest {
namespace {

struct PasswordCase {
    const char* name;
    std::optional<std::string> typed;  // OK with this text; nullopt: Cancel
    bool silent;
    HRESULT expected;
};

class KQSignPasswordTest : public TokenServerTest,
                           public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(KQSignPasswordTest, SignsOnlyWithTheRightPassword) {
    const PasswordCase& c = GetParam();
    const auto credential = softtoken::test::MakeTestCredential(Folder(), kPassword, "typed");
    ASSERT_EQ(qvt::test::ImportInAnotherProcess(credential.file, kPassword), CKR_OK);
    auto signer = CreateSigner();
    ASSERT_EQ(signer->SetSilentMode(c.silent), S_OK);
    CSPINFO provider{const_cast<LPSTR>(kSoftTokenProviderName), 2};
    KEYINFO_ARR keys{};
    ASSERT_EQ(signer->EnumCSPKeys(&provider, &keys), S_OK);
    ASSERT_EQ(keys.nKeys, 1u);

    if (!c.silent) {
        auto steps = script().On(IDD_CREDENTIAL_PASSWORD);
        if (c.typed) {
            steps.Type(IDC_CREDENTIAL_PASSWORD, *c.typed).Click(IDOK);
        } else {
            steps.Click(IDCANCEL);
        }
    }
    Bytes content = qvt::test::B("Signed after the password was asked for.\n");
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB out{};
    SIGN_OPN_PARAMS params{&keys.pKeys[0], kSha1,   kData, FALSE,   FALSE,
                           ADD_USER_CERT,  nullptr, &in,   nullptr, &out};
    EXPECT_EQ(signer->Sign(&params), c.expected);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(out.pbData != nullptr, c.expected == S_OK);
    if (c.expected == S_OK) {
        const auto verified = OpensslVerify(Put("typed.p7s", BytesOf(out)));
        EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    }
    signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    signer->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys));
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, KQSignPasswordTest,
    ::testing::Values(
        PasswordCase{"Typed", std::string(kPassword), false, S_OK},
        PasswordCase{"Wrong", std::string("wrong"), false, static_cast<HRESULT>(0x8004b02b)},
        PasswordCase{"Cancelled", std::nullopt, false, static_cast<HRESULT>(0x8004b026)},
        PasswordCase{"SilentAsksNothing", std::nullopt, true, static_cast<HRESULT>(0x8004b02b)}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace kqtest
