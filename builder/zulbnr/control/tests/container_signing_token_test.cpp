// Containers signed through the control with a signer of the software token: a credential
// kept on the token, its certificate preset by the host, silent (a process per test: the
// token keeps its credentials for the life of the process).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ContainerSigning.h"
#include "CryptoApiFamily.h"
#include "SignerCallbackFixture.h"
#include "TokenServerFixture.h"
#include "testing/Files.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

const std::string kValue = "The deed, signed on the token.";

class TokenContainerSigningTest : public kqtest::TokenServerTest, public SigningHost {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        // Both families are installed; the signer is the token's.
        ASSERT_EQ(polenf::testing::AdmitCryptoApiProviders(), S_OK);
        SetUpHost(Folder());
        const auto credential = AddOwnCredential("Deed Signer");
        certificate_.assign(credential.certificateDer.begin(), credential.certificateDer.end());
        valueFile_ = Folder() / "deed.txt";
        qvt::test::WriteFile(valueFile_, kValue);
    }
    void TearDown() override {
        TearDownHost();
        TokenServerTest::TearDown();
    }

    void Preset() {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        EXPECT_EQ(SetKeyCert(certificate_), S_OK);
        SetPreferenceMode(0);
    }

    std::string certificate_;
    fs::path valueFile_;
};

TEST_F(TokenContainerSigningTest, AFileAndABlobAreSignedOnTheToken) {
    const fs::path container = Folder() / "deed.qvt";
    qvt::test::WriteFile(container, NewContainer(SigningHost::files_.get()));
    com::Variant description;
    Preset();
    ASSERT_EQ(Call(dispid::signQVTFile, container.string().c_str(), valueFile_.string().c_str(),
                   "Deed", &description, 0),
              S_OK);
    std::vector<QVT_HANDLE> datums = DatumsOf(*this, qvt::test::ReadText(container));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, certificate_), 0);

    const std::string original = NewContainer(SigningHost::files_.get());
    com::Variant blob;
    blob.vt = VT_BSTR;
    blob.bstrVal = com::AllocBstrFromBytes(original.data(), original.size());
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    Preset();
    ASSERT_EQ(Call(dispid::signQVTFileBlob, &blob, &rawValue, "Deed", &description, 0), S_OK);
    datums = DatumsOf(*this, com::BstrBytes(blob.bstrVal));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, certificate_), 0);
}

}  // namespace
}  // namespace qvt::zulbnr::test
