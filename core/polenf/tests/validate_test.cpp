// The certificate validation step through the enforcement core: the signer certificate of an
// operation list, the caller's preferences from the control's validation callback, responses
// stored in the container (made by `openssl ocsp`) judged by the certificate validation
// object, with validation providers that log each validation, and the storing of responses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EnforcementSystem.h"
#include "PresetControl.h"
#include "QVTPEImpl.h"
#include "com/com_ptr.h"
#include "polenf/IQVTPolEnf.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using namespace qvt::polenf;
using Signer = qvt::test::PkiSigner;
using qvt::polenf::testing::PresetControl;
using qvt::test::Bytes;
using qvt::test::TestPki;

// The casts are needed because these values have the top bit set and do not fit a signed 32-bit
// HRESULT as they stand. The tests expect them for a control's answer of the wrong type, for a
// zero container handle, and for a mechanism whose response cannot be stored.
constexpr HRESULT kWrongAnswerType = static_cast<HRESULT>(0x80049acd);
constexpr HRESULT kNoFile = static_cast<HRESULT>(0x80049aa0);
constexpr HRESULT kCannotStore = static_cast<HRESULT>(0x8004980a);
// The number under which the control is asked for validation preferences. The preset handler is
// installed under it and the recorded call is looked up by it.
constexpr DISPID kValCertClbk = 74;
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";

// The core with its validation steps in reach.
class ValidationCore : public CQVTPEImpl {
public:
    using CQVTPEImpl::FillCertFromContainer;
    using CQVTPEImpl::GetValCertPreferences;
    using CQVTPEImpl::StoreResponses;
};

// Lends the bytes without copying them, so the vector must outlive each use of the blob. The cast
// is there because the blob's pointer is not const.
ZUL_DATA_BLOB Blob(const Bytes& bytes) {
    return {static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// Shares one PKI among the tests of a suite, as making keys and certificates is slow, and gives
// each test its own core, container, scratch folder and provider log. Tests drive the core
// directly, then look at the container through Stored() and at the providers through
// ProviderCalls().
class ValidationStepTest : public ::testing::Test {
protected:
    // The test framework runs this once for each suite, those of derived fixtures included, so
    // each suite starts with a new PKI and newly issued certificates.
    static void SetUpTestSuite() {
        pki_ = std::make_unique<TestPki>();
        // The serial number also appears in the name of the key file, leaf1001.key, which
        // SignedList reads later. Change both together.
        leaf_ = pki_->Issue("Leaf", "1001");
        other_ = pki_->Issue("Other", "1002");
        pki_->Register(leaf_);
        pki_->Register(other_);
        // The authority is registered as well, because StoredResponseTest asks for the status of
        // the authority's own certificate.
        pki_->Register(pki_->Authority());
    }
    static void TearDownTestSuite() { pki_.reset(); }

    void SetUp() override {
        qvt::polenf::testing::PrepareEnforcementSystem(
            {QVTFF_SERVER, VQWBUTIL_SERVER, VQSIGN_SERVER, VQCERTVAL_SERVER});
        // A fatal failure inside the helper does not end SetUp by itself.
        if (HasFatalFailure()) return;
        // Validation providers that log what they are asked.
        qvt::win::RegKey providers;
        ASSERT_EQ(providers.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(providers.WriteString("Valicert", VALICERT_PROVIDER), ERROR_SUCCESS);
        ASSERT_EQ(providers.WriteString("KQPINVSP", KQPINVSP_PROVIDER), ERROR_SUCCESS);

        core_ = std::make_unique<ValidationCore>();
        ASSERT_EQ(core_->InitResult(), S_OK);
        files_ = core_->FileMgmt();
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file_), S_OK);
    }

    void TearDown() override {
        core_->FreeOpInfo(request_);
        if (file_ != 0) files_->ReleaseQVTObject(file_);
        // The core goes last, after the request and the container have been given back through it.
        core_.reset();
    }

    // The stored responses of the container: kind and bytes, in stored order.
    std::vector<std::pair<DWORD, Bytes>> Stored() {
        std::vector<std::pair<DWORD, Bytes>> out;
        QVT_HANDLE current = 0;
        // Starts from handle 0 and passes the last handle back in to get the next. The loop ends
        // when the call fails or yields 0, so an empty container gives an empty result.
        while (SUCCEEDED(
                   files_->EnumerateQVTObjects(file_, QVTFILE_CERT_STATUS, current, &current, 1)) &&
               current != 0) {
            // Goes in as the general request for a value and comes back as the kind actually
            // stored, such as QVTCERT_STATUS_OCSP, which is what the tests compare.
            DWORD type = QVTCERT_STATUS_VALUE;
            BYTE* data = nullptr;
            DWORD size = 0;
            EXPECT_EQ(files_->GetQVTObjectValues(current, &type, &data, &size), S_OK);
            // The bytes are copied out first, because the buffer belongs to the container's
            // allocator and is given back on the next line.
            out.emplace_back(type, Bytes(data, data + size));
            files_->QVTFree(data);
        }
        return out;
    }

    // Stores the responses in one call that must succeed. New ones go to the head one after the
    // other, so the last one passed is the first in Stored(). A test that expects an error calls
    // StoreResponses itself.
    void Store(const std::vector<Bytes>& responses, VAL_MECHANISM mechanism = VQ_OCSP) {
        std::vector<ZUL_DATA_BLOB> blobs;
        for (const Bytes& r : responses) blobs.push_back(Blob(r));
        ASSERT_EQ(
            core_->StoreResponses(file_, static_cast<LONG>(blobs.size()), blobs.data(), mechanism),
            S_OK);
    }

    // The provider calls logged so far, one per line.
    std::vector<std::string> ProviderCalls() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static inline std::unique_ptr<TestPki> pki_;
    static inline qvt::test::Certificate leaf_;
    static inline qvt::test::Certificate other_;
    qvt::test::ComSystemRoot root_;
    // The order of these three members matters: the log path is built from the scratch folder and
    // the environment variable from the log path, and members are initialized in the order of
    // their declaration.
    qvt::test::TempDir scratch_{"polvalidate"};
    fs::path log_ = scratch_.Path() / "providers.log";
    qvt::test::ScopedEnv logEnv_{"CERTVAL_PROVIDER_LOG", log_.string()};
    std::unique_ptr<ValidationCore> core_;
    IQVTFileMgmt* files_ = nullptr;
    QVT_HANDLE file_ = 0;
    CQVTPERequest request_;
};

// ---- Storing responses ------------------------------------------------------------------------

TEST_F(ValidationStepTest, AnIdenticalResponseReplacesTheStoredOneInPlace) {
    // Two answers about different certificates, so that neither can stand in for the other when
    // they are stored.
    const Bytes leafGood = pki_->OcspResponse({&leaf_}, Signer::Issuer);
    const Bytes otherGood = pki_->OcspResponse({&other_}, Signer::Issuer);
    // A new answer goes to the head of the list.
    Store({otherGood, leafGood});
    const std::vector<std::pair<DWORD, Bytes>> before{{QVTCERT_STATUS_OCSP, leafGood},
                                                      {QVTCERT_STATUS_OCSP, otherGood}};
    EXPECT_EQ(Stored(), before);
    // Stores again the answer that is second in the list. Had it been removed and added anew it
    // would now be first, so the unchanged order shows that it was replaced where it stood.
    Store({otherGood});
    EXPECT_EQ(Stored(), before);
}

TEST_F(ValidationStepTest, AResponseWithAChangedStatusIsAddedBesideTheOldOne) {
    // A PKI of its own, since revoking a certificate changes the authority's records and the
    // suite's PKI is shared with other tests.
    TestPki pki;
    auto certificate = pki.Issue("Changing", "3001");
    pki.Register(certificate);
    // Must be made before the revocation: the same request gives a different status afterwards.
    const Bytes good = pki.OcspResponse({&certificate}, Signer::Issuer);
    pki.Revoke(certificate, "keyCompromise");
    const Bytes revoked = pki.OcspResponse({&certificate}, Signer::Issuer);
    Store({good});
    Store({revoked});
    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    // The newer answer stands first, and the older one is kept behind it rather than overwritten.
    EXPECT_EQ(stored[0].second, revoked);
    EXPECT_EQ(stored[1].second, good);
}

struct StoreCase {
    const char* name;
    VAL_MECHANISM mechanism;
    HRESULT expected;
    DWORD kind;  // of the stored object; 0: nothing stored
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class StoreMechanismTest : public ValidationStepTest,
                           public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreMechanismTest, TheMechanismDecidesTheKind) {
    const StoreCase& c = GetParam();
    // For a CRL the response is the name of a file, not its content. The test writes no such file;
    // the name alone is what gets stored.
    const std::string path = (scratch_.Path() / "latest.crl").string();
    Bytes response(path.begin(), path.end());
    // The terminating zero is part of the response, so the blob's size counts it.
    response.push_back(0);
    ZUL_DATA_BLOB blob = Blob(response);
    // Called directly and not through Store(), which insists on S_OK, while the token case expects
    // an error.
    EXPECT_EQ(core_->StoreResponses(file_, 1, &blob, c.mechanism), c.expected);
    const auto stored = Stored();
    if (c.kind == 0) {
        // A refused response must leave the container as it was, without a half-made status
        // object.
        EXPECT_TRUE(stored.empty());
    } else {
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].first, c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreMechanismTest,
    ::testing::Values(StoreCase{"CrlFileName", VQ_CRL, S_OK, QVTCERT_STATUS_CRL},
                      StoreCase{"TokenValidationHasNothingToStore", VQ_PIN, kCannotStore, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stored responses and the online check ------------------------------------------------------

struct StoredCase {
    // The clock and the on-line choice go in; the other fields are what must come out: the
    // verdict, whether the stored response gave it, and how often a provider was asked online.
    const char* name;
    bool stale;  // the clock is past the response's next update
    QVT_POLENF_VALCERT_ONLINE eOnLine;
    DWORD revocation;  // the revocation bit of the result
    BYTE usedStored;
    int onlineChecks;  // online validations the providers were asked for
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredResponseTest : public ValidationStepTest,
                           public ::testing::WithParamInterface<StoredCase> {};

// The fresh response settles the matter with no online check. A stale one is passed over and
// causes one check. When online checking is demanded always, even a fresh response is not used.
// The logging providers then give no revocation verdict, so the expected bits are 0.
TEST_P(StoredResponseTest, DecideBeforeAnyOnlineCheck) {
    const StoredCase& c = GetParam();
    // A self-issued certificate, so that its stored response is judged without an issuer.
    const Bytes authority = pki_->Authority().der;
    // Good for one day, so the three days added to the clock below put it past its next update.
    Store({pki_->OcspResponse({&pki_->Authority()}, Signer::Issuer, {"-ndays", "1"})});
    // Empty for cases on the real clock; otherwise it holds the changed time until the test ends.
    std::optional<qvt::test::ScopedEnv> clock;
    if (c.stale) {
        clock.emplace("QVT_FIXED_TIME", std::to_string(std::time(nullptr) + 3 * 24 * 3600));
    }

    request_.eOperation = QVTOp_ValidateCert;
    request_.bSilent = 1;
    request_.hQVTFile = file_;
    ZUL_DATA_BLOB cert = Blob(authority);
    _QVT_POLENF_VAL_STATUS status{};
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    QVT_OP_VALCERT& details = record.ValCert();
    details.pCert = &cert;
    details.pStatus = &status;
    details.Strategy.eOnLine = c.eOnLine;
    // Without this request for details the test could not look for the deciding response further
    // down.
    details.Strategy.bRetRespDetails = 1;
    ASSERT_EQ(core_->PerformValidateCert(record, request_), S_OK);

    EXPECT_EQ(status.dwStatus & VAL_STATUS_REVOCATION_BITS, c.revocation)
        << std::hex << status.dwStatus;
    EXPECT_EQ(status.bUsedFF, c.usedStored);
    int online = 0;
    for (const std::string& call : ProviderCalls()) {
        // Only validations logged with online=1 or online=2 count. A provider may be asked in
        // another mode without going online, and such a line must not raise the number.
        if (call.find("ValidateCert online=1") != std::string::npos ||
            call.find("ValidateCert online=2") != std::string::npos) {
            ++online;
        }
    }
    EXPECT_EQ(online, c.onlineChecks);
    if (c.usedStored) {
        // The response that decided comes back to the caller.
        ASSERT_EQ(status.RespDetails.NoOfResponses, 1);
        EXPECT_EQ(status.RespDetails.mechanismType, VQ_OCSP);
    }
    core_->FreeValStatus(status);
}

// In the last row the stored response is just as fresh as in the first; only the on-line choice
// differs, and that alone turns the result from offline to online.
INSTANTIATE_TEST_SUITE_P(Table, StoredResponseTest,
                         ::testing::Values(StoredCase{"FreshGoodResponseDecidesOffline", false,
                                                      QVTPOLENF_VALCERT_ONLINE_WHEN_REQD,
                                                      VAL_STATUS_GOOD, 1, 0},
                                           StoredCase{"StaleResponseMakesOneOnlineCheck", true,
                                                      QVTPOLENF_VALCERT_ONLINE_WHEN_REQD, 0, 0, 1},
                                           StoredCase{"OnlineAlwaysChecksOnlineFirst", false,
                                                      QVTPOLENF_VALCERT_ONLINE_ALWAYS, 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The signer certificate of an operation list -------------------------------------------

class SignerCertificateTest : public ValidationStepTest {
protected:
    // An operation list holding an encoded signature of "The contract.", by the leaf's key
    // unless another signer's certificate and key are given.
    QVT_HANDLE SignedList(bool withCertificate, const fs::path& certificate = {},
                          const fs::path& key = {}) {
        const fs::path content = scratch_.Path() / "content";
        // The same text as the datum's value in the test of VerifySign, where the signature has to
        // match the datum. Change both together.
        qvt::test::WriteFile(content, std::string("The contract."));
        std::vector<std::string> arguments{
            "cms",
            "-sign",
            "-binary",
            "-in",
            content.string(),
            "-signer",
            (certificate.empty() ? leaf_.pem : certificate).string(),
            "-inkey",
            (key.empty() ? pki_->Folder() / "leaf1001.key" : key).string(),
            "-outform",
            "DER",
            "-out",
            (scratch_.Path() / "signature.der").string()};
        // Leaves the signer's certificate out of the signature, which then only identifies the
        // signer by issuer and serial number.
        if (!withCertificate) arguments.push_back("-nocerts");
        const auto made = qvt::test::Openssl(arguments);
        // Checks in this helper do not stop the test: the fatal kind can be used only in functions
        // that return nothing.
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        Bytes signature = qvt::test::ReadFile(scratch_.Path() / "signature.der");
        QVT_HANDLE list = 0;
        QVT_HANDLE operation = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION_LIST, 2, &list), S_OK);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION, 2, &operation), S_OK);
        EXPECT_EQ(files_->SetQVTObjectValues(operation, QVTOPLIST_OP_SIGNATURE, signature.data(),
                                             static_cast<DWORD>(signature.size())),
                  S_OK);
        EXPECT_EQ(files_->AddAfterQVTObject(list, QVTOPLIST_OPERATIONS, 0, &operation, 1), S_OK);
        // The list holds the operation now, so the local handle can go. The list's own handle
        // passes to the caller, who must release it.
        files_->ReleaseQVTObject(operation);
        return list;
    }
};

TEST_F(SignerCertificateTest, TheSignaturesCertificateIsTheOneValidated) {
    const QVT_HANDLE list = SignedList(true);
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    record.ValCert().hQVTOpList = list;
    ASSERT_EQ(core_->FillCertFromContainer(record, file_), S_OK);
    // Fatal on a mismatch, since the first element is used next.
    ASSERT_EQ(record.ValCert().pSignerCert.size(), 1u);
    const ZUL_DATA_BLOB& found = record.ValCert().pSignerCert.front();
    EXPECT_EQ(Bytes(found.pbData, found.pbData + found.cbData), leaf_.der);
    // Without a container there is nowhere to look.
    QVT_OP_INFO& second = request_.Append(QVTOp_ValidateCert);
    second.ValCert().hQVTOpList = list;
    // The same list as before, so the missing container handle is the only cause of the error.
    EXPECT_EQ(core_->FillCertFromContainer(second, 0), kNoFile);
    files_->ReleaseQVTObject(list);
}

// Not finding the certificate is no error here: the step returns S_OK with an empty list, and a
// caller must look at the list to learn the outcome.
TEST_F(SignerCertificateTest, AnUnknownSignerLeavesNoCertificate) {
    const QVT_HANDLE list = SignedList(false);
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    record.ValCert().hQVTOpList = list;
    EXPECT_EQ(core_->FillCertFromContainer(record, file_), S_OK);
    EXPECT_TRUE(record.ValCert().pSignerCert.empty());
    files_->ReleaseQVTObject(list);
}

// Calls VerifySign twice on the same datum, first naming a list and then without one. The provider
// log shows how many signers were validated, and the findings of the second call must agree with
// those of the first.
TEST_F(SignerCertificateTest, VerifySignWithoutAListValidatesTheSignerOfEachSignedList) {
    // This test goes through the COM object instead of the core alone, so that object's server and
    // the verification server have to be registered too.
    ASSERT_EQ(qvt::test::RegisterServer(QVTPOLENF_SERVER), S_OK);
    ASSERT_EQ(qvt::test::RegisterServer(VQVERF_SERVER), S_OK);
    // The verification provider takes RSA signatures: a signer of its own.
    const fs::path certificate = scratch_.Path() / "signer.pem";
    const fs::path key = scratch_.Path() / "signer.key";
    const auto made = qvt::test::Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                          "-keyout", key.string(), "-out", certificate.string(),
                                          "-days", "30", "-subj", "/CN=Signer of Two Lists"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // A datum signed twice, with a list between that holds no signature.
    QVT_HANDLE datum = 0;
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
    std::string content = "The contract.";
    ASSERT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                         reinterpret_cast<BYTE*>(content.data()),
                                         static_cast<DWORD>(content.size())),
              S_OK);
    QVT_HANDLE unsigned_ = 0;
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION_LIST, 2, &unsigned_), S_OK);
    // A signed list at both ends and the one without a signature in the middle. The arrangement
    // reads the same from either side, so the unsigned list stays between the others whichever end
    // the insertion below fills from.
    std::vector<QVT_HANDLE> lists{SignedList(true, certificate, key), unsigned_,
                                  SignedList(true, certificate, key)};
    for (QVT_HANDLE& list : lists) {
        ASSERT_EQ(files_->AddAfterQVTObject(datum, QVTDATUM_OPLISTS, 0, &list, 1), S_OK);
    }

    qvt::com::ComPtr<IQVTPolEnf3_1> object;
    ASSERT_EQ(CoCreateInstance(CLSID_QVTPolEnf, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTPolEnf3_1,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    auto control = PresetControl::Create();
    const auto verifySign = [&](QVT_HANDLE list, _RevokeInfo* revoke) {
        BSTR text = nullptr;
        const HRESULT hr = object->VerifySign(1, file_, datum, list, nullptr, nullptr,
                                              control.get(), 1, revoke, &text);
        // The text belongs to the caller and is freed whatever the result; SysFreeString accepts a
        // null string.
        SysFreeString(text);
        return hr;
    };
    const auto validations = [&] {
        int count = 0;
        for (const std::string& call : ProviderCalls()) {
            // The spaces on both sides make the match a whole word, so a longer name that merely
            // contains ValidateCert is not counted.
            if (call.find(" ValidateCert ") != std::string::npos) ++count;
        }
        return count;
    };

    // The named list: its signer, once.
    _RevokeInfo named{};
    // Fatal on failure, because the second call is compared with the findings of this one.
    ASSERT_EQ(verifySign(lists[0], &named), S_OK);
    EXPECT_EQ(validations(), 1);
    // Every list: the signer of each of the two signed lists, with the same findings.
    _RevokeInfo every{};
    EXPECT_EQ(verifySign(0, &every), S_OK);
    // The log still holds the first call's entry: 1 + 2 signed lists = 3. The list without a
    // signature adds nothing and does not make the call fail.
    EXPECT_EQ(validations(), 3);
    EXPECT_EQ(every.bDoRevCheck, 1);
    EXPECT_EQ(every.bWasRevChecked, named.bWasRevChecked);
    EXPECT_EQ(every.bErrorInSignerCert, named.bErrorInSignerCert);

    for (QVT_HANDLE list : lists) files_->ReleaseQVTObject(list);
    files_->ReleaseQVTObject(datum);
}

// ---- The control's preferences ------------------------------------------------------------------

struct PreferenceCase {
    // The two flags vary what the record holds beforehand and what the control answers; the rest
    // of the set-up is common to the cases.
    const char* name;
    bool policyFixesOnline;  // the record already has the on-line choice
    bool wrongType;          // the control answers the provider with a number
    HRESULT expected;
};

void PrintTo(const PreferenceCase& c, std::ostream* os) { *os << c.name; }

class PreferenceTest : public ValidationStepTest,
                       public ::testing::WithParamInterface<PreferenceCase> {};

// The control's answers go into the fields the record left empty, while a value already there wins
// over the answer. An answer of the wrong type makes the whole call fail.
TEST_P(PreferenceTest, TheControlFillsWhatThePolicyLeftOpen) {
    const PreferenceCase& c = GetParam();
    auto control = PresetControl::Create();
    control->On(kValCertClbk, [&](PresetControl::Args args) {
        // By the checks below, the arguments are in turn the on-line choice, the storing of
        // responses, the provider, and at 5 and 6 the warning's switch and text. Arguments 3 and 4
        // are left unanswered.
        qvt::polenf::testing::SetLong(args[0], 2);
        qvt::polenf::testing::SetBool(args[1], false);
        if (c.wrongType) {
            // A number where a provider's name is expected.
            qvt::polenf::testing::SetLong(args[2], 7);
        } else {
            qvt::polenf::testing::SetText(args[2], "Valicert");
        }
        qvt::polenf::testing::SetBool(args[5], true);
        qvt::polenf::testing::SetText(args[6], "Going online");
        return S_OK;
    });
    request_.eOperation = QVTOp_Signature;
    request_.piCaller = control.get();
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    QVT_OP_VALCERT& details = record.ValCert();
    // A set 0 is a decision and is not the same as an empty field, which leaves the choice to the
    // control.
    if (c.policyFixesOnline) details.pnOnLine = 0;
    EXPECT_EQ(core_->GetValCertPreferences(request_, record, 0), c.expected);

    // What went in: the policy's on-line choice, nothing else.
    const PresetControl::Call* call = control->LastCall(kValCertClbk);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->args.size(), 7u);
    // The control is shown the fixed choice as a number; an open one arrives as VT_EMPTY, which
    // tells the control that it may decide.
    EXPECT_EQ(call->args[0].vt, c.policyFixesOnline ? VT_I4 : VT_EMPTY);
    EXPECT_EQ(call->args[2].vt, VT_EMPTY);
    // After an error the contents of the record are left open, so the checks below apply to
    // successful calls alone.
    if (FAILED(c.expected)) return;
    // The control answers 2 in both cases. It is taken when the field was open and dropped when
    // the record already said 0.
    EXPECT_EQ(*details.pnOnLine, c.policyFixesOnline ? 0 : 2);
    EXPECT_EQ(*details.pbStoreResponse, 0);
    EXPECT_EQ(details.bstrValProvider.Utf8(), "Valicert");
    EXPECT_EQ(*details.pbShowWarning, 1);
    EXPECT_EQ(details.szWarningText, "Going online");
}

// No control is set on the request, so there is nobody to ask. That counts as success, and the
// record keeps what it had.
TEST_F(ValidationStepTest, WithoutTheCallersControlTheRecordStaysAsItIs) {
    request_.eOperation = QVTOp_ValidateCert;
    QVT_OP_INFO& record = request_.Append(QVTOp_ValidateCert);
    record.ValCert().pnOnLine = 0;
    EXPECT_EQ(core_->GetValCertPreferences(request_, record, 1), S_OK);
    EXPECT_EQ(*record.ValCert().pnOnLine, 0);
    // Still empty, not set to false: a later step can tell that nobody has decided.
    EXPECT_FALSE(record.ValCert().pbStoreResponse.has_value());
    EXPECT_EQ(record.ValCert().bstrValProvider.get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreferenceTest,
    ::testing::Values(PreferenceCase{"AnswersFillTheRecord", false, false, S_OK},
                      PreferenceCase{"PolicyValueWins", true, false, S_OK},
                      PreferenceCase{"AnswerOfTheWrongType", false, true, kWrongAnswerType}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
