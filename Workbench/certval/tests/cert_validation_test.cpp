// The certificate validation object as its callers use it: registered into a fresh system
// root, created through the component runtime, and validating with test providers (shared
// libraries built from test_provider.cpp) registered under the providers' names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StoredRecord.h"
#include "certval/ICertValidation.h"
#include "certval/RecordMemory.h"
#include "certval/ValidationSession.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/time.h"

namespace certval::test {
namespace {

using qvt::test::Certificate;
using qvt::test::ResponseBytesOf;
using qvt::test::TestPki;
using Signer = qvt::test::PkiSigner;

using qvt::test::Bytes;
using qvt::test::ScopedEnv;

// The OCSP age limit is read from the current user's copy of this key; providers and listed
// policies live under the machine's copy of the keys below it, and the CAM settings under the
// user's.
constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
// Each value here maps a provider name to the path of its shared library, so registering a
// provider in a test is one string write.
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kCamKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\CAM";
constexpr char kPolicyKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\CAM\\PolicyOIDs";
// Has to be the policy that listed_ is issued with; otherwise the cases that expect Quenda because
// of a listed policy would end at Valicert.
constexpr char kListedPolicy[] = "1.3.6.1.4.1.32473.77.1";

// Creates the key when it is missing. An ASSERT in a helper returns from the helper alone: a
// failed write is recorded as a failure, but the calling test carries on.
void WriteString(HKEY root, const char* key, const char* name, const std::string& value) {
    qvt::win::RegKey opened;
    ASSERT_EQ(opened.Create(root, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(opened.WriteString(name, value), ERROR_SUCCESS);
}

// Used for counts, switches and hour limits. The CAM port is kept as text and goes through
// WriteString instead.
void WriteDword(HKEY root, const char* key, const char* name, DWORD value) {
    qvt::win::RegKey opened;
    ASSERT_EQ(opened.Create(root, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(opened.WriteDword(name, value), ERROR_SUCCESS);
}

// What one validation gave back.
struct Outcome {
    // Starts as a failure, so an Outcome that no call has filled cannot pass for a success.
    HRESULT hr = E_FAIL;
    DWORD status = 0;
    qvt::certval::RecordPtr<st_VQ_ENCODED_CERT_STATUS_CHAIN> chain;
    qvt::certval::RecordPtr<st_VQ_VAL_RESPONSE> response;  // only records of the object
    // Not owning. It may equal the record held in response, the caller's own input, or null, so it
    // is meant for comparisons and not for freeing.
    st_VQ_VAL_RESPONSE* responsePointer = nullptr;         // the response pointer on return
};

// How to call eWardenValidateCertificate.
struct Request {
    // Null leaves the choice to the object, which takes Valicert unless the mechanism or the
    // listed policies lead elsewhere.
    const char* provider = nullptr;
    DWORD online = VQ_CHECK_ONLINE;
    // Borrowed, like input: what it points to must outlive the call to Validate.
    st_VQ_VAL_MECHANISM* mechanism = nullptr;
    bool returnChain = true;
    bool returnResponse = true;
    st_VQ_VAL_RESPONSE* input = nullptr;  // the response pointer's value on entry
};

// Fixture shared by all tests here. The certificates are made once per suite, while every test
// gets its own system root, provider table, log file and validation object. A test sets registry
// values or CERTVAL_PROVIDER_ variables, calls Validate, then reads what the providers logged
// through Calls or ValidateCall. The object and its providers run inside the test process, which
// is why environment variables steer them and GetModuleHandle can tell whether a library is still
// loaded.
class CertValidationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = std::make_unique<TestPki>();
        leaf_ = pki_->Issue("Leaf", "1001");
        listed_ = pki_->Issue("Listed", "2001", 365, "policy");
        pki_->Register(leaf_);
        pki_->Register(listed_);
    }
    // Destroyed here and not with the other statics at process exit, so its cleanup runs while the
    // rest of the program is still intact.
    static void TearDownTestSuite() { pki_.reset(); }

    // Runs after root_ is built, so the registration lands in the fresh root. The server must be
    // registered before CoCreateInstance can find the class, and a failed ASSERT here keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
        // The first three work; the last three each fail at a different step of loading, which
        // ProviderLoadFailures relies on.
        const std::pair<const char*, const char*> providers[] = {
            {"Valicert", VALICERT_PROVIDER},     {"Quenda", QUENDA_PROVIDER},
            {"KQPINVSP", KQPINVSP_PROVIDER},     {"NoInit", NOINIT_PROVIDER},
            {"NoValidate", NOVALIDATE_PROVIDER}, {"BadPath", "/nonexistent/provider.so"},
        };
        for (const auto& [name, path] : providers) {
            WriteString(HKEY_LOCAL_MACHINE, kValidationKey, name, path);
        }
        ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICertValidation, validation_.OutVoid()),
                  S_OK);
        // The three members form a chain of pointers: trusted_ points to trustedBlob_, which
        // points into the bytes of authority_. All must stay in place as long as calls are made,
        // so they are members and not locals.
        authority_ = pki_->Authority().der;
        trustedBlob_ = Blob(authority_);
        trusted_ = {1, &trustedBlob_};
    }
    // Runs also after a test that stopped at an ASSERT. Some tests leave the clock shifted, and
    // the override is not tied to the fixture, so without the reset the next test would start with
    // the wrong time.
    void TearDown() override {
        validation_.Reset();
        qvt::win::SetClockOverride(std::nullopt);
    }

    // Takes the certificate by value so that the blob points at bytes which live for the whole
    // call. Apart from the trusted list, which it only reads, it works on locals; that is what
    // lets several threads call it on one fixture.
    Outcome Validate(Bytes certificate, const Request& request = {}) {
        ZUL_DATA_BLOB blob = Blob(certificate);
        Outcome outcome;
        st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
        st_VQ_VAL_RESPONSE* response = request.input;
        outcome.hr = validation_->eWardenValidateCertificate(
            &blob, request.provider, request.online, request.mechanism, nullptr, &trusted_, nullptr,
            request.returnChain ? 1 : 0, &chain, request.returnResponse ? 1 : 0, &response,
            &outcome.status);
        // Ownership passes to the Outcome at once, so a test that stops at a later ASSERT still
        // frees the chain.
        outcome.chain.reset(chain);
        outcome.responsePointer = response;
        // A pointer that comes back unchanged still belongs to the caller. Taking it over would
        // free the record of a StoredRecord a second time.
        if (response != request.input) outcome.response.reset(response);
        return outcome;
    }

    // The calls the providers logged, "<provider> <call> ..." each.
    std::vector<std::string> Calls() const {
        // Reading also empties the log: the file is removed at the end, so each call returns just
        // what was logged since the previous one. Keep the result in a variable when several
        // checks need it.
        std::vector<std::string> lines;
        // When no provider has logged anything there is no file, and the result is an empty list.
        std::istringstream text(std::filesystem::exists(log_) ? qvt::test::ReadText(log_) : "");
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        std::filesystem::remove(log_);
        return lines;
    }
    // Gives the first validation line and discards the rest, because Calls removes the log. With
    // no such line the result is empty, which matches none of the expected provider names.
    std::string ValidateCall() const {
        for (const std::string& line : Calls()) {
            if (line.find(" ValidateCert ") != std::string::npos) return line;
        }
        return "";
    }

    static inline std::unique_ptr<TestPki> pki_;
    static inline Certificate leaf_, listed_;

    // The order of these members matters. log_ takes its path from root_ and logEnv_ its value
    // from log_, and members are built in order of declaration. Destruction runs backwards, so the
    // variable is restored before the root goes away.
    qvt::test::ComSystemRoot root_;
    const std::filesystem::path log_ = root_.Path() / "provider.log";
    ScopedEnv logEnv_{"CERTVAL_PROVIDER_LOG", log_.string()};
    qvt::com::ComPtr<ICertValidation> validation_;
    Bytes authority_;
    ZUL_DATA_BLOB trustedBlob_{};
    st_VQ_DATA_BLOB_LIST trusted_{};
};

TEST_F(CertValidationTest, RegisteredAsBothThreadedClass) {
    // Spelled out as text so that the registry path is checked on its own; the lookup by ProgID
    // below ties it to the CLSID constant.
    const std::string clsid = "CLSID\\{6FED8510-4E66-11D4-83E3-0080AD0B7B79}";
    EXPECT_EQ(qvt::test::ClassesText(clsid + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(qvt::test::ClassesText(clsid + "\\ProgID"), "Vqcertval.CertValidation.1");
    EXPECT_EQ(qvt::test::ClassesText("Vqcertval.CertValidation\\CurVer"),
              "Vqcertval.CertValidation.1");
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID(u"Vqcertval.CertValidation.1", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_CertValidation);
}

// Follows the default path: no provider named and no mechanism given. The records are handed back
// to the provider between validation and uninitialisation, since only the provider that made them
// can free them and it must still be initialised then.
TEST_F(CertValidationTest, OneProviderCycleInContractOrder) {
    const Outcome outcome = Validate(leaf_.der);
    ASSERT_EQ(outcome.hr, S_OK);
    const std::vector<std::string> calls = Calls();
    // Fatal, because the lines below index the list.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "Valicert Initialize");
    EXPECT_EQ(calls[1],
              "Valicert ValidateCert online=1 chain=1 response=1 status=2 "
              "mechanism=none");
    EXPECT_EQ(calls[2], "Valicert FreeCertChain");
    EXPECT_EQ(calls[3], "Valicert FreeResponse");
    EXPECT_EQ(calls[4], "Valicert UnInitialize");
    // The library is gone before the chain and response are examined, so they can't point into
    // anything the provider released.
    EXPECT_EQ(GetModuleHandle(VALICERT_PROVIDER), nullptr);

    // The provider's findings, and copies of its chain and response.
    EXPECT_EQ(outcome.status, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN);
    ASSERT_NE(outcome.chain, nullptr);
    ASSERT_EQ(outcome.chain->countOfCerts, 2u);
    // Entry 1 is the issuer, compared byte for byte with the authority that was passed as trusted.
    EXPECT_EQ(Bytes(outcome.chain->encodedCertChainStatus[1].certEncoded.pbData,
                    outcome.chain->encodedCertChainStatus[1].certEncoded.pbData +
                        outcome.chain->encodedCertChainStatus[1].certEncoded.cbData),
              authority_);
    ASSERT_NE(outcome.response, nullptr);
    ASSERT_EQ(outcome.response->NoOfResponses, 1);
    // Built from pointer and length, as a blob carries no terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(outcome.response->Responses[0].pbData),
                          outcome.response->Responses[0].cbData),
              "response of Valicert");
    EXPECT_STREQ(outcome.response->pServerURL[0], "http://Valicert");
    EXPECT_EQ(outcome.response->pBlobCertIssuerDNs, nullptr);
}

// The expected calls show how far each load came: an unknown name or a bad path reaches no
// provider code, NoInit is still uninitialised although it could not be initialised, and
// NoValidate is initialised before the missing validation function is noticed.
TEST_F(CertValidationTest, ProviderLoadFailures) {
    struct Case {
        const char* provider;
        HRESULT expected;
        std::vector<std::string> calls;
    } cases[] = {
        {"Unregistered", CERTVAL_E_UNKNOWN_PROVIDER, {}},
        {"BadPath", CERTVAL_E_LOAD_LIBRARY, {}},
        {"NoInit", CERTVAL_E_NO_INITIALIZE, {"NoInit UnInitialize"}},
        {"NoValidate", CERTVAL_E_NO_VALIDATE, {"NoValidate Initialize", "NoValidate UnInitialize"}},
    };
    for (const Case& c : cases) {
        // The single byte is no real response. It only makes the record's pointer non-null, so
        // that the clearing of the response pointer can be seen; the record itself stays with
        // stored.
        StoredRecord stored;
        stored.Add(Bytes{1});
        Request request;
        request.provider = c.provider;
        request.input = stored.Get();
        const Outcome outcome = Validate(leaf_.der, request);
        EXPECT_EQ(outcome.hr, c.expected) << c.provider;
        // Only the expiry finding, and the response pointer cleared.
        EXPECT_EQ(outcome.status, VAL_STATUS_NOT_EXPIRED) << c.provider;
        EXPECT_EQ(outcome.responsePointer, nullptr) << c.provider;
        EXPECT_EQ(Calls(), c.calls) << c.provider;
    }
}

// The cases give an order of precedence. The token credential overrides even a passed name; a
// passed name overrides the mechanism; CAM leads to Quenda when the check is online. With no
// mechanism, Quenda needs three things together: the switch on, a listed policy in the
// certificate, and online 1 or 2. Everything else goes to Valicert.
TEST_F(CertValidationTest, ProviderChoice) {
    // The matching policy is the second of two entries, so the lookup has to go past one that does
    // not match.
    WriteDword(HKEY_LOCAL_MACHINE, kPolicyKey, "NumOfPolicyIds", 2);
    WriteString(HKEY_LOCAL_MACHINE, kPolicyKey, "PolicyIdentifier1", "1.9.9");
    WriteString(HKEY_LOCAL_MACHINE, kPolicyKey, "PolicyIdentifier2", kListedPolicy);
    // Absent and Off are different registry states that must lead to the same choice.
    enum Switch { Absent, Off, On };
    struct Case {
        const char* name;
        VAL_MECHANISM mechanism;  // 0: none given
        Switch camSwitch;
        bool listedPolicy;
        // Passed on as a plain number: 0 is offline and 3 is chain only, and both keep an unnamed
        // provider at Valicert.
        DWORD online;
        const char* provider;
        const char* chosen;
    } cases[] = {
        {"listed policy, switch on", VAL_MECHANISM{}, On, true, 1, nullptr, "Quenda"},
        {"listed policy, switch on, online 2", VAL_MECHANISM{}, On, true, 2, nullptr, "Quenda"},
        {"no listed policy, switch on", VAL_MECHANISM{}, On, false, 1, nullptr, "Valicert"},
        {"listed policy, switch off", VAL_MECHANISM{}, Off, true, 1, nullptr, "Valicert"},
        {"listed policy, switch absent", VAL_MECHANISM{}, Absent, true, 1, nullptr, "Valicert"},
        {"listed policy, switch on, offline", VAL_MECHANISM{}, On, true, 0, nullptr, "Valicert"},
        {"listed policy, switch on, chain only", VAL_MECHANISM{}, On, true, 3, nullptr, "Valicert"},
        {"CAM asked for", VQ_CAM, Off, false, 1, nullptr, "Quenda"},
        {"CAM asked for, offline", VQ_CAM, On, true, 0, nullptr, "Valicert"},
        {"OCSP asked for, listed policy, switch on", VQ_OCSP, On, true, 1, nullptr, "Valicert"},
        {"CRL asked for", VQ_CRL, On, true, 1, nullptr, "Valicert"},
        {"name passed, CAM chosen", VQ_CAM, On, true, 1, "Valicert", "Valicert"},
        {"name passed, no mechanism", VAL_MECHANISM{}, Off, false, 1, "Quenda", "Quenda"},
        {"token credential", VQ_PIN, On, true, 1, "Valicert", "KQPINVSP"},
    };
    for (const Case& c : cases) {
        qvt::win::RegKey cam;
        ASSERT_EQ(cam.Create(HKEY_CURRENT_USER, kCamKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        // The root is shared by all cases, so the switch of the previous case has to go first. In
        // the first round there is nothing to delete, hence the unchecked result.
        cam.DeleteValue("ACESCertCheck");
        if (c.camSwitch != Absent) cam.WriteDword("ACESCertCheck", c.camSwitch == On ? 1 : 0);
        st_VQ_VAL_MECHANISM mechanism{c.mechanism, nullptr};
        Request request;
        request.provider = c.provider;
        request.online = c.online;
        // No mechanism means a null pointer here, not a structure with type 0.
        request.mechanism = c.mechanism != VAL_MECHANISM{} ? &mechanism : nullptr;
        const Outcome outcome = Validate(c.listedPolicy ? listed_.der : leaf_.der, request);
        EXPECT_EQ(outcome.hr, S_OK) << c.name;
        // Also clears the log, so the next case sees its own call and not this one.
        const std::string call = ValidateCall();
        // The provider's name is the first word of the line: "Quenda ValidateCert online=1 ..."
        // gives "Quenda".
        EXPECT_EQ(call.substr(0, call.find(' ')), c.chosen) << c.name;
    }
}

// Without NumOfPolicyIds the entries 1 to 11 are tried. Entry 11 is found although 1 to 10 do not
// exist, so a gap must not end the search, while entry 12 lies beyond the limit and leaves the
// choice at Valicert.
TEST_F(CertValidationTest, ListedPoliciesWithoutCountAreLookedUpToEleven) {
    // With the switch on and no mechanism passed, only the policy list is left to decide.
    WriteDword(HKEY_CURRENT_USER, kCamKey, "ACESCertCheck", 1);
    struct Case {
        const char* entry;
        const char* chosen;
    } cases[] = {{"PolicyIdentifier11", "Quenda"}, {"PolicyIdentifier12", "Valicert"}};
    for (const Case& c : cases) {
        qvt::win::RegKey policies;
        ASSERT_EQ(policies.Create(HKEY_LOCAL_MACHINE, kPolicyKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        // Both are removed each round; a leftover entry 11 would make the second case find the
        // policy and choose Quenda.
        policies.DeleteValue("PolicyIdentifier11");
        policies.DeleteValue("PolicyIdentifier12");
        policies.WriteString(c.entry, kListedPolicy);
        ASSERT_EQ(Validate(listed_.der).hr, S_OK);
        const std::string call = ValidateCall();
        EXPECT_EQ(call.substr(0, call.find(' ')), c.chosen) << c.entry;
    }
}

// CAM asked for without a server list: for an online check the object builds a list of one server
// from the user's settings. A port that is missing or not a number becomes 0 and is no error, and
// an offline check gets no server at all.
TEST_F(CertValidationTest, CamServerFilledFromTheUsersSettings) {
    WriteString(HKEY_CURRENT_USER, kCamKey, "ServerName", "cam.example");
    WriteString(HKEY_CURRENT_USER, kCamKey, "AA_ID", "agency7");
    struct Case {
        const char* portText;  // null: no PortNo
        DWORD online;
        const char* seen;
    } cases[] = {
        {"8443", 1, "mechanism=1 servers=1 name=cam.example port=8443 user=agency7 sign=null"},
        {"0", 1, "mechanism=1 servers=1 name=cam.example port=0 user=agency7 sign=null"},
        {"port", 2, "mechanism=1 servers=1 name=cam.example port=0 user=agency7 sign=null"},
        {nullptr, 1, "mechanism=1 servers=1 name=cam.example port=0 user=agency7 sign=null"},
        {"8443", 0, "mechanism=1 servers=none"},
    };
    for (const Case& c : cases) {
        qvt::win::RegKey cam;
        ASSERT_EQ(cam.Create(HKEY_CURRENT_USER, kCamKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        cam.DeleteValue("PortNo");
        // A null text leaves the value deleted, which is the missing-port case.
        if (c.portText != nullptr) cam.WriteString("PortNo", c.portText);
        st_VQ_VAL_MECHANISM mechanism{VQ_CAM, nullptr};
        Request request;
        request.online = c.online;
        request.mechanism = &mechanism;
        request.returnResponse = false;
        EXPECT_EQ(Validate(leaf_.der, request).hr, S_OK);
        const std::string call = ValidateCall();
        EXPECT_EQ(call.substr(call.find("mechanism=")), c.seen) << (c.portText ? c.portText : "-");
        // The list was added to a copy, so the caller's structure still has none and no pointer to
        // the object's memory is left in it.
        EXPECT_EQ(mechanism.servers, nullptr);
    }
}

TEST_F(CertValidationTest, ProvidersWorkOnACopyOfTheMechanism) {
    WriteString(HKEY_CURRENT_USER, kCamKey, "ServerName", "cam.example");
    char given[] = "given.example";
    // The port and signing request are held by pointer, so a shallow copy would share them with
    // the caller; the checks at the end confirm that the originals did not change.
    LONG port = 0;
    st_signOCSPRequest sign{1};
    st_VQ_SERVER server{};
    server.lpszServerName = given;
    server.portNo = &port;
    server.signOCSPRequest = &sign;
    st_VQ_SERVER_LIST list{1, &server};
    st_VQ_VAL_MECHANISM mechanism{VQ_CAM, &list};
    Request request;
    request.mechanism = &mechanism;
    ASSERT_EQ(Validate(leaf_.der, request).hr, S_OK);
    const std::string call = ValidateCall();
    EXPECT_EQ(call.substr(call.find("mechanism=")),
              "mechanism=1 servers=1 name=given.example port=0 user=null sign=null");
    EXPECT_EQ(server.signOCSPRequest, &sign);
    EXPECT_EQ(port, 0);
}

// Offline, the provider only judges the chain, and the object takes the certificate's status from
// the responses the caller stored. With a chain reported as trusted, the stored response yields
// good; with an untrusted one the same response yields unknown.
TEST_F(CertValidationTest, OfflineChecksTheStoredResponses) {
    StoredRecord stored;
    stored.Add(pki_->OcspResponse({&leaf_}, Signer::Responder));
    struct Case {
        const char* name;
        VAL_MECHANISM mechanism;
        const char* providerStatus;
        DWORD status;
    } cases[] = {
        {"OCSP, trusted chain", VQ_OCSP, "8",
         VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD},
        {"CAM, trusted chain", VQ_CAM, "8",
         VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD},
        // An untrusted chain makes any finding unknown.
        {"OCSP, untrusted chain", VQ_OCSP, "4",
         VAL_STATUS_NOT_EXPIRED | VAL_STATUS_UNTRUSTED | VAL_STATUS_UNKNOWN},
    };
    for (const Case& c : cases) {
        // Lives for one round, so each case sets its own provider status.
        ScopedEnv providerStatus("CERTVAL_PROVIDER_STATUS", c.providerStatus);
        st_VQ_VAL_MECHANISM mechanism{c.mechanism, nullptr};
        Request request;
        request.online = VQ_CHECK_OFFLINE;
        request.mechanism = &mechanism;
        request.input = stored.Get();
        const Outcome outcome = Validate(leaf_.der, request);
        ASSERT_EQ(outcome.hr, S_OK) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_NE(ValidateCall().find("online=0 chain=1 response=1"), std::string::npos);
        // The chain as checked, and a record of the response that decided.
        ASSERT_NE(outcome.chain, nullptr);
        EXPECT_EQ(outcome.chain->countOfCerts, 2u);
        // The environment text is hexadecimal, hence base 16. The chain entry keeps the provider's
        // own value without the findings added for the certificate.
        EXPECT_EQ(outcome.chain->encodedCertChainStatus[1].valStatus,
                  std::strtoul(c.providerStatus, nullptr, 16));
        ASSERT_NE(outcome.response, nullptr) << c.name;
        EXPECT_EQ(outcome.response->mechanismType, c.mechanism);
        EXPECT_EQ(outcome.response->NoOfResponses, 1);
        // The input record is only read: it must come out whole, since the next case passes it
        // again.
        EXPECT_EQ(stored.Get()->NoOfResponses, 1);
    }
}

// A container keeps the good response of a certificate revoked since; the response has no
// nextUpdate, so it decides later only while it is recent (OCSPMaxAgeWithoutNextUpdate hours,
// a day when not set).
TEST_F(CertValidationTest, StoredResponseWithoutNextUpdateDecidesOnlyWhileRecent) {
    const Certificate revokedSince = pki_->Issue("Revoked Since", "3001");
    pki_->Register(revokedSince);
    StoredRecord stored;
    // Must come before the revocation. Made afterwards, the response would report the certificate
    // as revoked and the good cases could not arise.
    stored.Add(pki_->OcspResponse({&revokedSince}, Signer::Responder));
    pki_->Revoke(revokedSince, "keyCompromise");
    // Taken once, before any override is set. Every case counts from this moment, so the shifts do
    // not add up.
    const int64_t storedAt = qvt::win::CurrentUnixTime();
    constexpr int64_t kDay = 86400;
    constexpr DWORD kTrusted = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED;
    struct Case {
        const char* name;
        int64_t later;
        std::optional<DWORD> maxAgeHours;  // OCSPMaxAgeWithoutNextUpdate
        DWORD status;
    } cases[] = {
        {"at once", 0, std::nullopt, kTrusted | VAL_STATUS_GOOD},
        {"three days later", 3 * kDay, std::nullopt, kTrusted | VAL_STATUS_UNKNOWN},
        {"three days later, four days allowed", 3 * kDay, 96, kTrusted | VAL_STATUS_GOOD},
        {"three days later, two days allowed", 3 * kDay, 48, kTrusted | VAL_STATUS_UNKNOWN},
    };
    ScopedEnv providerStatus("CERTVAL_PROVIDER_STATUS", "8");
    for (const Case& c : cases) {
        // The setting stays in the registry for the following rounds, so the cases that rely on
        // the default have to stand before those that set a limit.
        if (c.maxAgeHours) {
            WriteDword(HKEY_CURRENT_USER, kProductKey, "OCSPMaxAgeWithoutNextUpdate",
                       *c.maxAgeHours);
        }
        // Stays in force until the next round replaces it, and TearDown removes the last one.
        qvt::win::SetClockOverride(storedAt + c.later);
        st_VQ_VAL_MECHANISM mechanism{VQ_OCSP, nullptr};
        Request request;
        request.online = VQ_CHECK_OFFLINE;
        request.mechanism = &mechanism;
        request.input = stored.Get();
        const Outcome outcome = Validate(revokedSince.der, request);
        ASSERT_EQ(outcome.hr, S_OK) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        // Only a response that decided is handed back.
        ASSERT_NE(outcome.response, nullptr) << c.name;
        // The record itself is returned either way; when the stored response was too old to
        // decide, it is an empty one.
        EXPECT_EQ(outcome.response->NoOfResponses, (c.status & VAL_STATUS_GOOD) ? 1 : 0) << c.name;
    }
}

// A chain-only check asks nobody about revocation, so next to the trusted chain the result is
// unknown, whichever mechanism is passed and also with none.
TEST_F(CertValidationTest, ChainOnlyAddsUnknown) {
    ScopedEnv providerStatus("CERTVAL_PROVIDER_STATUS", "8");
    for (VAL_MECHANISM mechanismType : {VAL_MECHANISM{}, VQ_OCSP, VQ_CRL, VQ_CAM}) {
        st_VQ_VAL_MECHANISM mechanism{mechanismType, nullptr};
        Request request;
        request.online = VQ_CHECK_CHAIN_ONLY;
        request.mechanism = mechanismType != VAL_MECHANISM{} ? &mechanism : nullptr;
        request.returnResponse = false;
        const Outcome outcome = Validate(leaf_.der, request);
        ASSERT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.status, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_UNKNOWN);
        ASSERT_NE(outcome.chain, nullptr);
        EXPECT_EQ(outcome.chain->countOfCerts, 2u);
    }
}

// Outside the validity period at either end: the certificate is expired and still goes to
// the provider.
TEST_F(CertValidationTest, CertificateOutsideItsValidityStillReachesTheProvider) {
    ScopedEnv providerStatus("CERTVAL_PROVIDER_STATUS", "28");
    // One value lies past the end of the validity period and the other before its start; both
    // count as expired, with no separate finding for a certificate that is not valid yet.
    for (const long long days : {400LL, -2LL}) {
        SCOPED_TRACE(days);
        qvt::win::SetClockOverride(qvt::win::CurrentUnixTime() + days * 86400);
        const Outcome outcome = Validate(leaf_.der);
        // Cleared within the round, since the next one reads the current time again. Left in
        // place, the second case would land at 400 - 2 = 398 days ahead and the time before the
        // start would go untested.
        qvt::win::SetClockOverride(std::nullopt);
        ASSERT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.status, VAL_STATUS_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    }
}

TEST_F(CertValidationTest, ProviderFailureIsReturnedUnchanged) {
    // Hexadecimal text of a failing HRESULT. The literal below needs the cast because it is
    // unsigned and too large for a positive HRESULT.
    ScopedEnv result("CERTVAL_PROVIDER_RESULT", "8004e001");
    const Outcome outcome = Validate(leaf_.der);
    EXPECT_EQ(outcome.hr, static_cast<HRESULT>(0x8004e001));
    EXPECT_EQ(outcome.responsePointer, nullptr);
    EXPECT_EQ(outcome.chain, nullptr);
    // Its records went back to it all the same.
    const std::vector<std::string> calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Valicert FreeResponse"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Valicert FreeCertChain"), calls.end());
}

// Calls the method directly instead of through Validate, because it needs its own chain pointer
// and passes no trusted list. For this mechanism the object adds neither trusted nor unknown to
// the provider's status and hands back an empty response record.
TEST_F(CertValidationTest, TokenCredentialKeepsTheProvidersWord) {
    ScopedEnv providerStatus("CERTVAL_PROVIDER_STATUS", "2");
    st_VQ_VAL_MECHANISM mechanism{VQ_PIN, nullptr};
    Bytes certificate = leaf_.der;
    ZUL_DATA_BLOB blob = Blob(certificate);
    // A marker that is not a real record and must not be dereferenced or freed. It shows that the
    // chain pointer is left alone even though a chain was requested.
    auto* const untouched = reinterpret_cast<st_VQ_ENCODED_CERT_STATUS_CHAIN*>(0x1);
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = untouched;
    st_VQ_VAL_RESPONSE* response = nullptr;
    // A value no finding would give, so that a status left unwritten shows up.
    DWORD status = 0xFFFF;
    ASSERT_EQ(
        validation_->eWardenValidateCertificate(&blob, nullptr, 1, &mechanism, nullptr, nullptr,
                                                nullptr, 1, &chain, 1, &response, &status),
        S_OK);
    EXPECT_EQ(status, VAL_STATUS_NOT_EXPIRED);
    EXPECT_EQ(chain, untouched);
    // Takes ownership before the first ASSERT that could leave the test.
    const qvt::certval::RecordPtr<st_VQ_VAL_RESPONSE> owned(response);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->mechanismType, VQ_PIN);
    EXPECT_EQ(owned->NoOfResponses, 0);
    EXPECT_EQ(owned->Responses, nullptr);
    const std::vector<std::string> calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "KQPINVSP FreeResponse"), calls.end());
}

// A provider that reports failure from its uninitialisation may still be in use, so its library is
// kept in memory, and the validation's own result is not affected.
TEST_F(CertValidationTest, ProviderThatCannotUninitialiseStaysLoaded) {
    ScopedEnv result("CERTVAL_PROVIDER_UNINIT_RESULT", "80004005");
    EXPECT_EQ(Validate(leaf_.der).hr, S_OK);
    // GetModuleHandle adds no reference, so one FreeLibrary below is enough. Without it the
    // library would stay loaded and later tests that expect it to be gone would fail.
    HMODULE loaded = GetModuleHandle(VALICERT_PROVIDER);
    EXPECT_NE(loaded, nullptr);
    // The reference the validation left behind.
    if (loaded != nullptr) FreeLibrary(loaded);
}

// All threads share one object and call it without marshalling. Four threads with ten rounds must
// log 40 initialisations and 40 uninitialisations, and the library is unloaded only if every load
// was matched by a release.
TEST_F(CertValidationTest, ThreadsValidateAtOnceEachWithItsOwnProviderCycle) {
    ScopedEnv providerStatus("CERTVAL_PROVIDER_STATUS", "28");
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    // The workers just count; the check is made once on the main thread after they finish.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const Outcome outcome = Validate(leaf_.der);
                if (outcome.hr != S_OK ||
                    outcome.status !=
                        (VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD) ||
                    outcome.chain == nullptr || outcome.response == nullptr) {
                    ++failures;
                }
            }
        });
    }
    // The workers hold references to locals of this test, and the log is complete only when the
    // last one is done.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Valicert Initialize"), kThreads * kRounds);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Valicert UnInitialize"), kThreads * kRounds);
    EXPECT_EQ(GetModuleHandle(VALICERT_PROVIDER), nullptr);
}

// A session opened on a thread: that thread's validations share one load and initialisation
// of each provider they use, and the session's end uninitialises and unloads them there.
// Validations of other threads, and the token provider's, keep a cycle of their own.
TEST_F(CertValidationTest, ASessionKeepsItsThreadsProvidersUntilItEnds) {
    ScopedEnv providerStatus("CERTVAL_PROVIDER_STATUS", "28");
    qvt::com::ComPtr<ICertValidationSession> sessions;
    ASSERT_EQ(validation_->QueryInterface(IID_ICertValidationSession, sessions.OutVoid()), S_OK);
    qvt::com::ComPtr<IUnknown> session;
    ASSERT_EQ(sessions->OpenSession(&session), S_OK);
    ASSERT_NE(session, nullptr);
    // The session has to keep working after the interface that opened it is released.
    sessions.Reset();
    const auto count = [](const std::vector<std::string>& calls, const std::string& line) {
        return std::count(calls.begin(), calls.end(), line);
    };

    // The two good providers alternate, so both must stay loaded side by side, and the failing one
    // in between must not disturb them. A null provider means Valicert.
    const struct {
        const char* provider;
        HRESULT hr;
    } validations[] = {
        {nullptr, S_OK},
        {"Quenda", S_OK},
        {nullptr, S_OK},
        {"Quenda", S_OK},
        {"NoInit", CERTVAL_E_NO_INITIALIZE},
        {nullptr, S_OK},
    };
    for (const auto& v : validations) {
        Request request;
        request.provider = v.provider;
        const Outcome outcome = Validate(leaf_.der, request);
        EXPECT_EQ(outcome.hr, v.hr) << (v.provider != nullptr ? v.provider : "Valicert");
        if (v.hr == S_OK) {
            EXPECT_EQ(outcome.status,
                      VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
        }
    }
    // Joined at once, so the other thread's full cycle is in the log before the counts are taken.
    std::thread([&] { EXPECT_EQ(Validate(leaf_.der).hr, S_OK); }).join();
    st_VQ_VAL_MECHANISM pin{VQ_PIN, nullptr};
    Request token;
    token.mechanism = &pin;
    EXPECT_EQ(Validate(leaf_.der, token).hr, S_OK);

    std::vector<std::string> calls = Calls();
    EXPECT_EQ(count(calls, "Valicert Initialize"), 2);  // the session's and the other thread's
    // This one belongs to the other thread; the session's Valicert is still initialised, as the
    // module check below confirms.
    EXPECT_EQ(count(calls, "Valicert UnInitialize"), 1);
    EXPECT_EQ(count(calls, "Quenda Initialize"), 1);
    EXPECT_EQ(count(calls, "Quenda UnInitialize"), 0);
    EXPECT_EQ(count(calls, "NoInit UnInitialize"), 1);  // a failed load is not kept
    EXPECT_EQ(count(calls, "KQPINVSP Initialize"), 1);
    EXPECT_EQ(count(calls, "KQPINVSP UnInitialize"), 1);
    EXPECT_NE(GetModuleHandle(VALICERT_PROVIDER), nullptr);
    EXPECT_NE(GetModuleHandle(QUENDA_PROVIDER), nullptr);

    // Dropping the last reference ends the session, on the same thread that opened it.
    session.Reset();
    calls = Calls();
    // Sorted because the order in which the session lets its providers go is left open. Comparing
    // the whole list also shows that nothing else was called.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"Quenda UnInitialize", "Valicert UnInitialize"}));
    EXPECT_EQ(GetModuleHandle(VALICERT_PROVIDER), nullptr);
    EXPECT_EQ(GetModuleHandle(QUENDA_PROVIDER), nullptr);
    // Without a session every validation has its cycle again.
    EXPECT_EQ(Validate(leaf_.der).hr, S_OK);
    calls = Calls();
    EXPECT_EQ(count(calls, "Valicert Initialize"), 1);
    EXPECT_EQ(count(calls, "Valicert UnInitialize"), 1);
}

// Sessions nest: the providers stay until the outermost one ends, whichever object opened it.
TEST_F(CertValidationTest, NestedSessionsEndWithTheOutermost) {
    // The inner session comes from a second object, while both validations go through the
    // fixture's object: the kept providers belong to the thread and not to the object that opened
    // the session.
    qvt::com::ComPtr<ICertValidationSession> sessions;
    ASSERT_EQ(validation_->QueryInterface(IID_ICertValidationSession, sessions.OutVoid()), S_OK);
    qvt::com::ComPtr<ICertValidationSession> other;
    ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICertValidationSession, other.OutVoid()),
              S_OK);
    qvt::com::ComPtr<IUnknown> outer, inner;
    ASSERT_EQ(sessions->OpenSession(&outer), S_OK);
    ASSERT_EQ(other->OpenSession(&inner), S_OK);
    EXPECT_EQ(Validate(leaf_.der).hr, S_OK);
    // Ending the inner session must not unload anything; the next validation still finds the
    // provider initialised, so the count stays at 1.
    inner.Reset();
    EXPECT_EQ(Validate(leaf_.der).hr, S_OK);
    std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Valicert Initialize"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Valicert UnInitialize"), 0);
    outer.Reset();
    EXPECT_EQ(Calls(), std::vector<std::string>{"Valicert UnInitialize"});
    EXPECT_EQ(GetModuleHandle(VALICERT_PROVIDER), nullptr);
}

// Arguments are checked before any provider is looked up, so the log stays empty. An output that
// is asked for needs a pointer to receive it, and the status pointer is required in every case.
TEST_F(CertValidationTest, MissingArguments) {
    Bytes certificate = leaf_.der;
    ZUL_DATA_BLOB blob = Blob(certificate);
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
    st_VQ_VAL_RESPONSE* response = nullptr;
    DWORD status = 0xFFFF;
    EXPECT_EQ(validation_->eWardenValidateCertificate(&blob, nullptr, 1, nullptr, nullptr, nullptr,
                                                      nullptr, 0, nullptr, 0, nullptr, nullptr),
              CERTVAL_E_INVALID_ARG);
    EXPECT_EQ(
        validation_->eWardenValidateCertificate(nullptr, nullptr, 1, nullptr, nullptr, nullptr,
                                                nullptr, 0, nullptr, 0, nullptr, &status),
        CERTVAL_E_INVALID_ARG);
    // The status is cleared even though the call fails, so the caller does not read its old value.
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(validation_->eWardenValidateCertificate(&blob, nullptr, 1, nullptr, nullptr, nullptr,
                                                      nullptr, 1, nullptr, 0, nullptr, &status),
              CERTVAL_E_INVALID_ARG);
    EXPECT_EQ(validation_->eWardenValidateCertificate(&blob, nullptr, 1, nullptr, nullptr, nullptr,
                                                      nullptr, 1, &chain, 1, nullptr, &status),
              CERTVAL_E_INVALID_ARG);
    EXPECT_EQ(response, nullptr);
    EXPECT_TRUE(Calls().empty());

    tm time{};
    LONG flag = 0;
    st_VQ_DECODED_RESPONSE_LIST* list = nullptr;
    StoredRecord none;
    EXPECT_EQ(validation_->eWardenGetOCSPResponseSignTime(nullptr, &time), CERTVAL_E_INVALID_ARG);
    EXPECT_EQ(validation_->eWardenCompareOCSPResponses(nullptr, nullptr, &flag, nullptr),
              CERTVAL_E_INVALID_ARG);
    // A missing record and one without responses give the same error, distinct from the one for a
    // missing certificate.
    EXPECT_EQ(validation_->eWardenGetResponsesContaingCertStatus(&blob, nullptr, nullptr, &list),
              CERTVAL_E_NO_STORED_RESPONSES);
    EXPECT_EQ(validation_->eWardenGetResponsesContaingCertStatus(&blob, nullptr, none.Get(), &list),
              CERTVAL_E_NO_STORED_RESPONSES);
    StoredRecord one;
    one.Add(Bytes{1});
    EXPECT_EQ(
        validation_->eWardenGetResponsesContaingCertStatus(nullptr, nullptr, one.Get(), &list),
        CERTVAL_E_INVALID_ARG);
    EXPECT_EQ(list, nullptr);
}

TEST_F(CertValidationTest, StoredResponseMethods) {
    StoredRecord stored;
    // The extra option gives the response a nextUpdate two days ahead, unlike the stored responses
    // in the tests above.
    stored.Add(pki_->OcspResponse({&leaf_}, Signer::Responder, {"-ndays", "2"}));
    ZUL_DATA_BLOB certificate = Blob(leaf_.der);
    ZUL_DATA_BLOB issuer = Blob(authority_);
    st_VQ_DECODED_RESPONSE_LIST* list = nullptr;
    ASSERT_EQ(validation_->eWardenGetResponsesContaingCertStatus(&certificate, &issuer,
                                                                 stored.Get(), &list),
              S_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ocspResponses[0].certStatusInfo.certStatus, VAL_STATUS_GOOD);
    tm producedAt{};
    ASSERT_EQ(validation_->eWardenGetOCSPResponseSignTime(&stored.Get()->Responses[0], &producedAt),
              S_OK);
    // Compared as seconds in UTC, so tm fields that carry no time of their own, such as the
    // weekday, do not matter.
    EXPECT_EQ(timegm(&producedAt), timegm(&list->ocspResponses[0].tmOCSPProducedAt));
    // The list is the object's allocation and goes back through eWardenFree, with the kind that
    // matches it.
    EXPECT_EQ(validation_->eWardenFree(VQ_TRUST_DECODED_RESPONSE_LIST, list), S_OK);

    // Starting at -1 shows that both results are really written, as 0 and 1 are possible answers.
    // Compared with itself, a response counts as a subset of the other.
    LONG subset = -1;
    LONG validated = -1;
    EXPECT_EQ(validation_->eWardenCompareOCSPResponses(
                  &stored.Get()->Responses[0], &stored.Get()->Responses[0], &subset, &validated),
              S_OK);
    EXPECT_EQ(subset, 1);
    EXPECT_EQ(validated, 0);
}

// With a null pointer the kind does not matter, not even one outside the enumeration such as -1.
TEST_F(CertValidationTest, FreeAcceptsNullAndUnknownKinds) {
    for (LONG type : {0, 1, 2, 3, 4, -1}) {
        EXPECT_EQ(validation_->eWardenFree(static_cast<VQ_EWARDEN_FREETYPE>(type), nullptr), S_OK);
    }
    // Comes from malloc because eWardenFree takes it over; it must not be freed again here.
    void* buffer = std::malloc(16);
    EXPECT_EQ(validation_->eWardenFree(VQ_TRUST_BYTE_ARR, buffer), S_OK);
    // A chain with no certificates is a record too and is freed the same way. release() gives up
    // ownership, so the smart pointer does not free it a second time.
    auto chain = qvt::certval::CopyCertStatusChain({});
    EXPECT_EQ(validation_->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain.release()), S_OK);
}

}  // namespace
}  // namespace certval::test
