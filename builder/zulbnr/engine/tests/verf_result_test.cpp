// The verification result record: the validity rules and the packed word over one table of
// records, and the resources that a record and its copies share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/VerfResult.h"
#include "testing/Files.h"

namespace qvt::engine {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT kAltered = static_cast<HRESULT>(0x8004b824);
constexpr HRESULT kSignerNotAllowed = static_cast<HRESULT>(0x8004b82b);

struct RuleCase {
    const char* name;
    HRESULT integrity;
    DWORD status;
    const char* type;
    LONG mechanism;
    BYTE tsPresent;
    HRESULT tsResult;
    bool valid;
    bool invalid;
    DWORD packed;
};

TEST(VerfResultRules, ValidityAndPackedWordFollowTheStatus) {
    const RuleCase cases[] = {
        {"good now", 0, 0x2A, "QVT", -1, 0, 0, true, false, 0x00004004},
        {"good now, OCSP", 0, 0x2A, "QVT", 2, 0, 0, true, false, 0x00000004},
        {"expired since, good at signing", 0, 0x2829, "QVT", -1, 0, 0, true, false, 0x00004104},
        {"expired at signing", 0, 0x429, "QVT", -1, 0, 0, false, true, 0x80004204},
        {"only unknown at signing", 0, 0x4048, "QVT", -1, 0, 0, false, false, 0x80007204},
        {"trusted and untrusted", 0, 0x2E, "QVT", -1, 0, 0, true, true, 0xC0007404},
        {"integrity not established", static_cast<HRESULT>(0x80004005), 0x2A, "QVT", -1, 0, 0,
         false, false, 0xC0004007},
        {"contents altered, OCSP", kAltered, 0x2A, "QVT", 2, 0, 0, false, true, 0x80000006},
        // The signature verifies, its signer is good, but the certificate may not sign.
        {"signer not allowed to sign", kSignerNotAllowed, 0x2A, "QVT", -1, 0, 0, false, true,
         0x80004005},
        // The signature verifies under a policy whose signer is not trusted: the contents
        // field says verified, a bit of its own says why the verdict is not established.
        {"policy's signer not trusted", NR_E_POLICY_SIGNER_UNTRUSTED, 0x2A, "QVT", -1, 0, 0, false,
         false, 0xC0014004},
        // A signature not made under its container's policy (swapped, removed, moved in):
        // invalid, with a bit of its own. It read "validity unknown".
        {"policy mismatch", NR_E_POLICY_MISMATCH, 0x2A, "QVT", -1, 0, 0, false, true, 0x80044007},
        // A signature over MD5: invalid whatever its signer, with a bit of its own; over
        // another digest the suite does not accept, the same with another bit.
        {"weak digest", NR_E_WEAK_DIGEST, 0x2A, "QVT", -1, 0, 0, false, true, 0x80024007},
        {"digest not accepted", NR_E_DIGEST_NOT_ACCEPTED, 0x2A, "QVT", -1, 0, 0, false, true,
         0x80104007},
        // A signing time later than now: invalid, whatever the certificate's status, with a
        // bit of its own (the certificate was not judged, so its fields say nothing good).
        {"signing time later than now", 0, VAL_STATUS_SIGNING_TIME_IN_FUTURE, "QVT", -1, 0, 0,
         false, true, 0x80087604},
        {"later than now, status good", 0, VAL_STATUS_SIGNING_TIME_IN_FUTURE | 0x2A, "QVT", -1, 0,
         0, false, true, 0x80084004},
        {"time stamp valid", 0, 0x2A, "QVT", -1, 1, 0, true, false, 0x00004000},
        {"time stamp invalid", 0, 0x2A, "QVT", -1, 1, static_cast<HRESULT>(0x83ff0a0b), true, false,
         0x80004008},
        {"time stamp not verifiable", 0, 0x2A, "QVT", -1, 1, static_cast<HRESULT>(0x83ff0a01), true,
         false, 0xC000400C},
        {"time stamp refused otherwise", 0, 0x2A, "QVT", -1, 1, static_cast<HRESULT>(0x80070005),
         true, false, 0x80004008},
        {"no validation", 0, 0, "QVT", -1, 0, 0, false, false, 0x80007604},
        {"non-PKI, unaltered", 0, 0, "NPKI", -1, 0, 0, true, false, 0x80007604},
        {"non-PKI, altered", kAltered, 0, "NPKI", -1, 0, 0, false, true, 0x80007606},
        {"npki is not NPKI", 0, 0, "npki", -1, 0, 0, false, false, 0x80007604},
        {"stale answer: revocation unknown", 0, 0x10A, "QVT", -1, 0, 0, false, false, 0xC0007004},
        // Revoked now, nothing known of the signing time: revoked, not of unknown status.
        {"revoked now", 0, 0x1A, "QVT", -1, 0, 0, false, true, 0x80006004},
        {"revoked now, OCSP", 0, 0x1A, "QVT", 2, 0, 0, false, true, 0x8000A004},
        // Revoked now, but good when it signed: judged at the signing time.
        {"revoked since signing", 0, 0x281A, "QVT", -1, 0, 0, true, false, 0x00005004},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IS_VERF_RESULT_VALID(c.integrity, c.status, c.type), c.valid);
        EXPECT_EQ(IS_VERF_RESULT_INVALID(c.integrity, c.status, c.type), c.invalid);
        CVerfResult record;
        record.m_hrDataIntegrity = c.integrity;
        record.m_dwCertStatus = c.status;
        record.m_eValMechanism = c.mechanism;
        record.m_bTSPresent = c.tsPresent;
        record.m_TSResult.m_hrResult = c.tsResult;
        EXPECT_EQ(setVerfResult(record), c.packed) << std::hex << setVerfResult(record);
    }
}

TEST(VerfResultRecord, ANewRecordIsEmpty) {
    const auto record = CVerfResult::CreateObject();
    EXPECT_EQ(record->m_eValMechanism, -1);
    EXPECT_EQ(record->m_hrValidation, S_FALSE);
    EXPECT_EQ(record->m_SignerCert, nullptr);
    EXPECT_TRUE(record->m_strSignatureBitmap.empty());
    EXPECT_STREQ(record->SignatureType(), "QVT");
}

// A record's bitmap files and certificate stay while any copy holds them, and the files go
// with the last holder, whichever it is.
TEST(VerfResultRecord, CopiesShareResourcesUntilTheLastGoes) {
    qvt::test::TempDir folder("verf");
    const fs::path composite = folder.Path() / "Zul1.tmp";
    const fs::path handwritten = folder.Path() / "Zul2.tmp";
    qvt::test::WriteFile(composite, std::vector<BYTE>{1});
    qvt::test::WriteFile(handwritten, std::vector<BYTE>{2});

    auto owner = std::make_unique<CVerfResult>();
    owner->m_SignerCert = std::make_shared<const std::vector<BYTE>>(std::vector<BYTE>{0x30, 0});
    owner->m_strCompositeBitmap.Own(composite.string());
    owner->m_strSignatureBitmap.Own(handwritten.string());
    owner->m_Responses = std::make_shared<const std::vector<ValResponse>>(
        std::vector<ValResponse>{{{0x30, 0x03}, {0x30, 0}, std::string("http://ocsp")}});
    owner->m_AttrList.emplace_back("1.2.3", std::vector<BYTE>{7});
    {
        const CVerfResult working(*owner);  // a working copy, destroyed first
        EXPECT_EQ(working.m_SignerCert, owner->m_SignerCert);
        EXPECT_EQ(working.m_strCompositeBitmap.Path(), composite.string());
        EXPECT_EQ(working.ResponseCount(), 1);
        EXPECT_TRUE(working.m_AttrList.empty());
    }
    EXPECT_TRUE(fs::exists(composite));
    EXPECT_TRUE(fs::exists(handwritten));

    CVerfResult later;
    later.m_AttrList.emplace_back("4.5", std::vector<BYTE>{8});
    later = *owner;
    ASSERT_EQ(later.m_AttrList.size(), 1u);  // assignment keeps the target's list
    EXPECT_EQ(later.m_AttrList.front().OID(), "4.5");

    owner->FreeValResponse();
    EXPECT_EQ(owner->ResponseCount(), 0);
    EXPECT_EQ(later.ResponseCount(), 1);  // the copy keeps its responses

    owner.reset();
    EXPECT_TRUE(fs::exists(composite));  // `later` still holds them
    later.Clear();
    EXPECT_FALSE(fs::exists(composite));
    EXPECT_FALSE(fs::exists(handwritten));
    EXPECT_EQ(later.m_SignerCert, nullptr);
}

TEST(VerfResultRecord, AFileAlreadyGoneIsNoMatter) {
    CVerfResult record;
    record.m_strCompositeBitmap.Own("/nonexistent/Zul0.tmp");
    record.Clear();
    EXPECT_TRUE(record.m_strCompositeBitmap.empty());
}

// A deferred bitmap is drawn once, when its path is first asked for by the record or any
// copy, and goes with the last holder; one never asked for is never drawn, and a drawing
// that fails leaves the path empty without being tried again.
TEST(VerfResultRecord, ADeferredBitmapIsDrawnOnceWhenFirstAskedFor) {
    qvt::test::TempDir folder("verf");
    const struct {
        const char* name;
        bool ask;
        bool fails;
    } cases[] = {
        {"asked", true, false},
        {"never asked", false, false},
        {"drawing fails", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path drawn = folder.Path() / (std::string(c.name) + ".bmp");
        int draws = 0;
        auto owner = std::make_unique<CVerfResult>();
        owner->m_strCompositeBitmap.Defer([&]() -> std::string {
            ++draws;
            if (c.fails) return {};
            qvt::test::WriteFile(drawn, std::vector<BYTE>{'B', 'M'});
            return drawn.string();
        });
        const CVerfResult copy(*owner);
        EXPECT_EQ(draws, 0);
        if (c.ask) {
            EXPECT_EQ(copy.m_strCompositeBitmap.empty(), c.fails);
            EXPECT_EQ(owner->m_strCompositeBitmap.Path(), c.fails ? "" : drawn.string());
            EXPECT_EQ(draws, 1);
            EXPECT_EQ(fs::exists(drawn), !c.fails);
        }
        owner.reset();
        EXPECT_EQ(fs::exists(drawn), c.ask && !c.fails);  // the copy still holds it
        if (c.ask) {
            CVerfResult later;
            later = copy;
            EXPECT_EQ(later.m_strCompositeBitmap.Path(), c.fails ? "" : drawn.string());
        }
        EXPECT_EQ(draws, c.ask ? 1 : 0);
    }
    // Every holder went at the end of its case.
    EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST(TimestampResult, CopiesDuplicateTheLogoAndTheRelation) {
    CTimestampResult first;
    first.m_VendorLogo = {1, 2, 3};
    std::snprintf(first.m_szRelation.data(), first.m_szRelation.size(), "%s",
                  "The timestamp occurred after the data was signed.");
    CTimestampResult second = first;
    first.m_VendorLogo[0] = 9;
    EXPECT_EQ(second.m_VendorLogo, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_STREQ(second.m_szRelation.data(), "The timestamp occurred after the data was signed.");
}

}  // namespace
}  // namespace qvt::engine
