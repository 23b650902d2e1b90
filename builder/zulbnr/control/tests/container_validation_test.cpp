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
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackHttp.h"
#include "PolicySigner.h"
#include "TestPki.h"
#include "VerificationFixture.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "dialogs/VerfSummaryDlg.h"
#include "certval/ValidationRecords.h"
#include "engine/ContainerOwners.h"
#include "engine/VerfResult.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"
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
using qvt::vtk::test::HttpReply;
using qvt::vtk::test::HttpRequest;
using qvt::vtk::test::LoopbackHttpServer;

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kSigningKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// An instant (seconds since 1970) as an ASN.1 time: GeneralizedTime, or UTCTime as an index
// file of `openssl ca` keeps it.
std::string AsnTime(int64_t when, bool utcTime = false) {
    const auto t = static_cast<time_t>(when);
    tm calendar{};
    gmtime_r(&t, &calendar);
    char text[32];
    std::strftime(text, sizeof text, utcTime ? "%y%m%d%H%M%SZ" : "%Y%m%d%H%M%SZ", &calendar);
    return text;
}

// An authority of RSA keys that issues with `openssl ca` and answers OCSP requests about
// what it issued with `openssl ocsp` from its index (responses signed by itself, next
// update a month after they are made). Its certificates name an OCSP responder, which the
// proxy setting replaces with the loopback one.
class Authority {
public:
    explicit Authority(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_ / "issued");
        qvt::test::WriteFile(folder_ / "index.txt", std::string_view(""));
        qvt::test::WriteFile(folder_ / "serial", std::string_view("1000\n"));
        qvt::test::WriteFile(
            folder_ / "ca.cnf",
            std::string_view("[req]\ndistinguished_name = dn\n[dn]\n"
                             "[ca]\ndefault_ca = authority\n"
                             "[authority]\ndatabase = index.txt\nnew_certs_dir = issued\n"
                             "certificate = ca.pem\nprivate_key = ca.key\nserial = serial\n"
                             "default_md = sha256\npolicy = anything\nunique_subject = no\n"
                             "[anything]\ncommonName = supplied\norganizationName = optional\n"
                             "[root]\nbasicConstraints = critical,CA:TRUE\n"
                             "keyUsage = critical,keyCertSign,cRLSign\n"
                             "subjectKeyIdentifier = hash\n"
                             "[leaf]\nbasicConstraints = CA:FALSE\n"
                             "keyUsage = digitalSignature,nonRepudiation\n"
                             "authorityInfoAccess = OCSP;URI:http://ocsp.example.test/\n"));
        // Valid long before and after every time of the tests.
        const int64_t now = std::time(nullptr);
        Run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.csr",
             "-subj", "/O=QVT Tests/CN=Validation Authority", "-config", "ca.cnf"});
        Run({"ca",          "-batch",
             "-selfsign",   "-config",
             "ca.cnf",      "-keyfile",
             "ca.key",      "-in",
             "ca.csr",      "-out",
             "ca.pem",      "-notext",
             "-startdate",  AsnTime(now - 365 * kDay),
             "-enddate",    AsnTime(now + 365 * kDay),
             "-extfile",    "ca.cnf",
             "-extensions", "root"});
        Run({"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"});
        const Bytes der = qvt::test::ReadFile(folder_ / "ca.der");
        der_.assign(der.begin(), der.end());
    }

    const std::string& Der() const { return der_; }

    // A signer key and a certificate valid from `notBefore` to `notAfter`, as
    // `folder`/signer.key and signer.pem.
    void Issue(const fs::path& folder, const std::string& name, int64_t notBefore,
               int64_t notAfter) {
        fs::create_directories(folder);
        const std::string key = (folder / "signer.key").string();
        const std::string request = (folder / "signer.csr").string();
        Run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
             "-subj", "/O=QVT Tests/CN=" + name, "-config", "ca.cnf"});
        Run({"ca", "-batch", "-config", "ca.cnf", "-in", request, "-out",
             (folder / "signer.pem").string(), "-notext", "-startdate", AsnTime(notBefore),
             "-enddate", AsnTime(notAfter), "-extfile", "ca.cnf", "-extensions", "leaf"});
    }

    // Marks the certificate whose subject has the common name `name` revoked at `when` in
    // the index.
    void Revoke(const std::string& name, int64_t when) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::istringstream lines(qvt::test::ReadText(folder_ / "index.txt"));
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            if (fields.size() == 6 &&
                (fields[5] + "/").find("/CN=" + name + "/") != std::string::npos) {
                fields[0] = "R";
                fields[2] = AsnTime(when, true);
            }
            for (size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : "\t") + fields[i];
            text += "\n";
        }
        qvt::test::WriteFile(folder_ / "index.txt", std::string_view(text));
    }

    // The DER OCSPResponse to a DER request; the responder thread calls it.
    Bytes Answer(const Bytes& request) {
        std::lock_guard<std::mutex> hold(mutex_);
        qvt::test::WriteFile(folder_ / "request.der", request);
        Run({"ocsp", "-index", "index.txt", "-CA", "ca.pem", "-rsigner", "ca.pem", "-rkey",
             "ca.key", "-reqin", "request.der", "-respout", "response.der", "-ndays", "30"});
        Bytes response = qvt::test::ReadFile(folder_ / "response.der");
        answers_.push_back(response);
        return response;
    }

    std::vector<Bytes> Answers() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return answers_;
    }

private:
    void Run(const std::vector<std::string>& arguments) const {
        const qvt::test::ToolResult result =
            qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(folder_));
        EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(arguments, result);
    }

    fs::path folder_;
    std::string der_;
    mutable std::mutex mutex_;
    std::vector<Bytes> answers_;
};

class ContainerValidationTest : public ContainerVerificationTest {
protected:
    void SetUp() override {
        ContainerVerificationTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
        // Validation through the OCSP provider, of the signer certificate alone, asking the
        // loopback responder.
        win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("Valicert", VQVALVSP_PROVIDER), ERROR_SUCCESS);
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("ValidateCompleteCertChain", 0), ERROR_SUCCESS);
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSigningKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("UseProxyVAURL", 1), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("ProxyVAURL", responder_.Url("/")), ERROR_SUCCESS);
        // The user trusts the authority.
        const capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            roots.Get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(authority_.Der().data()),
            static_cast<DWORD>(authority_.Der().size()), CERT_STORE_ADD_NEW, nullptr));
    }

    // The signer the control signs with from now on: a key in a container of its own and a
    // certificate the authority issued for the period given.
    void UseSigner(const std::string& name, int64_t notBefore, int64_t notAfter) {
        const fs::path folder = scratch_.Path() / name;
        authority_.Issue(folder, name, notBefore, notAfter);
        signer_ = polenf::testing::InstallSigner(folder, name.c_str());
    }

    // The values of the container's stored certificate-status objects.
    std::vector<std::vector<BYTE>> StoredStatuses(QVT_HANDLE file) {
        std::vector<std::vector<BYTE>> values;
        engine::Handle object(files_.get());
        for (;;) {
            QVT_HANDLE next = 0;
            if (FAILED(files_->EnumerateQVTObjects(file, QVTFILE_CERT_STATUS, object.Get(), &next,
                                                   1))) {
                break;
            }
            object.Take();
            object.Reset(next);
            if (next == 0) break;
            DWORD type = QVTCERT_STATUS_VALUE;
            engine::ObjectBytes value(files_.get());
            EXPECT_EQ(value.Read(next, &type), S_OK);
            values.emplace_back(value.Bytes().begin(), value.Bytes().end());
        }
        return values;
    }

    Authority authority_{scratch_.Path() / "authority"};
    // Last: it answers until it goes, before the authority.
    LoopbackHttpServer responder_{[this](const HttpRequest& request) {
        HttpReply reply;
        reply.headers = {"Content-Type: application/ocsp-response"};
        reply.body = authority_.Answer(request.body);
        return reply;
    }};
};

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
    if (c.revoked) authority_.Revoke("Validated Signer", now - kHour);
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const size_t asked = authority_.Answers().size();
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
    const std::vector<Bytes> answers = authority_.Answers();
    ASSERT_EQ(answers.size(), asked + 1);
    ASSERT_EQ(result.ResponseCount(), 1u);
    const std::vector<BYTE>& response = result.m_Responses->front().response;
    EXPECT_EQ(Bytes(response.begin(), response.end()),
              certval::test::ResponseBytesOf(answers.back()));
    // The status chain: the signer, then the authority.
    ASSERT_NE(result.m_Chain, nullptr);
    ASSERT_EQ(result.m_Chain->size(), 2u);
    const std::vector<BYTE>& signer = result.m_Chain->front().certificate;
    const std::vector<BYTE>& authority = result.m_Chain->back().certificate;
    EXPECT_EQ(std::string(signer.begin(), signer.end()), signer_.certDer);
    EXPECT_EQ(std::string(authority.begin(), authority.end()), authority_.Der());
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
                      // Revoked before the signature: revoked then and now.
                      OnlineCase{"Revoked", true, true,
                                 VAL_STATUS_REVOKED_AT_SIGNING_TIME |
                                     VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_REVOKED |
                                     VAL_STATUS_TRUSTED | VAL_STATUS_NOT_EXPIRED}),
    [](const auto& info) { return std::string(info.param.name); });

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
    qvt::test::WriteFile(answer, authority_.Answers().back());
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
    const size_t asked = authority_.Answers().size();
    Walked again = Walk(file, datum);
    ASSERT_EQ(again.hr, S_OK) << std::hex << again.hr;
    ASSERT_EQ(again.Results(), 1u);
    CVerfResult& result = again.levels.front().front();
    EXPECT_EQ(result.m_bUsedStoredResponses, 1);
    EXPECT_EQ(authority_.Answers().size(), asked);  // the responder was not asked again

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
};

void PrintTo(const SigningTimeCase& c, std::ostream* os) { *os << c.name; }

class SigningTimeWalkTest : public ContainerValidationTest,
                            public ::testing::WithParamInterface<SigningTimeCase> {};

TEST_P(SigningTimeWalkTest, TheWalkJudgesTheCertificateAtTheSigningTime) {
    const SigningTimeCase& c = GetParam();
    const int64_t now = std::time(nullptr);
    UseSigner("Dated Signer", now + c.notBefore, now + c.notAfter);
    if (c.revokedAt) authority_.Revoke("Dated Signer", now + *c.revokedAt);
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
    const size_t asked = authority_.Answers().size();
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
    if (c.validated) {
        EXPECT_EQ(result.m_hrValidation, S_OK) << std::hex << result.m_hrValidation;
    } else {
        EXPECT_EQ(result.m_hrValidation, S_FALSE) << std::hex << result.m_hrValidation;
        EXPECT_EQ(authority_.Answers().size(), asked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SigningTimeWalkTest,
    ::testing::Values(
        SigningTimeCase{"ValidAtSigningExpiredNow", -10 * kDay, kDay, -kDay, 2 * kDay, std::nullopt,
                        VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_EXPIRED, true},
        SigningTimeCase{"RevokedAfterSigning", -10 * kDay, 30 * kDay, -2 * kDay, kHour, -kDay,
                        VAL_STATUS_GOOD_AT_SIGNING_TIME | VAL_STATUS_REVOKED, true},
        // Not valid when it signed: not validated at all.
        SigningTimeCase{"SignedAfterNotAfter", -10 * kDay, -5 * kDay, -2 * kDay, kHour,
                        std::nullopt, VAL_STATUS_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_EXPIRED,
                        false},
        // The signing-time attribute says after notAfter, the verified time stamp before:
        // the time stamp is the signing time, and the certificate is validated.
        SigningTimeCase{"StampedBeforeNotAfter", -10 * kDay, kDay, 2 * kDay, 3 * kDay, std::nullopt,
                        VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME | VAL_STATUS_EXPIRED, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvt::zulbnr::test
