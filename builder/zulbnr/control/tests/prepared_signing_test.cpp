// Two-phase signing as a host drives it through IDispatch: the values set, the prepare step
// (silent, the key preset, a signer of the CryptoAPI family), the prepared values read back,
// then the sign step over the final data. The signature is checked with `openssl cms -verify`
// over the to-be-signed value rebuilt from the signed container, and its signing time and
// texts are read from its attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TwoPhaseSigning.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"
#include "win/time.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

TEST_F(PreparedSigningTest, TheSignatureCarriesThePreparedTimeReasonAndLocation) {
    const std::string original = NewContainer(files_.get());
    Preset();
    ASSERT_EQ(Call(dispid::setSigningTime, "Thursday, January 1 2026, 5:03:58 GMT"), S_OK);
    ASSERT_EQ(Call(dispid::setSigningReason, "Approval"), S_OK);
    ASSERT_EQ(Call(dispid::setSigningLocation, "Berlin"), S_OK);
    com::Variant description;
    ASSERT_EQ(PrepareBlob(original, &description), S_OK) << CallText(dispid::getSigningTime);
    EXPECT_EQ(description.vt, VT_BSTR);

    // Policy enforcement gave the time of the prepare step, written in GMT.
    EXPECT_EQ(CallText(dispid::getSigningTime), "Thursday, January 1 2026, 5:4:3 GMT");
    com::Variant parts[6];
    ASSERT_EQ(Call(dispid::getSigningTimeComponents, &parts[0], &parts[1], &parts[2], &parts[3],
                   &parts[4], &parts[5]),
              S_OK);
    const LONG expected[6] = {1, 1, 2026, 5, 4, 3};  // day, month, year, hour, minute, second
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(parts[i].vt, VT_I4) << i;
        EXPECT_EQ(parts[i].lVal, expected[i]) << i;
    }
    EXPECT_EQ(CallText(dispid::getSigningReason), "Approval");
    EXPECT_EQ(CallText(dispid::getSigningLocation), "Berlin");
    // The signer's name: the values of the certificate's subject, one a line.
    const std::string subject = qvt::test::Openssl({"x509", "-noout", "-subject", "-nameopt",
                                                    "RFC2253", "-in", signer_.certPem.string()})
                                    .output;
    const std::string name = CallText(dispid::getFullDistinguishedName);
    size_t values = 0;
    for (size_t at = 0; at < name.size();) {
        size_t end = name.find("\r\n", at);
        if (end == std::string::npos) end = name.size();
        std::string value = name.substr(at, end - at);
        while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.erase(0, 1);
        if (!value.empty()) {
            ++values;
            EXPECT_NE(subject.find("=" + value), std::string::npos) << subject << " / " << name;
        }
        at = end + 2;
    }
    EXPECT_GT(values, 0u) << name;

    // The sign step five seconds later signs with the prepared time.
    win::SetClockOverride(kPrepareTime + 5);
    com::Variant container = ContainerVariant(original);
    ASSERT_EQ(SignBlob(&container, kValue, &description), S_OK);
    ASSERT_EQ(container.vt, VT_BSTR);
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, com::BstrBytes(container.bstrVal));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, signer_.certDer), 0);
    const polenf::testing::StoredSignature stored =
        polenf::testing::ReadStoredSignature(files_.get(), datums[0]);
    std::string signingTime, reason, location;
    for (const polenf::testing::StoredAttribute& attribute : stored.attributes) {
        if (attribute.type == kSigningTimeAttribute) signingTime = attribute.der;
        if (attribute.type == 0x941) reason = attribute.der;
        if (attribute.type == 0x961) location = attribute.der;
    }
    EXPECT_EQ(signingTime, UtcTimeDer("260101050403Z"));
    EXPECT_NE(reason.find(std::string("Approval", 9)), std::string::npos);
    EXPECT_NE(location.find(std::string("Berlin", 7)), std::string::npos);
    // The state went with the signature.
    EXPECT_EQ(CallText(dispid::getSigningReason), "");
    EXPECT_EQ(Call(dispid::getSigningTimeComponents, &parts[0], &parts[1], &parts[2], &parts[3],
                   &parts[4], &parts[5]),
              kValueNotSet);
}

TEST_F(PreparedSigningTest, ThePrepareStepLeavesTheContainerFileAsItWas) {
    const fs::path file = scratch_.Path() / "lease.qvt";
    const std::string original = NewContainer(files_.get());
    qvt::test::WriteFile(file, original);
    Preset();
    com::Variant description;
    ASSERT_EQ(Call(dispid::prepareForSigningQVTFile, file.string().c_str(), "Lease", &description),
              S_OK);
    EXPECT_EQ(qvt::test::ReadText(file), original);
    // The file form of the sign step rewrites the file.
    ASSERT_EQ(Call(dispid::signAfterPreparationQVTFile, file.string().c_str(),
                   valueFile_.string().c_str(), &description, 0),
              S_OK);
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, qvt::test::ReadText(file));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(*this, datums[0], kValue, signer_.certDer), 0);
}

struct TimeTextCase {
    const char* name;
    const char* preset;      // setSigningTime before the prepare step (null: none)
    HRESULT prepare;         // the prepare step's result
    const char* beforeSign;  // setSigningTime between the steps (null: none)
    HRESULT sign;            // the sign step's result
};

class PreparedTimeTextTest : public PreparedSigningTest,
                             public ::testing::WithParamInterface<TimeTextCase> {};

TEST_P(PreparedTimeTextTest, PresetTimesAreReadInTheirForms) {
    const TimeTextCase& c = GetParam();
    const std::string original = NewContainer(files_.get());
    Preset();
    if (c.preset != nullptr) {
        ASSERT_EQ(Call(dispid::setSigningTime, c.preset), S_OK);
    }
    com::Variant description;
    ASSERT_EQ(PrepareBlob(original, &description), c.prepare);
    if (FAILED(c.prepare)) return;
    if (c.beforeSign != nullptr) {
        ASSERT_EQ(Call(dispid::setSigningTime, c.beforeSign), S_OK);
    }
    com::Variant container = ContainerVariant(original);
    EXPECT_EQ(SignBlob(&container, kValue, &description), c.sign);
    // A failed sign step leaves the container as it was.
    if (FAILED(c.sign)) {
        EXPECT_EQ(com::BstrBytes(container.bstrVal), original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreparedTimeTextTest,
    ::testing::Values(
        TimeTextCase{"DateFirst", "Wednesday, June 20 2007, 11:32:35 GMT", S_OK, nullptr, S_OK},
        TimeTextCase{"TimeFirst", "11:32:35, Wednesday June 20 2007 GMT", S_OK, nullptr, S_OK},
        TimeTextCase{"DigitNotTimeFirst", "20 June 2007, 11:32:35 GMT", E_INVALIDARG, nullptr,
                     S_OK},
        TimeTextCase{"TimeFirstBetweenTheSteps", nullptr, S_OK,
                     "11:32:35, Wednesday June 20 2007 GMT", E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreparedSigningTest, ShowLocalTimeGivesThePreparedTimeInLocalWords) {
    qvt::test::ScopedEnv zone("TZ", "Europe/Berlin");
    win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(key.WriteDword("ShowLocalTime", 1), ERROR_SUCCESS);
    Preset();
    com::Variant description;
    ASSERT_EQ(PrepareBlob(NewContainer(files_.get()), &description), S_OK);
    EXPECT_EQ(CallText(dispid::getSigningTime), "Thursday, January 1 2026, 06:04:03 CET");
}

TEST_F(PreparedSigningTest, RefusalsAndValuesWithoutAPrepareStep) {
    com::Variant description;
    com::Variant parts[6];
    // No prepared time yet.
    EXPECT_EQ(Call(dispid::getSigningTimeComponents, &parts[0], &parts[1], &parts[2], &parts[3],
                   &parts[4], &parts[5]),
              kValueNotSet);
    EXPECT_EQ(CallText(dispid::getSigningTime), "");
    // The file forms want names; the blob forms a container.
    EXPECT_EQ(Call(dispid::prepareForSigningQVTFile, "", "Lease", &description), E_INVALIDARG);
    EXPECT_EQ(Call(dispid::signAfterPreparationQVTFile, "x.qvt", "", &description, 0),
              E_INVALIDARG);
    com::Variant container = ContainerVariant(std::string("\0\0text", 6));
    EXPECT_EQ(SignBlob(&container, kValue, &description), E_INVALIDARG);
    container = ContainerVariant(NewContainer(files_.get()));
    EXPECT_EQ(SignBlob(&container, kValue, &description, 1), E_INVALIDARG);
    EXPECT_EQ(SignBlob(&container, "", &description, static_cast<LONG>(0x80000000)), E_INVALIDARG);
    // A sign-over's container VARIANT holds a byte string or nothing.
    com::Variant number;
    number.vt = VT_I4;
    number.lVal = 7;
    com::Bstr data = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR raw = data.get();
    EXPECT_EQ(
        Call(dispid::signOverAfterPreparationQVTFileBlob, &number, &raw, &description, 0, "id"),
        E_INVALIDARG);
}

}  // namespace
}  // namespace qvt::zulbnr::test
