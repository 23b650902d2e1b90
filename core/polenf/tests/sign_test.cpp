// Signing under policy through the enforcement core: the details asked from a preset
// control standing in for the signing control, a signer whose key openssl made and whose
// certificate is in the user's "MY" store, the CryptoAPI signing provider, the container
// object, and openssl as the peer that checks the signatures and time stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackTsa.h"
#include "PresetControl.h"
#include "QVTPEImpl.h"
#include "SignatureAttributes.h"
#include "SignatureCheck.h"
#include "asnkit/asnkit.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "policyapi/QvtPolicyAPI.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "win/time.h"

namespace {

namespace fs = std::filesystem;
using namespace qvt::polenf;
using namespace qvt::polenf::testing;
using qvt::com::Variant;

constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
// Returned when an answer has a type the core does not take, and when a level's OIDs and values
// differ in number. The tests compare these codes exactly, so a changed code in the core shows up
// here.
constexpr HRESULT kBadAnswer = static_cast<HRESULT>(0x800498cd);
constexpr HRESULT kNoHashAlgorithm = static_cast<HRESULT>(0x800498d9);
constexpr HRESULT kNoSignerCert = static_cast<HRESULT>(0x800498cc);
// The Win32 code ERROR_CANCELLED (1223, 0x4c7) as an HRESULT; a refused confirmation ends the
// signing with it.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704c7);

// The core asks these three in the order written here. A failure of one ends the details, so the
// later ones are not asked; FailedCallbackEndsTheDetailsWithItsCode relies on that.
constexpr DISPID kGetSignerInfo = 67;
constexpr DISPID kGetSigningPreferences = 68;
constexpr DISPID kGetApplicationAttributes = 111;

// ---- Answers of the preset control -----------------------------------------------------------

Variant Long(LONG value) { return Variant(static_cast<int>(value)); }
Variant Text(std::string_view text) { return Variant(text); }
// The BSTR is made from a pointer and a length, so DER with zero bytes inside keeps its full size.
Variant ByteString(const std::string& bytes) {
    return Variant::OwnBstr(qvt::com::AllocBstrFromBytes(bytes.data(), bytes.size()));
}
Variant Flag(bool value) { return Variant(value); }
Variant Texts(const std::vector<std::string>& texts) {
    Variant v;
    SetTextArray(&v, texts);
    return v;
}
Variant ByteStrings(const std::vector<std::string>& values) {
    Variant v;
    SetBytesArray(&v, values);
    return v;
}

// One answer per argument of a callback: nullopt leaves the argument as it was sent, a
// value replaces it (an empty Variant empties it).
using Answers = std::vector<std::optional<Variant>>;

// The handler keeps its own copy of the answers. A test that changes signerInfo_, preferences_ or
// attributes_ afterwards changes nothing until the answers are installed again.
void Answer(PresetControl& control, DISPID dispid, Answers answers) {
    control.On(dispid, [answers = std::move(answers)](PresetControl::Args args) {
        // The shorter of the two lists ends the loop. The ten preferences answers of the fixture
        // meet a call of fourteen arguments, so arguments 10 to 13 stay as the core sent them.
        for (size_t i = 0; i < answers.size() && i < args.size(); ++i) {
            if (!answers[i]) continue;
            VariantClear(args[i]);
            // VariantCopy duplicates strings and arrays, so the stored answer stays whole and can
            // serve a second call.
            VariantCopy(args[i], &*answers[i]);
        }
        return S_OK;
    });
}

// ---- What a signature left in the container ---------------------------------------------------

// The enforcement core with its steps reachable, and a confirmation that records what it
// would show and answers as told.
class SigningCore : public CQVTPEImpl {
public:
    using CQVTPEImpl::GetSignDetails;
    using CQVTPEImpl::PerformSign;

    // One entry for each confirmation asked for; it stays empty when the request is silent.
    std::vector<std::string> shown;
    // What the confirmation returns. Set it to IDCANCEL before signing to play a user who refuses.
    INT_PTR answer = IDOK;

protected:
    // Replaces the dialog, so no test waits for a user. The declaration is recorded before the
    // answer is returned, which lets a test check the text of a refused confirmation too.
    INT_PTR ShowSignConfirmation(const std::string& declaration, const QVT_OP_SIGN&) override {
        shown.push_back(declaration);
        return answer;
    }
};

// Builds a request that can be signed as it stands: a signer with its key, an empty file object
// and datum, a control with good answers, and content in memory. A test changes the one part it is
// about, then calls Details or Sign, or drives EnforcePolicy itself after InstallAnswers.
class SignUnderPolicyTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        for (const char* server :
             {QVTFF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER, VQSIGN_SERVER, VQVERF_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        signer_ = qvt::test::MakeCapiSigner(scratch_.Path());
        core_ = std::make_unique<SigningCore>();
        // The constructor has no return value, so its outcome is checked here, before the core is
        // asked for its file management object.
        ASSERT_EQ(core_->InitResult(), S_OK);
        // A plain pointer obtained from the core. TearDown therefore releases the handles through
        // it before it resets core_.
        files_ = core_->FileMgmt();
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file_), S_OK);
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum_), S_OK);

        control_ = PresetControl::Create();
        // One entry per argument of the signer call: provider type, provider name, container, key
        // specification, certificate, certificate name. The last two are left as sent; argument 6
        // carries the security framework from the core to the control.
        signerInfo_ = {Long(PROV_RSA_FULL),
                       Text(qvt::test::kCapiProvider),
                       Text(qvt::test::kCapiContainer),
                       Long(2),
                       ByteString(signer_.certDer),
                       Text("Policy Signer"),
                       std::nullopt,
                       std::nullopt};
        // By position: 0 hash algorithm, 1 bitmap text, 2 whether to include the time, 3 bitmap
        // kind, 4 reasons, 5 pre-text, 7 location, 8 comments, 9 reason. Tests overwrite entries
        // by these indexes, so the order must stay that of the call.
        preferences_ = {Text(kSha256),   std::nullopt, Flag(true),
                        Long(0),         std::nullopt, std::nullopt,
                        std::nullopt,    Text("Rome"), Text("Read and approved"),
                        Text("Approval")};
        // With no entries, Answer leaves the arguments untouched, and the attribute lists already
        // in the record are kept.
        attributes_ = {};

        request_.eOperation = QVTOp_Signature;
        request_.bSilent = 1;
        request_.hQVTFile = file_;
        request_.hQVTDatum = datum_;
        request_.piCaller = control_.get();
        // The blob points into kContent and copies nothing. The const_cast is needed because the
        // blob's pointer is not const.
        content_ = {static_cast<DWORD>(kContent.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(kContent.data()))};
        request_.pData = &content_;
    }

    void TearDown() override {
        // After a failed assertion in SetUp, TearDown still runs, possibly before the core exists.
        if (core_) {
            // content_ and the text behind it belong to the fixture, so the pointer is taken out
            // before FreeOpInfo goes through the request. A pointer a test has set to something
            // else is left for FreeOpInfo to see.
            if (request_.pData == &content_) request_.pData = nullptr;
            core_->FreeOpInfo(request_);
            // Goes from the innermost object outwards. A handle is still 0 when SetUp stopped
            // early or, for list_, when no signature or time stamp was made; those are skipped.
            for (const QVT_HANDLE h : {list_, datum_, file_}) {
                if (h != 0) files_->ReleaseQVTObject(h);
            }
            core_.reset();
        }
        // The override is process-wide state: left in place, a time fixed by one test would reach
        // the next one.
        qvt::win::SetClockOverride(std::nullopt);
        ScriptedTest::TearDown();
    }

    // Call it after the last change to the answer vectors, because Answer copies them. Details
    // does so by itself; tests that call EnforcePolicy or GetSignDetails directly must do it
    // first.
    void InstallAnswers() {
        Answer(*control_, kGetSignerInfo, signerInfo_);
        Answer(*control_, kGetSigningPreferences, preferences_);
        Answer(*control_, kGetApplicationAttributes, attributes_);
    }

    // The record lives in request_. The time stamp test holds the reference to an earlier record
    // while it appends another, so Append must leave existing records where they are.
    QVT_OP_INFO& NewRecord() { return request_.Append(QVTOp_Signature); }

    // Installs the answers anew on each call, which also overwrites a handler a test has put on
    // the control by hand.
    HRESULT Details(QVT_OP_INFO& record) {
        InstallAnswers();
        return core_->GetSignDetails(request_, record, 1);
    }

    // The details from the control, then the signature.
    HRESULT Sign(QVT_OP_INFO& record) {
        HRESULT hr = Details(record);
        // Runs only when the details succeeded, so their error code comes back unchanged. list_
        // goes in as 0 for a new operation list, or as the list CreateTimeStamp made, which the
        // signature then joins; TearDown releases it.
        if (SUCCEEDED(hr)) hr = core_->PerformSign(record, request_, &list_, 1, 0);
        return hr;
    }

    // The signature record of the datum's first operation list.
    StoredSignature ReadSignature() { return ReadStoredSignature(files_, datum_); }
    std::string Read(QVT_HANDLE object, DWORD type) {
        return ReadObjectValue(files_, object, type);
    }
    StoredAttribute ReadAttribute(QVT_HANDLE attribute) {
        return ReadStoredAttribute(files_, attribute);
    }

    static std::vector<DWORD> Types(const std::vector<StoredAttribute>& attributes) {
        std::vector<DWORD> types;
        types.reserve(attributes.size());
        for (const auto& a : attributes) types.push_back(a.type);
        return types;
    }

    // The to-be-signed value rebuilt from the stored signature as verification rebuilds it.
    std::string RebuiltSignedValue(const StoredSignature& stored) {
        // The full qualification is needed: inside the class the bare name finds this member,
        // which hides the free function. content_ is passed even when request_.pData is null, so
        // tests that feed the data another way must use the same text.
        return qvt::polenf::testing::RebuiltSignedValue(core_->FFOpns(), stored, &content_, file_,
                                                        datum_);
    }

    // `openssl cms -verify` of the detached signature over the content, with the signer's
    // certificate given from outside when asked.
    qvt::test::ToolResult OpensslVerify(const std::string& cms, const std::string& content,
                                        bool giveCertificate) {
        // Without the certificate the check can succeed only if the signature carries one itself,
        // which the silent signing test uses to show that it does not.
        return OpensslVerifyDetached(
            scratch_.Path(), cms, content,
            giveCertificate ? std::optional(signer_.certPem) : std::nullopt);
    }

    // The "Intact" row of the driver table repeats this text literally; change both together.
    const std::string kContent = "The contract, as read and approved.";
    // Declared first, so it is set up before the other members and destroyed after them.
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"polsign"};
    qvt::test::CapiSigner signer_;
    std::unique_ptr<SigningCore> core_;
    // Not owned; valid while core_ lives.
    IQVTFileMgmt* files_ = nullptr;
    QVT_HANDLE file_ = 0;
    QVT_HANDLE datum_ = 0;
    QVT_HANDLE list_ = 0;
    qvt::com::ComPtr<PresetControl> control_;
    Answers signerInfo_, preferences_, attributes_;
    ZUL_DATA_BLOB content_{};
    // Declared last and so destroyed first, while content_ and control_, to which it points, still
    // exist.
    CQVTPERequest request_;
};

// The DER of a UTCTime of the time.
std::string UtcTimeDer(const char* text) { return std::string("\x17\x0d", 2) + text; }

// ---- Silent signing ----------------------------------------------------------------------------

TEST_F(SignUnderPolicyTest, SilentSignatureVerifiesOverTheRebuiltValueAndCarriesNoCertificates) {
    // bSilent is 1 from SetUp, so the signature must be made without the confirmation being
    // reached.
    QVT_OP_INFO& record = NewRecord();
    ASSERT_EQ(Sign(record), S_OK);
    // The record names the operation list the signature was put in, the same handle PerformSign
    // returned.
    EXPECT_EQ(record.Sign().hNewElem, list_);
    EXPECT_TRUE(core_->shown.empty()) << "a silent request showed the confirmation";

    const StoredSignature stored = ReadSignature();
    const std::string signedValue = RebuiltSignedValue(stored);
    // The signature is detached over the to-be-signed value, which holds the content.
    EXPECT_NE(signedValue.find(kContent), std::string::npos);
    // openssl is given the rebuilt value, not the bare content: the signature covers the content
    // together with what the container adds, so verifying over kContent alone would not do.
    const auto verified = OpensslVerify(stored.cms, signedValue, true);
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
    // Without the certificate from outside openssl finds no signer: none is inside.
    EXPECT_NE(OpensslVerify(stored.cms, signedValue, false).exitCode, 0);
    // A changed content does not verify.
    EXPECT_NE(OpensslVerify(stored.cms, signedValue + " ", true).exitCode, 0);

    // The self-signed signer certificate joined the container's certificate list.
    DWORD type = QVTFILE_CERTS;
    // The object manager allocates the array and hands it over through this pointer; the caller
    // has to free it.
    BYTE* data = nullptr;
    DWORD count = 0;
    ASSERT_EQ(files_->GetQVTObjectValues(file_, &type, &data, &count), S_OK);
    ASSERT_EQ(count, 1U);
    // The bytes are an array of count blobs, each pointing to a separately allocated certificate.
    const auto* certs = reinterpret_cast<const QVT_BLOB*>(data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(certs[0].pbData), certs[0].cbData),
              signer_.certDer);
    // The certificate goes first, since the pointer to it is inside the array freed next.
    files_->QVTFree(certs[0].pbData);
    files_->QVTFree(data);
}

// Takes the other source of data: a file named in the request in place of bytes in memory. The
// file holds kContent, so the usual rebuilding over content_ still gives the value that was
// signed.
TEST_F(SignUnderPolicyTest, DataInAFileIsSignedThroughATemporaryFile) {
    const fs::path data = scratch_.Path() / "contract.txt";
    qvt::test::WriteFile(data, kContent);
    std::string name = data.string();
    // With both sources set it would not be clear which one was signed.
    request_.pData = nullptr;
    request_.szDataFile = name.data();
    QVT_OP_INFO& record = NewRecord();
    ASSERT_EQ(Sign(record), S_OK);
    // The pointer leads into the local string name, which is gone by the time TearDown passes the
    // request to FreeOpInfo.
    request_.szDataFile = nullptr;
    const StoredSignature stored = ReadSignature();
    EXPECT_EQ(OpensslVerify(stored.cms, RebuiltSignedValue(stored), true).exitCode, 0);
}

// Runs the whole path up to the dialog and refuses there. The details have been filled from the
// control by then, so the test also checks that reason, location and comments are emptied again
// and that no operation list was left behind.
TEST_F(SignUnderPolicyTest, RefusedConfirmationLeavesTheDatumWithoutSignature) {
    request_.bSilent = 0;
    core_->answer = IDCANCEL;
    QVT_OP_INFO& record = NewRecord();
    record.Sign().szDataToBeDisplayed = "contract.txt";
    EXPECT_EQ(Sign(record), kCancelled);
    // Pre-text empty and no post-text: the declaration's own lead-in before the data.
    ASSERT_EQ(core_->shown.size(), 1U);
    EXPECT_EQ(core_->shown[0],
              "I hereby declare that I have viewed and understood the contents of contract.txt");
    EXPECT_TRUE(record.Sign().szReason.empty());
    EXPECT_TRUE(record.Sign().szLocation.empty());
    EXPECT_TRUE(record.Sign().szComments.empty());
    QVT_HANDLE list = 0;
    // The enumeration has to fail and leave the handle at 0: there is no list at all, not just an
    // empty one.
    EXPECT_NE(files_->EnumerateQVTObjects(datum_, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
    EXPECT_EQ(list, 0U);
}

// The certificate is stored as part of signing, so its failure must undo the signature too. This
// needs a signer issued by an authority; the self-signed one of the fixture has no chain to build.
TEST_F(SignUnderPolicyTest, ASignerCertificateThatCannotBeStoredLeavesNoSignature) {
    // A signer issued by an authority is stored with its chain, built by the certificate
    // validation object; with no validation provider registered the chain cannot be built.
    ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
    const qvt::test::CapiSigner issued =
        qvt::test::MakeCapiSigner(scratch_.Path() / "issued", "issued signer", true);
    // Container and certificate are changed together, because the certificate must belong to the
    // key in the container. Leaving one of them as it was would make the signing fail for another
    // reason.
    signerInfo_[2] = Text("issued signer");
    signerInfo_[4] = ByteString(issued.certDer);
    QVT_OP_INFO& record = NewRecord();
    EXPECT_TRUE(FAILED(Sign(record)));
    QVT_HANDLE list = 0;
    EXPECT_NE(files_->EnumerateQVTObjects(datum_, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
    EXPECT_EQ(list, 0U);
    // The record must not keep the handle of a list that was given up.
    EXPECT_EQ(record.Sign().hNewElem, 0U);
}

// ---- Through the driver
// --------------------------------------------------------------------------

struct DriverCase {
    const char* name;
    const char* valueAtVerification;  // the datum's value when it is verified
    HRESULT expected;                 // S_OK, or E_FAIL for any failure
};

class DriverTest : public SignUnderPolicyTest, public ::testing::WithParamInterface<DriverCase> {};

// Signs and verifies with EnforcePolicy alone, as a caller would, in place of the single steps.
// The value is written twice, before signing and before verification; the "Altered" row differs in
// the second write.
TEST_P(DriverTest, SignatureMadeThroughTheDriverIsVerifiedThroughIt) {
    const DriverCase& c = GetParam();
    // A failed ASSERT in here leaves just the lambda and marks the test failed; the test body
    // itself goes on.
    auto setValue = [&](const std::string& value) {
        ASSERT_EQ(
            files_->SetQVTObjectValues(datum_, QVTDATUM_VALUE_BYTES,
                                       reinterpret_cast<BYTE*>(const_cast<char*>(value.data())),
                                       static_cast<DWORD>(value.size())),
            S_OK);
    };
    // The datum holds the content; the request carries no data of its own.
    setValue(kContent);
    // With no data in the request the core has to read the value from the datum, which is what
    // lets the second setValue decide the outcome.
    request_.pData = nullptr;
    NewRecord();
    // EnforcePolicy asks the control by itself, so the answers must be in place before the call.
    InstallAnswers();
    ASSERT_EQ(core_->EnforcePolicy(1, request_, nullptr), S_OK) << request_.szResultText;
    ASSERT_EQ(ReadSignature().cms.empty(), false);

    setValue(c.valueAtVerification);
    // A fresh request with no control: nothing is asked of the signer at verification.
    CQVTPERequest verification;
    verification.eOperation = QVTOp_Verification;
    verification.bSilent = 1;
    verification.hQVTFile = file_;
    verification.hQVTDatum = datum_;
    verification.Append(QVTOp_Verification);
    const HRESULT hr = core_->EnforcePolicy(1, verification, nullptr);
    // E_FAIL stands for failure in general here. The code returned is printed, but not compared.
    if (c.expected == E_FAIL) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    } else {
        EXPECT_EQ(hr, c.expected) << std::hex << hr << " " << verification.szResultText;
    }
    // TearDown frees request_ alone, so this local request is freed by hand.
    core_->FreeOpInfo(verification);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverTest,
    ::testing::Values(DriverCase{"Intact", "The contract, as read and approved.", S_OK},
                      DriverCase{"Altered", "The contract, as altered afterwards.", E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The signing time ----------------------------------------------------------------------

struct SigningTimeCase {
    const char* name;
    // Becomes the time flag of the preferences; when false, no source may produce a signing time.
    bool includeTime;
    std::optional<SYSTEMTIME> fromTimeStamp;
    std::optional<std::tm> producedAt;
    const char* expected;  // UTCTime text, or null for no signing-time attribute
    // Last and with a default, so that rows without a caller's time can stop at the expected text.
    std::optional<SYSTEMTIME> fromCaller = std::nullopt;  // the signing attributes' time
};

// std::tm counts years from 1900 and months from 0: Calendar(2024, 3, 2, 1, 2, 3) stores 124 and 2
// and stands for 2 March 2024, 01:02:03.
std::tm Calendar(int year, int month, int day, int hour, int minute, int second) {
    std::tm calendar{};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    return calendar;
}

class SigningTimeTest : public SignUnderPolicyTest,
                        public ::testing::WithParamInterface<SigningTimeCase> {};

// Offers several sources at once and checks which one reaches the signature. The clock is fixed
// for every row, so a source wrongly passed over shows as 260101050403Z and not as a time that
// changes from run to run.
TEST_P(SigningTimeTest, ComesFromTheTimeStampElseTheCallerElseTheOcspAnswerElseTheClock) {
    const SigningTimeCase& c = GetParam();
    // Five hours, four minutes and three seconds after midnight, so hour, minute and second differ
    // and a swap between them would be noticed.
    qvt::win::SetClockOverride(1767225600 + 3600 * 5 + 60 * 4 + 3);  // 2026-01-01 05:04:03 UTC
    if (c.fromTimeStamp) request_.TimeFromTimeStamp = *c.fromTimeStamp;
    if (c.producedAt) request_.tmResponseProducedAt = *c.producedAt;
    // Entry 2 is the time flag; Sign installs the answers afterwards.
    preferences_[2] = Flag(c.includeTime);
    QVT_OP_INFO& record = NewRecord();
    if (c.fromCaller) record.Sign().pSigningTime = *c.fromCaller;
    ASSERT_EQ(Sign(record), S_OK);
    std::optional<std::string> signingTime;
    for (const StoredAttribute& attribute : ReadSignature().attributes) {
        // 0x921 is the type of the signing-time attribute; its stored value is the complete DER.
        if (attribute.type == 0x921) signingTime = attribute.der;
    }
    if (c.expected == nullptr) {
        EXPECT_FALSE(signingTime.has_value());
    } else {
        // value_or turns a missing attribute into a readable mismatch. UtcTimeDer puts tag 0x17
        // and length 13 before the text, so the text must have the form YYMMDDhhmmssZ.
        EXPECT_EQ(signingTime.value_or("(none)"), UtcTimeDer(c.expected));
    }
}

// SYSTEMTIME lists the day of the week before the day: {2025, 7, 0, 14, 9, 30, 15, 0} is 14 July
// 2025, 09:30:15, hence 250714093015Z. The two rows with a caller's time set it against the time
// stamp, which wins over it, and against the OCSP answer, which loses to it.
INSTANTIATE_TEST_SUITE_P(
    Sources, SigningTimeTest,
    ::testing::Values(
        SigningTimeCase{"TimeStamp", true, SYSTEMTIME{2025, 7, 0, 14, 9, 30, 15, 0},
                        Calendar(2024, 3, 2, 1, 2, 3), "250714093015Z"},
        SigningTimeCase{"OcspProducedAt", true, std::nullopt, Calendar(2024, 3, 2, 1, 2, 3),
                        "240302010203Z"},
        SigningTimeCase{"Clock", true, std::nullopt, std::nullopt, "260101050403Z"},
        SigningTimeCase{"TimeStampOverCaller", true, SYSTEMTIME{2025, 7, 0, 14, 9, 30, 15, 0},
                        std::nullopt, "250714093015Z", SYSTEMTIME{2007, 6, 3, 20, 11, 32, 35, 0}},
        SigningTimeCase{"CallerOverOcspAnswer", true, std::nullopt, Calendar(2024, 3, 2, 1, 2, 3),
                        "070620113235Z", SYSTEMTIME{2007, 6, 3, 20, 11, 32, 35, 0}},
        SigningTimeCase{"NotAskedFor", false, SYSTEMTIME{2025, 7, 0, 14, 9, 30, 15, 0},
                        std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes the stamp and the signature in two explicit steps. The order matters: CreateTimeStamp
// fills both the time that Sign takes as signing time and the list_ that the signature joins.
TEST_F(SignUnderPolicyTest, TimeStampBeforeTheSignatureVerifiesAndGivesTheSigningTime) {
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    qvt::timestamp::test::LoopbackTsa tsa(TSA_SCRIPTS);
    {
        qvt::win::RegKey settings;
        ASSERT_EQ(
            settings.Create(HKEY_LOCAL_MACHINE,
                            "Software\\Quenda Technologies\\quenda QVT\\TimeStamp", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        // Requests for a stamp go to the loopback server named here, so the test needs no network.
        ASSERT_EQ(settings.WriteString("URL", tsa.Url("/tsa")), ERROR_SUCCESS);
        // The authority's root, against which the token is checked.
        ASSERT_EQ(settings.WriteString("TrustAnchors", tsa.File("ca.pem").string()), ERROR_SUCCESS);
    }
    // The request's records as a policy that asks for a time stamp before the signature
    // leaves them: the token is made over the content first, then the signature joins its
    // operation list.
    QVT_OP_INFO& stampRecord = request_.Append(QVTOp_TimeStamp);
    QVT_OP_TIMESTAMP& stamp = stampRecord.TimeStamp();
    stamp.szProviderName = "Loopback";
    // The same identifier bytes that TimeStampPolicy wraps into its second operand.
    stamp.TIDDetails = {0x30, 0x03, 0x0A, 0x01, 0x00};
    QVT_OP_INFO& record = NewRecord();
    ASSERT_EQ(core_->CreateTimeStamp(request_, stampRecord, &list_), S_OK) << request_.szResultText;
    // A year of 0 is an unset time; signing would then fall back to another source and the
    // comparison at the end would mean nothing.
    ASSERT_NE(request_.TimeFromTimeStamp.wYear, 0);
    ASSERT_EQ(Sign(record), S_OK);

    // One operation list: the token and the signature.
    QVT_HANDLE list = 0, op = 0;
    // Both objects are reached from the first list of the datum, which shows that the stamp was
    // stored there and did not stay in the request alone.
    ASSERT_EQ(files_->EnumerateQVTObjects(datum_, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
    ASSERT_EQ(files_->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, 0, &op, 0), S_OK);
    const std::string info = Read(op, QVTOP_VALUE);
    files_->ReleaseQVTObject(op);
    files_->ReleaseQVTObject(list);
    ZUL_DATA_BLOB token{};
    QVT_OP_TIMESTAMP details;
    // The stored value wraps the token together with its details; openssl wants the token by
    // itself, so it is taken out first.
    ASSERT_EQ(core_->FFOpns().DecodeTSTokenInfo(
                  ZUL_DATA_BLOB{static_cast<DWORD>(info.size()),
                                reinterpret_cast<BYTE*>(const_cast<char*>(info.data()))},
                  &token, details),
              S_OK);
    const fs::path tokenFile = scratch_.Path() / "token.der";
    const fs::path dataFile = scratch_.Path() / "content.txt";
    qvt::test::WriteFile(tokenFile, token.pbData, token.cbData);
    qvt::test::WriteFile(dataFile, kContent);
    // The decoder allocated the token; it is freed once the file holds a copy.
    std::free(token.pbData);
    // -token_in tells openssl that the input is a bare token and not a complete time stamp
    // response. The check is made over the content as such, since the stamp was made before there
    // was a signature.
    const auto verified =
        qvt::test::Openssl({"ts", "-verify", "-data", dataFile.string(), "-in", tokenFile.string(),
                            "-token_in", "-CAfile", tsa.File("ca.pem").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;

    // The signature's signing time is the token's.
    const SYSTEMTIME& t = request_.TimeFromTimeStamp;
    // Two digits for each of the six fields and a Z make 13 characters, with room to spare for the
    // terminator.
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02u%02u%02u%02u%02u%02uZ", t.wYear % 100U,
                  unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond});
    const StoredSignature stored = ReadSignature();
    std::optional<std::string> signingTime;
    for (const StoredAttribute& attribute : stored.attributes) {
        if (attribute.type == 0x921) signingTime = attribute.der;
    }
    EXPECT_EQ(signingTime.value_or("(none)"), UtcTimeDer(expected));
    EXPECT_EQ(OpensslVerify(stored.cms, RebuiltSignedValue(stored), true).exitCode, 0);
}

// ---- A policy that asks for a time stamp ---------------------------------------------------

// The private arc's operations and relations.
constexpr char kSignOperation[] = "1.3.6.1.4.1.32473.0.0.2.0.1.2";
// The arcs differ near their end: operations lie under 2.0.1, operators under 2.0.0 and relations
// under 2.0.2. Signing and time stamping share a parent and differ in the last number.
constexpr char kTimeStampOperation[] = "1.3.6.1.4.1.32473.0.0.2.0.1.0";
constexpr char kAndOperator[] = "1.3.6.1.4.1.32473.0.0.2.0.0.0";
constexpr char kEqualRelation[] = "1.3.6.1.4.1.32473.0.0.2.0.2.0";

// The policy library reports success as 0, unlike a bool, so the result must not be tested
// directly.
bool Made(POLICY_RESULT result) { return result == 0; }

// Declared ahead because TimeStampPolicy uses it. The array is taken by reference so that N, the
// number of statements, is deduced and cannot disagree with the array.
template <size_t N>
std::string SignedPolicy(const char* description, POLICY_HANDLE (&statements)[N],
                         const fs::path& admin, const fs::path& key, const fs::path& folder);

// The policy, built with the policy library, that the installed example's is: signing takes
// a time stamp of the provider `provider` (with no identifier) before each signature. Signed
// (CMS, detached) by the self-signed `admin` with `key`.
std::string TimeStampPolicy(const std::string& provider, const fs::path& admin, const fs::path& key,
                            const fs::path& folder) {
    // First statement: signing is allowed, with time stamping as an action attached to its
    // conditional. That action makes the core take a stamp without the caller asking for one.
    POLICY_HANDLE signing = 0, rule = 0, conditional = 0, action = 0;
    EXPECT_TRUE(Made(POLICY_CreateStmt(0, kSignOperation, 0, nullptr, &signing)));
    EXPECT_TRUE(Made(POLICY_CreateRule(signing, nullptr, nullptr, 0, 0, nullptr, &rule)));
    EXPECT_TRUE(Made(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                                    nullptr, 0, nullptr, &conditional)));
    EXPECT_TRUE(
        Made(POLICY_AddActionOperation(conditional, kTimeStampOperation, true, nullptr, &action)));
    // Second statement: time stamping itself, with an enforcement that fixes the provider and the
    // identifier the stamp must have.
    POLICY_HANDLE stamping = 0, pure = 0, enforced = 0, enforce = 0;
    EXPECT_TRUE(Made(POLICY_CreateStmt(0, kTimeStampOperation, 0, nullptr, &stamping)));
    EXPECT_TRUE(Made(POLICY_CreateRule(stamping, nullptr, nullptr, 1, 0, nullptr, &pure)));
    EXPECT_TRUE(Made(POLICY_CreateOpInfoConditional(pure, nullptr, nullptr, true, 0, nullptr, false,
                                                    nullptr, 0, nullptr, &enforced)));
    // TSDetails: providerName [0] PrintableString; tidDetails [1] { tIDType 0 }.
    std::vector<uint8_t> name{0xA0, static_cast<uint8_t>(provider.size() + 2), 0x13,
                              static_cast<uint8_t>(provider.size())};
    // The header is written by hand with one-byte lengths: "Loopback" has 8 characters and gets A0
    // 0A 13 08. The outer length is the size plus 2, so a provider name of more than 125
    // characters would need another encoding.
    name.insert(name.end(), provider.begin(), provider.end());
    std::vector<uint8_t> identifier{0xA1, 0x05, 0x30, 0x03, 0x0A, 0x01, 0x00};
    POLICY_HANDLE operands[2] = {0, 0};
    // The blobs point into name and identifier, so neither vector may change from here until the
    // operands are made.
    const ZUL_DATA_BLOB values[2] = {{static_cast<uint32_t>(name.size()), name.data()},
                                     {static_cast<uint32_t>(identifier.size()), identifier.data()}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Made(POLICY_CreateOperand(0, kTimeStampOperation, kEqualRelation, 1, &values[i],
                                              &operands[i])));
    }
    // Joined by the AND operator, so the provider name and the identifier both have to match.
    EXPECT_TRUE(
        Made(POLICY_CreateEnforce(enforced, kAndOperator, operands[0], 2, &operands[1], &enforce)));
    // Both statements are needed: the first asks for the stamp, the second says what it must be.
    POLICY_HANDLE statements[2] = {signing, stamping};
    return SignedPolicy("Every signature is time-stamped first", statements, admin, key, folder);
}

// A policy of the statements, signed (CMS, detached) by `admin` with `key`, as its DER.
template <size_t N>
std::string SignedPolicy(const char* description, POLICY_HANDLE (&statements)[N],
                         const fs::path& admin, const fs::path& key, const fs::path& folder) {
    QVT_POLICY_INFO info{};
    // Kept in a named string because info merely points at it while the policy is created.
    // Policies made here share this identifier, whatever their description says.
    std::string id = "timestamps";
    info.cbPolicyId = static_cast<uint32_t>(id.size());
    info.pbPolicyId = reinterpret_cast<uint8_t*>(id.data());
    info.szPolicyDesc = const_cast<char*>(description);
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    POLICY_HANDLE policy = 0;
    EXPECT_TRUE(Made(POLICY_CreatePolicy(&info, N, statements, &policy)));
    // Fetches a value of unknown size: the first call, without a buffer, must fail as too small
    // and report the size; the second fills the buffer. The final resize drops what the second
    // call did not use.
    const auto twoCalls = [](auto call) {
        uint32_t size = 0;
        EXPECT_EQ(call(nullptr, &size), POLICY_E_BUFFER_TOO_SMALL);
        std::string bytes(size, '\0');
        EXPECT_TRUE(Made(call(reinterpret_cast<uint8_t*>(bytes.data()), &size)));
        bytes.resize(size);
        return bytes;
    };
    // The part to be signed is taken out before a signature exists. The lambda swaps the
    // arguments, as the library wants the size before the buffer.
    const std::string tbs = twoCalls([&](uint8_t* out, uint32_t* size) {
        return POLICY_GetTBSPolicyData(policy, size, out, false);
    });
    const fs::path tbsFile = folder / "policy.tbs", signature = folder / "policy.sig";
    qvt::test::WriteFile(tbsFile, tbs);
    // -binary keeps openssl from converting line endings, which would make it sign other bytes
    // than those in the file. cms -sign leaves the content out unless told otherwise, so the
    // result is the detached signature the policy needs.
    qvt::test::OpensslExpectingSuccess(
        {"cms", "-sign", "-binary", "-md", "sha256", "-in", tbsFile.string(), "-signer",
         admin.string(), "-inkey", key.string(), "-outform", "DER", "-out", signature.string()});
    const qvt::test::Bytes value = qvt::test::ReadFile(signature);
    // Must come before the policy is encoded, or the encoding would lack the signature.
    EXPECT_TRUE(
        Made(POLICY_SetSignature(policy, static_cast<uint32_t>(value.size()), value.data())));
    std::string encoded = twoCalls(
        [&](uint8_t* out, uint32_t* size) { return POLICY_EncodePolicy(policy, size, out); });
    POLICY_Release(policy);
    return encoded;
}

// The first GeneralizedTime of a token (its genTime), one digit of its year changed.
bool AlterGenTime(std::string& token) {
    // Looks for tag 0x18, skips the length byte and expects a year starting with "20". The bound
    // keeps the last year digit, at + 5, inside the token.
    for (size_t at = 0; at + 6 < token.size(); ++at) {
        if (token[at] == '\x18' && token.compare(at + 2, 2, "20") == 0) {
            // 2026 becomes 2027, and 2029 becomes 2028. The character stays a digit and the length
            // is unchanged, so the token still parses and it is the signature over it that no
            // longer fits.
            token[at + 5] = token[at + 5] == '9' ? '8' : static_cast<char>(token[at + 5] + 1);
            return true;
        }
    }
    // Tells ChangeToken that nothing was altered, so the row cannot pass with an intact token.
    return false;
}

struct TimeStampRuleCase {
    const char* name;
    // Runs between signing and verification. A plain function pointer takes lambdas without
    // captures, so whatever a row may need is passed in.
    void (*damage)(IQVTFileMgmt* files, QVT_HANDLE list, CQVTFFOpns& ffOpns,
                   qvt::timestamp::test::LoopbackTsa& tsa);
    // Compared exactly, so that a missing stamp and one that cannot be proven are told apart.
    HRESULT expected;
};

// The stored token of the list, changed by `change` and stored again.
void ChangeToken(IQVTFileMgmt* files, QVT_HANDLE list, CQVTFFOpns& ffOpns,
                 bool (*change)(std::string&)) {
    // Unwraps the stored token, changes its bytes and wraps it again with the same details, so the
    // token is the one thing that differs from what signing stored.
    QVT_HANDLE op = 0;
    ASSERT_EQ(files->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, 0, &op, 0), S_OK);
    std::string info = ReadObjectValue(files, op, QVTOP_VALUE);
    ZUL_DATA_BLOB token{};
    QVT_OP_TIMESTAMP details;
    ASSERT_EQ(ffOpns.DecodeTSTokenInfo(ZUL_DATA_BLOB{static_cast<DWORD>(info.size()),
                                                     reinterpret_cast<BYTE*>(info.data())},
                                       &token, details),
              S_OK);
    // A copy with its own length, so the decoder's buffer can be freed before the change is made.
    std::string bytes(reinterpret_cast<const char*>(token.pbData), token.cbData);
    std::free(token.pbData);
    ASSERT_TRUE(change(bytes));
    ZUL_DATA_BLOB encoded{};
    ASSERT_EQ(
        ffOpns.EncodeTSTokenInfo(static_cast<DWORD>(bytes.size()),
                                 reinterpret_cast<const BYTE*>(bytes.data()), &encoded, details),
        S_OK);
    ASSERT_EQ(files->SetQVTObjectValues(op, QVTOPLIST_OP_TIMESTAMP, encoded.pbData, encoded.cbData),
              S_OK);
    // The encoder's buffer is released with AU_Free, while the decoder's above goes to std::free;
    // the two must not be exchanged.
    AU_Free(encoded.pbData);
    files->ReleaseQVTObject(op);
}

// NOLINTNEXTLINE(cert-err58-cpp): a test table; failing to build it ends the program.
const TimeStampRuleCase kTimeStampRuleCases[] = {
    {"Intact", [](IQVTFileMgmt*, QVT_HANDLE, CQVTFFOpns&, qvt::timestamp::test::LoopbackTsa&) {},
     S_OK},
    {"GenTimeAltered",
     [](IQVTFileMgmt* files, QVT_HANDLE list, CQVTFFOpns& ffOpns,
        qvt::timestamp::test::LoopbackTsa&) { ChangeToken(files, list, ffOpns, AlterGenTime); },
     QVTPE_E_TIMESTAMP_NOT_PROVEN},
    {"TokenRemoved",
     [](IQVTFileMgmt* files, QVT_HANDLE list, CQVTFFOpns&, qvt::timestamp::test::LoopbackTsa&) {
         QVT_HANDLE op = 0, next = 0;
         ASSERT_EQ(files->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, 0, &op, 0), S_OK);
         // The removal may hand out the next object as a handle of its own, which then has to be
         // released as well; 0 means there is none. The handle to the removed object still needs
         // its release.
         ASSERT_EQ(files->RemoveQVTObject(list, op, &next), S_OK);
         if (next != 0) files->ReleaseQVTObject(next);
         files->ReleaseQVTObject(op);
     },
     QVTPE_E_TIMESTAMP_MISSING},
    {"AuthorityNotTrusted",
     [](IQVTFileMgmt*, QVT_HANDLE, CQVTFFOpns&, qvt::timestamp::test::LoopbackTsa& tsa) {
         // The verifier trusts another authority only.
         qvt::win::RegKey settings;
         // Signing has already succeeded under the right authority; replacing the anchors now
         // affects the verification alone.
         ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE,
                                   "Software\\Quenda Technologies\\quenda QVT\\TimeStamp",
                                   KEY_ALL_ACCESS),
                   ERROR_SUCCESS);
         ASSERT_EQ(settings.WriteString("TrustAnchors", tsa.File("other-ca.pem").string()),
                   ERROR_SUCCESS);
     },
     QVTPE_E_TIMESTAMP_NOT_PROVEN},
};

// Adds a time stamp authority to the signing fixture. It is shared by the rows, so a row may
// change the registry or the container but not the authority itself.
class TimeStampRuleTest : public SignUnderPolicyTest,
                          public ::testing::WithParamInterface<TimeStampRuleCase> {
protected:
    // One authority for the table: openssl makes its keys.
    static void SetUpTestSuite() {
        // Made once for the suite, as creating it means generating keys. The registry settings
        // that lead to it are written again by each test.
        tsa_ = std::make_unique<qvt::timestamp::test::LoopbackTsa>(TSA_SCRIPTS);
    }
    // Ends the authority with the suite; a static member would otherwise live until the program
    // exits.
    static void TearDownTestSuite() { tsa_.reset(); }
    static std::unique_ptr<qvt::timestamp::test::LoopbackTsa> tsa_;
};

std::unique_ptr<qvt::timestamp::test::LoopbackTsa> TimeStampRuleTest::tsa_;

// A container under a policy whose signing asks for a time stamp, signed through the driver
// (the stamp taken from the loopback authority first), then verified through it: the
// signature verifies only with its stamp there and verifying against the data under a trusted
// authority. The stamp used to count for nothing at verification: an altered one, a missing
// one or one of an authority the verifier does not trust left the signature valid.
TEST_P(TimeStampRuleTest, ASignatureThePolicyAsksAStampOfNeedsItsStamp) {
    // The steps have a fixed order: settings and trusted root, policy into the container, signing,
    // damage, verification. The policy must be stored before signing, since it is what asks for
    // the stamp.
    const TimeStampRuleCase& c = GetParam();
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    qvt::timestamp::test::LoopbackTsa& tsa = *tsa_;
    {
        qvt::win::RegKey settings;
        ASSERT_EQ(
            settings.Create(HKEY_LOCAL_MACHINE,
                            "Software\\Quenda Technologies\\quenda QVT\\TimeStamp", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(settings.WriteString("URL", tsa.Url("/tsa")), ERROR_SUCCESS);
        ASSERT_EQ(settings.WriteString("TrustAnchors", tsa.File("ca.pem").string()), ERROR_SUCCESS);
    }
    // The policy's signer is one of the user's trusted roots.
    const fs::path adminKey = qvt::test::CachedKey("policy admin");
    const fs::path admin = scratch_.Path() / "admin.pem";
    // Self-signed, so the certificate put among the roots below is the policy signer's own and no
    // chain is involved.
    qvt::test::OpensslExpectingSuccess({"req", "-x509", "-key", adminKey.string(), "-days", "30",
                                        "-subj", "/CN=Policy Admin", "-out", admin.string()});
    const fs::path adminDer = scratch_.Path() / "admin.der";
    qvt::test::OpensslExpectingSuccess(
        {"x509", "-in", admin.string(), "-outform", "DER", "-out", adminDer.string()});
    const qvt::test::Bytes adminBytes = qvt::test::ReadFile(adminDer);
    {
        // CERT_STORE_ADD_NEW refuses a certificate that is already in the store, so the test has
        // to start without this root. The braces close the store before the policy is used.
        const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            roots.Get(), X509_ASN_ENCODING, adminBytes.data(),
            static_cast<DWORD>(adminBytes.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    // "Loopback" is the provider name the second statement demands of the stamp.
    std::string policy = TimeStampPolicy("Loopback", admin, adminKey, scratch_.Path());
    ASSERT_EQ(
        files_->SetQVTObjectValues(file_, QVTFILE_POLICY, reinterpret_cast<BYTE*>(policy.data()),
                                   static_cast<DWORD>(policy.size())),
        S_OK);
    ASSERT_EQ(
        files_->SetQVTObjectValues(datum_, QVTDATUM_VALUE_BYTES,
                                   reinterpret_cast<BYTE*>(const_cast<char*>(kContent.data())),
                                   static_cast<DWORD>(kContent.size())),
        S_OK);
    request_.pData = nullptr;
    // One signature record and no time stamp record: the stamp found below can have come from the
    // policy alone.
    NewRecord();
    InstallAnswers();
    ASSERT_EQ(core_->EnforcePolicy(1, request_, nullptr), S_OK) << request_.szResultText;

    QVT_HANDLE list = 0;
    ASSERT_EQ(files_->EnumerateQVTObjects(datum_, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
    QVT_HANDLE stamp = 0;
    ASSERT_EQ(files_->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, 0, &stamp, 0), S_OK);
    // Checked before the damage is done; otherwise a stamp that was not taken could pass for the
    // removed one.
    ASSERT_NE(stamp, 0U) << "the policy's time stamp was not taken";
    files_->ReleaseQVTObject(stamp);
    // Works on the stored container and the settings, through the same file object the
    // verification reads next.
    c.damage(files_, list, core_->FFOpns(), tsa);
    files_->ReleaseQVTObject(list);

    CQVTPERequest verification;
    verification.eOperation = QVTOp_Verification;
    verification.bSilent = 1;
    verification.hQVTFile = file_;
    verification.hQVTDatum = datum_;
    verification.Append(QVTOp_Verification);
    // The data and the signature are untouched in all rows, so a failure comes from the stamp or
    // from the trust in its authority.
    EXPECT_EQ(core_->EnforcePolicy(1, verification, nullptr), c.expected)
        << verification.szResultText;
    core_->FreeOpInfo(verification);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeStampRuleTest, ::testing::ValuesIn(kTimeStampRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The signer of the policy ----------------------------------------------------------------

// A self-signed certificate (PEM) of `key` named `subject`, and its DER.
std::pair<fs::path, qvt::test::Bytes> SelfSigned(const fs::path& key, const char* subject,
                                                 const fs::path& folder, const char* name) {
    // The files are named after name, not after the subject: the stranger test makes two
    // certificates with one subject in the same folder, and they must not overwrite each other.
    const fs::path pem = folder / (std::string(name) + ".pem");
    const fs::path der = folder / (std::string(name) + ".der");
    qvt::test::OpensslExpectingSuccess({"req", "-x509", "-key", key.string(), "-days", "30",
                                        "-subj", subject, "-out", pem.string()});
    // The certificate store takes DER, while openssl signs the policy with the PEM file; hence
    // both forms.
    qvt::test::OpensslExpectingSuccess(
        {"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
    return {pem, qvt::test::ReadFile(der)};
}

// Puts a certificate among the user's trusted roots. A failed ASSERT leaves just this helper and
// marks the test failed.
void AddRoot(const qvt::test::Bytes& der) {
    const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW,
                                                 nullptr));
}

struct PolicySignerCase {
    const char* name;
    // Which root the user trusts: none, the policy's signer, or another key of its name.
    enum class Root { kNone, kSigner, kStranger } root;
    // The result expected of verification. Signing has to succeed in every row.
    HRESULT verified;
};

// The third row gives the trusted root the signer's name but another key, so a check that compared
// names alone would wrongly accept the policy.
const PolicySignerCase kPolicySignerCases[] = {
    {"SignerIsATrustedRoot", PolicySignerCase::Root::kSigner, S_OK},
    {"SelfIssuedSignerNobodyTrusts", PolicySignerCase::Root::kNone,
     QVTPE_E_POLICY_SIGNER_UNTRUSTED},
    {"TrustedRootOfTheSignersNameButAnotherKey", PolicySignerCase::Root::kStranger,
     QVTPE_E_POLICY_SIGNER_UNTRUSTED},
};

class PolicySignerTest : public SignUnderPolicyTest,
                         public ::testing::WithParamInterface<PolicySignerCase> {};

// A container under a policy that allows every signing, signed and verified through the
// driver: the policy's rules hold whoever signed it, but a signature under a policy whose
// signer the user does not trust is not valid, with the reason in words. It used to verify
// as valid, the untrusted signer named only by the policy viewer.
TEST_P(PolicySignerTest, ASignatureIsValidOnlyUnderAPolicyOfATrustedSigner) {
    const PolicySignerCase& c = GetParam();
    const fs::path adminKey = qvt::test::CachedKey("policy admin");
    const auto [admin, adminDer] =
        SelfSigned(adminKey, "/CN=Policy Admin", scratch_.Path(), "admin");
    // With kNone neither branch runs and the policy signer stays unknown to the user.
    if (c.root == PolicySignerCase::Root::kSigner) AddRoot(adminDer);
    if (c.root == PolicySignerCase::Root::kStranger) {
        AddRoot(SelfSigned(qvt::test::CachedKey("stranger"), "/CN=Policy Admin", scratch_.Path(),
                           "stranger")
                    .second);
    }
    // One statement with a rule and a conditional, but no action and no enforcement, so signing
    // asks for nothing beyond the signature itself.
    POLICY_HANDLE signing = 0, rule = 0, conditional = 0;
    ASSERT_TRUE(Made(POLICY_CreateStmt(0, kSignOperation, 0, nullptr, &signing)));
    ASSERT_TRUE(Made(POLICY_CreateRule(signing, nullptr, nullptr, 0, 0, nullptr, &rule)));
    ASSERT_TRUE(Made(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                                    nullptr, 0, nullptr, &conditional)));
    POLICY_HANDLE statements[1] = {signing};
    std::string policy =
        SignedPolicy("Anyone may sign", statements, admin, adminKey, scratch_.Path());
    ASSERT_EQ(
        files_->SetQVTObjectValues(file_, QVTFILE_POLICY, reinterpret_cast<BYTE*>(policy.data()),
                                   static_cast<DWORD>(policy.size())),
        S_OK);
    ASSERT_EQ(
        files_->SetQVTObjectValues(datum_, QVTDATUM_VALUE_BYTES,
                                   reinterpret_cast<BYTE*>(const_cast<char*>(kContent.data())),
                                   static_cast<DWORD>(kContent.size())),
        S_OK);
    request_.pData = nullptr;
    NewRecord();
    InstallAnswers();
    // Whoever signed the policy, its rules apply and signing goes through; the trust in its signer
    // counts at verification.
    ASSERT_EQ(core_->EnforcePolicy(1, request_, nullptr), S_OK) << request_.szResultText;

    CQVTPERequest verification;
    verification.eOperation = QVTOp_Verification;
    verification.bSilent = 1;
    verification.hQVTFile = file_;
    verification.hQVTDatum = datum_;
    verification.Append(QVTOp_Verification);
    EXPECT_EQ(core_->EnforcePolicy(1, verification, nullptr), c.verified)
        << verification.szResultText;
    // Checks both directions at once: the sentence must be there when the signer is not trusted
    // and must be absent when the verification succeeds.
    EXPECT_EQ(
        verification.szResultText.find("the policy's signer is not trusted") != std::string::npos,
        c.verified == QVTPE_E_POLICY_SIGNER_UNTRUSTED)
        << verification.szResultText;
    core_->FreeOpInfo(verification);
}

INSTANTIATE_TEST_SUITE_P(Table, PolicySignerTest, ::testing::ValuesIn(kPolicySignerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The attribute table -----------------------------------------------------------------------

struct AttributeCase {
    const char* name;
    // Fills the sources of a row. The digest is a parameter of its own because
    // BuildSignatureAttributes takes it separately from the details.
    void (*prepare)(QVT_OP_SIGN& details, std::optional<Bytes>& digest);
    std::vector<DWORD> types;
};

// NOLINTNEXTLINE(cert-err58-cpp): a test table; failing to build it ends the program.
const AttributeCase kAttributeCases[] = {
    {"NothingPresent", [](QVT_OP_SIGN&, std::optional<Bytes>&) {}, {}},
    {"EverySource",
     [](QVT_OP_SIGN& d, std::optional<Bytes>& digest) {
         // Ten sources give eleven types, because the two entries of SigAttrs yield one 0x9a1
         // each. The fields are not set in a telling order; the expected list shows the order the
         // builder produces.
         digest = Bytes{1, 2, 3};
         d.pSigningTime = SYSTEMTIME{2026, 1, 0, 2, 3, 4, 5, 0};
         d.pBitmapBlob = Bytes{'B', 'M'};
         d.szReason = "Approval";
         d.szComments = "Read";
         d.szLocation = "Rome";
         d.nVerifyPrev = 1;
         d.phrVerfOfPrevs = {0};
         d.szSignerID = "S-1";
         d.pBitmapData = Bytes{9};
         d.SigAttrs = {{"1.2.3.4", qvt::com::Bstr::FromBytes("a", 1)},
                       {"1.2.3.5", qvt::com::Bstr::FromBytes("b", 1)}};
     },
     {0x911, 0x921, 0x931, 0x941, 0x951, 0x961, 0x971, 0x981, 0x991, 0x9a1, 0x9a1}},
    {"EmptySourcesAreSkipped",
     [](QVT_OP_SIGN& d, std::optional<Bytes>& digest) {
         // The optional has a value here but no bytes; that must count the same as no digest, and
         // likewise for both bitmaps.
         digest = Bytes{};
         d.pBitmapBlob = Bytes{};
         d.szComments = "Read";
         d.nVerifyPrev = 2;  // no results given
         d.pBitmapData = Bytes{};
     },
     {0x951}},
    {"OnlyTheCountedEarlierResults",
     [](QVT_OP_SIGN& d, std::optional<Bytes>&) {
         // Two results are given but the count is 0, so none is written. The row before has the
         // opposite, a count of 2 without results; count and list both have to be there.
         d.nVerifyPrev = 0;
         d.phrVerfOfPrevs = {0, 1};
     },
     {}},
};

class AttributeTableTest : public SignUnderPolicyTest,
                           public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTableTest, AttributesArePresentSourcesInTableOrder) {
    QVT_OP_SIGN details;
    std::optional<Bytes> digest;
    GetParam().prepare(details, digest);
    // Collects the attribute objects in the order they are made, which is the order compared
    // below.
    AttributeHandles handles(files_);
    ASSERT_EQ(BuildSignatureAttributes(files_, digest, details, &handles), S_OK);
    std::vector<DWORD> types;
    for (DWORD i = 0; i < handles.size(); ++i)
        types.push_back(ReadAttribute(handles.data()[i]).type);
    EXPECT_EQ(types, GetParam().types);
}

INSTANTIATE_TEST_SUITE_P(Sources, AttributeTableTest, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignUnderPolicyTest, AttributeWithBadOidLeavesNoAttributeObject) {
    // The reason is valid and comes before the application attributes in the table, so its object
    // can already exist when the bad OID is met. The handles must still end up empty: a failure
    // leaves no half-built list.
    QVT_OP_SIGN details;
    details.szReason = "Approval";
    details.SigAttrs = {{"not an oid", qvt::com::Bstr::FromBytes("v", 1)}};
    AttributeHandles handles(files_);
    EXPECT_EQ(BuildSignatureAttributes(files_, std::nullopt, details, &handles),
              QVTPE_E_ATTRIBUTE_ENCODING);
    EXPECT_EQ(handles.size(), 0U);
}

struct EncodingCase {
    const char* name;
    HRESULT (*encode)(EncodedValue*);
    std::string der;
};

// NOLINTNEXTLINE(cert-err58-cpp): a test table; failing to build it ends the program.
const EncodingCase kEncodingCases[] = {
    {"OctetString",
     [](EncodedValue* out) {
         // The expected text is split after \x03 because a, b and c are hexadecimal digits and
         // would otherwise be read as part of the escape.
         return EncodeOctetString(reinterpret_cast<const BYTE*>("abc"), 3, out);
     },
     std::string("\x04\x03"
                 "abc",
                 5)},
    {"SigningTime",
     [](EncodedValue* out) {
         // 31 December 2031, 23:59:58 becomes 311231235958Z: two digits of the year, and no
         // milliseconds.
         return EncodeSigningTime(SYSTEMTIME{2031, 12, 0, 31, 23, 59, 58, 0}, out);
     },
     std::string("\x17\x0d"
                 "311231235958Z",
                 15)},
    {"ResultList",
     [](EncodedValue* out) {
         // 0 takes three bytes, 02 01 00. 0x80049979 takes six, 02 04 80 04 99 79, and needs no
         // leading zero since an HRESULT is signed and this one negative. Together that is the
         // length 9 after the 0x30.
         const HRESULT results[] = {0, static_cast<HRESULT>(0x80049979)};
         return EncodeResultList(results, 2, out);
     },
     std::string("\x30\x09\x02\x01\x00\x02\x04\x80\x04\x99\x79", 11)},
};

// The encoders are plain functions, so these cases do without the fixture and its signer.
class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, ValueHasItsDer) {
    EncodedValue value;
    ASSERT_EQ(GetParam().encode(&value), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value.bytes.get()), value.length),
              GetParam().der);
}

INSTANTIATE_TEST_SUITE_P(Values, EncodingTest, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The control's answers ---------------------------------------------------------------------

TEST_F(SignUnderPolicyTest, DetailsTakeTheControlsAnswersAndSendWhatThePolicyFixed) {
    // Separates what the control decides from what the policy has already fixed. The policy's
    // values are put into the record before the call, and the control offers others for two of
    // them.
    QVT_OP_INFO& record = NewRecord();
    QVT_OP_SIGN& sign = record.Sign();
    sign.ppszReasons = {"Policy reason"};
    sign.szPreText = "From the policy: ";
    // Has to reach the control as argument 6 of the signer call, which is checked below.
    sign.nSecFrk = 2;
    // A rival for the policy's reasons; like the pre-text after it, it must be ignored.
    preferences_[4] = Texts({"Control reason"});
    preferences_[5] = Text("From the control: ");
    ASSERT_EQ(Details(record), S_OK);

    EXPECT_EQ(sign.nProvType, PROV_RSA_FULL);
    EXPECT_EQ(sign.bstrProvName.Utf8(), qvt::test::kCapiProvider);
    EXPECT_EQ(sign.bstrContName.Utf8(), qvt::test::kCapiContainer);
    EXPECT_EQ(sign.nKeySpec, 2);
    EXPECT_EQ(sign.bstrHashAlgo.Utf8(), kSha256);
    EXPECT_EQ(sign.bstrCert.Bytes(), signer_.certDer);
    EXPECT_EQ(sign.bstrCertName.Utf8(), "Policy Signer");
    EXPECT_EQ(sign.pbIncludeTime, std::optional<BYTE>(1));
    // What the policy fixed stays.
    EXPECT_EQ(sign.ppszReasons, std::vector<std::string>{"Policy reason"});
    EXPECT_EQ(sign.szPreText, "From the policy: ");
    EXPECT_EQ(sign.szLocation, "Rome");
    EXPECT_EQ(sign.szComments, "Read and approved");
    EXPECT_EQ(sign.szReason, "Approval");
    EXPECT_EQ(request_.bCertPoliciesDone, 1);

    // What went in: the security framework, the policy's reasons with the flag that says so.
    const auto* info = control_->LastCall(kGetSignerInfo);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->args.size(), 8U);
    // The recorded arguments show what the core sent, before the answers replaced it.
    EXPECT_EQ(info->args[6].vt, VT_I4);
    EXPECT_EQ(info->args[6].lVal, 2);
    const auto* preferences = control_->LastCall(kGetSigningPreferences);
    ASSERT_NE(preferences, nullptr);
    ASSERT_EQ(preferences->args.size(), 14U);
    EXPECT_EQ(TextsOf(preferences->args[4]), std::vector<std::string>{"Policy reason"});
    EXPECT_EQ(TextOf(preferences->args[5]), "From the policy: ");
    // The flag travels in boolVal while the type tag stays empty, so a reader that looks at the
    // tag alone misses it. That is why the preset control has to keep the contents of an empty
    // variant.
    EXPECT_EQ(preferences->args[13].vt, VT_EMPTY);
    EXPECT_EQ(preferences->args[13].boolVal, 1);
    EXPECT_EQ(sign.bReasonsFromPolicy, 1);
}

TEST_F(SignUnderPolicyTest, TextsTheControlLeavesEmptyKeepTheCallers) {
    QVT_OP_INFO& record = NewRecord();
    QVT_OP_SIGN& sign = record.Sign();
    // Set as a caller would before the details are asked. The control answers the comments and
    // leaves location and reason alone, so both outcomes show in one call.
    sign.szLocation = "Berlin";
    sign.szComments = "As prepared";
    sign.szReason = "Review";
    preferences_[7] = std::nullopt;  // no location
    preferences_[9] = std::nullopt;  // no reason
    ASSERT_EQ(Details(record), S_OK);
    EXPECT_EQ(sign.szLocation, "Berlin");
    EXPECT_EQ(sign.szReason, "Review");
    // An answer replaces the caller's text.
    EXPECT_EQ(sign.szComments, "Read and approved");
}

struct BitmapCase {
    const char* name;
    // Decides where the bitmap text of the control goes: 1 makes it live data, 2 and 3 leave it as
    // the file's, 0 drops it.
    LONG kind;
    bool liveData;    // the bytes went into the live bitmap
    bool bitmapText;  // the text stayed as the bitmap file's
};

class BitmapKindTest : public SignUnderPolicyTest,
                       public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(BitmapKindTest, BitmapAnswerGoesWhereItsKindSays) {
    const BitmapCase& c = GetParam();
    // The text is the same in all rows, so it is the kind alone that makes the difference.
    preferences_[1] = Text("BMP");
    preferences_[3] = Long(c.kind);
    QVT_OP_INFO& record = NewRecord();
    ASSERT_EQ(Sign(record), S_OK);
    const QVT_OP_SIGN& sign = record.Sign();
    EXPECT_EQ(sign.pBitmapData.has_value(), c.liveData);
    EXPECT_EQ(sign.bstrBitmap.get() != nullptr, c.bitmapText);
    const std::vector<DWORD> types = Types(ReadSignature().attributes);
    // The stored signature is checked as well as the record: 0x991 is the attribute of the live
    // data, 0x931 that of the bitmap file.
    const bool live = std::find(types.begin(), types.end(), 0x991) != types.end();
    const bool file = std::find(types.begin(), types.end(), 0x931) != types.end();
    EXPECT_EQ(live, c.liveData);
    EXPECT_EQ(file, c.bitmapText);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BitmapKindTest,
                         ::testing::Values(BitmapCase{"Live", 1, true, false},
                                           BitmapCase{"File", 2, false, true},
                                           BitmapCase{"FileToo", 3, false, true},
                                           BitmapCase{"None", 0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
    const char* name;
    DISPID dispid;
    // Index into the arguments of the call that dispid names.
    size_t argument;
    // A function and not a value, so the variant is made when the test runs and not while the
    // table is being built.
    Variant (*answer)();
    HRESULT expected;
};

// NOLINTNEXTLINE(cert-err58-cpp): a test table; failing to build it ends the program.
const AnswerCase kAnswerCases[] = {
    {"ProviderTypeAsText", kGetSignerInfo, 0, [] { return Text("1"); }, kBadAnswer},
    {"ProviderTypeMissing", kGetSignerInfo, 0, [] { return Variant(); }, kBadAnswer},
    {"ProviderNameAsNumber", kGetSignerInfo, 1, [] { return Long(1); }, kBadAnswer},
    {"ContainerAsNumber", kGetSignerInfo, 2, [] { return Long(1); }, kBadAnswer},
    {"KeySpecAsText", kGetSignerInfo, 3, [] { return Text("2"); }, kBadAnswer},
    {"CertificateMissing", kGetSignerInfo, 4, [] { return Variant(); }, kBadAnswer},
    {"CertificateNameMissing", kGetSignerInfo, 5, [] { return Variant(); }, kBadAnswer},
    {"HashAsNumber", kGetSigningPreferences, 0, [] { return Long(1); }, kBadAnswer},
    {"TimeFlagAsNumber", kGetSigningPreferences, 2, [] { return Long(1); }, kBadAnswer},
    {"BitmapKindMissing", kGetSigningPreferences, 3, [] { return Variant(); }, kBadAnswer},
    {"ReasonsAsText", kGetSigningPreferences, 4, [] { return Text("r"); }, kBadAnswer},
    {"LocationAsFlag", kGetSigningPreferences, 7, [] { return Flag(true); }, kBadAnswer},
    {"SignatureOidsAsText", kGetApplicationAttributes, 4, [] { return Text("1.2"); }, kBadAnswer},
    {"HashEmpty", kGetSigningPreferences, 0, [] { return Text(""); }, kNoHashAlgorithm},
    {"HashMissing", kGetSigningPreferences, 0, [] { return Variant(); }, kNoHashAlgorithm},
    {"CertificateEmpty", kGetSignerInfo, 4, [] { return ByteString(""); }, kNoSignerCert},
    {"CertificateNameEmpty", kGetSignerInfo, 5, [] { return Text(""); }, S_OK},
    {"ContainerEmpty", kGetSignerInfo, 2, [] { return Variant(); }, S_OK},
};

// The rows also draw the line between empty and missing. A hash that is empty or missing gives the
// same code, but an empty certificate means no signer certificate, while a missing one is a bad
// answer.
class AnswerTypeTest : public SignUnderPolicyTest,
                       public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTypeTest, AnswersOfTheWrongTypeAreRefused) {
    const AnswerCase& c = GetParam();
    // A reference, so that the change below lands in the fixture's own list, which Details then
    // installs.
    Answers& answers = c.dispid == kGetSignerInfo           ? signerInfo_
                       : c.dispid == kGetSigningPreferences ? preferences_
                                                            : attributes_;
    // attributes_ starts empty: for argument 4 it grows to five entries, and the new ones before
    // it are nullopt, leaving those arguments as sent.
    if (answers.size() <= c.argument) answers.resize(c.argument + 1);
    answers[c.argument] = c.answer();
    QVT_OP_INFO& record = NewRecord();
    EXPECT_EQ(Details(record), c.expected);
    // The rows that succeed are the empty certificate name (argument 5) and the missing container
    // (argument 2). The checks below rest on that pair; a further S_OK row with another argument
    // would need checks of its own.
    if (c.expected == S_OK) {
        // An empty or missing text is kept as none.
        const bool name = c.argument == 5;
        EXPECT_EQ(record.Sign().bstrCertName.get() == nullptr, name);
        EXPECT_EQ(record.Sign().bstrContName.get() == nullptr, !name);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerTypeTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignUnderPolicyTest, FailedCallbackEndsTheDetailsWithItsCode) {
    // The order matters: the failing handler has to replace the good one installed here. For the
    // same reason GetSignDetails is called directly, as Details would install the good answers
    // again.
    InstallAnswers();
    control_->On(kGetSigningPreferences, [](PresetControl::Args) { return E_ACCESSDENIED; });
    QVT_OP_INFO& record = NewRecord();
    EXPECT_EQ(core_->GetSignDetails(request_, record, 1), E_ACCESSDENIED);
    // No record of a call means the core stopped at the failure and did not go on to the
    // attributes.
    EXPECT_EQ(control_->LastCall(kGetApplicationAttributes), nullptr);
}

// ---- Application attributes --------------------------------------------------------------------

struct AppAttributeCase {
    const char* name;
    // Two arguments per level, OIDs and then values: 0 and 1 for the document, 2 and 3 for the
    // datum, 4 and 5 for the signature.
    Answers answers;  // the six out-arguments
    HRESULT expected;
    std::vector<std::pair<std::string, std::string>> document, datum, signature;
};

// NOLINTNEXTLINE(cert-err58-cpp): a test table; failing to build it ends the program.
const std::vector<std::pair<std::string, std::string>> kFromPolicy = {{"1.9.9", "policy"}};

class AppAttributeTest : public SignUnderPolicyTest,
                         public ::testing::WithParamInterface<AppAttributeCase> {};

// Turns the list into plain strings that can be compared and printed; the values are taken as
// bytes, so zero bytes inside them count.
std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<AppAttribute>& list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(list.size());
    for (const AppAttribute& a : list) pairs.emplace_back(a.szOID, a.bstrValue.Bytes());
    return pairs;
}

TEST_P(AppAttributeTest, EachLevelTakesItsPairOfAnswers) {
    const AppAttributeCase& c = GetParam();
    attributes_ = c.answers;
    QVT_OP_INFO& record = NewRecord();
    QVT_OP_SIGN& sign = record.Sign();
    // The three lists start with the same entry, so it shows for each level whether the control's
    // answer replaced the list or left it.
    for (auto* list : {&sign.AppAttrs, &sign.DatumAttrs, &sign.SigAttrs}) {
        *list = {{"1.9.9", qvt::com::Bstr::FromBytes("policy", 6)}};
    }
    EXPECT_EQ(Details(record), c.expected);
    // A row that fails says nothing about the lists, so its three expected lists are left empty
    // and are not compared.
    if (c.expected != S_OK) return;
    EXPECT_EQ(Pairs(sign.AppAttrs), c.document);
    EXPECT_EQ(Pairs(sign.DatumAttrs), c.datum);
    EXPECT_EQ(Pairs(sign.SigAttrs), c.signature);
}

// An empty array counts as no answer and keeps the list, while an array with one empty text
// replaces it by one empty entry. One OID against two values is a bad answer, since a value
// without its OID has no meaning.
INSTANTIATE_TEST_SUITE_P(
    Levels, AppAttributeTest,
    ::testing::Values(
        AppAttributeCase{"NoneKeepsTheLists", {}, S_OK, kFromPolicy, kFromPolicy, kFromPolicy},
        AppAttributeCase{
            "EmptyArraysKeepTheLists",
            {Texts({}), ByteStrings({}), std::nullopt, std::nullopt, Texts({}), ByteStrings({})},
            S_OK,
            kFromPolicy,
            kFromPolicy,
            kFromPolicy},
        AppAttributeCase{
            "EachLevelReplaced",
            {Texts({"1.2.3", "1.2.4"}), ByteStrings({"doc", std::string("\0\1", 2)}),
             Texts({"1.3"}), ByteStrings({"x"}), Texts({"1.4.5"}), ByteStrings({"sig"})},
            S_OK,
            {{"1.2.3", "doc"}, {"1.2.4", std::string("\0\1", 2)}},
            {{"1.3", "x"}},
            {{"1.4.5", "sig"}}},
        AppAttributeCase{"EmptyOidAndValueAreKeptAsNone",
                         {Texts({""}), ByteStrings({""})},
                         S_OK,
                         {{"", ""}},
                         kFromPolicy,
                         kFromPolicy},
        AppAttributeCase{"ValuesWithoutOids",
                         {Texts({"1.2.3"}), ByteStrings({"a", "b"})},
                         kBadAnswer,
                         {},
                         {},
                         {}},
        AppAttributeCase{
            "OidsOfTheWrongType", {std::nullopt, std::nullopt, Long(3)}, kBadAnswer, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignUnderPolicyTest, SignatureLevelAttributesAreSignedAsApplicationAttributes) {
    // Entries 4 and 5 are the signature level; the four before them are left as sent. The second
    // value holds a zero byte, to show that values are not cut short.
    attributes_ = {std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   Texts({"1.3.6.1.4.1.99.1", "1.3.6.1.4.1.99.2"}),
                   ByteStrings({"first", std::string("\x00\xff", 2)})};
    QVT_OP_INFO& record = NewRecord();
    ASSERT_EQ(Sign(record), S_OK);
    std::vector<std::string> signedValues;
    for (const StoredAttribute& attribute : ReadSignature().attributes) {
        // 0x9a1 is the type of an application attribute; the signing time, location and other
        // texts of the fixture are stored beside them and are passed over.
        if (attribute.type == 0x9a1) signedValues.push_back(attribute.der);
    }
    // SEQUENCE { [0] OBJECT IDENTIFIER, OCTET STRING }, in the order the control gave.
    const std::string first(
        "\x30\x12\xa0\x09\x06\x07\x2b\x06\x01\x04\x01\x63\x01"
        "\x04\x05"
        "first",
        20);
    // The OID takes 11 bytes with its two headers and the value 4, which makes the 0x0f after the
    // first byte and 17 in all. For the first attribute it is 11 and 7, so 0x12 and 20. The last
    // arc but one, 99, is the 0x63.
    const std::string second(
        "\x30\x0f\xa0\x09\x06\x07\x2b\x06\x01\x04\x01\x63\x02"
        "\x04\x02\x00\xff",
        17);
    EXPECT_EQ(signedValues, (std::vector<std::string>{first, second}));
}

}  // namespace
