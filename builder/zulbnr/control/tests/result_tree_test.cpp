// The result tree as hosts read it: the verdict and the description a verification draws
// from the items it appended, and the per-signer getters over a tree of two sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "ResultArea.h"
#include "com/bstr.h"
#include "engine/VerfOutcome.h"

namespace qvt::zulbnr {
namespace {

using engine::CVerfItem;
using engine::CVerfResult;
using engine::Verdict;

// Status words the validity rules judge valid, invalid (revoked) and neither.
constexpr DWORD kGood = 0x2 | 0x8 | 0x20;
// The word is 0x1a against 0x2a for kGood: 0x10 stands where kGood has 0x20, and the other two
// bits agree. That one difference turns the expected verdict from valid to invalid.
constexpr DWORD kRevoked = 0x2 | 0x8 | 0x10;
// No status bit is set, so nothing speaks for or against the certificate and the expected verdict
// is unknown, not invalid.
constexpr DWORD kUnchecked = 0;

// Builds a signer from the two inputs the verdict cases vary; the other fields keep the record's
// defaults. With `integrity` left at S_OK, the certificate status alone decides a case.
CVerfResult Signer(DWORD status, HRESULT integrity = S_OK) {
    CVerfResult result;
    result.m_dwCertStatus = status;
    result.m_hrDataIntegrity = integrity;
    return result;
}

// An item of one level holding the signers; `section` empty: the whole document.
CVerfItem Item(std::vector<CVerfResult> signers, const std::string& section = {}) {
    // The span takes its length from size(), not from a terminator, so an identifier holding a
    // zero byte reaches the item whole: "S1\0x" arrives as four bytes.
    CVerfItem item(std::span(reinterpret_cast<const BYTE*>(section.data()), section.size()),
                   section.empty() ? "whole document" : "Chapter");
    item.m_Levels.emplace_back(signers.begin(), signers.end());
    return item;
}

// An item of the whole document with levels, the innermost first.
CVerfItem Nested(const std::vector<std::vector<CVerfResult>>& levels) {
    // Levels are appended in the order given, so {{altered}, {good}} puts the altered signer in
    // m_Levels[0], the innermost, with the valid one above it.
    CVerfItem item({}, "whole document");
    for (const auto& level : levels) item.m_Levels.emplace_back(level.begin(), level.end());
    return item;
}

// A signer with a signing-time attribute, and with a verified time stamp when `stamped`.
CVerfResult Dated(DWORD status, bool stamped) {
    // The signing-time text is set in both forms. What differs is the backing: without `stamped`
    // the time rests on the signer's word, which for a revoked certificate adds a sentence to the
    // expected description.
    CVerfResult result = Signer(status);
    result.m_strSigningTime = "01/06/2024 12:00:00";
    if (stamped) {
        result.m_bTSPresent = 1;
        result.m_TSResult.m_hrResult = S_OK;
        result.m_TSResult.m_bNotVerified = 0;
        // The fields follow the order of SYSTEMTIME, where the weekday comes before the day: year
        // 2024, month 6, weekday 6 (Saturday), day 1, 12:00. This is the same moment as the text
        // above, read day first.
        result.m_TSResult.m_stTime = {2024, 6, 6, 1, 12, 0, 0, 0};
    }
    return result;
}

// A signer with a time stamp whose check answered `stamp`.
CVerfResult WithStamp(HRESULT stamp) {
    // The certificate is good and the integrity S_OK, so a case built on this isolates the effect
    // of the stamp's own result.
    CVerfResult result = Signer(kGood);
    result.m_bTSPresent = 1;
    result.m_TSResult.m_hrResult = stamp;
    return result;
}

// ---- Verdict and description ------------------------------------------------------------------

struct OutcomeCase {
    // Also becomes the suffix of the generated test's name, so it has to be unique in the table
    // and made of letters, digits or underscores.
    const char* name;
    std::vector<CVerfItem> earlier;  // items of verifications before this one
    std::vector<CVerfItem> added;    // this verification's
    // 0x00046804 is valid, 0x00046805 invalid and 0x00046806 unknown. The top bit is clear in
    // each, so SUCCEEDED holds even for an invalid signature, and a caller has to compare the code
    // itself.
    HRESULT outcome;                 // without the container updated
    const char* description;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutcomeCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

// Puts the earlier items and the new ones into one tree, then hands just the new range to both
// JudgeItems and ResultDescription. The two calls must receive the same range, or the text could
// explain a verdict drawn from other signers.
TEST_P(OutcomeTest, OnlyThisVerificationsItemsAreJudgedAndInvalidDominates) {
    const OutcomeCase& c = GetParam();
    engine::VerfTree tree(c.earlier.begin(), c.earlier.end());
    // The boundary is kept as a count because inserting may invalidate iterators into the tree. In
    // EarlierInvalidIgnored it is 1, so `added` points at the second item and the altered signer
    // before it is left out.
    const size_t before = tree.size();
    tree.insert(tree.end(), c.added.begin(), c.added.end());
    const auto added = std::next(tree.begin(), static_cast<std::ptrdiff_t>(before));
    const Verdict verdict = engine::JudgeItems(added, tree.end());
    EXPECT_EQ(engine::OutcomeCode(verdict, false), c.outcome);
    EXPECT_EQ(engine::ResultDescription(added, tree.end()), c.description);
}

// Descriptions are compared whole, so capitals, the space before the colon and the final full stop
// all count in these texts.
constexpr char kValid[] = "Signature verification Result : Valid.";
constexpr char kUnknown[] = "Signature verification result : unknown.";
constexpr char kRevokedText[] = "Certificate validation result : revoked.";
constexpr char kAltered[] = "Contents altered after data was signed.";
constexpr char kStampMissing[] =
    "The policy asks for a time stamp of this signature, and it has none: the time of the "
    "signature is not proven.";
constexpr char kStampNotProven[] =
    "The policy asks for a time stamp of this signature, and its time stamp does not verify (it "
    "was altered, or its authority is not trusted): the time of the signature is not proven.";
// The text of kValid followed by a further sentence: the verdict stays valid, and the doubt about
// the time is appended to it.
constexpr char kValidTimeNotProven[] =
    "Signature verification Result : Valid. The time of a signature is not proven: its time "
    "stamp does not verify.";
// Begins with the text of kUnknown and adds the reason, so this case can be told from a signer
// whose certificate was merely not checked.
constexpr char kUnknownPolicySigner[] =
    "Signature verification result : unknown. The policy's signer is not trusted: the "
    "container's policy was not set by anyone you trust (its signer is not one of your trusted "
    "roots and does not validate), so its signatures are not shown valid.";
// Extends kRevokedText. The extra sentence is expected for a signer with a signing time but no
// verified stamp; with a stamp, or with no signing time at all, the plain text is expected.
constexpr char kRevokedClaimed[] =
    "Certificate validation result : revoked. The signing time is the signer's own claim: no "
    "verified time stamp confirms it, so the certificate is judged by its status now.";

// The rows pin an order of precedence: one invalid signer outweighs unknown and valid ones, and
// one unknown signer outweighs valid ones. Revoked and unchecked signers appear in both orders, so
// a judgement that stopped at the first signer that is not valid would fail UnknownThenInvalid,
// which expects 0x00046805 and not 0x00046806.
INSTANTIATE_TEST_SUITE_P(
    Table, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"AllValid", {}, {Item({Signer(kGood), Signer(kGood)})}, 0x00046804, kValid},
        OutcomeCase{"InvalidThenUnknown",
                    {},
                    {Item({Signer(kRevoked), Signer(kUnchecked)})},
                    0x00046805,
                    kRevokedText},
        OutcomeCase{"UnknownThenInvalid",
                    {},
                    {Item({Signer(kUnchecked), Signer(kRevoked)})},
                    0x00046805,
                    kRevokedText},
        OutcomeCase{
            "Unknown", {}, {Item({Signer(kGood), Signer(kUnchecked)})}, 0x00046806, kUnknown},
        OutcomeCase{"Altered",
                    {},
                    {Item({Signer(kGood, engine::NR_E_CONTENTS_ALTERED)})},
                    0x00046805,
                    kAltered},
        // An invalid section decides the verdict, and the description says why.
        OutcomeCase{"InvalidSection",
                    {},
                    {Item({Signer(kGood)}), Item({Signer(kRevoked)}, "S1")},
                    0x00046805,
                    kRevokedText},
        // So does an altered signer on an inner level under a valid outer one.
        OutcomeCase{"AlteredInnerLevel",
                    {},
                    {Nested({{Signer(kGood, engine::NR_E_CONTENTS_ALTERED)}, {Signer(kGood)}})},
                    0x00046805,
                    kAltered},
        OutcomeCase{"UnknownInnerLevel",
                    {},
                    {Nested({{Signer(kUnchecked)}, {Signer(kGood)}})},
                    0x00046806,
                    kUnknown},
        // A certificate revoked now, the signing time only the signer's claim: the text says so.
        OutcomeCase{"RevokedWithClaimedTime",
                    {},
                    {Item({Dated(kRevoked, false)})},
                    0x00046805,
                    kRevokedClaimed},
        OutcomeCase{"RevokedWithStampedTime",
                    {},
                    {Item({Dated(kRevoked, true)})},
                    0x00046805,
                    kRevokedText},
        // A signature whose policy asks for a time stamp is invalid without it, or with one
        // that does not verify; without such a rule a stamp that does not verify leaves the
        // signature valid, and the description says its time is not proven.
        OutcomeCase{"StampThePolicyAsksForMissing",
                    {},
                    {Item({Signer(kGood, engine::NR_E_TIMESTAMP_MISSING)})},
                    0x00046805,
                    kStampMissing},
        OutcomeCase{"StampThePolicyAsksForNotProven",
                    {},
                    {Item({Signer(kGood), Signer(kGood, engine::NR_E_TIMESTAMP_NOT_PROVEN)})},
                    0x00046805,
                    kStampNotProven},
        OutcomeCase{"StampNotVerifyingWithoutARule",
                    {},
                    {Item({Signer(kGood), WithStamp(static_cast<HRESULT>(0x83ff0a0b))})},
                    0x00046804,
                    kValidTimeNotProven},
        OutcomeCase{"StampVerifying", {}, {Item({WithStamp(S_OK)})}, 0x00046804, kValid},
        // A signature under a policy whose signer is not trusted is neither valid nor
        // invalid, and the description says why; an invalid one still decides.
        OutcomeCase{"PolicySignerNotTrusted",
                    {},
                    {Item({Signer(kGood, engine::NR_E_POLICY_SIGNER_UNTRUSTED), Signer(kGood)})},
                    0x00046806,
                    kUnknownPolicySigner},
        OutcomeCase{"PolicySignerNotTrustedAndInvalid",
                    {},
                    {Item({Signer(kGood, engine::NR_E_POLICY_SIGNER_UNTRUSTED), Signer(kRevoked)})},
                    0x00046805,
                    kRevokedText},
        // An earlier verification's invalid signer decides neither verdict nor description.
        OutcomeCase{"EarlierInvalidIgnored",
                    {Item({Signer(kGood, engine::NR_E_CONTENTS_ALTERED)})},
                    {Item({Signer(kGood)})},
                    0x00046804,
                    kValid}),
    [](const auto& info) { return std::string(info.param.name); });

// Each code for an updated container lies three below its counterpart without the update: valid is
// 0x00046801 against 0x00046804.
TEST(OutcomeCodeTest, UpdatedCodesAndWhichAreUpdated) {
    EXPECT_EQ(engine::OutcomeCode(Verdict::Valid, true), 0x00046801);
    EXPECT_EQ(engine::OutcomeCode(Verdict::Invalid, true), 0x00046802);
    EXPECT_EQ(engine::OutcomeCode(Verdict::Unknown, true), 0x00046803);
    // Runs over all six codes, both ends included, so the border between 0x00046803 and 0x00046804
    // is tested from either side.
    for (HRESULT hr = 0x00046801; hr <= 0x00046806; ++hr) {
        EXPECT_EQ(engine::IsUpdatedOutcome(hr), hr <= 0x00046803) << std::hex << hr;
    }
}

// ---- Getters ----------------------------------------------------------------------------------

// Two items: the whole document with signers 0 and 1, the section "S1" followed by a zero
// byte and "x" with signers 2 (no reason) and 3.
class ResultGetterTest : public ::testing::Test {
protected:
    // Runs before each test, so a test may change or clear the tree without affecting the next.
    // The four signers are made to differ in status, integrity, stamp and validation mechanism, so
    // that one tree can serve the whole table of getters.
    void SetUp() override {
        // One status word feeds three rows for signer 0: expired since signing, trusted, and
        // validation result valid.
        CVerfResult a = Signer(0x2829);
        a.m_strSignerName = "Alice";
        a.m_strReason = "Author";
        a.m_bTSPresent = 1;
        a.m_TSResult.m_hrResult = static_cast<HRESULT>(0x83ff0a05);
        a.m_eValMechanism = 2;  // OCSP
        // Together with mechanism 2 this gives the "Stored OCSP / CAM Response" text.
        a.m_bUsedStoredResponses = 1;
        // Here 0x10 comes with 0x2000, and the expected text is "not revoked at signing time, but
        // now revoked". kRevoked has 0x10 without 0x2000 and is described as plainly revoked.
        CVerfResult b = Signer(0x2000 | 0x10, engine::NR_E_CONTENTS_ALTERED);
        b.m_bNonPKI = 1;
        // The integrity is E_FAIL, a failure other than NR_E_CONTENTS_ALTERED. The expected text
        // is "not tested": an unrelated error must not be reported as altered contents.
        CVerfResult c = Signer(0x2000 | 0x40, static_cast<HRESULT>(0x80004005));
        // Brings the word to 0x2441. The details row for this signer then expects the text saying
        // validation was not performed because the certificate had expired or was not valid when
        // signing.
        c.m_dwCertStatus |= 0x1 | 0x400;
        // The stamp's m_hrResult is left at its default, and the row for signer 2 expects "Valid",
        // so that row depends on the default as well.
        c.m_bTSPresent = 1;
        // The relation is a fixed-size character buffer; snprintf bounded by its size cannot run
        // past it and leaves it terminated.
        std::snprintf(c.m_TSResult.m_szRelation.data(), c.m_TSResult.m_szRelation.size(), "%s",
                      "The timestamp occurred before the data was signed.");
        CVerfResult d = Signer(kGood);
        d.m_strReason = "Approved";
        d.m_bTSPresent = 1;
        d.m_TSResult.m_hrResult = static_cast<HRESULT>(0x83ff0b01);
        d.m_eValMechanism = 3;  // CRL
        // The order of these two appends fixes the signer indexes used below: a and b become 0 and
        // 1, c and d become 2 and 3.
        state_.verfTree.push_back(Item({a, b}));
        // The explicit length 4 is needed: built from the bare literal, the string would end at
        // the zero byte and hold just "S1", and the row about the zero byte would test nothing.
        state_.verfTree.push_back(Item({c, d}, std::string("S1\0x", 4)));
    }

    // Must be declared before area_, which is constructed from it; members are initialised in the
    // order of declaration. Tests change the tree through state_ and expect area_ to show the
    // change at once.
    ControlState state_;
    CResultArea area_{state_};
};

using Getter = BSTR (CResultArea::*)(LONG);

struct GetterCase {
    const char* name;
    Getter getter;
    // Counts signers across the whole tree, not within an item: 2 is the first signer of the
    // second item.
    LONG index;
    const char* expected;
};

void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class GetterTableTest : public ResultGetterTest,
                        public ::testing::WithParamInterface<GetterCase> {};

TEST_P(GetterTableTest, TextOfTheSignerAtTheIndex) {
    const GetterCase& c = GetParam();
    // The getter hands over a BSTR that the caller owns and frees below.
    BSTR text = (area_.*c.getter)(c.index);
    // A missing text has to come back as an empty string, not as null, even for an index outside
    // the tree. The assertion ends the test before a null is converted.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(com::BstrToUtf8(text), c.expected);
    SysFreeString(text);
}

using A = CResultArea;
// Indexes -1 and 4 lie just outside the valid range 0 to 3. Signer 2 has no reason while signer 3
// has "Approved", so a getter that skipped empty values would be caught.
INSTANTIATE_TEST_SUITE_P(
    Table, GetterTableTest,
    ::testing::Values(
        GetterCase{"NameBeforeTheTree", &A::getSignerName, -1, ""},
        GetterCase{"NameAfterTheTree", &A::getSignerName, 4, ""},
        GetterCase{"Name", &A::getSignerName, 0, "Alice"},
        GetterCase{"EmptyReasonIsNotTheNextSigners", &A::getSignerReason, 2, ""},
        GetterCase{"ReasonInTheSecondItem", &A::getSignerReason, 3, "Approved"},
        GetterCase{"WholeDocumentHasNoSectionId", &A::getSignerSectionId, 0, ""},
        GetterCase{"SectionIdUpToItsZeroByte", &A::getSignerSectionId, 3, "S1"},
        GetterCase{"SectionDescription", &A::getSignerSectionDescription, 2, "Chapter"},
        GetterCase{"NotAltered", &A::getSignerContentIntegrity, 0,
                   "Contents not altered after data was signed."},
        GetterCase{"Altered", &A::getSignerContentIntegrity, 1,
                   "Contents altered after data was signed."},
        GetterCase{"IntegrityNotTested", &A::getSignerContentIntegrity, 2,
                   "Integrity of the contents not tested."},
        GetterCase{"ExpiredSinceSigning", &A::getSignerCertExpirationResult, 0,
                   "Signer / Issuing Authority Certificate not expired at signing time, but now "
                   "expired."},
        GetterCase{"Trusted", &A::getSignerCertTrustResult, 0, "Signer's certificate is trusted."},
        GetterCase{"TrustNotChecked", &A::getSignerCertTrustResult, 1,
                   "Trust status of the Signer's  certificate was not checked."},
        GetterCase{"NotRevoked", &A::getSignerCertValidationResult, 0,
                   "Certificate validation result : valid."},
        GetterCase{"RevokedSinceSigning", &A::getSignerCertValidationResult, 1,
                   "Signer / Issuing Authority Certificate not revoked at signing time, but now "
                   "revoked."},
        GetterCase{"GoodAtSigningUnknownNow", &A::getSignerCertValidationResult, 2,
                   "Signer / Issuing Authority Certificate not revoked at signing time, current "
                   "status unknown."},
        GetterCase{"TimeStampNotAvailable", &A::getSignerTimestampResult, 0,
                   "Status for Timestamp Verification: Not available"},
        GetterCase{"NoTimeStamp", &A::getSignerTimestampResult, 1,
                   "Status for Timestamp Verification: No timestamp"},
        GetterCase{"NoTimeStampDetails", &A::getSignerTimestampDetails, 1,
                   "Mechanism: No Timestamp"},
        GetterCase{"TimeStampValid", &A::getSignerTimestampResult, 2,
                   "Status for Timestamp Verification: Valid"},
        GetterCase{"TimeStampRelation", &A::getSignerTimestampDetails, 2,
                   "Mechanism: The timestamp occurred before the data was signed."},
        GetterCase{"TimeStampInvalid", &A::getSignerTimestampResult, 3,
                   "Status for Timestamp Verification: Invalid"},
        GetterCase{"StoredOcsp", &A::getSignerCertValidationDetails, 0,
                   "Mechanism :  Stored OCSP / CAM Response"},
        GetterCase{"NoValidation", &A::getSignerCertValidationDetails, 1, ""},
        GetterCase{"ExpiredWhenSigned", &A::getSignerCertValidationDetails, 2,
                   "Validation not performed as the certificate was expired or was not valid at "
                   "the time of signing."},
        GetterCase{"Crl", &A::getSignerCertValidationDetails, 3, "Mechanism : CRL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultGetterTest, CountAndVerificationWordOverTheWholeTree) {
    EXPECT_EQ(area_.getSignatureCount(), 4);
    // Index 3 must reach the last signer of the last level of the last item, which is d, so its
    // word is computed independently from that record.
    EXPECT_EQ(
        area_.getSignerVerificationResult(3),
        static_cast<LONG>(engine::setVerfResult(state_.verfTree.back().m_Levels.back().back())));
    // Outside the tree: not the word of a valid signer.
    for (const LONG index : {-1, 4}) {
        EXPECT_EQ(area_.getSignerVerificationResult(index), static_cast<LONG>(0xC0007607));
        EXPECT_EQ(area_.getSignerTime(index), 0);
    }
    // With the tree empty, index 0 is outside as well and must give the same failure word as -1
    // and 4 did.
    state_.verfTree.clear();
    EXPECT_EQ(area_.getSignatureCount(), 0);
    EXPECT_EQ(area_.getSignerVerificationResult(0), static_cast<LONG>(0xC0007607));
}

// The signing-time text is local time: the instant depends on the zone.
TEST_F(ResultGetterTest, SignerTimeReadsTheTextInTheLocalZone) {
    const char* saved = std::getenv("TZ");
    // The text is copied because setenv below may invalidate the pointer from getenv. An empty
    // optional records that TZ was not set, which differs from TZ set to an empty string.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    state_.verfTree.front().m_Levels.front().front().m_strSigningTime =
        "Sunday,January 1 2006,12:00:00";
    // Noon on 1 January 2006 is 1136116800 in UTC. The sign in Etc/GMT-1 is inverted by
    // convention: the zone is one hour ahead of UTC, so its noon comes 3600 seconds earlier, at
    // 1136113200.
    const struct {
        const char* zone;
        LONG expected;
    } cases[] = {{"Etc/GMT-1", 1136113200}, {"UTC", 1136116800}};
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        // Makes the C library take up the new TZ; the variable alone may not affect a zone it has
        // already loaded.
        tzset();
        EXPECT_EQ(area_.getSignerTime(0), c.expected) << c.zone;
    }
    // Text that cannot be read as a time gives 0, the same answer as an index outside the tree.
    state_.verfTree.front().m_Levels.front().front().m_strSigningTime = "not a time";
    EXPECT_EQ(area_.getSignerTime(0), 0);
    // The environment belongs to the whole process, so the zone is put back for later tests. The
    // checks above are EXPECT and not ASSERT, so a failing one does not skip this.
    if (previous) {
        setenv("TZ", previous->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(ResultGetterTest, SignatureIdIsKeptUntilSetAgain) {
    area_.setSignatureId("signer-7");
    // Null means no change, while the empty string below does replace the stored identifier. A
    // host clears the selection with "".
    area_.setSignatureId(nullptr);
    EXPECT_EQ(state_.selectedSignatureId, "signer-7");
    area_.setSignatureId("");
    EXPECT_EQ(state_.selectedSignatureId, "");
}

}  // namespace
}  // namespace qvt::zulbnr
