// Containers signed through the control with a signer of the software token: a credential
// kept on the token, its certificate preset by the host, silent (a process per test: the
// token keeps its credentials for the life of the process); in one step, and in the two steps
// of a host that prepares the signature first.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ContainerSigning.h"
#include "SignerCallbackFixture.h"
#include "TokenServerFixture.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "win/time.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

// The same bytes go into the value file and into the blob calls, so each signature can be verified
// against this one constant.
const std::string kValue = "The deed, signed on the token.";

class TokenContainerSigningTest : public kqtest::TokenServerTest, public SigningHost {
protected:
    // The token server comes up first, since the host's folder and the credential depend on it.
    // TearDown goes the opposite way.
    void SetUp() override {
        TokenServerTest::SetUp();
        // Both families are installed; the signer is the token's.
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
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

    // Needed before each signature or preparation, because a finished signature takes the presets
    // with it. The step that follows a preparation goes without.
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
    // The container crosses as a byte string and is passed by reference: the call replaces it with
    // the signed container, which is read back from the same variant.
    blob.bstrVal = com::AllocBstrFromBytes(original.data(), original.size());
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    Preset();
    ASSERT_EQ(Call(dispid::signQVTFileBlob, &blob, &rawValue, "Deed", &description, 0), S_OK);
    datums = DatumsOf(*this, com::BstrBytes(blob.bstrVal));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, certificate_), 0);
}

// Two-phase signing on the token: the prepared time is the signature's, and the token's
// signer may delete the signature again.
TEST_F(TokenContainerSigningTest, TwoPhaseSigningAndTheLastSignatureOnTheToken) {
    constexpr int64_t kPrepared = 1767243843;  // 2026-01-01 05:04:03 UTC
    // The clock is pinned so that the prepared time can be compared exactly.
    win::SetClockOverride(kPrepared);
    const std::string original = NewContainer(SigningHost::files_.get());
    com::Bstr blob = com::Bstr::FromBytes(original.data(), original.size());
    BSTR rawBlob = blob.get();
    com::Variant description;
    Preset();
    ASSERT_EQ(Call(dispid::setSigningReason, "Approval"), S_OK);
    // Preparation takes the container and the title but not the data to be signed, which is first
    // handed over in the signing step.
    ASSERT_EQ(Call(dispid::prepareForSigningQVTFileBlob, &rawBlob, "Deed", &description), S_OK);
    // Time and signer can be read before any signature exists. The text does not pad its numbers,
    // so 05:04:03 reads 5:4:3.
    EXPECT_EQ(CallText(dispid::getSigningTime), "Thursday, January 1 2026, 5:4:3 GMT");
    EXPECT_NE(CallText(dispid::getFullDistinguishedName).find("Deed Signer"), std::string::npos);

    // Five seconds pass between the steps. Had the second step taken its own time, the signature
    // would say 050408 instead of 050403.
    win::SetClockOverride(kPrepared + 5);
    com::Variant container;
    container.vt = VT_BSTR;
    // The second step gets the unsigned original again, not a result of the preparation.
    container.bstrVal = com::AllocBstrFromBytes(original.data(), original.size());
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    ASSERT_EQ(Call(dispid::signAfterPreparationQVTFileBlob, &container, &rawValue, &description, 0),
              S_OK);
    win::SetClockOverride(std::nullopt);
    const std::string signedContainer = com::BstrBytes(container.bstrVal);
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, signedContainer);
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, certificate_), 0);
    // Stays empty if the signature has no such attribute, which makes the comparison below fail.
    std::string signingTime;
    for (const auto& attribute :
         polenf::testing::ReadStoredSignature(SigningHost::files_.get(), datums[0]).attributes) {
        if (attribute.type == kSigningTimeAttribute) signingTime = attribute.der;
    }
    // A DER UTCTime: tag 0x17, length 0x0d for the 13 characters, and a two-digit year. The
    // literal is split because a hex escape would otherwise swallow the digits after it.
    EXPECT_EQ(signingTime, std::string("\x17\x0d") + "260101050403Z");

    const fs::path file = Folder() / "deed.qvt";
    qvt::test::WriteFile(file, signedContainer);
    // Starts at -1, a value no count can have, so the 1 must come from the call.
    LONG count = -1;
    ASSERT_EQ(Call(dispid::getSignatureCountQVTFile, file.string().c_str(), &count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(Call(dispid::deleteLastSignatureQVTFile, file.string().c_str()), S_OK);
    // With no signature left the call answers an error code, yet it still writes the count, which
    // goes from 1 to 0.
    EXPECT_EQ(Call(dispid::getSignatureCountQVTFile, file.string().c_str(), &count),
              QVT_E_VALUE_NOT_SET);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace qvt::zulbnr::test
