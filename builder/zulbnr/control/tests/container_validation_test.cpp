// Verifying the signer of a container signed through the control with its certificate
// validated through policy enforcement: the certificate validation object with the OCSP
// validation provider asks a loopback responder (`openssl ocsp` answering from the index of
// an authority made with `openssl ca`, whose certificate the user trusts). With the
// platform's clock fixed (QVT_FIXED_TIME) at signing and at verification, certificates of
// chosen validity periods and revocation times show the status at the signing time.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <iomanip>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ValidationFixture.h"
#include "certval/ValidationRecords.h"
#include "dialogs/VerfSummaryDlg.h"
#include "engine/ContainerOwners.h"
#include "engine/VerfOutcome.h"
#include "engine/VerfResult.h"
#include "gdiutil/SignatureImageCache.h"
#include "testing/CapiSigner.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;
using engine::CVerfResult;
using engine::VAL_STATUS_EXPIRED_AT_SIGNING_TIME;
using engine::VAL_STATUS_GOOD_AT_SIGNING_TIME;
using engine::VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME;
using engine::VAL_STATUS_REVOKED_AT_SIGNING_TIME;
using qvt::test::Bytes;

// ---- One signer validated online -----------------------------------------------------------

struct OnlineCase {
    const char* name;
    bool revoked;  // revoked an hour before the signature
    bool store;    // the host lets validation store responses in the container
    DWORD status;  // the record's status word
};

void PrintTo(const OnlineCase& c, std::ostream* os) { *os << c.name; }

class OnlineValidationTest : public ContainerValidationTest,
                             public ::testing::WithParamInterface<OnlineCase> {};

TEST_P(OnlineValidationTest, TheRespondersAnswerGoesIntoTheRecordAndTheContainer) {
    const OnlineCase& c = GetParam();
    const int64_t now = std::time(nullptr);
    UseSigner("Validated Signer", now - kDay, now + 30 * kDay);
    if (c.revoked) authority_->Revoke(signerSerial_, now - kHour);
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const size_t asked = authority_->Answers().size();
    if (!c.store) {
        EXPECT_EQ(Call(dispid::setValCertStoreResponse, FALSE), S_OK);
    }
    const Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_EQ(result.m_hrDataIntegrity, S_OK) << std::hex << result.m_hrDataIntegrity;
    EXPECT_EQ(result.m_hrValidation, S_OK) << std::hex << result.m_hrValidation;
    EXPECT_EQ(result.m_dwCertStatus, c.status) << std::hex << result.m_dwCertStatus;
    EXPECT_EQ(result.m_eValMechanism, VQ_OCSP);
    EXPECT_EQ(result.m_bUsedStoredResponses, 0);
    // The responder was asked once, and its answer is the record's response (as the
    // container stores one: the ResponseBytes of the OCSPResponse).
    const std::vector<Bytes> answers = authority_->Answers();
    ASSERT_EQ(answers.size(), asked + 1);
    ASSERT_EQ(result.ResponseCount(), 1u);
    const std::vector<BYTE>& response = result.m_Responses->front().response;
    EXPECT_EQ(Bytes(response.begin(), response.end()), qvt::test::ResponseBytesOf(answers.back()));
    // The status chain: the signer, then the authority.
    ASSERT_NE(result.m_Chain, nullptr);
    ASSERT_EQ(result.m_Chain->size(), 2u);
    const std::vector<BYTE>& signer = result.m_Chain->front().certificate;
    const std::vector<BYTE>& authority = result.m_Chain->back().certificate;
    EXPECT_EQ(std::string(signer.begin(), signer.end()), signer_.certDer);
    EXPECT_EQ(Bytes(authority.begin(), authority.end()), authority_->Authority().der);
    // Validation stored the response in the container, unless the host said not to.
    EXPECT_EQ(walked.updated, c.store ? TRUE : FALSE);
    const std::vector<std::vector<BYTE>> stored = StoredStatuses(file);
    if (c.store) {
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.front(), response);
    } else {
        EXPECT_TRUE(stored.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnlineValidationTest,
    ::testing::Values(OnlineCase{"Good", false, true,
                                 VAL_STATUS_GOOD | VAL_STATUS_TRUSTED | VAL_STATUS_NOT_EXPIRED},
                      OnlineCase{"GoodNotStored", false, false,
                                 VAL_STATUS_GOOD | VAL_STATUS_TRUSTED | VAL_STATUS_NOT_EXPIRED},
                      // Revoked before the signature, which has no time stamp: judged by
                      // its status now, with no finding at the signer's claimed time.
                      OnlineCase{"Revoked", true, true,
                                 VAL_STATUS_REVOKED | VAL_STATUS_TRUSTED | VAL_STATUS_NOT_EXPIRED}),
    [](const auto& info) { return std::string(info.param.name); });

// A validated signer whose content held has its signature images cached under its
// certificate, for later signing dialogs.
TEST_F(ContainerValidationTest, AValidatedSignersImagesAreCached) {
    const int64_t now = std::time(nullptr);
    UseSigner("Imaged Signer", now - kDay, now + 30 * kDay);
    const std::string data = "stroke data of the signer";
    const std::string bitmap = "BM the signer's bitmap";
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    for (const auto& [oid, value] : {std::pair{"1.3.6.1.4.1.32473.0.3.11", data},
                                     std::pair{"1.3.6.1.4.1.32473.0.3.12", bitmap}}) {
        com::Bstr bytes = com::Bstr::FromBytes(value.data(), value.size());
        BSTR raw = bytes.get();
        ASSERT_EQ(Call(dispid::setApplicationAttr, oid, &raw, 2), S_OK) << oid;
    }
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    ASSERT_EQ(result.m_hrDataIntegrity, S_OK);
    ASSERT_EQ(result.m_hrValidation, S_OK) << std::hex << result.m_hrValidation;
    std::string folder;
    ASSERT_TRUE(gdiutil::GetProfileDirectoryFromToken(&folder));
    const fs::path cache = fs::path(win::MapPath(folder)) / "QVT Credentials" / "CSSig";
    size_t cached = 0;
    if (fs::exists(cache)) {
        for (const auto& entry : fs::directory_iterator(cache)) {
            if (entry.path().extension() == ".sig") {
                EXPECT_EQ(qvt::test::ReadText(entry.path()), data);
                ++cached;
            }
        }
    }
    EXPECT_EQ(cached, 1u);
}

// ---- The purposes of an issuing authority --------------------------------------------------

// A signer whose issuing authority is kept to other purposes than signing documents (an
// extendedKeyUsage of serverAuth alone, critical or not) is not trusted, whatever its own
// usage (digitalSignature, with emailProtection or without): verifyQVTFile finds the
// container invalid, its signer's certificate not trusted. Under an authority that names
// e-mail protection the chain is trusted. The authorities are among the user's CA
// certificates. (Signers under a TLS authority were trusted: an authority's purposes counted
// only with path processing switched on.)
TEST_F(ContainerValidationTest, ASignerUnderAnAuthorityForOtherPurposesIsNotTrusted) {
    const int64_t now = std::time(nullptr);
    int index = 0;
    for (const qvt::test::AuthorityPurpose& c : qvt::test::kAuthorityPurposes) {
        SCOPED_TRACE(c.signer);
        const std::string prefix = "purposes" + std::to_string(index++);
        const fs::path folder = scratch_.Path() / prefix;
        qvt::test::InstallCapiAuthority(
            authority_->IssueUnderAuthority(c, prefix, folder, now - kDay, now + 30 * kDay).der);
        signer_ = qvt::test::InstallCapiSigner(folder, c.signer);
        const fs::path path = scratch_.Path() / (prefix + ".qvt");
        qvt::test::WriteFile(path, SignedContainer());
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        com::Variant text;
        const HRESULT hr = Call(dispid::verifyQVTFile, path.string(), "", "Deed", &text);
        const std::string description =
            text.vt == VT_BSTR ? com::BstrToUtf8(text.bstrVal) : std::string();
        if (c.trusted) {
            EXPECT_NE(hr, 0x00046805) << description;
        } else {
            EXPECT_EQ(hr, 0x00046805) << std::hex << hr << " " << description;
            EXPECT_NE(description.find("Signer's certificate is not trusted."), std::string::npos)
                << description;
        }
    }
}

// ---- The details of a validated signer -----------------------------------------------------

// The produced-at time openssl prints for a response ("Produced At: Dec 16 00:10:00 2026
// GMT"), in the dialogs' form for a clock in UTC ("Wednesday, December 16 2026,00:10:00").
std::string ProducedAtShown(const std::string& printed) {
    const size_t at = printed.find("Produced At: ");
    if (at == std::string::npos) return {};
    std::tm t{};
    std::istringstream in(printed.substr(at + 13));
    in >> std::get_time(&t, "%b %d %H:%M:%S %Y");
    if (in.fail()) return {};
    t.tm_isdst = 0;
    const time_t when = timegm(&t);
    gmtime_r(&when, &t);  // the day of the week
    char day[64] = {}, rest[64] = {};
    std::strftime(day, sizeof day, "%A, %B ", &t);
    std::strftime(rest, sizeof rest, " %Y,%H:%M:%S", &t);
    return day + std::to_string(t.tm_mday) + rest;
}

// The verification details of a signer validated on line: the mechanism, the responder's
// server, and Response Details showing the responder's answer as openssl reads it.
TEST_F(ContainerValidationTest, TheDetailsShowTheRespondersAnswer) {
    const qvt::test::ScopedEnv zone("TZ", "UTC");
    tzset();
    const int64_t now = std::time(nullptr);
    UseSigner("Detailed Signer", now - kDay, now + 30 * kDay);
    QVT_HANDLE datum = 0;
    QVT_HANDLE file = Decode(SignedContainer(), &datum);
    Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    CVerfResult& result = walked.levels.front().front();
    ASSERT_EQ(result.ResponseCount(), 1u);
    // openssl's reading of the answer the record holds.
    const fs::path answer = scratch_.Path() / "answer.der";
    qvt::test::WriteFile(answer, authority_->Answers().back());
    const auto printed =
        qvt::test::Openssl({"ocsp", "-respin", answer.string(), "-resp_text", "-noverify"});
    const std::string producedAt = ProducedAtShown(printed.output);
    ASSERT_FALSE(producedAt.empty()) << printed.output;

    CVerfSummaryDlg details(&result, enforcement_.get(), &util_, &file);
    script()
        .On(IDD_VERF_SUMMARY)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_SUMMARY_VERDICT).text,
                      "Signature verification Result : Valid.");
            EXPECT_EQ(s.Control(IDC_MECHANISM_TEXT).text, "Mechanism : OCSP");
            EXPECT_TRUE(s.Control(IDC_RESPONSE_DETAILS).enabled);
            EXPECT_TRUE(s.Control(IDC_VALIDATE_ONLINE).enabled);
        })
        .Click(IDC_RESPONSE_DETAILS);
    script()
        .On(IDD_RESPONSE_DETAILS)
        .Inspect([&](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Online response details");
            const auto& rows = s.Control(IDC_RESP_LIST).items;
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].image, 0);  // good: the tick
            EXPECT_NE(rows[0].cells[1].find("Validation Authority"), std::string::npos);
            EXPECT_EQ(rows[0].cells[2], producedAt);
            EXPECT_FALSE(rows[0].cells[3].empty());  // this update
            EXPECT_FALSE(rows[0].cells[4].empty());  // next update (-ndays)
            EXPECT_EQ(rows[0].cells[6], "");         // no reason: not revoked
        })
        .Click(IDOK);
    script().On(IDD_VERF_SUMMARY).Click(IDOK);
    EXPECT_EQ(details.DoModal(), IDOK);
    EXPECT_TRUE(script().Empty());
    EXPECT_FALSE(details.ResponseStored());
    tzset();
}

// A container verified again after validation stored the answer in it: the stored response
// decides, and Response Details reads it back from the container.
TEST_F(ContainerValidationTest, TheDetailsShowAStoredResponse) {
    const int64_t now = std::time(nullptr);
    UseSigner("Stored Signer", now - kDay, now + 30 * kDay);
    QVT_HANDLE datum = 0;
    QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const Walked first = Walk(file, datum);
    ASSERT_EQ(first.hr, S_OK) << std::hex << first.hr;
    ASSERT_EQ(first.updated, TRUE);
    file = Decode(Encoded(file), &datum);
    const size_t asked = authority_->Answers().size();
    Walked again = Walk(file, datum);
    ASSERT_EQ(again.hr, S_OK) << std::hex << again.hr;
    ASSERT_EQ(again.Results(), 1u);
    CVerfResult& result = again.levels.front().front();
    EXPECT_EQ(result.m_bUsedStoredResponses, 1);
    EXPECT_EQ(authority_->Answers().size(), asked);  // the responder was not asked again

    CVerfSummaryDlg details(&result, enforcement_.get(), &util_, &file);
    script()
        .On(IDD_VERF_SUMMARY)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_MECHANISM_TEXT).text,
                      "Mechanism :  Stored OCSP / CAM Response");
            EXPECT_TRUE(s.Control(IDC_RESPONSE_DETAILS).enabled);
        })
        .Click(IDC_RESPONSE_DETAILS);
    script()
        .On(IDD_RESPONSE_DETAILS)
        .Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Stored response details");
            const auto& rows = s.Control(IDC_RESP_LIST).items;
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].image, 0);
            EXPECT_NE(rows[0].cells[1].find("Validation Authority"), std::string::npos);
        })
        .Click(IDOK);
    script().On(IDD_VERF_SUMMARY).Click(IDOK);
    EXPECT_EQ(details.DoModal(), IDOK);
    EXPECT_TRUE(script().Empty());
}

// ---- The status at the signing time --------------------------------------------------------

constexpr DWORD kAtSigningTime =
    VAL_STATUS_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME |
    VAL_STATUS_REVOKED_AT_SIGNING_TIME | VAL_STATUS_GOOD_AT_SIGNING_TIME;

constexpr char kFutureSigningTimeText[] =
    "Signature not valid: its signing time is later than now, and no signature can have been "
    "made then (the signer's clock was wrong, or the time was set falsely).";

// Times in seconds from the start of the test.
struct SigningTimeCase {
    const char* name;
    int64_t notBefore;
    int64_t notAfter;
    int64_t signedAt;  // the clock when signing: the signing-time attribute
    int64_t verifiedAt;
    std::optional<int64_t> revokedAt;
    DWORD bits;      // status bits the record must have
    bool validated;  // whether the certificate was validated
    // The signature's list starts with a time stamp of the loopback authority, made at the
    // start of the test (its clock is not the fixed one).
    bool stamped = false;
    DWORD absent = 0;                        // status bits the record must not have
    std::optional<engine::Verdict> verdict;  // the verdict on the signer, when the case says
    const char* words = nullptr;             // the start of the outcome's description
};

void PrintTo(const SigningTimeCase& c, std::ostream* os) { *os << c.name; }

class SigningTimeWalkTest : public ContainerValidationTest,
                            public ::testing::WithParamInterface<SigningTimeCase> {};

TEST_P(SigningTimeWalkTest, TheWalkJudgesTheCertificateAtTheSigningTime) {
    const SigningTimeCase& c = GetParam();
    const int64_t now = std::time(nullptr);
    UseSigner("Dated Signer", now + c.notBefore, now + c.notAfter);
    if (c.revokedAt) authority_->Revoke(signerSerial_, now + *c.revokedAt);
    std::string container;
    {
        const qvt::test::ScopedEnv clock("QVT_FIXED_TIME", std::to_string(now + c.signedAt));
        if (c.stamped) {
            MakeTokens();
            if (HasFatalFailure()) return;
        } else {
            container = SignedContainer();
        }
    }
    QVT_HANDLE file = 0;
    QVT_HANDLE datum = 0;
    if (c.stamped) {
        datum = FreshDatum(&file);
        AddList(datum, {timeStamp_, signature_});
    } else {
        file = Decode(container, &datum);
    }
    const size_t asked = authority_->Answers().size();
    const qvt::test::ScopedEnv clock("QVT_FIXED_TIME", std::to_string(now + c.verifiedAt));
    const Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_EQ(result.m_hrDataIntegrity, S_OK) << std::hex << result.m_hrDataIntegrity;
    if (c.stamped) {
        EXPECT_EQ(result.m_bTSPresent, 1);
        EXPECT_EQ(result.m_TSResult.m_hrResult, S_OK) << std::hex << result.m_TSResult.m_hrResult;
    }
    EXPECT_EQ(result.m_dwCertStatus & c.bits, c.bits) << std::hex << result.m_dwCertStatus;
    EXPECT_EQ(result.m_dwCertStatus & c.absent, 0u) << std::hex << result.m_dwCertStatus;
    if (c.verdict) {
        EXPECT_EQ(engine::JudgeResult(result), *c.verdict) << std::hex << result.m_dwCertStatus;
    }
    if (c.words != nullptr) {
        engine::VerfTree tree(1);
        tree.front().m_Levels = walked.levels;
        const std::string description = engine::ResultDescription(tree.begin(), tree.end());
        EXPECT_EQ(description.rfind(c.words, 0), 0u) << description;
        // The time was the signer's, but the certificate was not judged by its status now.
        EXPECT_EQ(description.find("status now"), std::string::npos) << description;
    }
    if (c.validated) {
        EXPECT_EQ(result.m_hrValidation, S_OK) << std::hex << result.m_hrValidation;
    } else {
        EXPECT_EQ(result.m_hrValidation, S_FALSE) << std::hex << result.m_hrValidation;
        EXPECT_EQ(authority_->Answers().size(), asked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SigningTimeWalkTest,
    ::testing::Values(
        // Without a time stamp the signing time is the signer's claim: the certificate is
        // judged by its status now.
        SigningTimeCase{"ClaimedValidAtSigningExpiredNow", -10 * kDay, kDay, -kDay, 2 * kDay,
                        std::nullopt, VAL_STATUS_EXPIRED, true, false, kAtSigningTime,
                        engine::Verdict::Invalid},
        SigningTimeCase{"ClaimedSigningTimeBeforeRevocation", -10 * kDay, 30 * kDay, -2 * kDay,
                        kHour, -kDay, VAL_STATUS_REVOKED, true, false, kAtSigningTime,
                        engine::Verdict::Invalid},
        // A verified time stamp before the revocation: good at the signing time.
        SigningTimeCase{"StampedBeforeRevocation", -10 * kDay, 30 * kDay, -2 * kDay, 2 * kHour,
                        kHour, VAL_STATUS_GOOD_AT_SIGNING_TIME | VAL_STATUS_REVOKED, true, true,
                        VAL_STATUS_REVOKED_AT_SIGNING_TIME, engine::Verdict::Valid},
        // The attribute back-dated before the revocation, the time stamp after it: revoked.
        SigningTimeCase{"BackDatedButStampedAfterRevocation", -10 * kDay, 30 * kDay, -2 * kDay,
                        kHour, -kDay, VAL_STATUS_REVOKED_AT_SIGNING_TIME | VAL_STATUS_REVOKED, true,
                        true, VAL_STATUS_GOOD_AT_SIGNING_TIME, engine::Verdict::Invalid},
        // Not valid when it signed: not validated at all.
        SigningTimeCase{"SignedAfterNotAfter", -10 * kDay, -5 * kDay, -2 * kDay, kHour,
                        std::nullopt, VAL_STATUS_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_EXPIRED,
                        false, false, 0, engine::Verdict::Invalid},
        // The signing-time attribute says after notAfter, the verified time stamp before:
        // the time stamp is the signing time, and the certificate is validated.
        SigningTimeCase{"StampedBeforeNotAfter", -10 * kDay, kDay, 2 * kDay, 3 * kDay, std::nullopt,
                        VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_EXPIRED, true, true, 0,
                        std::nullopt},
        // A signing time later than the verification: no signature was made then, whether
        // the certificate is valid at that time, past its end, or valid only from a time
        // still to come (it must not lend its future validity to the signature). The
        // certificate is not said to be expired.
        SigningTimeCase{"SigningTimeLaterThanNow", -kDay, 30 * kDay, 2 * kDay, 0, std::nullopt,
                        engine::VAL_STATUS_SIGNING_TIME_IN_FUTURE, false, false,
                        VAL_STATUS_EXPIRED | kAtSigningTime, engine::Verdict::Invalid,
                        kFutureSigningTimeText},
        SigningTimeCase{"LaterThanNowAndPastTheCertificatesEnd", -kDay, 30 * kDay, 40 * kDay, 0,
                        std::nullopt, engine::VAL_STATUS_SIGNING_TIME_IN_FUTURE, false, false,
                        VAL_STATUS_EXPIRED | kAtSigningTime, engine::Verdict::Invalid,
                        kFutureSigningTimeText},
        SigningTimeCase{"CertificateValidOnlyLaterAndSignedThen", 2 * kDay, 30 * kDay, 3 * kDay, 0,
                        std::nullopt, engine::VAL_STATUS_SIGNING_TIME_IN_FUTURE, false, false,
                        kAtSigningTime, engine::Verdict::Invalid, kFutureSigningTimeText},
        // A clock a minute ahead of the verifier's is no signing time in the future.
        SigningTimeCase{"ClockAMinuteAhead", -kDay, 30 * kDay, 60, 0, std::nullopt, 0, true, false,
                        engine::VAL_STATUS_SIGNING_TIME_IN_FUTURE, engine::Verdict::Valid}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvt::zulbnr::test
