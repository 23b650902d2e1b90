// The fixture of the two-phase signing and last-signature tests: the control driven as a
// host drives it (silent, the key preset, a signer of the CryptoAPI family in the user's
// "MY" store), a fixed clock, and the calls those tests make.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ContainerSigning.h"
#include "SignerCallbackFixture.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"
#include "win/time.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {

inline constexpr HRESULT kValueNotSet = static_cast<HRESULT>(0x80046803);
inline constexpr int64_t kPrepareTime = 1767243843;  // Thursday, 2026-01-01 05:04:03 UTC
inline const std::string kValue = "The lease, as agreed on both sides.";

// The UTCTime DER of a signing-time attribute for "YYMMDDhhmmssZ".
inline std::string UtcTimeDer(const std::string& text) {
    return std::string{0x17, static_cast<char>(text.size())} + text;
}

class PreparedSigningTest : public qvt::ui::testing::ScriptedTest, public SigningHost {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        signer_ = qvt::test::MakeCapiSigner(scratch_.Path() / "signer");
        SetUpHost(scratch_.Path());
        // The verification provider checks the signatures a sign-over covers.
        ASSERT_EQ(qvt::test::RegisterServer(VQVERF_SERVER), S_OK);
        valueFile_ = scratch_.Path() / "lease.txt";
        qvt::test::WriteFile(valueFile_, kValue);
        win::SetClockOverride(kPrepareTime);
    }
    void TearDown() override {
        win::SetClockOverride(std::nullopt);
        TearDownHost();
        ScriptedTest::TearDown();
    }

    void Preset() {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        SetPreferenceMode(0);
    }

    LONG PrepareBlob(const std::string& container, com::Variant* description) {
        com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
        BSTR raw = blob.get();
        return Call(dispid::prepareForSigningQVTFileBlob, &raw, "Lease", description);
    }

    // The sign step over the value: the container comes back in `container`.
    LONG SignBlob(com::Variant* container, const std::string& value, com::Variant* description,
                  LONG attach = 0) {
        com::Bstr data = com::Bstr::FromBytes(value.data(), value.size());
        BSTR raw = data.get();
        return Call(dispid::signAfterPreparationQVTFileBlob, container, &raw, description,
                    static_cast<int>(attach));
    }

    // A signature added to the container's first datum over `value` (signQVTFileBlob,
    // detached): the signed container.
    std::string SignOnce(const std::string& container, const std::string& value = kValue) {
        Preset();
        com::Variant blob = ContainerVariant(container);
        com::Bstr data = com::Bstr::FromBytes(value.data(), value.size());
        BSTR raw = data.get();
        com::Variant description;
        EXPECT_EQ(Call(dispid::signQVTFileBlob, &blob, &raw, "Lease", &description, 0), S_OK);
        return com::BstrBytes(blob.bstrVal);
    }

    // A signature over the signed first datum and the signatures it carries, in two steps
    // (the sign-over forms), with the signer identifier `id`: the signed container.
    std::string SignOver(const std::string& container, const char* id,
                         const std::string& value = kValue) {
        Preset();
        com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
        BSTR rawBlob = blob.get();
        com::Bstr data = com::Bstr::FromBytes(value.data(), value.size());
        BSTR rawData = data.get();
        com::Variant description;
        EXPECT_EQ(Call(dispid::prepareForSigningOverQVTFileBlob, &rawBlob, &rawData, "Lease",
                       &description),
                  S_OK);
        com::Variant signedContainer = ContainerVariant(container);
        EXPECT_EQ(Call(dispid::signOverAfterPreparationQVTFileBlob, &signedContainer, &rawData,
                       &description, 0, id),
                  S_OK);
        return com::BstrBytes(signedContainer.bstrVal);
    }

    static com::Variant ContainerVariant(const std::string& bytes) {
        com::Variant container;
        container.vt = VT_BSTR;
        container.bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
        return container;
    }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"prepared-signing"};
    qvt::test::CapiSigner signer_;
    std::filesystem::path valueFile_;
};

}  // namespace qvt::zulbnr::test
