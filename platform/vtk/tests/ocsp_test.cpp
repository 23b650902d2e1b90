// OCSP through the kit against `openssl ocsp` answering on a loopback HTTP responder, in the
// order the validation provider drives it: the kit prepares the request of a validation,
// the request goes into a VA data object of its own, which is sent and checked.
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KitTest.h"
#include "testing/LoopbackHttp.h"
#include "testing/Tool.h"
#include "win/time.h"

namespace qvt::vtk::test {
namespace {

using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;

// Each test sets signer_, extra_, canned_ or shape_ first, then calls Check, which sends one
// request to responder_. The server's handler is Respond, so those fields decide the answer.
// Afterwards the test can read lastAnswer_, sentRequest_ and exchange_.
class OcspTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        Give(VTK_CERTS_TRUSTED, {"root"});
        Give(VTK_CERTS_INTERMEDIATE, {"intermediate"});
        // The same store serves twice: the context gets it here, and Check puts it into the VA
        // info of each exchange.
        vaStore_ = Store({"root", "intermediate"});
        ASSERT_EQ(Vtk_CtxtAddCerts(ctx_, VTK_CERTS_VA, vaStore_), VTK_OK);
    }

    // The answer the responder gives to the last request.
    HttpReply Respond(const HttpRequest& request) {
        // A non-empty canned_ is sent whatever the request asks, which lets a test give an answer
        // that belongs to another request. Otherwise the answer is made from the request's own
        // body.
        HttpReply reply;
        reply.headers = {"Content-Type: application/ocsp-response"};
        reply.body = canned_.empty() ? pki_.OcspAnswer(request.body, signer_, extra_) : canned_;
        // Recorded before shape_ runs, so it holds the answer as it was made, not as it was bent.
        lastAnswer_ = reply.body;
        // Last, so that it can override anything set above, the body included. An empty
        // std::function throws when called, hence the test.
        if (shape_) shape_(reply);
        return reply;
    }

    // Checks `name` as the provider does; the result and the kit status.
    std::pair<int, int> Check(const std::string& name, const std::string& url) {
        // The steps use EXPECT and not ASSERT because a fatal assertion needs a function returning
        // void; after a failed step the rest still runs.
        const VTK_CERT certificate = Cert(name);
        const VTK_CERT issuer = Cert("intermediate");
        EXPECT_EQ(Vtk_CtxtSetVaInfo(ctx_, issuer, nullptr, VTK_VM_OCSP, nullptr, 0), VTK_OK);
        EXPECT_EQ(Vtk_CtxtSetDefaultVa(ctx_, url.c_str(), VTK_VM_OCSP), VTK_OK);
        const VTK_VALIDATION validation = Vtk_ValidationNew(ctx_);
        EXPECT_EQ(Vtk_ValidationAddCert(ctx_, validation, certificate, issuer, 0), VTK_OK);
        int count = 0;
        EXPECT_EQ(Vtk_ValidationVaDataGetCount(ctx_, validation, &count), VTK_OK);
        // One certificate with one responder needs one VA data object, so the index used below is
        // 0.
        EXPECT_EQ(count, 1);
        VTK_VADATA prepared = 0;
        EXPECT_EQ(Vtk_ValidationVaDataGetith(ctx_, validation, count - 1, &prepared), VTK_OK);
        VTK_BUFFER* request = nullptr;
        EXPECT_EQ(Vtk_VaDataRequestGetRaw(ctx_, prepared, VTK_FORMAT_DER, &request), VTK_OK);
        // Copied here because the buffer is deleted below, while tests look at the request after
        // Check has returned.
        sentRequest_.assign(request->data, request->data + request->length);

        EXPECT_EQ(Vtk_VaDataNew(ctx_, VTK_VM_OCSP, &exchange_), VTK_OK);
        const VTK_VA_INFO info{VTK_VM_OCSP, url.c_str(), vaStore_, 0};
        EXPECT_EQ(Vtk_VaDataInfoSet(ctx_, exchange_, &info), VTK_OK);
        // A new VA data object starts without a request; RequestInit is what gives it the prepared
        // one, as the second query confirms.
        EXPECT_EQ(Vtk_VaDataHasRequest(ctx_, exchange_), 0);
        EXPECT_EQ(Vtk_VaDataRequestInit(ctx_, exchange_, request), VTK_OK);
        EXPECT_EQ(Vtk_VaDataHasRequest(ctx_, exchange_), 1);
        Vtk_BufferDelete(request);
        int status = 0;
        const int result = Vtk_VaDataValidate(ctx_, exchange_, -1, &status);
        EXPECT_EQ(Vtk_ValidationDelete(validation), VTK_OK);
        // exchange_ is left alive on purpose: tests read the details of the response from it. The
        // next Check overwrites the handle.
        return {result, status};
    }

    LoopbackHttpServer responder_{[this](const HttpRequest& request) { return Respond(request); }};
    std::string signer_ = "responder";
    std::vector<std::string> extra_;
    // Empty means that the answer is made afresh for each request.
    Bytes canned_;
    std::function<void(HttpReply&)> shape_;  // how the responder misbehaves
    Bytes lastAnswer_;
    Bytes sentRequest_;
    VTK_CERTSTORE vaStore_ = 0;
    VTK_VADATA exchange_ = 0;
};

struct StatusCase {
    const char* certificate;
    int status;
};

class OcspStatus : public OcspTest, public ::testing::WithParamInterface<StatusCase> {};

// Revoked and unknown are answers, not failures: the call itself gives VTK_OK in all three cases
// and only the status differs.
TEST_P(OcspStatus, ResponderAnswerGivesTheKitStatus) {
    const auto [result, status] = Check(GetParam().certificate, responder_.Url("/"));
    EXPECT_EQ(result, VTK_OK);
    EXPECT_EQ(status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Certificates, OcspStatus,
                         ::testing::Values(StatusCase{"good", VTK_STATUS_GOOD},
                                           StatusCase{"revoked", VTK_STATUS_REVOKED},
                                           StatusCase{"unlisted", VTK_STATUS_UNKNOWN}));

struct SignerCase {
    const char* signer;
    int result;
};

class OcspSigner : public OcspTest, public ::testing::WithParamInterface<SignerCase> {};

TEST_P(OcspSigner, OnlyTheIssuerOrItsDelegatedResponderIsTrusted) {
    signer_ = GetParam().signer;
    const auto [result, status] = Check("good", responder_.Url("/"));
    EXPECT_EQ(result, GetParam().result);
    // An answer whose signer is refused says nothing about the certificate, so the status has to
    // stay unknown even though the responder was asked about a good one.
    EXPECT_EQ(status, result == VTK_OK ? VTK_STATUS_GOOD : VTK_STATUS_UNKNOWN);
}

INSTANTIATE_TEST_SUITE_P(
    Signers, OcspSigner,
    ::testing::Values(SignerCase{"responder", VTK_OK}, SignerCase{"intermediate", VTK_OK},
                      // another root's responder under the same issuer name
                      SignerCase{"strangerResponder", VTK_ERR_VA_UNTRUSTED},
                      // a certificate of the issuer without the OCSP-signing usage
                      SignerCase{"plain", VTK_ERR_VA_UNTRUSTED}));

TEST_F(OcspTest, SigRequiredAnswerGivesError51) {
    canned_ = {0x30, 0x03, 0x0A, 0x01, 0x05};  // OCSPResponse { sigRequired }
    // The braces make both constants int, so that the expected pair has the type that Check
    // returns.
    EXPECT_EQ(Check("good", responder_.Url("/")),
              std::make_pair(int{VTK_ERR_SIG_REQUIRED}, int{VTK_STATUS_UNKNOWN}));
}

TEST_F(OcspTest, RawAnswerReachesTheLogInBase64) {
    // Opened before the check, since the answer is logged during the exchange.
    OpenLog();
    ASSERT_EQ(Check("revoked", responder_.Url("/")).first, VTK_OK);
    std::string text = log_.After("OCSP Response: ");
    ASSERT_FALSE(text.empty());
    // Base64 turns four characters into three bytes, so a buffer as long as the text is more than
    // enough.
    Bytes decoded(text.size());
    const int length =
        EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    ASSERT_GT(length, 0);
    // EVP_DecodeBlock counts the padding as decoded zero bytes, so one byte is dropped for each
    // '=' at the end: "QUI=" gives 3, less 1, which leaves 2. A positive length means at least
    // four characters, so stepping back two from the end stays inside the text.
    decoded.resize(static_cast<size_t>(length) - std::count(text.end() - 2, text.end(), '='));
    EXPECT_EQ(decoded, lastAnswer_);
    EXPECT_TRUE(log_.Has(VTK_LOG_DATA, "OCSP Response: "));
}

TEST_F(OcspTest, RequestCarriesANonceAndItsAbsenceIsLogged) {
    ASSERT_EQ(Check("good", responder_.Url("/")).first, VTK_OK);
    qvt::test::TempDir folder("vtk_request");
    // The request goes through a file so that openssl, and not the kit itself, says what it
    // contains.
    qvt::test::WriteFile(folder.Path() / "request.der", sentRequest_);
    const qvt::test::ToolResult text = qvt::test::Openssl(
        {"ocsp", "-reqin", (folder.Path() / "request.der").string(), "-req_text"});
    EXPECT_NE(text.output.find("OCSP Nonce"), std::string::npos) << text.output;

    // An answer without the nonce: refused by default, accepted and logged when the nonce
    // is not required.
    canned_ = pki_.OcspAnswer(pki_.OcspRequestWithoutNonce("good"), "responder");
    EXPECT_EQ(Check("good", responder_.Url("/")).first, VTK_ERR_RESPONSE_REFUSED);
    OpenLog();
    int required = 0;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_OCSP_NONCE_REQUIRED, &required), VTK_OK);
    EXPECT_EQ(Check("good", responder_.Url("/")),
              std::make_pair(int{VTK_OK}, int{VTK_STATUS_GOOD}));
    EXPECT_TRUE(log_.Has(VTK_LOG_INFO, "carries no nonce"));
}

TEST_F(OcspTest, AnswerForAnotherRequestIsRefused) {
    // With the nonce not required, the refusal below can only come from the answer being about
    // another certificate, not from its missing nonce.
    int required = 0;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_OCSP_NONCE_REQUIRED, &required), VTK_OK);
    canned_ = pki_.OcspAnswer(pki_.OcspRequestWithoutNonce("revoked"), "responder");
    EXPECT_EQ(Check("good", responder_.Url("/")).first, VTK_ERR_RESPONSE_REFUSED);
}

TEST_F(OcspTest, SingleResponseDetailsNameTheCertId) {
    ASSERT_EQ(Check("revoked", responder_.Url("/")).first, VTK_OK);
    VTK_SINGLE_DETAILS details{};
    ASSERT_EQ(Vtk_VaDataResponseSingleDetailsGetith(ctx_, exchange_, 0, &details), VTK_OK);
    // The object identifier of SHA-1, which is why the issuer name hash below is 20 bytes long.
    EXPECT_STREQ(details.certId.hashAlgorithm, "1.3.14.3.2.26");
    EXPECT_STREQ(details.certId.serialNumber, "2002");
    EXPECT_EQ(details.certId.issuerNameHashLength, 20u);
    EXPECT_EQ(details.status, VTK_STATUS_REVOKED);
    EXPECT_EQ(details.reason, 1);                   // keyCompromise
    EXPECT_EQ(details.revocationTime, 1748779200);  // 2025-06-01 12:00:00 UTC
    // The request named one certificate, so the answer holds one single response and index 1 is
    // past the end.
    EXPECT_EQ(Vtk_VaDataResponseSingleDetailsGetith(ctx_, exchange_, 1, &details),
              VTK_ERR_NOT_FOUND);
}

// An answer is checked `later` seconds after the responder made it (the platform's clock
// fixed); without nextUpdate its age decides (RFC 6960 §2.4).
struct AgeCase {
    // Also becomes the name of the test case, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> extra;  // options of `openssl ocsp`
    int64_t later;
    std::optional<int> maxAge;  // VTK_OPT_OCSP_MAX_AGE; nullopt: the default of a day
    // A set of flags: a stale answer keeps its verdict and adds VTK_STATUS_STALE to it.
    int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }

class OcspAge : public OcspTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(OcspAge, StaleAfterNextUpdateOrWithoutOneOnceOlderThanTheMaximumAge) {
    const AgeCase& c = GetParam();
    extra_ = c.extra;
    // Without a value the option is left untouched, so that the default itself is tested.
    if (c.maxAge) {
        ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_OCSP_MAX_AGE, &*c.maxAge), VTK_OK);
    }
    // Set before the exchange, so that the kit sees a fresh answer as already `later` seconds old.
    win::SetClockOverride(win::CurrentUnixTime() + c.later);
    const auto [result, status] = Check("good", responder_.Url("/"));
    VTK_SINGLE_DETAILS details{};
    const int detailed = Vtk_VaDataResponseSingleDetailsGetith(ctx_, exchange_, 0, &details);
    // Restored before the first assertion that could leave the test, or the shifted clock would
    // leak into later tests. The details are read before this, under the same clock as the check.
    win::SetClockOverride(std::nullopt);
    EXPECT_EQ(result, VTK_OK);
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(detailed, VTK_OK);
    EXPECT_EQ(details.status, c.status);
}

constexpr int64_t kDay = 86400;

// With "-nmin 5" the answer lapses after 300 seconds and is checked at 3600, so it is stale.
// Without nextUpdate only the age counts: 86460 seconds exceed the default of 86400, and three
// days (259200) pass a maximum of four days (345600) but not one of two (172800).
INSTANTIATE_TEST_SUITE_P(
    Answers, OcspAge,
    ::testing::Values(
        AgeCase{"past_its_next_update",
                {"-nmin", "5"},
                3600,
                std::nullopt,
                VTK_STATUS_GOOD | VTK_STATUS_STALE},
        AgeCase{"before_its_next_update", {"-ndays", "7"}, 3 * kDay, std::nullopt, VTK_STATUS_GOOD},
        AgeCase{"no_next_update_fresh", {}, 0, std::nullopt, VTK_STATUS_GOOD},
        AgeCase{"no_next_update_over_a_day_old",
                {},
                kDay + 60,
                std::nullopt,
                VTK_STATUS_GOOD | VTK_STATUS_STALE},
        AgeCase{"no_next_update_three_days_old_of_four", {}, 3 * kDay, 4 * kDay, VTK_STATUS_GOOD},
        AgeCase{"no_next_update_three_days_old_of_two",
                {},
                3 * kDay,
                2 * kDay,
                VTK_STATUS_GOOD | VTK_STATUS_STALE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OcspTest, NegativeMaximumAgeIsRefused) {
    const int negative = -1;
    EXPECT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_OCSP_MAX_AGE, &negative), VTK_ERR_BAD_OPTION);
}

// Here the kit runs the whole exchange itself, without the separate VA data object that Check
// builds.
TEST_F(OcspTest, ValidationOfTheKitSendsThePreparedRequest) {
    const VTK_CERT issuer = Cert("intermediate");
    ASSERT_EQ(Vtk_CtxtSetVaInfo(ctx_, issuer, nullptr, VTK_VM_OCSP, nullptr, 0), VTK_OK);
    ASSERT_EQ(Vtk_CtxtSetDefaultVa(ctx_, responder_.Url("/").c_str(), VTK_VM_OCSP), VTK_OK);
    const VTK_VALIDATION validation = Vtk_ValidationNew(ctx_);
    ASSERT_EQ(Vtk_ValidationAddCert(ctx_, validation, Cert("good"), issuer, 0), VTK_OK);
    ASSERT_EQ(Vtk_ValidationAddCert(ctx_, validation, Cert("revoked"), issuer, 0), VTK_OK);
    int status = 0;
    EXPECT_EQ(Vtk_ValidationValidate(ctx_, validation, &status), VTK_OK);
    // One status covers the whole validation, so the revoked certificate outweighs the good one.
    EXPECT_EQ(status, VTK_STATUS_REVOKED);
    // Both certificates went in one request to the one responder.
    EXPECT_EQ(responder_.Requests().size(), 1u);
}

TEST_F(OcspTest, UnusableResponderAddressesFail) {
    EXPECT_EQ(Check("good", "").first, VTK_ERR_NO_VA);
    std::string closed;
    {
        // The server lives only for this block; its address then points to a port where it no
        // longer listens, so connecting fails.
        LoopbackHttpServer gone([](const HttpRequest&) { return HttpReply{}; });
        closed = gone.Url("/");
    }
    EXPECT_EQ(Check("good", closed).first, VTK_ERR_CONNECT);
    EXPECT_EQ(Check("good", "ftp://127.0.0.1/").first, VTK_ERR_UNSUPPORTED_SCHEME);
}

// ---- Bounds of the exchange: the answer's size and the whole exchange's time ------------------

struct BoundCase {
    const char* name;
    std::function<void(HttpReply&)> shape;
    int result;
    // Null when the exchange succeeds and no error line is expected.
    const char* logged;  // a part of the error line
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class OcspBound : public OcspTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(OcspBound, ExchangeEndsWithItsCode) {
    // An ordinary answer of about 1.5 KB fits within this limit, so only the shaped replies can
    // exceed it.
    const unsigned limit = 4096;
    // Bounds the exchange as a whole, not the wait between bytes: at one byte every 100 ms no
    // single pause comes near it, yet only about ten bytes arrive in time.
    const unsigned timeoutMs = 1000;
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_MAX_OCSP_SIZE, &limit), VTK_OK);
    ASSERT_EQ(Vtk_CtxtSetOption(ctx_, VTK_OPT_EXCHANGE_TIMEOUT, &timeoutMs), VTK_OK);
    OpenLog();
    shape_ = GetParam().shape;
    const int status = GetParam().result == VTK_OK ? VTK_STATUS_GOOD : VTK_STATUS_UNKNOWN;
    EXPECT_EQ(Check("good", responder_.Url("/")), std::make_pair(GetParam().result, status));
    if (GetParam().logged != nullptr) {
        EXPECT_TRUE(log_.Has(VTK_LOG_ERROR, GetParam().logged)) << GetParam().logged;
    }
}

// The first oversized case only announces 2 GiB and keeps its small body, so the announced length
// alone must end it. The second sends 1 MiB with no length, so the limit must be noticed while
// reading.
INSTANTIATE_TEST_SUITE_P(
    Responders, OcspBound,
    ::testing::Values(BoundCase{"AnswerWithinTheLimit", [](HttpReply&) {}, VTK_OK, nullptr},
                      BoundCase{"LengthAnnouncedBeyondTheLimit",
                                [](HttpReply& r) { r.announced = size_t{1} << 31; },
                                VTK_ERR_TOO_LARGE, "the answer exceeds its limit of 4096 bytes"},
                      BoundCase{"BodyBeyondTheLimitWithoutALength",
                                [](HttpReply& r) {
                                    r.withoutLength = true;
                                    r.body.assign(size_t{1} << 20, 0x30);
                                },
                                VTK_ERR_TOO_LARGE, "the answer exceeds its limit of 4096 bytes"},
                      // An answer of about 1.5 KB, a byte every 100 ms.
                      BoundCase{"AnswerDrippedPastTheDeadline",
                                [](HttpReply& r) { r.pace = std::chrono::milliseconds(100); },
                                VTK_ERR_NO_RESPONSE, "no complete answer within 1000 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvt::vtk::test
