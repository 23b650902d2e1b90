// VqValVSP loaded by its path as the validation object loads it, on the kit tests' PKI: the
// user's trusted roots and CA certificates in the CryptoAPI stores (read through VqWBUtil),
// settings in the user's registry, an `openssl ocsp` responder on loopback HTTP, and the
// dialogs answered by scripts (an unexpected dialog fails the test).
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "KitPki.h"
#include "crlcache/CrlCacheLayout.h"
#include "crlinst/Crlinst.h"
#include "testing/LoopbackHttp.h"
#include "OcspResponse.h"
#include "OcspValidation.h"
#include "ValidateCert.h"
#include "capi/wincrypt.h"
#include "certval/ICertValidation.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "vqvalutil/Resources.h"
#include "vqvalvsp/VqValVSP.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "win/time.h"

namespace qvt::vqvalvsp {
namespace {

using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;
using qvt::vtk::test::CrlVerdict;
using qvt::vtk::test::KitPki;
using vsp::Blob;

constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kSigningKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";

Blob Der(const std::string& name) { return KitPki::Get().Der(name); }

void WriteDword(const char* key, const char* name, DWORD value) {
    win::RegKey opened;
    ASSERT_EQ(opened.Create(HKEY_CURRENT_USER, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(opened.WriteDword(name, value), ERROR_SUCCESS);
}

void WriteString(HKEY root, const char* key, const char* name, const std::string& value) {
    win::RegKey opened;
    ASSERT_EQ(opened.Create(root, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(opened.WriteString(name, value), ERROR_SUCCESS);
}

bool IsSignedRequest(const std::vector<unsigned char>& request) {
    const unsigned char* cursor = request.data();
    OCSP_REQUEST* decoded = d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(request.size()));
    const bool isSigned = decoded != nullptr && OCSP_request_is_signed(decoded) == 1;
    OCSP_REQUEST_free(decoded);
    return isSigned;
}

// The provider's five functions, found in the loaded library.
struct Provider {
    HMODULE module = nullptr;
    PFN_VqVSP_Initialize initialize = nullptr;
    PFN_VqVSP_ValidateCert validate = nullptr;
    PFN_VqVSP_FreeResponse freeResponse = nullptr;
    PFN_VqVSP_FreeCertChain freeChain = nullptr;
    PFN_VqVSP_UnInitialize uninitialize = nullptr;
};

// What one validation gave back, the provider's records already copied and released.
struct Outcome {
    HRESULT hr = E_FAIL;
    DWORD status = 0;
    std::vector<std::pair<Blob, DWORD>> chain;  // certificate, valStatus
    bool chainReturned = false;
    std::vector<Blob> responses;
    std::vector<std::string> urls;
    LONG mechanism = 0;
    bool responseReturned = false;
};

class VqValVspTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // The CryptoAPI servers load where the security framework allows them.
        win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        for (const char* server : {VQWBUTIL_SERVER, VQSIGN_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK);
        }
        // The user's trusted root and CA certificate, in the stores VqWBUtil reads.
        KitPki::Get().FillUsersStores();
        // One answer per request: only the end-entity certificate is checked, unless a test
        // says otherwise.
        WriteDword(kProductKey, "ValidateCompleteCertChain", 0);
    }
    void TearDown() override {
        if (provider_.module != nullptr) FreeLibrary(provider_.module);
        ScriptedTest::TearDown();
    }

    void Load() {
        provider_.module = LoadLibrary(VQVALVSP_PROVIDER);
        ASSERT_NE(provider_.module, nullptr);
        const auto find = [this](const char* name) {
            return GetProcAddress(provider_.module, name);
        };
        provider_.initialize = reinterpret_cast<PFN_VqVSP_Initialize>(find(kVqVspInitialize));
        provider_.validate = reinterpret_cast<PFN_VqVSP_ValidateCert>(find(kVqVspValidateCert));
        provider_.freeResponse = reinterpret_cast<PFN_VqVSP_FreeResponse>(find(kVqVspFreeResponse));
        provider_.freeChain = reinterpret_cast<PFN_VqVSP_FreeCertChain>(find(kVqVspFreeCertChain));
        provider_.uninitialize = reinterpret_cast<PFN_VqVSP_UnInitialize>(find(kVqVspUnInitialize));
        ASSERT_NE(provider_.uninitialize, nullptr);
    }

    // One contract cycle: Initialize, ValidateCert, the records copied and freed, UnInitialize.
    Outcome Validate(const std::string& name, st_VQ_VAL_MECHANISM* mechanism, DWORD mode,
                     st_VQ_VAL_UI* ui = &silent_, BOOL returnChain = 1) {
        if (provider_.module == nullptr) Load();
        EXPECT_EQ(provider_.initialize(), S_OK);
        Blob certificate = Der(name);
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
        Outcome outcome;
        VqVspCertChain* chain = nullptr;
        st_VQ_VAL_RESPONSE* response = nullptr;
        outcome.hr = provider_.validate(&blob, mechanism, mode, nullptr, nullptr, ui, returnChain,
                                        1, &chain, &response, &outcome.status);
        if (chain != nullptr) {
            outcome.chainReturned = true;
            EXPECT_EQ(chain->kind, 0u);
            for (DWORD i = 0; i < chain->count; ++i) {
                const st_VQ_ENCODED_CERT_STATUS& entry = chain->entries[i];
                outcome.chain.emplace_back(
                    Blob(entry.certEncoded.pbData,
                         entry.certEncoded.pbData + entry.certEncoded.cbData),
                    entry.valStatus);
            }
        }
        if (response != nullptr) {
            outcome.responseReturned = true;
            outcome.mechanism = response->mechanismType;
            for (LONG i = 0; i < response->NoOfResponses; ++i) {
                const ZUL_DATA_BLOB& r = response->Responses[i];
                outcome.responses.emplace_back(r.pbData, r.pbData + r.cbData);
                outcome.urls.emplace_back(response->pServerURL[i] ? response->pServerURL[i] : "");
            }
        }
        EXPECT_EQ(provider_.freeChain(chain), S_OK);
        EXPECT_EQ(provider_.freeResponse(response), S_OK);
        EXPECT_EQ(provider_.uninitialize(), S_OK);
        return outcome;
    }

    // A mechanism of one server at `url`.
    st_VQ_VAL_MECHANISM* Ocsp(const std::string& url) {
        url_ = url;
        server_ = st_VQ_SERVER{};
        server_.lpszServerURL = url_.data();
        servers_ = {1, &server_};
        mechanism_ = {VQ_OCSP, &servers_};
        return &mechanism_;
    }

    HttpReply Respond(const HttpRequest& request) {
        HttpReply reply;
        reply.headers = {"Content-Type: application/ocsp-response"};
        // The canned answer, for every request or for the unsigned ones only.
        const bool canned =
            !canned_.empty() && (!cannedForUnsignedOnly_ || !IsSignedRequest(request.body));
        try {
            reply.body = canned ? canned_ : KitPki::Get().OcspAnswer(request.body, "responder");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the responder cannot answer " << request.target << ": " << e.what();
            reply.status = 500;
        }
        answers_.push_back(reply.body);
        reply.pace = pace_;
        return reply;
    }

    qvt::test::ComSystemRoot root_;
    Provider provider_;
    static inline st_VQ_VAL_UI silent_{1, nullptr, nullptr, nullptr};
    std::string url_;
    st_VQ_SERVER server_{};
    st_VQ_SERVER_LIST servers_{};
    st_VQ_VAL_MECHANISM mechanism_{};
    Blob canned_;
    bool cannedForUnsignedOnly_ = false;
    std::chrono::milliseconds pace_{0};  // between the bytes of an answer
    std::vector<Blob> answers_;
    LoopbackHttpServer responder_{[this](const HttpRequest& request) { return Respond(request); }};
};

constexpr DWORD kTrustedUnknown = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN;
constexpr DWORD kTrustedGood = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;

TEST_F(VqValVspTest, ChainOnlyGivesTheChainWithTrustAndNoRevocationFinding) {
    const Outcome outcome = Validate("good", nullptr, VQ_CHECK_CHAIN_ONLY);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status, kTrustedUnknown);
    ASSERT_EQ(outcome.chain.size(), 3u);
    EXPECT_EQ(outcome.chain[0], std::make_pair(Der("good"), kTrustedUnknown));
    EXPECT_EQ(outcome.chain[1], std::make_pair(Der("intermediate"), kTrustedUnknown));
    EXPECT_EQ(outcome.chain[2], std::make_pair(Der("root"), kTrustedGood));
    EXPECT_FALSE(outcome.responseReturned);
    EXPECT_TRUE(responder_.Requests().empty());
}

// Before the certificates' notBefore (the PKI was made today) every level of the chain is
// outside its validity period, and the word says so.
TEST_F(VqValVspTest, NotYetValidCertificatesAreMarkedExpiredAtEveryLevel) {
    win::SetClockOverride(win::CurrentUnixTime() - int64_t{2} * 86400);
    const Outcome outcome = Validate("good", nullptr, VQ_CHECK_CHAIN_ONLY);
    win::SetClockOverride(std::nullopt);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status & (VAL_STATUS_EXPIRED | VAL_STATUS_NOT_EXPIRED), VAL_STATUS_EXPIRED);
    ASSERT_EQ(outcome.chain.size(), 3u);
    for (const auto& [certificate, status] : outcome.chain) {
        EXPECT_EQ(status & (VAL_STATUS_EXPIRED | VAL_STATUS_NOT_EXPIRED), VAL_STATUS_EXPIRED);
    }
}

TEST_F(VqValVspTest, UntrustedChainIsNotCheckedForRevocation) {
    const Outcome outcome = Validate("underleaf", Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status & (VAL_STATUS_TRUSTED | VAL_STATUS_UNTRUSTED), VAL_STATUS_UNTRUSTED);
    EXPECT_EQ(outcome.status & VAL_STATUS_REVOCATION_BITS, VAL_STATUS_UNKNOWN);
    ASSERT_FALSE(outcome.chain.empty());
    EXPECT_EQ(outcome.chain[0].second & VAL_STATUS_REVOCATION_BITS, VAL_STATUS_UNKNOWN);
    EXPECT_TRUE(responder_.Requests().empty());
}

TEST_F(VqValVspTest, TrustedRootShortcut) {
    const Outcome outcome = Validate("root", Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status, VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    ASSERT_EQ(outcome.chain.size(), 1u);
    EXPECT_EQ(outcome.chain[0], std::make_pair(Der("root"), VAL_STATUS_TRUSTED | VAL_STATUS_GOOD));
    EXPECT_TRUE(responder_.Requests().empty());
}

TEST_F(VqValVspTest, ThreadWithoutInitialisationGetsMinusOne) {
    Load();
    HRESULT result = S_OK;
    std::thread([&] {
        Blob certificate = Der("good");
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
        VqVspCertChain* chain = nullptr;
        st_VQ_VAL_RESPONSE* response = nullptr;
        DWORD status = 0;
        result = provider_.validate(&blob, nullptr, VQ_CHECK_CHAIN_ONLY, nullptr, nullptr, &silent_,
                                    1, 1, &chain, &response, &status);
        EXPECT_EQ(chain, nullptr);
    }).join();
    EXPECT_EQ(result, static_cast<HRESULT>(-1));
    // UnInitialize without Initialize only logs.
    EXPECT_EQ(provider_.uninitialize(), S_OK);
}

// The OCSPResponse around stored ResponseBytes: SEQUENCE { successful, [0] { bytes } }.
Blob WrapResponseBytes(const Blob& bytes) {
    const auto wrap = [](unsigned char tag, const Blob& contents) {
        Blob out{tag};
        const size_t n = contents.size();
        if (n < 0x80) {
            out.push_back(static_cast<unsigned char>(n));
        } else if (n < 0x100) {
            out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
        } else {
            out.insert(out.end(),
                       {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
        }
        out.insert(out.end(), contents.begin(), contents.end());
        return out;
    };
    Blob contents{0x0A, 0x01, 0x00};
    const Blob tagged = wrap(0xA0, bytes);
    contents.insert(contents.end(), tagged.begin(), tagged.end());
    return wrap(0x30, contents);
}

struct StatusCase {
    const char* certificate;
    DWORD revocation;     // the revocation bit of the word and the entry
    const char* verdict;  // what `openssl ocsp` says of the stored response
};

class OcspStatus : public VqValVspTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(OcspStatus, ResponderAnswerDecidesAndIsReturned) {
    const StatusCase& c = GetParam();
    const Outcome outcome = Validate(c.certificate, Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | c.revocation);
    ASSERT_EQ(outcome.chain.size(), 3u);
    EXPECT_EQ(outcome.chain[0].first, Der(c.certificate));
    EXPECT_EQ(outcome.chain[0].second, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | c.revocation);
    ASSERT_EQ(responder_.Requests().size(), 1u);

    ASSERT_TRUE(outcome.responseReturned);
    EXPECT_EQ(outcome.mechanism, VQ_OCSP);
    ASSERT_EQ(outcome.responses.size(), 1u);
    EXPECT_EQ(outcome.urls[0], responder_.Url("/"));
    // The stored ResponseBytes are those of the responder's answer, which openssl verifies.
    qvt::test::TempDir folder("vqvalvsp_response");
    const std::filesystem::path response = folder.Path() / "response.der";
    const Blob wrapped = WrapResponseBytes(outcome.responses[0]);
    EXPECT_EQ(wrapped, answers_.back());
    qvt::test::WriteFile(response, wrapped);
    const KitPki& pki = KitPki::Get();
    const qvt::test::ToolResult verified = qvt::test::Openssl(
        {"ocsp", "-respin", response.string(), "-no_nonce", "-CAfile", pki.Pem("root").string(),
         "-verify_other", pki.Pem("intermediate").string(), "-issuer",
         pki.Pem("intermediate").string(), "-cert", pki.Pem(c.certificate).string()});
    const std::string said = verified.output + verified.errors;
    EXPECT_NE(said.find("Response verify OK"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string(": ") + c.verdict), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Certificates, OcspStatus,
                         ::testing::Values(StatusCase{"good", VAL_STATUS_GOOD, "good"},
                                           StatusCase{"revoked", VAL_STATUS_REVOKED, "revoked"},
                                           StatusCase{"unlisted", VAL_STATUS_UNKNOWN, "unknown"}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             return std::string(info.param.certificate);
                         });

// The settings that bound an exchange reach the kit: a responder whose answer is larger than
// MaxOCSPResponseSize, or slower than ValidationTimeout allows, leaves the certificate unknown
// with the message of what happened; with FallbackToCRLValidation the message says that CRL
// checking follows.
TEST_F(VqValVspTest, ResponderBeyondTheBoundsOfTheSettingsIsShownForWhatHappened) {
    const struct {
        const char* setting;
        DWORD value;
        std::chrono::milliseconds pace;
        DWORD fallback;  // FallbackToCRLValidation
        const char* message;
    } cases[] = {
        // An answer of about 1.5 KB.
        {"MaxOCSPResponseSize", 64, std::chrono::milliseconds(0), 0,
         "OCSP response from server too large."},
        {"ValidationTimeout", 1, std::chrono::milliseconds(100), 0,
         "No OCSP response from server."},
        {"MaxOCSPResponseSize", 64, std::chrono::milliseconds(0), 1,
         "OCSP response from server too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + (c.fallback != 0 ? " with CRL fallback" : ""));
        WriteDword(kProductKey, "FallbackToCRLValidation", c.fallback);
        WriteDword(kProductKey, c.setting, c.value);
        pace_ = c.pace;
        std::string message =
            std::string(c.message) + "\r\nCertificate: Kit Good\r\nVA URL: " + responder_.Url("/");
        if (c.fallback != 0) {
            message += "\r\nTrying to validate certificate using CRL based validation.";
        }
        script().ExpectMessageBox(message, IDOK);
        // The CRL check that follows finds no server at the certificate's distribution point.
        if (c.fallback != 0) {
            script().ExpectMessageBox(
                "Cannot connect to the server.\r\nCertificate: Kit Good\r\n"
                "CRLDP URL: http://crl.example.test/intermediate.crl",
                IDOK);
        }
        st_VQ_VAL_UI interactive{0, nullptr, nullptr, nullptr};
        const Outcome outcome =
            Validate("good", Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE, &interactive);
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.status, kTrustedUnknown);
        if (c.fallback == 0) {
            EXPECT_TRUE(outcome.responses.empty());
        }
        win::RegKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.DeleteValue(c.setting), ERROR_SUCCESS);
    }
}

// An answer the kit refuses (here a replayed one, whose nonce is that of another request)
// leaves the certificate unknown and is not handed on as a response.
TEST_F(VqValVspTest, AnAnswerThatFailsTheKitsChecksIsNotReturned) {
    WriteDword(kProductKey, "FallbackToCRLValidation", 0);
    const Outcome first = Validate("good", Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE);
    ASSERT_EQ(first.responses.size(), 1u);
    canned_ = answers_.back();
    const Outcome replayed = Validate("good", Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE);
    ASSERT_EQ(replayed.hr, S_OK);
    EXPECT_EQ(replayed.status & VAL_STATUS_REVOCATION_BITS, VAL_STATUS_UNKNOWN);
    EXPECT_EQ(responder_.Requests().size(), 2u);
    EXPECT_TRUE(replayed.responses.empty());
}

// A responder that serves again an answer made earlier for a request without a nonce (the
// kit then only logs the nonce's absence), checked `later` seconds after it was made: without
// nextUpdate it reads as stale once older than OCSPMaxAgeWithoutNextUpdate hours (a day when
// not set), as an answer past its nextUpdate does.
struct ReplayCase {
    const char* name;
    std::vector<std::string> extra;  // options of `openssl ocsp`
    int64_t later;
    std::optional<DWORD> maxAgeHours;
    DWORD status;
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class ReplayedAnswer : public VqValVspTest, public ::testing::WithParamInterface<ReplayCase> {
protected:
    void TearDown() override {
        win::SetClockOverride(std::nullopt);
        VqValVspTest::TearDown();
    }
};

TEST_P(ReplayedAnswer, WithoutNextUpdateDecidesOnlyWhileRecent) {
    const ReplayCase& c = GetParam();
    WriteDword(kProductKey, "FallbackToCRLValidation", 0);
    if (c.maxAgeHours) WriteDword(kProductKey, "OCSPMaxAgeWithoutNextUpdate", *c.maxAgeHours);
    const KitPki& pki = KitPki::Get();
    canned_ = pki.OcspAnswer(pki.OcspRequestWithoutNonce("good"), "responder", c.extra);
    win::SetClockOverride(win::CurrentUnixTime() + c.later);
    const Outcome outcome = Validate("good", Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_FALSE(outcome.chain.empty());
    EXPECT_EQ(outcome.chain[0].second, c.status);
    EXPECT_EQ(responder_.Requests().size(), 1u);
}

constexpr int64_t kDay = 86400;
// A stale answer decides nothing: no revocation bit beside its mark.
constexpr DWORD kTrustedGoodStale =
    (kTrustedGood & ~VAL_STATUS_REVOCATION_BITS) | VAL_STATUS_RESPONSE_EXPIRED;

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplayedAnswer,
    ::testing::Values(
        ReplayCase{"fresh", {}, 0, std::nullopt, kTrustedGood},
        ReplayCase{"three_days_old", {}, 3 * kDay, std::nullopt, kTrustedGoodStale},
        ReplayCase{"three_days_old_four_allowed", {}, 3 * kDay, 96, kTrustedGood},
        ReplayCase{
            "past_its_next_update", {"-nmin", "5"}, 3 * kDay, std::nullopt, kTrustedGoodStale},
        ReplayCase{
            "before_its_next_update", {"-ndays", "7"}, 3 * kDay, std::nullopt, kTrustedGood}),
    [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

// With the whole chain checked, the intermediate's check fails (the responder answers only
// for the intermediate's certificates): the revoked end-entity certificate still decides,
// whether or not the chain is returned.
TEST_F(VqValVspTest, RevokedCertificateDecidesWhateverIsCheckedAfterIt) {
    WriteDword(kProductKey, "ValidateCompleteCertChain", 1);
    WriteDword(kProductKey, "FallbackToCRLValidation", 0);
    for (const BOOL returnChain : {1, 0}) {
        const Outcome outcome =
            Validate("revoked", Ocsp(responder_.Url("/")), VQ_CHECK_ONLINE, &silent_, returnChain);
        ASSERT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.status & (VAL_STATUS_REVOCATION_BITS | VAL_STATUS_TRUSTED),
                  VAL_STATUS_REVOKED | VAL_STATUS_TRUSTED)
            << returnChain;
        EXPECT_EQ(outcome.chainReturned, returnChain == 1);
    }
    EXPECT_EQ(responder_.Requests().size(), 4u);  // the certificate and its issuer, twice
}

// The validation object loads the provider by its registered path and validates online.
TEST_F(VqValVspTest, ValidationObjectValidatesThroughTheProvider) {
    ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
    WriteString(HKEY_LOCAL_MACHINE, kValidationKey, "Valicert", VQVALVSP_PROVIDER);
    qvt::com::ComPtr<ICertValidation> validation;
    ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICertValidation, validation.OutVoid()),
              S_OK);
    Blob certificate = Der("revoked");
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
    st_VQ_VAL_RESPONSE* response = nullptr;
    DWORD status = 0;
    ASSERT_EQ(validation->eWardenValidateCertificate(&blob, nullptr, VQ_CHECK_ONLINE,
                                                     Ocsp(responder_.Url("/")), nullptr, nullptr,
                                                     &silent_, 1, &chain, 1, &response, &status),
              S_OK);
    EXPECT_EQ(status, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_REVOKED);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->countOfCerts, 3u);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->mechanismType, VQ_OCSP);
    EXPECT_EQ(response->NoOfResponses, 1);
    EXPECT_EQ(validation->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain), S_OK);
    EXPECT_EQ(validation->eWardenFree(VQ_TRUST_VAL_RESPONSE, response), S_OK);
    EXPECT_EQ(responder_.Requests().size(), 1u);
}

// The names of the "Zul" files in the private temporary folder.
std::set<std::string> ZulFiles() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(win::TempFolder())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("Zul")) names.insert(name);
    }
    return names;
}

// The copy of the CRL that a CRL check hands out is the returned record's own: the
// provider's copy goes with the provider's record, and the validation object's with the
// record its caller frees.
TEST_F(VqValVspTest, CrlCopyGoesWithTheRecordThatNamesIt) {
    ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
    WriteString(HKEY_LOCAL_MACHINE, kValidationKey, "Valicert", VQVALVSP_PROVIDER);
    // Without a distribution point the certificate is checked against C:\latest.crl.
    const Blob crl = KitPki::Get().Crl("current");
    qvt::test::WriteFile(win::MapPath("C:\\latest.crl"), crl);
    qvt::com::ComPtr<ICertValidation> validation;
    ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICertValidation, validation.OutVoid()),
              S_OK);
    const std::set<std::string> before = ZulFiles();

    Blob certificate = Der("plain");
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    st_VQ_VAL_MECHANISM mechanism{VQ_CRL, nullptr};
    st_VQ_VAL_RESPONSE* response = nullptr;
    DWORD status = 0;
    ASSERT_EQ(validation->eWardenValidateCertificate(&blob, nullptr, VQ_CHECK_ONLINE_2, &mechanism,
                                                     nullptr, nullptr, &silent_, 0, nullptr, 1,
                                                     &response, &status),
              S_OK);
    EXPECT_NE(status & VAL_STATUS_GOOD, 0u) << std::hex << status;
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->mechanismType, VQ_CRL);
    ASSERT_EQ(response->NoOfResponses, 1);
    const std::filesystem::path copy(reinterpret_cast<const char*>(response->Responses[0].pbData));
    EXPECT_EQ(qvt::test::ReadFile(copy), crl);
    std::set<std::string> expected = before;
    expected.insert(copy.filename().string());
    EXPECT_EQ(ZulFiles(), expected);

    EXPECT_EQ(validation->eWardenFree(VQ_TRUST_VAL_RESPONSE, response), S_OK);
    EXPECT_EQ(ZulFiles(), before);
}

// ---- CRLs installed with crlinst, checked offline through the validation object ------------

// The validation object with the provider, offline by CRL: the root trusted, the CA
// certificates given, the CRLs installed by crlinst.
class InstalledCrlTest : public VqValVspTest {
protected:
    void SetUp() override {
        VqValVspTest::SetUp();
        ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
        WriteString(HKEY_LOCAL_MACHINE, kValidationKey, "Valicert", VQVALVSP_PROVIDER);
        ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICertValidation, validation_.OutVoid()),
                  S_OK);
    }

    // crlinst -crl <the PKI's CRL `crl`> -cer <the PKI's certificate `signer`> [-cer <the
    // PKI's certificate `signersIssuer`>], run in this process (the program is crlinst's main
    // over the same code).
    void Install(const std::string& crl, const std::string& signer,
                 const std::string& signersIssuer = {}) {
        const std::filesystem::path crlFile = files_.Path() / (crl + ".crl");
        std::vector<std::string> arguments = {"-crl", crlFile.string()};
        qvt::test::WriteFile(crlFile, KitPki::Get().Crl(crl));
        for (const std::string& certificate : {signer, signersIssuer}) {
            if (certificate.empty()) continue;
            const std::filesystem::path file = files_.Path() / (certificate + ".cer");
            qvt::test::WriteFile(file, Der(certificate));
            arguments.insert(arguments.end(), {"-cer", file.string()});
        }
        ASSERT_EQ(qvt::crlinst::CrlinstMain(arguments), qvt::crlinst::kInstalled) << crl;
    }

    // The DER of the PKI's certificates `names`, as the blob list a validation is given.
    class CertificateList {
    public:
        explicit CertificateList(const std::vector<std::string>& names) {
            ders_.reserve(names.size());
            blobs_.reserve(names.size());
            for (const std::string& name : names) ders_.push_back(Der(name));
            for (Blob& der : ders_) blobs_.push_back({static_cast<DWORD>(der.size()), der.data()});
        }
        st_VQ_DATA_BLOB_LIST List() { return {static_cast<DWORD>(blobs_.size()), blobs_.data()}; }

    private:
        std::vector<Blob> ders_;
        std::vector<ZUL_DATA_BLOB> blobs_;
    };

    // The status word of eWardenValidateCertificate for the PKI's certificate `name`, the
    // PKI's `authorities` given as the CA certificates: offline, by CRL, or without a
    // mechanism (as a policy that asks for off-line checking only asks for it).
    enum class Mechanism { kCrl, kNone };
    DWORD ValidateOffline(const std::string& name,
                          const std::vector<std::string>& authorities = Authorities(),
                          Mechanism named = Mechanism::kCrl) {
        return ValidateByCrl(name, VQ_CHECK_OFFLINE, &silent_, authorities, named);
    }

    // The same in mode `mode` with the user-interface record `ui`.
    DWORD ValidateByCrl(const std::string& name, DWORD mode, st_VQ_VAL_UI* ui,
                        const std::vector<std::string>& authorities = Authorities(),
                        Mechanism named = Mechanism::kCrl) {
        st_VQ_VAL_MECHANISM mechanism{VQ_CRL, nullptr};
        return ValidateWith(name, mode, named == Mechanism::kCrl ? &mechanism : nullptr, ui,
                            authorities);
    }

    // The status word of eWardenValidateCertificate for the PKI's certificate `name` in mode
    // `mode` with `mechanism` (null: none), the root trusted and the PKI's `authorities` given
    // as the CA certificates.
    DWORD ValidateWith(const std::string& name, DWORD mode, st_VQ_VAL_MECHANISM* mechanism,
                       st_VQ_VAL_UI* ui, const std::vector<std::string>& authorities) {
        Blob certificate = Der(name);
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
        CertificateList given(authorities);
        st_VQ_DATA_BLOB_LIST intermediates = given.List();
        Blob root = Der("root");
        ZUL_DATA_BLOB rootBlob{static_cast<DWORD>(root.size()), root.data()};
        st_VQ_DATA_BLOB_LIST trusted{1, &rootBlob};
        DWORD status = 0;
        EXPECT_EQ(
            validation_->eWardenValidateCertificate(&blob, nullptr, mode, mechanism, &intermediates,
                                                    &trusted, ui, 0, nullptr, 0, nullptr, &status),
            S_OK);
        return status;
    }

    // The status word of a validation of the PKI's certificate `name` as the signing control
    // asks for it: online if need be, without a mechanism, the chain returned; the PKI's
    // `authorities` given as the CA certificates.
    DWORD ValidateAsTheSigningControl(const std::string& name,
                                      const std::vector<std::string>& authorities) {
        Blob certificate = Der(name);
        ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
        CertificateList given(authorities);
        st_VQ_DATA_BLOB_LIST intermediates = given.List();
        st_VQ_DATA_BLOB_LIST trusted{0, nullptr};
        st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
        DWORD status = 0;
        EXPECT_EQ(validation_->eWardenValidateCertificate(&blob, nullptr, VQ_CHECK_ONLINE_2,
                                                          nullptr, &intermediates, &trusted,
                                                          &silent_, 1, &chain, 0, nullptr, &status),
                  S_OK);
        EXPECT_NE(chain, nullptr);
        EXPECT_EQ(validation_->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain), S_OK);
        return status;
    }

    // What `openssl verify` says of the PKI's certificate `name` with the CRLs `crls`, and
    // root's CRL for the rest of the chain when it checks it.
    static CrlVerdict Openssl(const std::string& name, std::vector<std::string> crls,
                              const std::vector<std::string>& options, std::string* said) {
        if (std::find(crls.begin(), crls.end(), "root") == crls.end() &&
            std::find(crls.begin(), crls.end(), "rootrevokes") == crls.end()) {
            crls.push_back("root");
        }
        return qvt::vtk::test::OpensslCrlVerdict(
            name, {"root"},
            std::vector<std::string>(std::begin(kAuthorities), std::end(kAuthorities)), crls,
            options, said);
    }

    static constexpr const char* kAuthorities[] = {"intermediate", "split", "splitsigner",
                                                   "printable",    "ncca",  "ncrollover"};
    static std::vector<std::string> Authorities() {
        return {std::begin(kAuthorities), std::end(kAuthorities)};
    }
    qvt::com::ComPtr<ICertValidation> validation_;
    qvt::test::TempDir files_{"vqvalvsp_installed"};
};

constexpr DWORD kTrusted = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED;

struct InstalledCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> installed;  // CRL, crlinst's certificate
    const char* certificate;
    DWORD revocation;
    CrlVerdict verdict;  // of `openssl verify`
    std::vector<std::string> openssl = {"-crl_check_all", "-extended_crl"};
};

constexpr CrlVerdict kSaysGood = CrlVerdict::Good;
constexpr CrlVerdict kSaysRevoked = CrlVerdict::Revoked;
constexpr CrlVerdict kUndecided = CrlVerdict::Undecided;

std::vector<InstalledCase> InstalledCases() {
    // clang-format off
    return {
    // A CRL decides only for the certificates it covers (RFC 5280 §6.3.3 (b), (d)).
    {"PointTheCertificateNames", {{"samepoint", "intermediate"}}, "good", VAL_STATUS_GOOD,
     kSaysGood},
    {"AnotherPoint", {{"otherpoint", "intermediate"}}, "good", VAL_STATUS_UNKNOWN, kUndecided},
    {"SomeReasonsNotListingIt", {{"somereasons", "intermediate"}}, "good", VAL_STATUS_UNKNOWN,
     kUndecided},
    {"SomeReasonsListingIt", {{"somereasons", "intermediate"}}, "revoked", VAL_STATUS_REVOKED,
     kSaysRevoked},
    // A delta CRL installed after the complete one neither replaces it nor decides.
    {"DeltaAfterTheCompleteCrl", {{"intermediate", "intermediate"}, {"delta", "intermediate"}},
     "revoked", VAL_STATUS_REVOKED, kSaysRevoked},
    {"DeltaAfterTheCompleteCrlNotListingIt",
     {{"intermediate", "intermediate"}, {"delta", "intermediate"}}, "good", VAL_STATUS_GOOD,
     kSaysGood},
    // A CRL signed by another key of its issuer (RFC 5280 §6.3.3 (f)), installed with that
    // key's certificate.
    {"SignedByTheIssuersCrlKey", {{"root", "root"}, {"split", "splitsigner"}}, "splitgood",
     VAL_STATUS_GOOD, kSaysGood},
    {"SignedByTheIssuersCrlKeyListingIt", {{"root", "root"}, {"split", "splitsigner"}},
     "splitrevoked", VAL_STATUS_REVOKED, kSaysRevoked},
    {"CrlKeyRevoked", {{"rootrevokes", "root"}, {"split", "splitsigner"}}, "splitgood",
     VAL_STATUS_UNKNOWN, kUndecided},
    // The CA's certificate names it in PrintableStrings, its CRL in UTF8Strings.
    {"IssuerNameInAnotherEncoding", {{"root", "root"}, {"printable", "printable"}},
     "printableleaf", VAL_STATUS_GOOD, kSaysGood, {"-crl_check_all"}},
    // CRLs of some reasons each decide for their reasons; together they cover every reason
    // (RFC 5280 §6.3.3): without distribution point names, and each of one of the two points
    // of the certificate.
    {"ReasonsSplitOverTwoCrls", {{"somereasons", "intermediate"}, {"otherreasons", "intermediate"}},
     "good", VAL_STATUS_GOOD, kSaysGood},
    {"ReasonsSplitOverTwoCrlsListingIt",
     {{"somereasons", "intermediate"}, {"otherreasons", "intermediate"}}, "revoked",
     VAL_STATUS_REVOKED, kSaysRevoked},
    {"TwoPointsEachWithItsReasons",
     {{"compromisepoint", "intermediate"}, {"otherpointreasons", "intermediate"}},
     "reasonpoints", VAL_STATUS_GOOD, kSaysGood},
    {"TwoPointsEachWithItsReasonsListingIt",
     {{"compromisepoint", "intermediate"}, {"otherpointreasons", "intermediate"}},
     "reasonpointsrevoked", VAL_STATUS_REVOKED, kSaysRevoked},
    {"OnlyOneOfTwoPoints", {{"compromisepoint", "intermediate"}}, "reasonpoints",
     VAL_STATUS_UNKNOWN, kUndecided},
    };
    // clang-format on
}

// Each case in a cache of its own: the CRLs installed, then the certificate validated.
TEST_F(InstalledCrlTest, DecidesAsOpensslDoes) {
    for (const InstalledCase& c : InstalledCases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(crlcache::CacheFolder());
        std::vector<std::string> crls;
        for (const auto& [crl, signer] : c.installed) {
            Install(crl, signer);
            crls.push_back(crl);
        }
        EXPECT_EQ(ValidateOffline(c.certificate), kTrusted | c.revocation);
        std::string said;
        EXPECT_EQ(Openssl(c.certificate, crls, c.openssl, &said), c.verdict) << said;
    }
}

// A CA whose DSA key inherits its parameters from its issuer's key (RFC 3279 §2.3.2, PKITS
// 4.1.5): its certificate's signatures and its CRL verify with the inherited parameters, the
// whole chain checked. openssl refuses the path (it does not carry parameters over). crlinst
// checks the CA's CRL with the CA's own certificate and its issuer's, as PKITS installs it, or
// with a certificate of the same key that states the parameters.
TEST_F(InstalledCrlTest, DsaKeyInheritsItsIssuersParameters) {
    WriteDword(kProductKey, "ValidateCompleteCertChain", 1);
    for (const bool ownCertificate : {true, false}) {
        SCOPED_TRACE(ownCertificate ? "the CA's own certificate" : "the key with its parameters");
        std::filesystem::remove_all(crlcache::CacheFolder());
        Install("root", "root");
        Install("dsaca", "dsaca");
        if (ownCertificate) {
            Install("dsainherit", "dsainherit", "dsaca");
        } else {
            Install("dsainherit", "dsainheritfull");
        }
        EXPECT_EQ(ValidateOffline("dsaleaf", {"dsaca", "dsainherit"}), kTrusted | VAL_STATUS_GOOD);
        EXPECT_EQ(ValidateOffline("dsainherit", {"dsaca"}), kTrusted | VAL_STATUS_GOOD);
    }
}

// The self-issued certificate of a key rollover inside a path under name constraints, every
// certificate of the path checked. With only the old key's CRL installed, that CRL decides for
// the new key's certificates too (RFC 5280 §6.3.3 (f)): the path of the certificate's issuer
// it is weighed against holds the self-issued certificate as an issuer, exempt from the name
// constraints above it (RFC 5280 §6.1.3 (b)), which openssl agrees with.
TEST_F(InstalledCrlTest, SelfIssuedCertificateUnderNameConstraints) {
    WriteDword(kProductKey, "ValidateCompleteCertChain", 1);
    for (const bool newKeysCrl : {true, false}) {
        SCOPED_TRACE(newKeysCrl ? "both keys' CRLs" : "the old key's CRL");
        std::filesystem::remove_all(crlcache::CacheFolder());
        Install("root", "root");
        Install("ncca", "ncca");
        std::vector<std::string> crls = {"ncca"};
        if (newKeysCrl) {
            Install("ncrollover", "ncrollover");
            crls.push_back("ncrollover");
        }
        EXPECT_EQ(ValidateOffline("ncleaf"), kTrusted | VAL_STATUS_GOOD);
        std::string said;
        EXPECT_EQ(Openssl("ncleaf", crls, {"-crl_check_all", "-extended_crl"}, &said),
                  CrlVerdict::Good)
            << said;
    }
}

// Paths whose certificates name no distribution point, the usual shape of a private PKI: each
// certificate checked against the CRL crlinst installed for its own issuer, the root's CRL
// for the CA the root issued, as `openssl verify -crl_check_all` checks them; by CRL offline,
// offline without a mechanism (a policy's off-line rule: they go to the installed CRLs, as
// they do when no rule is given; they were left unchecked), and online if need be without a
// mechanism (which defaults to the installed CRLs for every certificate of the path, not the
// first only).
struct PathCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> installed;  // CRL, crlinst's certificate
    const char* certificate;
    std::vector<std::string> authorities;
    DWORD revocation;
    CrlVerdict verdict;  // of `openssl verify`
};

std::vector<PathCase> PathCases() {
    // clang-format off
    return {
    {"ThreeLevels", {{"root", "root"}, {"intermediate", "intermediate"}}, "plain",
     {"intermediate"}, VAL_STATUS_GOOD, kSaysGood},
    {"IntermediateListedByTheRoot",
     {{"rootrevokesintermediate", "root"}, {"intermediate", "intermediate"}}, "plain",
     {"intermediate"}, VAL_STATUS_REVOKED, CrlVerdict::IssuerRevoked},
    {"SignerListedByTheIntermediate",
     {{"root", "root"}, {"intermediaterevokesplain", "intermediate"}}, "plain", {"intermediate"},
     VAL_STATUS_REVOKED, kSaysRevoked},
    {"RootsCrlMissing", {{"intermediate", "intermediate"}}, "plain", {"intermediate"},
     VAL_STATUS_UNKNOWN, kUndecided},
    {"FourLevels", {{"root", "root"}, {"intermediate", "intermediate"}, {"subca", "subca"}},
     "subleaf", {"intermediate", "subca"}, VAL_STATUS_GOOD, kSaysGood},
    {"FourLevelsMiddleCaListed",
     {{"root", "root"}, {"intermediaterevokessubca", "intermediate"}, {"subca", "subca"}},
     "subleaf", {"intermediate", "subca"}, VAL_STATUS_REVOKED, CrlVerdict::IssuerRevoked},
    {"FourLevelsSignerListed",
     {{"root", "root"}, {"intermediate", "intermediate"}, {"subcarevokessubleaf", "subca"}},
     "subleaf", {"intermediate", "subca"}, VAL_STATUS_REVOKED, kSaysRevoked},
    {"FourLevelsMiddleCrlMissing", {{"root", "root"}, {"subca", "subca"}}, "subleaf",
     {"intermediate", "subca"}, VAL_STATUS_UNKNOWN, kUndecided},
    };
    // clang-format on
}

TEST_F(InstalledCrlTest, EveryCertificateIsCheckedAgainstItsIssuersCrl) {
    WriteDword(kProductKey, "ValidateCompleteCertChain", 1);
    for (const PathCase& c : PathCases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(crlcache::CacheFolder());
        std::vector<std::string> crls;
        for (const auto& [crl, signer] : c.installed) {
            Install(crl, signer);
            crls.push_back(crl);
        }
        EXPECT_EQ(ValidateOffline(c.certificate, c.authorities), kTrusted | c.revocation);
        EXPECT_EQ(ValidateOffline(c.certificate, c.authorities, Mechanism::kNone),
                  kTrusted | c.revocation);
        EXPECT_EQ(ValidateAsTheSigningControl(c.certificate, c.authorities),
                  kTrusted | c.revocation);
        std::string said;
        EXPECT_EQ(qvt::vtk::test::OpensslCrlVerdict(c.certificate, {"root"}, c.authorities, crls,
                                                    {"-crl_check_all"}, &said),
                  c.verdict)
            << said;
    }
}

// An authority whose extended key usage names no purpose of signing documents (serverAuth
// alone, critical or not), anywhere between the signer and the trust anchor, leaves the
// signer's chain untrusted on every path a validation takes: the CRLs crlinst installed (by
// CRL, and online if need be without a mechanism, which defaults to them), OCSP, stored
// responses (offline by OCSP), the chain alone (which the CAM provider takes from this
// provider) and path processing switched on. An authority that names e-mail protection keeps
// it trusted. `openssl verify -purpose smimesign` judges each chain alike. Signers under the
// TLS authorities were trusted on every path but path processing.
TEST_F(InstalledCrlTest, AnAuthorityForOtherPurposesLeavesTheChainUntrustedOnEveryPath) {
    for (const char* authority : {"root", "tlsca", "tlscacritical", "mailca", "tlssubca"}) {
        Install(authority, authority);
    }
    const std::vector<std::string> authorities = {"tlsca", "tlscacritical", "mailca", "tlssubca"};
    const struct {
        const char* name;
        bool trusted;
    } signers[] = {
        {"tlssigner", false},  {"tlsmailsigner", false}, {"criticalsigner", false},
        {"tlssubleaf", false}, {"mailcasigner", true},
    };
    st_VQ_VAL_MECHANISM* const ocsp = Ocsp(responder_.Url("/"));
    st_VQ_VAL_MECHANISM crl{VQ_CRL, nullptr};
    const struct {
        const char* name;
        DWORD mode;
        st_VQ_VAL_MECHANISM* mechanism;
        bool pathProcessing;
    } paths[] = {
        {"installed CRLs", VQ_CHECK_OFFLINE, &crl, false},
        {"online if need be, no mechanism", VQ_CHECK_ONLINE_2, nullptr, false},
        {"OCSP", VQ_CHECK_ONLINE, ocsp, false},
        {"stored OCSP responses", VQ_CHECK_OFFLINE, ocsp, false},
        {"chain only", VQ_CHECK_CHAIN_ONLY, nullptr, false},
        {"path processing", VQ_CHECK_OFFLINE, &crl, true},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        WriteDword(kProductKey, "EnablePolicyProcessing", path.pathProcessing ? 1 : 0);
        for (const auto& signer : signers) {
            SCOPED_TRACE(signer.name);
            const DWORD status =
                ValidateWith(signer.name, path.mode, path.mechanism, &silent_, authorities);
            EXPECT_EQ(status & (VAL_STATUS_TRUSTED | VAL_STATUS_UNTRUSTED),
                      signer.trusted ? VAL_STATUS_TRUSTED : VAL_STATUS_UNTRUSTED)
                << std::hex << status;
        }
    }
    std::string chainFile;
    for (const std::string& authority : authorities) {
        chainFile += qvt::test::ReadText(KitPki::Get().Pem(authority));
    }
    const std::filesystem::path untrusted = files_.Path() / "authorities.pem";
    qvt::test::WriteFile(untrusted, chainFile);
    for (const auto& signer : signers) {
        const auto verified = qvt::test::Openssl(
            {"verify", "-purpose", "smimesign", "-CAfile", KitPki::Get().Pem("root").string(),
             "-untrusted", untrusted.string(), KitPki::Get().Pem(signer.name).string()});
        EXPECT_EQ(verified.exitCode == 0, signer.trusted) << signer.name << verified.output;
    }
}

// Installed CRLs outlast the private temporary folder, which a reboot empties.
TEST_F(InstalledCrlTest, InstalledCrlsOutlastTheTemporaryFolder) {
    Install("intermediate", "intermediate");
    for (const auto& entry : std::filesystem::directory_iterator(win::TempFolder())) {
        std::filesystem::remove_all(entry.path());
    }
    EXPECT_EQ(ValidateOffline("revoked"), kTrusted | VAL_STATUS_REVOKED);
    EXPECT_EQ(ValidateOffline("good"), kTrusted | VAL_STATUS_GOOD);
}

// crlinst installs a later CRL of the CA after a validation used the earlier one (and kept a
// copy of it for the certificate's distribution point): the later one decides.
TEST_F(InstalledCrlTest, ALaterInstalledCrlDecides) {
    Install("earlier", "intermediate");
    EXPECT_EQ(ValidateOffline("revoked"), kTrusted | VAL_STATUS_GOOD);
    Install("intermediate", "intermediate");
    EXPECT_EQ(ValidateOffline("revoked"), kTrusted | VAL_STATUS_REVOKED);
    std::string said;
    EXPECT_EQ(Openssl("revoked", {"earlier", "intermediate"}, {"-crl_check_all"}, &said),
              CrlVerdict::Revoked)
        << said;
}

// The question before going on-line comes only when the check is about to use the network:
// not when the CA's installed CRL is current, nor for a distribution point that is a file
// (nor without a distribution point at all), whatever the mode. A check that goes on-line
// anyway asks first, and a refusal checks off-line.
TEST_F(InstalledCrlTest, TheOnlineQuestionComesOnlyBeforeGoingOnline) {
    const std::string unreachable =
        "\r\nCertificate: Kit Unreachable\r\nCRLDP URL: "
        "http://127.0.0.1:9/intermediate.crl";
    LONG ask = 1;
    st_VQ_VAL_UI interactive{0, nullptr, nullptr, nullptr};
    st_VQ_VAL_UI promptWanted{0, nullptr, &ask, nullptr};
    const struct {
        const char* name;
        const char* installed;  // the CA's CRL crlinst installs, or none
        const char* certificate;
        DWORD mode;
        st_VQ_VAL_UI* ui;
        bool asked;  // answered No
        DWORD revocation;
        std::string failure;  // the box that follows, or none
    } cases[] = {
        {"a current CRL installed", "current", "unreachable", VQ_CHECK_ONLINE_2, &interactive,
         false, VAL_STATUS_GOOD, ""},
        {"a current CRL installed, revoking", "current", "unreachablerevoked", VQ_CHECK_ONLINE_2,
         &interactive, false, VAL_STATUS_REVOKED, ""},
        // A stale CRL decides nothing: the validation object calls the status unknown.
        {"a stale CRL installed", "stale", "unreachable", VQ_CHECK_ONLINE_2, &interactive, true,
         VAL_STATUS_RESPONSE_EXPIRED | VAL_STATUS_UNKNOWN, ""},
        {"no CRL installed", nullptr, "unreachable", VQ_CHECK_ONLINE_2, &interactive, true,
         VAL_STATUS_UNKNOWN,
         "Error validating certificate.\nCRL file not present or is corrupted." + unreachable},
        {"a file distribution point", nullptr, "filepoint", VQ_CHECK_ONLINE_2, &interactive, false,
         VAL_STATUS_GOOD, ""},
        {"a file distribution point, online always", nullptr, "filepoint", VQ_CHECK_ONLINE,
         &promptWanted, false, VAL_STATUS_GOOD, ""},
        {"no distribution point", nullptr, "plain", VQ_CHECK_ONLINE_2, &interactive, false,
         VAL_STATUS_GOOD, ""},
        // Online always fetches the CRL whatever the cache holds.
        {"a current CRL installed, online always", "current", "unreachable", VQ_CHECK_ONLINE,
         &promptWanted, true, VAL_STATUS_GOOD, ""},
    };
    qvt::test::WriteFile(win::MapPath("C:\\filepoint.crl"), KitPki::Get().Crl("current"));
    qvt::test::WriteFile(win::MapPath("C:\\latest.crl"), KitPki::Get().Crl("current"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(crlcache::CacheFolder());
        if (c.installed != nullptr) Install(c.installed, "intermediate");
        if (c.asked) script().On(IDD_ONLINE_PROMPT).Click(IDNO);
        if (!c.failure.empty()) script().ExpectMessageBox(c.failure, IDOK);
        EXPECT_EQ(ValidateByCrl(c.certificate, c.mode, c.ui), kTrusted | c.revocation);
        EXPECT_TRUE(script().Pending().empty());
        script().Clear();
    }
}

// "Prompt for online certificate validation" (DoOnlinePrompt) decides whether the question
// comes before going on-line; without it the check goes on-line unasked.
TEST_F(InstalledCrlTest, TheOnlinePromptSettingDecidesTheQuestion) {
    const std::string failure =
        "Cannot connect to the server.\r\nCertificate: Kit Unreachable\r\nCRLDP URL: "
        "http://127.0.0.1:9/intermediate.crl";
    st_VQ_VAL_UI interactive{0, nullptr, nullptr, nullptr};
    const struct {
        const char* name = nullptr;
        std::optional<DWORD> setting;
        bool asked = false;  // answered Yes
    } cases[] = {{"not set", std::nullopt, true}, {"on", 1, true}, {"off", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.DeleteValue("DoOnlinePrompt");
        if (c.setting) {
            ASSERT_EQ(key.WriteDword("DoOnlinePrompt", *c.setting), ERROR_SUCCESS);
        }
        std::filesystem::remove_all(crlcache::CacheFolder());
        if (c.asked) script().On(IDD_ONLINE_PROMPT).Click(IDYES);
        script().ExpectMessageBox(failure, IDOK);
        EXPECT_EQ(ValidateByCrl("unreachable", VQ_CHECK_ONLINE_2, &interactive),
                  kTrusted | VAL_STATUS_UNKNOWN);
        EXPECT_TRUE(script().Pending().empty());
        script().Clear();
    }
}

// The requestor: an RSA key made by openssl in a container of the user, its certificate in
// "MY" and named by the request-signing settings.
class SignedRequestTest : public VqValVspTest {
protected:
    void SetUp() override {
        VqValVspTest::SetUp();
        // The CryptoAPI providers' catalogue, for the requestor's key container.
        ASSERT_EQ(qvt::test::RegisterServer(QVT_CAPI_SERVER), S_OK);
        const std::string key = (folder_.Path() / "requestor.key").string();
        const std::string blob = (folder_.Path() / "requestor.blob").string();
        const std::string der = (folder_.Path() / "requestor.der").string();
        const std::vector<std::vector<std::string>> commands = {
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-outform", "DER",
             "-out", der, "-days", "30", "-subj", "/O=Quenda Test/CN=OCSP Requestor"},
            {"rsa", "-in", key, "-outform", "MSBLOB", "-out", blob},
        };
        for (const auto& command : commands) {
            ASSERT_EQ(qvt::test::Openssl(command).exitCode, 0);
        }
        requestor_ = qvt::test::ReadFile(der);
        const Blob privateKey = qvt::test::ReadFile(blob);
        HCRYPTPROV provider = 0;
        ASSERT_TRUE(CryptAcquireContext(&provider, "requestor", MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                                        CRYPT_NEWKEYSET));
        HCRYPTKEY imported = 0;
        ASSERT_TRUE(CryptImportKey(provider, privateKey.data(),
                                   static_cast<DWORD>(privateKey.size()), 0, 0, &imported));
        CryptDestroyKey(imported);
        CryptReleaseContext(provider, 0);
        HCERTSTORE my = CertOpenSystemStore(0, "MY");
        PCCERT_CONTEXT stored = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, requestor_.data(),
                                                     static_cast<DWORD>(requestor_.size()),
                                                     CERT_STORE_ADD_NEW, &stored));
        std::u16string container = u"requestor";
        std::u16string name = win::Utf8ToUtf16(MS_ENH_RSA_AES_PROV);
        CRYPT_KEY_PROV_INFO info{container.data(), name.data(),   PROV_RSA_AES, 0, 0,
                                 nullptr,          AT_KEYEXCHANGE};
        EXPECT_TRUE(
            CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        CertFreeCertificateContext(stored);
        CertCloseStore(my, 0);

        win::RegKey signing;
        ASSERT_EQ(signing.Create(HKEY_CURRENT_USER, kSigningKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(signing.WriteBinary("SignerCertData1", requestor_), ERROR_SUCCESS);
        ASSERT_EQ(signing.WriteDword("UseProxyVAURL", 1), ERROR_SUCCESS);
        ASSERT_EQ(signing.WriteString("ProxyVAURL", responder_.Url("/")), ERROR_SUCCESS);
    }

    void SetSigning(DWORD mode) { WriteDword(kSigningKey, "EnableSigningOCSPRequest", mode); }

    qvt::test::TempDir folder_{"vqvalvsp_requestor"};
    Blob requestor_;
};

TEST_F(SignedRequestTest, SignedRequestNamesTheRequestorAndVerifies) {
    SetSigning(1);
    const Outcome outcome = Validate("good", nullptr, VQ_CHECK_ONLINE);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status, kTrustedGood);
    const std::vector<HttpRequest> requests = responder_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Blob& request = requests[0].body;

    const std::filesystem::path file = folder_.Path() / "request.der";
    qvt::test::WriteFile(file, request);
    const qvt::test::ToolResult text =
        qvt::test::Openssl({"ocsp", "-reqin", file.string(), "-req_text"});
    EXPECT_NE(text.output.find("Requestor Name: DirName:O = Quenda Test, CN = OCSP Requestor"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("Signature Algorithm: sha1WithRSA"), std::string::npos)
        << text.output;

    // The signature verifies with the requestor's key, which the request carries last.
    const unsigned char* cursor = request.data();
    OCSP_REQUEST* decoded = d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(request.size()));
    ASSERT_NE(decoded, nullptr);
    X509_STORE* store = X509_STORE_new();
    EXPECT_EQ(OCSP_request_verify(decoded, nullptr, store, OCSP_NOVERIFY), 1);
    X509_STORE_free(store);
    OCSP_REQUEST_free(decoded);
}

struct RetryCase {
    const char* name;
    DWORD signing;
    std::vector<bool> signedRequests;  // as the responder received them
    DWORD revocation;
    const char* message;  // shown to the user, or null
};

class SigningRetry : public SignedRequestTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(SigningRetry, SigRequiredAnswerOfAnUnsignedRequest) {
    const RetryCase& c = GetParam();
    SetSigning(c.signing);
    canned_ = {0x30, 0x03, 0x0A, 0x01, 0x05};  // OCSPResponse { sigRequired }
    cannedForUnsignedOnly_ = true;
    // OCSP alone decides: no CRL check follows a failure.
    WriteDword(kProductKey, "FallbackToCRLValidation", 0);
    if (c.message != nullptr) {
        script().ExpectMessageBox(
            std::string(c.message) + "\r\nCertificate: Kit Good\r\nVA URL: " + responder_.Url("/"),
            IDOK);
    }
    st_VQ_VAL_UI interactive{0, nullptr, nullptr, nullptr};
    const Outcome outcome = Validate("good", nullptr, VQ_CHECK_ONLINE, &interactive);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.status & VAL_STATUS_REVOCATION_BITS, c.revocation);
    std::vector<bool> received;
    for (const HttpRequest& request : responder_.Requests()) {
        received.push_back(IsSignedRequest(request.body));
    }
    EXPECT_EQ(received, c.signedRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SigningRetry,
    ::testing::Values(RetryCase{"signWhenDemanded", 2, {false, true}, VAL_STATUS_GOOD, nullptr},
                      RetryCase{"neverSign",
                                0,
                                {false},
                                VAL_STATUS_UNKNOWN,
                                "Validation error : request not accepted by VA."}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// Chains of both kinds are released to their last buffer (the leak checker sees any left);
// null and a kind no provider makes are left alone (a chain on the stack is never freed).
TEST_F(VqValVspTest, FreeCertChainReleasesKnownKindsOnly) {
    Load();
    auto* kind0 = static_cast<VqVspCertChain*>(std::calloc(1, sizeof(VqVspCertChain)));
    kind0->count = 1;
    kind0->entries =
        static_cast<st_VQ_ENCODED_CERT_STATUS*>(std::calloc(1, sizeof(st_VQ_ENCODED_CERT_STATUS)));
    kind0->entries[0].certEncoded = {4, static_cast<BYTE*>(std::malloc(4))};
    auto* kind1 = static_cast<VqVspCertChain*>(std::calloc(1, sizeof(VqVspCertChain)));
    kind1->kind = 1;
    kind1->count = 1;
    kind1->extEntries = static_cast<VqVspCertExtEntry*>(std::calloc(1, sizeof(VqVspCertExtEntry)));
    kind1->extEntries[0].buffer2 = static_cast<BYTE*>(std::malloc(2));
    kind1->extEntries[0].buffer4 = static_cast<BYTE*>(std::malloc(4));
    VqVspCertChain unknown{0, 2, nullptr, nullptr};
    for (VqVspCertChain* chain : {kind0, kind1, &unknown, static_cast<VqVspCertChain*>(nullptr)}) {
        EXPECT_EQ(provider_.freeChain(chain), S_OK);
    }
    EXPECT_EQ(provider_.freeResponse(nullptr), S_OK);
}

// The CertID of a single response names a certificate only by its whole serial number and
// its issuer's name and key.
TEST(CompareCertId, WholeSerialAndBothIssuerHashes) {
    const Blob good = Der("good");
    const Blob intermediate = Der("intermediate");
    VTK_CERT_ID exact{};
    {
        const unsigned char* cursor = good.data();
        X509* subject = d2i_X509(nullptr, &cursor, static_cast<long>(good.size()));
        cursor = intermediate.data();
        X509* issuer = d2i_X509(nullptr, &cursor, static_cast<long>(intermediate.size()));
        OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), subject, issuer);
        ASN1_OCTET_STRING* nameHash = nullptr;
        ASN1_OCTET_STRING* keyHash = nullptr;
        ASSERT_EQ(OCSP_id_get0_info(&nameHash, nullptr, &keyHash, nullptr, id), 1);
        std::strcpy(exact.hashAlgorithm, "1.3.14.3.2.26");
        exact.issuerNameHashLength = static_cast<size_t>(ASN1_STRING_length(nameHash));
        std::memcpy(exact.issuerNameHash, ASN1_STRING_get0_data(nameHash),
                    exact.issuerNameHashLength);
        exact.issuerKeyHashLength = static_cast<size_t>(ASN1_STRING_length(keyHash));
        std::memcpy(exact.issuerKeyHash, ASN1_STRING_get0_data(keyHash), exact.issuerKeyHashLength);
        std::strcpy(exact.serialNumber, "2001");  // make_pki.sh
        OCSP_CERTID_free(id);
        X509_free(issuer);
        X509_free(subject);
    }
    VTK_CERT_ID suffix = exact;
    std::strcpy(suffix.serialNumber, "01");
    VTK_CERT_ID longer = exact;
    std::strcpy(longer.serialNumber, "102001");
    VTK_CERT_ID otherKey = exact;
    otherKey.issuerKeyHash[0] ^= 0x01;
    VTK_CERT_ID otherName = exact;
    otherName.issuerNameHash[0] ^= 0x01;
    struct Case {
        const char* name;
        const VTK_CERT_ID* id;
        const char* issuer;
        bool names;
    } cases[] = {
        {"exact", &exact, "intermediate", true},
        {"serial suffix", &suffix, "intermediate", false},
        {"serial with more digits", &longer, "intermediate", false},
        {"another issuer key", &otherKey, "intermediate", false},
        {"another issuer name", &otherName, "intermediate", false},
        // a root of the same name as the intermediate, with a key of its own
        {"issuer of the same name", &exact, "stranger", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareCertID(*c.id, good, Der(c.issuer)), c.names) << c.name;
    }
}

struct ResponseBytesCase {
    const char* name;
    Blob response;
    std::optional<Blob> bytes;
};

TEST(SuccessfulResponseBytes, OnlyAWholeSuccessfulResponseGivesItsBytes) {
    const Blob inner{0x30, 0x03, 0x06, 0x01, 0x2A};
    const Blob whole{0x30, 0x0A, 0x0A, 0x01, 0x00, 0xA0, 0x05, 0x30, 0x03, 0x06, 0x01, 0x2A};
    Blob trailing = whole;
    trailing.push_back(0x00);
    const ResponseBytesCase cases[] = {
        {"successful", whole, inner},
        {"sigRequired", {0x30, 0x03, 0x0A, 0x01, 0x05}, std::nullopt},
        {"successful without bytes", {0x30, 0x03, 0x0A, 0x01, 0x00}, std::nullopt},
        {"a byte after it", trailing, std::nullopt},
        {"cut short", Blob(whole.begin(), whole.end() - 1), std::nullopt},
        {"length beyond the bytes",
         {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x0A, 0x01, 0x00},
         std::nullopt},
        {"indefinite length", {0x30, 0x80, 0x0A, 0x01, 0x00, 0x00, 0x00}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const ResponseBytesCase& c : cases) {
        EXPECT_EQ(SuccessfulResponseBytes(c.response), c.bytes) << c.name;
    }
}

struct ChoiceCase {
    const char* name;
    LONG mechanism;  // 0: no mechanism record
    const char* certificate;
    DWORD mode;
    DWORD useProxyVAURL;
    const char* crlServer;
    HRESULT result;
    Mechanism chosen;
    int urlSource;
    DWORD modeAfter;
};

TEST(ChooseValidationMechanism, ByRequestCertificateSettingsAndMode) {
    // "good" names an OCSP responder and a distribution point; "root" names neither.
    const ChoiceCase cases[] = {
        {"request OCSP", VQ_OCSP, "root", 1, 0, "", S_OK, Mechanism::Ocsp, kUrlFromRequest, 1},
        {"request CRL", VQ_CRL, "good", 1, 0, "", S_OK, Mechanism::Crl, -1, 1},
        {"request CAM", VQ_CAM, "good", 1, 0, "", S_OK, Mechanism::None, -1, 1},
        {"AIA", 0, "good", 0, 0, "", S_OK, Mechanism::Ocsp, kUrlFromCertificate, 0},
        {"CRL directory", 0, "root", 1, 0, "ldap.example.test", S_OK, Mechanism::Crl, -1, 1},
        {"online, no URL", 0, "root", 1, 0, "", VQVSP_E_NO_VA_URL, Mechanism::None, -1, 1},
        {"online, proxy", 0, "root", 1, 1, "", S_OK, Mechanism::Ocsp, kUrlFromProxyOnly, 1},
        {"mode 2: offline CRL", 0, "root", 2, 0, "", S_OK, Mechanism::Crl, -1, 0},
        // Offline, a certificate that names neither: the installed CRLs, as in mode 2.
        {"offline", 0, "root", 0, 1, "", S_OK, Mechanism::Crl, -1, 0},
        {"chain only", 0, "root", 3, 1, "", S_OK, Mechanism::None, -1, 3},
    };
    for (const ChoiceCase& c : cases) {
        ValidationSettings settings;
        settings.useProxyVAURL = c.useProxyVAURL;
        settings.crl.serverName = c.crlServer;
        st_VQ_VAL_MECHANISM record{static_cast<VAL_MECHANISM>(c.mechanism), nullptr};
        DWORD mode = c.mode;
        Mechanism chosen = Mechanism::None;
        int urlSource = -1;
        const Blob certificate = Der(c.certificate);
        EXPECT_EQ(ChooseValidationMechanism(certificate, c.mechanism != 0 ? &record : nullptr,
                                            &mode, settings, &chosen, &urlSource),
                  c.result)
            << c.name;
        EXPECT_EQ(chosen, c.chosen) << c.name;
        EXPECT_EQ(urlSource, c.urlSource) << c.name;
        EXPECT_EQ(mode, c.modeAfter) << c.name;
    }
}

}  // namespace
}  // namespace qvt::vqvalvsp
