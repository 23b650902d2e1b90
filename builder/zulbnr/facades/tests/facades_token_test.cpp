// The signing facade over the real token family: a key of the software token found through
// the facade signs, the signature is the token provider's output and goes back through the
// routed free, and openssl verifies it.
#include <gtest/gtest.h>

#include "TokenServerFixture.h"
#include "facades/UnionFacades.h"
#include "testing/Bytes.h"
#include "testing/TokenTestSupport.h"

namespace qvt::facades {
namespace {

using kqtest::BlobOf;
using kqtest::Bytes;
using kqtest::BytesOf;

class FacadeOnTokenTest : public kqtest::TokenServerTest {};

TEST_F(FacadeOnTokenTest, SignatureOnTheSoftwareTokenVerifiesWithOpenssl) {
    const auto credential = AddOwnCredential();
    CUnionSign sign;
    // Only the token family is registered here: creation succeeds with it.
    ASSERT_EQ(sign.CreateInstances(), S_OK);

    CSPINFO_ARR providers{};
    ASSERT_EQ(sign.EnumCSPs(&providers), S_OK);
    ASSERT_EQ(providers.nCSPs, 1u);
    EXPECT_TRUE(IsStandAloneProvider(providers.pCSPs[0].cspName));
    KEYINFO_ARR keys{};
    ASSERT_EQ(sign.EnumCSPKeys(&providers.pCSPs[0], &keys), S_OK);
    ASSERT_EQ(keys.nKeys, 1u);
    EXPECT_EQ(BytesOf(*keys.pKeys[0].keyCert), credential.certificateDer);

    Bytes content = test::B("Signed through the facade.\n");
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB out{};
    SIGN_OPN_PARAMS params{&keys.pKeys[0], kqtest::kSha1, kqtest::kData, FALSE,   FALSE,
                           ADD_USER_CERT,  nullptr,       &in,           nullptr, &out};
    sign.SetFramework(kBothFamilies);
    ASSERT_EQ(sign.Sign(&params), S_OK);
    EXPECT_EQ(sign.Framework(), kTokenFamily);
    const auto file = Put("facade.p7s", BytesOf(out));
    EXPECT_EQ(sign.FreeProviderOutput(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);

    const test::ToolResult verified = kqtest::OpensslVerify(file);
    ASSERT_EQ(verified.exitCode, 0) << verified.errors;
    EXPECT_EQ(verified.output, std::string(content.begin(), content.end()));

    sign.VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys));
    sign.VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers));
    sign.Release();
}

}  // namespace
}  // namespace qvt::facades
