// Responses stored in a container against the validation provider on the validation kit: a
// fresh stored answer decides without a request, a stale one makes one request to the
// loopback OCSP responder (`openssl ocsp` over the kit tests' PKI). And what a container's
// policy may say about what validation trusts, by who signed it.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "EnforcementSystem.h"
#include "KitPki.h"
#include "eval_test_support.h"
#include "testing/LoopbackHttp.h"
#include "QVTPEImpl.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "testing/Files.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace {

using namespace qvt::polenf;
using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;
using qvt::vtk::test::KitPki;
using Bytes = std::vector<unsigned char>;

// SetUp opens this key and the signing key under HKEY_CURRENT_USER, but the validation key that
// names the provider under HKEY_LOCAL_MACHINE.
constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kSigningKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";

// The ResponseBytes inside a DER OCSPResponse: the content of its [0] field.
Bytes ResponseBytesOf(const Bytes& response) {
    // The read position, shared with the lambda below, which moves it from field to field.
    size_t at = 0;
    // Checks the tag at the read position, moves past the tag and length octets and returns the
    // content length, so that the position is left on the first content byte.
    const auto header = [&](unsigned char tag) {
        EXPECT_LT(at + 2, response.size());
        EXPECT_EQ(response[at], tag);
        size_t length = response[at + 1];
        at += 2;
        // Long form: the low seven bits count the length octets that follow, highest first. For 82
        // 01 2C there are two, and the length is (0x01 << 8) | 0x2C = 300.
        if (length & 0x80) {
            const size_t octets = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < octets; ++i) length = (length << 8) | response[at++];
        }
        return length;
    };
    // Entering the outer sequence is all that is needed here, so its length is dropped.
    header(0x30);        // OCSPResponse
    // The right side runs first, so the sum starts from the position that header() has already
    // moved. For 0A 01 00 it moves two bytes and returns 1, which skips the status value.
    at += header(0x0A);  // responseStatus
    // The length is taken in a statement of its own, because the position must have moved before
    // both iterators below are built from it.
    const size_t length = header(0xA0);
    return Bytes(response.begin() + at, response.begin() + at + length);
}

// Gives each test its own core, an empty container and a running loopback responder. The settings
// are written before the core is created, and the tests judge a validation by its status record
// and by the number of requests that reached the responder.
class OnlineValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvt::polenf::testing::PrepareEnforcementSystem(
            {QVTFF_SERVER, VQWBUTIL_SERVER, VQSIGN_SERVER, VQCERTVAL_SERVER});
        // An ASSERT in a helper returns from that helper alone, so a fatal failure has to be
        // looked for here before going on.
        if (HasFatalFailure()) return;
        // The user's trusted root and CA certificate.
        KitPki::Get().FillUsersStores();
        if (HasFatalFailure()) return;
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("Valicert", VQVALVSP_PROVIDER), ERROR_SUCCESS);
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("ValidateCompleteCertChain", 0), ERROR_SUCCESS);
        // Requests go to the loopback responder.
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kSigningKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("UseProxyVAURL", 1), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("ProxyVAURL", responder_.Url("/")), ERROR_SUCCESS);

        // Created after the servers and settings are in place. The file management pointer is
        // borrowed from the core and is not released by the fixture.
        core_ = std::make_unique<CQVTPEImpl>();
        ASSERT_EQ(core_->InitResult(), S_OK);
        files_ = core_->FileMgmt();
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file_), S_OK);
    }

    // Runs even when SetUp stopped early, hence the checks for a missing core and a zero handle.
    // The request and the container are given back while the core they came from still exists.
    void TearDown() override {
        if (core_ == nullptr) return;
        core_->FreeOpInfo(request_);
        if (file_ != 0) files_->ReleaseQVTObject(file_);
    }

    // Puts one OCSP answer into the container as a certificate status object. It expects the inner
    // ResponseBytes, not the whole OCSPResponse, so callers pass an answer through ResponseBytesOf
    // first. The handle is released once the container holds the object.
    void StoreResponse(const Bytes& response) {
        QVT_HANDLE status = 0;
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_CERT_STATUS, 2, &status), S_OK);
        ASSERT_EQ(files_->SetQVTObjectValues(status, QVTCERT_STATUS_OCSP,
                                             const_cast<BYTE*>(response.data()),
                                             static_cast<DWORD>(response.size())),
                  S_OK);
        ASSERT_EQ(files_->AddBeforeQVTObject(file_, QVTFILE_CERT_STATUS, 0, &status, 1), S_OK);
        files_->ReleaseQVTObject(status);
    }

    // Declared first and so destroyed last: the core and the responder are gone before the system
    // root they ran under.
    qvt::test::ComSystemRoot root_;
    LoopbackHttpServer responder_{[](const HttpRequest& request) {
        HttpReply reply;
        reply.headers = {"Content-Type: application/ocsp-response"};
        reply.body = KitPki::Get().OcspAnswer(request.body, "responder");
        return reply;
    }};
    std::unique_ptr<CQVTPEImpl> core_;
    IQVTFileMgmt* files_ = nullptr;
    QVT_HANDLE file_ = 0;
    CQVTPERequest request_;
};

// One row sets the clock and gives the two results that must agree: whether the stored answer was
// used, and how many requests went to the responder.
struct FreshnessCase {
    const char* name;
    bool stale;
    BYTE usedStored;
    size_t requests;
};

// Makes the test framework print a failing case by its name instead of by its raw bytes.
void PrintTo(const FreshnessCase& c, std::ostream* os) { *os << c.name; }

class FreshnessTest : public OnlineValidationTest,
                      public ::testing::WithParamInterface<FreshnessCase> {};

TEST_P(FreshnessTest, StoredAnswerDecidesWhileFresh) {
    const FreshnessCase& c = GetParam();
    const KitPki& pki = KitPki::Get();
    // The answer is made for a request without a nonce, since it is stored ahead of time and
    // answers no particular later request. With -ndays 1 its next update falls one day from now.
    StoreResponse(ResponseBytesOf(
        pki.OcspAnswer(pki.OcspRequestWithoutNonce("good"), "responder", {"-ndays", "1"})));
    // An optional, so that the changed clock lasts until the end of the test when it is set and
    // does not exist at all for the fresh case.
    std::optional<qvt::test::ScopedEnv> clock;
    if (c.stale) {
        // Three days ahead is well past the one day the answer is valid: its next update is at now
        // + 86400 s, the clock stands at now + 259200 s.
        clock.emplace("QVT_FIXED_TIME", std::to_string(std::time(nullptr) + 3 * 24 * 3600));
    }
    Bytes certificate = pki.Der("good");
    // The blob only points into the byte vector, which must therefore outlive the validation call.
    ZUL_DATA_BLOB cert{static_cast<DWORD>(certificate.size()), certificate.data()};
    _QVT_POLENF_VAL_STATUS status{};
    request_.eOperation = QVTOp_ValidateCert;
    request_.bSilent = 1;
    request_.hQVTFile = file_;
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    record.ValCert().pCert = &cert;
    record.ValCert().pStatus = &status;
    EXPECT_EQ(core_->PerformValidateCert(record, request_), S_OK);
    EXPECT_EQ(status.bUsedFF, c.usedStored) << std::hex << status.dwStatus;
    EXPECT_EQ(responder_.Requests().size(), c.requests);
    // For the stale case the status is left open. What counts there is that the stored answer was
    // passed over and one request was made.
    if (!c.stale) {
        EXPECT_NE(status.dwStatus & VAL_STATUS_GOOD, 0u) << std::hex << status.dwStatus;
    }
    // The status record is the test's own and the request merely points to it, so its contents are
    // freed here and not left to TearDown.
    core_->FreeValStatus(status);
}

INSTANTIATE_TEST_SUITE_P(Table, FreshnessTest,
                         ::testing::Values(FreshnessCase{"FreshAnswerNeedsNoRequest", false, 1, 0},
                                           FreshnessCase{"StaleAnswerMakesOneRequest", true, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What a policy may say about trust ---------------------------------------------------------

struct PolicyTrustCase {
    const char* name;
    // Whether the policy signer's certificate is put into the user's ROOT store, the one thing
    // that differs in the set-up of the two cases.
    bool signerIsATrustedRoot;
    DWORD revocation;  // the revocation bits of the revoked certificate's validation
    size_t requests;   // to the responder
};

void PrintTo(const PolicyTrustCase& c, std::ostream* os) { *os << c.name; }

class PolicyTrustTest : public OnlineValidationTest,
                        public ::testing::WithParamInterface<PolicyTrustCase> {};

// Both cases validate the same revoked certificate under a policy that calls it trusted. With an
// unknown signer the list must not count: the responder is asked once and the result is revoked.
// With the signer among the trusted roots the list applies: the result is good without a request.
TEST_P(PolicyTrustTest, TrustedCertificatesOfAPolicyCountOnlyUnderATrustedSigner) {
    const PolicyTrustCase& c = GetParam();
    // The policy's signature is verified through the verification server.
    ASSERT_EQ(qvt::test::RegisterServer(VQVERF_SERVER), S_OK);
    const KitPki& pki = KitPki::Get();
    Bytes revoked = pki.Der("revoked");
    // A policy whose certificate validation statement lists the revoked certificate as
    // trusted, signed by a certificate its maker made for the purpose.
    qvt::test::TempDir scratch("poltrust");
    const evaltest::Party signer = evaltest::MakeParty(scratch.Path(), "Policy Maker");
    if (c.signerIsATrustedRoot) {
        const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
        // CERT_STORE_ADD_NEW fails when the certificate is already in the store, so success shows
        // that this test is what made the signer a trusted root.
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            roots.Get(), X509_ASN_ENCODING, signer.der.data(),
            static_cast<DWORD>(signer.der.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    // The policy is built from the top down, as each call takes the handle made by the one before:
    // statement, rule, conditional, then the enforcement with its operand.
    POLICY_HANDLE statement = 0;
    ASSERT_EQ(POLICY_CreateStmt(0, evaltest::kValidateOp.c_str(), 0, nullptr, &statement), 0);
    POLICY_HANDLE rule = 0;
    ASSERT_EQ(POLICY_CreateRule(statement, nullptr, nullptr, 1, 0, nullptr, &rule), 0);
    POLICY_HANDLE conditional = 0;
    ASSERT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              0);
    // The certificate goes into the string by its iterator range, which keeps the zero bytes that
    // DER contains.
    const Bytes trusted = evaltest::Ctx(
        4, evaltest::Seq(
               {evaltest::Ctx(0, evaltest::Oct(std::string(revoked.begin(), revoked.end())))}));
    POLICY_HANDLE enforce = 0;
    ASSERT_EQ(POLICY_CreateEnforce(conditional, nullptr,
                                   evaltest::MakeOperand(evaltest::kValidateOp, trusted), 1,
                                   nullptr, &enforce),
              0);
    // Encoded and signed only now that the statement is complete; the signed bytes then become the
    // policy of the container that the request names.
    Bytes policy = evaltest::SignPolicy(evaltest::BuildPolicy({statement}), signer, scratch.Path());
    ASSERT_EQ(files_->SetQVTObjectValues(file_, QVTFILE_POLICY, policy.data(),
                                         static_cast<DWORD>(policy.size())),
              S_OK);

    ZUL_DATA_BLOB cert{static_cast<DWORD>(revoked.size()), revoked.data()};
    _QVT_POLENF_VAL_STATUS status{};
    request_.eOperation = QVTOp_ValidateCert;
    // With errors ignored the call is expected to return S_OK for the revoked certificate too, so
    // the verdict is read from the status record and not from the return value.
    request_.eOnErr = QVTPOLENF_ONERR_IGNORE;
    request_.bSilent = 1;
    request_.hQVTFile = file_;
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    record.ValCert().pCert = &cert;
    record.ValCert().pStatus = &status;
    record.ValCert().pnOnLine = 1;
    EXPECT_EQ(core_->EnforcePolicy(1, request_, nullptr), S_OK);
    // The mask leaves the revocation verdict alone to be compared, so other status bits cannot
    // fail the test.
    EXPECT_EQ(status.dwStatus & VAL_STATUS_REVOCATION_BITS, c.revocation)
        << std::hex << status.dwStatus;
    EXPECT_EQ(responder_.Requests().size(), c.requests);
    core_->FreeValStatus(status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyTrustTest,
    ::testing::Values(PolicyTrustCase{"ForgedPolicyIsIgnored", false, VAL_STATUS_REVOKED, 1},
                      PolicyTrustCase{"PolicyOfATrustedSignerApplies", true, VAL_STATUS_GOOD, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The names of the "Zul" files in the private temporary folder.
std::set<std::string> ZulFiles() {
    // A set, because directory iteration has no fixed order and the test compares whole listings.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(qvt::win::TempFolder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("Zul")) names.insert(name);
    }
    return names;
}

// A CRL check's copy of the CRL reaches the caller's status record as a file of its own,
// and goes when the record is freed; the copies of the provider and of certificate
// validation went with their records on the way.
TEST_F(OnlineValidationTest, CrlCopyGoesWithTheStatusRecord) {
    // A certificate without an OCSP responder or a distribution point is checked offline
    // against C:\latest.crl.
    const Bytes crl = KitPki::Get().Crl("current");
    qvt::test::WriteFile(qvt::win::MapPath("C:\\latest.crl"), crl);
    // Taken after the CRL is written and before the validation, so that any difference later comes
    // from the validation.
    const std::set<std::string> before = ZulFiles();

    Bytes certificate = KitPki::Get().Der("plain");
    ZUL_DATA_BLOB cert{static_cast<DWORD>(certificate.size()), certificate.data()};
    _QVT_POLENF_VAL_STATUS status{};
    request_.eOperation = QVTOp_ValidateCert;
    request_.bSilent = 1;
    request_.hQVTFile = file_;
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    record.ValCert().pCert = &cert;
    record.ValCert().pStatus = &status;
    // Asks for the responses to be handed back; the test learns the name of the copy from them.
    record.ValCert().Strategy.bRetRespDetails = 1;
    ASSERT_EQ(core_->PerformValidateCert(record, request_), S_OK);
    EXPECT_NE(status.dwStatus & VAL_STATUS_GOOD, 0u) << std::hex << status.dwStatus;
    const st_VQ_VAL_RESPONSE& responses = status.RespDetails;
    EXPECT_EQ(responses.mechanismType, VQ_CRL);
    // Fatal on a mismatch, because the first response is read right after.
    ASSERT_EQ(responses.NoOfResponses, 1);
    // For a CRL the response data is a zero-terminated file name, not the CRL itself. The path
    // object keeps its own copy of the name, which is still needed when the record's memory is
    // gone.
    const std::filesystem::path copy(reinterpret_cast<const char*>(responses.Responses[0].pbData));
    EXPECT_EQ(qvt::test::ReadFile(copy), crl);
    // Exactly one file more than before is allowed. A copy left behind on the way would show up as
    // a further name and fail the comparison.
    std::set<std::string> expected = before;
    expected.insert(copy.filename().string());
    EXPECT_EQ(ZulFiles(), expected);

    core_->FreeValStatus(status);
    // Back to the first listing: freeing the record has deleted the file as well as the memory.
    EXPECT_EQ(ZulFiles(), before);
}

}  // namespace
