// The attributes of signature records that policy enforcement made (Sign3_1, with a preset
// control standing in for the signing control and a CryptoAPI signer), read back by the
// engine under two time zones and checked against the system's `date`.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PresetControl.h"
#include "capi/wincrypt.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "engine/SignatureAttributes.h"
#include "engine/SignatureData.h"
#include "polenf/IQVTPolEnf.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/time.h"

namespace qvt::engine {
namespace {

namespace fs = std::filesystem;
using polenf::testing::PresetControl;

constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
// The control's methods that Sign answers, by dispatch id. Each handler there fills its arguments
// by position, so an id and the argument order of its handler belong together.
constexpr DISPID kGetSignerInfo = 67;
constexpr DISPID kGetSigningPreferences = 68;
constexpr DISPID kGetApplicationAttributes = 111;
constexpr LONG kLiveSignature = 1;
constexpr LONG kBitmapBytes = 2;

// Both instants have the same UTC clock time, 175 days apart, one in winter and one in summer. In
// Europe/Berlin they read 15:03:09 and 16:03:09, so a fixed offset, or today's offset applied to
// the other season, would fail one of them.
const int64_t kJanuary = 1768226589;  // 2026-01-12 14:03:09 UTC
const int64_t kJuly = 1783346589;     // 2026-07-06 14:03:09 UTC

// The record's shape matters only through its flattened bytes: the strokes test flattens it, signs
// the bytes, and flattens what it reads back for the comparison.
zulbnr::StrokeRecord Strokes() {
    zulbnr::StrokeRecord record;
    record.right = 120;
    record.bottom = 40;
    record.penWidth = 3;
    record.outputWidth = 120;
    record.outputHeight = 40;
    record.points = {{1, 2, 0}, {30, 20, 1}};
    return record;
}

// The zone for the object's life, taken up at once.
class Zone {
public:
    // The member is initialised before the body runs, so tzset already reads the new TZ.
    explicit Zone(const char* tz) : env_("TZ", tz) { tzset(); }
    ~Zone() { tzset(); }

private:
    qvt::test::ScopedEnv env_;
};

// Runs `date` in a process of its own with TZ set for that process, so the result does not depend
// on the zone in force here. In an English locale kJanuary in Europe/Berlin gives "Monday, January
// 12 2026,15:03:09".
std::string DateText(int64_t when, const char* tz) {
    std::string instant = "@";
    instant += std::to_string(when);
    const auto result = qvt::test::RunTool(
        {"env", std::string("TZ=") + tz, "date", "-d", instant, "+%A, %B %d %Y,%H:%M:%S"});
    // The tool ends its output with a newline, which the record's signing time does not have.
    std::string text = result.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Holds the servers, the signer's key and every handle that Sign makes. After a fatal failure in
// SetUp googletest skips the test body but still runs TearDown; handles_ is empty then, so the
// loop there does not touch files_.
class SignatureRecordTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        // The servers are registered before the CoCreateInstance calls below, which find the
        // classes by their CLSIDs.
        for (const char* server : {QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER,
                                   VQSIGN_SERVER, VQVERF_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        signer_ = qvt::test::MakeCapiSigner(scratch_.Path());
        ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files_.OutVoid()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_QVTPolEnf, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTPolEnf3_1, enforcement_.OutVoid()),
                  S_OK);
    }

    void TearDown() override {
        // The handles are released through files_, so this must come before files_ is reset. Both
        // interface pointers are dropped before the base class takes down its part.
        for (const QVT_HANDLE h : handles_) files_->ReleaseQVTObject(h);
        enforcement_.Reset();
        files_.Reset();
        // Sign leaves the clock set to its instant; clearing it here keeps that time from reaching
        // later tests.
        qvt::win::SetClockOverride(std::nullopt);
        ScriptedTest::TearDown();
    }

    // Signs a new datum at the given time with the image (kind 2) or the strokes (kind 1),
    // and answers the handle of its signing operation.
    QVT_HANDLE Sign(int64_t when, LONG imageKind, const std::string& image) {
        // The handles start at 0 because this function can only use EXPECT: googletest's ASSERT
        // macros need a function returning void. It therefore runs on after a failure, and the
        // callers check the answer against 0.
        QVT_HANDLE file = 0, datum = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
        // Noted at once, so that TearDown releases them even when a later step fails.
        handles_.insert(handles_.end(), {file, datum});

        auto control = PresetControl::Create();
        // Names the provider, container and certificate of the key that MakeCapiSigner made. The
        // handlers capture by reference, `image` included, so the control must not be called after
        // Sign returns.
        control->On(kGetSignerInfo, [&](PresetControl::Args args) {
            polenf::testing::SetLong(args[0], PROV_RSA_FULL);
            polenf::testing::SetText(args[1], qvt::test::kCapiProvider);
            polenf::testing::SetText(args[2], qvt::test::kCapiContainer);
            polenf::testing::SetLong(args[3], 2);
            polenf::testing::SetBytes(args[4], signer_.certDer);
            polenf::testing::SetText(args[5], "Policy Signer");
            return S_OK;
        });
        // Arguments 4 to 6 are left as they came. The three texts differ, so that a mix-up shows
        // when they are read back: argument 7 returns as the location, 8 as the comments and 9 as
        // the reason.
        control->On(kGetSigningPreferences, [&](PresetControl::Args args) {
            polenf::testing::SetText(args[0], kSha256);
            polenf::testing::SetBytes(args[1], image);
            polenf::testing::SetBool(args[2], true);  // the signing time is included
            polenf::testing::SetLong(args[3], imageKind);
            polenf::testing::SetText(args[7], "Rome");
            polenf::testing::SetText(args[8], "Read and approved");
            polenf::testing::SetText(args[9], "Approval");
            return S_OK;
        });
        control->On(kGetApplicationAttributes, [](PresetControl::Args args) {
            polenf::testing::SetTextArray(args[4], {"1.2.3.4", "1.2.3.5"});
            // The explicit length keeps the leading zero byte; without it the string would be
            // empty. The test expects the bytes 0 and 1 back.
            polenf::testing::SetBytesArray(args[5], {"first", std::string("\0\1", 2)});
            return S_OK;
        });

        // Set before Sign3_1 runs, so that the signing time in the record is `when` and can be
        // compared with DateText.
        qvt::win::SetClockOverride(when);
        std::string content = "The signed content.";
        // The blob only points into `content`, which has to outlive the call.
        ZUL_DATA_BLOB value{static_cast<DWORD>(content.size()),
                            reinterpret_cast<BYTE*>(content.data())};
        std::string signerId = "signer-7";
        // One success and one failure code, counted by nVerifyPrev. The second is too large for a
        // positive HRESULT, hence the cast; the record gives it back as the DWORD 0x80046805.
        HRESULT earlier[] = {0, static_cast<HRESULT>(0x80046805)};
        polenf::_SignatureAttributes3_1 attributes{};
        attributes.lpSignerID = signerId.data();
        attributes.nVerifyPrev = 2;
        attributes.phrVerfOfPrevs = earlier;
        QVT_HANDLE element = 0;
        BSTR description = nullptr;
        EXPECT_EQ(enforcement_->Sign3_1(1, polenf::QVTPOLENF_ONERR_STOP, file, &datum, &value,
                                        nullptr, 1, "The signed content.", control.get(), 25,
                                        &attributes, &element, &description),
                  S_OK)
            << qvt::com::BstrToUtf8(description);
        // SysFreeString accepts null, so this also holds when no description was set.
        SysFreeString(description);

        // Goes from the datum to its operation list, and from that list to the operation with the
        // signature record.
        QVT_HANDLE list = 0, operation = 0;
        EXPECT_EQ(files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
        EXPECT_EQ(
            files_->EnumerateQVTObjects(list, QVTOPLIST_OP_SIGNATURE_RECORD, 0, &operation, 0),
            S_OK);
        handles_.insert(handles_.end(), {list, operation});
        return operation;
    }

    // Declared first and so destroyed last, after the interface pointers and the scratch folder.
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"signature-record"};
    qvt::test::CapiSigner signer_;
    qvt::com::ComPtr<IQVTFileMgmt> files_;
    qvt::com::ComPtr<IQVTPolEnf3_1> enforcement_;
    std::vector<QVT_HANDLE> handles_;
};

TEST_F(SignatureRecordTest, AttributesComeBackAsSignedInEachZoneAndSeason) {
    // The length of 6 keeps the zero bytes that would otherwise end the string, which makes the
    // image 12 bytes in all. It must come back byte for byte.
    const std::string bitmap = std::string("BM\x10\0\0\0", 6) + "pixels";
    for (const int64_t when : {kJanuary, kJuly}) {
        const QVT_HANDLE operation = Sign(when, kBitmapBytes, bitmap);
        ASSERT_NE(operation, 0u);
        // One signature is read under both zones, so the text must follow the reader's zone and
        // not the one in force at signing.
        for (const char* tz : {"UTC", "Europe/Berlin"}) {
            SCOPED_TRACE(std::string(tz) + " " + std::to_string(when));
            const Zone zone(tz);
            AuthAttrRecord record;
            AppAttributeList appAttributes;
            // Neither 0 nor 1, so the check for 0 below proves that the call wrote it.
            BYTE nonPki = 9;
            ASSERT_EQ(GetAuthAttrsFromSignature(files_.get(), operation, "QVT", &record,
                                                {nullptr, nullptr, &appAttributes, &nonPki}),
                      S_OK);
            EXPECT_EQ(record.signingTime, DateText(when, tz));
            EXPECT_EQ(record.reason, "Approval");
            EXPECT_EQ(record.location, "Rome");
            EXPECT_EQ(record.comments, "Read and approved");
            EXPECT_EQ(record.signatureId, "signer-7");
            EXPECT_EQ(record.earlierResults, (std::vector<DWORD>{0, 0x80046805}));
            ASSERT_FALSE(record.imageFile.empty());
            const auto image = qvt::test::ReadFile(record.imageFile.Path());
            EXPECT_EQ(std::string(image.begin(), image.end()), bitmap);
            EXPECT_EQ(nonPki, 0);
            ASSERT_EQ(appAttributes.size(), 2u);
            EXPECT_EQ(appAttributes.front().OID(), "1.2.3.4");
            EXPECT_EQ(appAttributes.back().Value(), (std::vector<BYTE>{0, 1}));

            // The image file goes with the last holder of the record's path.
            const std::string imagePath = record.imageFile.Path();
            // The path was copied first, because the fresh record has no image file to ask for it.
            record = AuthAttrRecord{};
            EXPECT_FALSE(fs::exists(imagePath));
        }
    }
}

TEST_F(SignatureRecordTest, StrokesAreReadOnlyWhenAskedForAndTheMarkIsTheInstallations) {
    std::vector<BYTE> flat;
    FlattenSigData(Strokes(), &flat);
    // The flattened strokes travel as the image argument; only the kind tells the control's caller
    // that they are not a bitmap.
    const QVT_HANDLE operation =
        Sign(kJanuary, kLiveSignature, std::string(flat.begin(), flat.end()));
    ASSERT_NE(operation, 0u);

    AuthAttrRecord record;
    zulbnr::StrokeRecord strokes;
    BYTE found = 0;
    BYTE nonPki = 0;
    // The same signature gives 1 for the mark "NPKI" and 0 for "QVT" in the other test, so the
    // flag depends on the mark passed in, not on the signature.
    ASSERT_EQ(GetAuthAttrsFromSignature(files_.get(), operation, "NPKI", &record,
                                        {&strokes, &found, nullptr, &nonPki}),
              S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(nonPki, 1);
    std::vector<BYTE> again;
    FlattenSigData(strokes, &again);
    EXPECT_EQ(again, flat);
    // Strokes are handed over in memory, so no image file is made for them.
    EXPECT_TRUE(record.imageFile.empty());

    found = 0;
    // With null for the strokes, `found` stays 0 although the signature holds some.
    ASSERT_EQ(GetAuthAttrsFromSignature(files_.get(), operation, "QVT", &record,
                                        {nullptr, &found, nullptr, nullptr}),
              S_OK);
    EXPECT_EQ(found, 0);
}

TEST_F(SignatureRecordTest, AnOperationWithoutASignatureRecordLeavesTheRecordUntouched) {
    QVT_HANDLE file = 0;
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
    handles_.push_back(file);
    AuthAttrRecord record;
    record.reason = "kept";
    // A file handle is passed where an operation is expected. The preset reason shows that a
    // failing call does not clear or partly fill the caller's record.
    EXPECT_TRUE(FAILED(GetAuthAttrsFromSignature(files_.get(), file, "QVT", &record)));
    EXPECT_EQ(record.reason, "kept");
}

}  // namespace
}  // namespace qvt::engine
