// The "Signing Preferences" page over the CryptoAPI family's signing provider registered in
// the test's system root: the image section as the flags decide it, the hash list, the
// reasons from the policy or the user's history, and Next's checks.
#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <string>
#include <vector>

#include "CapiPageTest.h"
#include "dialogs/SigningParams.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/testing/pictures.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"

namespace qvt::zulbnr {
namespace {

using qvt::ui::WindowSnapshot;

constexpr char kProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";

class SigningParamsTest : public test::CapiPageTest {
protected:
    explicit SigningParamsTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : CapiPageTest(backend) {}
    void SetUp() override {
        CapiPageTest::SetUp();
        settings_.provName = kProvider;
        settings_.provType = 1;
    }
    CSigningParams Page(bool reasonsFromPolicy = false, bool hideReason = false) {
        return CSigningParams(settings_, sign_, nullptr, util_, false, hideReason, false,
                              reasonsFromPolicy);
    }
    void SetReasons(const std::vector<std::string>& reasons) {
        std::vector<com::Bstr> owned;
        std::vector<BSTR> plain;
        for (const std::string& reason : reasons) {
            owned.push_back(com::Bstr::FromUtf8(reason));
            plain.push_back(owned.back().get());
        }
        ASSERT_EQ(settings_.reasons.Assign(plain.data(), static_cast<LONG>(plain.size())), S_OK);
    }
    static std::string HistoryFirst() {
        qvt::win::RegKey key;
        if (key.Open(HKEY_CURRENT_USER, polenf::kReasonsToSignKey, KEY_READ) != ERROR_SUCCESS) {
            return "<none>";
        }
        return key.ReadString("Reason1").ValueOr("<none>");
    }
};

// The image section's states: enabled and checked of the image box, the two radios, the file
// box (Browse follows it) and Create, and the file text.
struct ImageRule {
    const char* name;
    DWORD fixed;
    DWORD preset;
    DWORD heldKind;  // the settings' image kind
    bool image[2], fileRadio[2], fileBox, liveRadio[2], create;
    const char* text;
};

TEST_F(SigningParamsTest, ImageSectionFollowsTheFirstRuleThatApplies) {
    settings_.bitmapFileName = "C:\\images\\mine.esg";
    const ImageRule rules[] = {
        // The image box shows the page's kind (checked for 1 and 3) even where it is off.
        {"fixed live", 0x100, 0, 1, {false, true}, {false, false}, false, {true, true}, true, ""},
        {"fixed live, kind 0",
         0x100,
         0,
         0,
         {false, true},
         {false, false},
         false,
         {false, false},
         false,
         ""},
        {"fixed image",
         0x80,
         0,
         3,
         {false, true},
         {true, true},
         false,
         {false, false},
         false,
         "<Using .esg file selected in policy>"},
        {"fixed none",
         0x200,
         0,
         0,
         {false, false},
         {false, false},
         false,
         {false, false},
         false,
         "C:\\images\\mine.esg"},
        {"preset live", 0, 0x100, 1, {true, true}, {true, false}, false, {true, true}, true, ""},
        {"preset image",
         0,
         0x80,
         3,
         {true, true},
         {true, true},
         true,
         {true, false},
         false,
         "C:\\images\\mine.esg"},
        {"preset none",
         0,
         0x200,
         0,
         {true, false},
         {false, false},
         false,
         {false, false},
         false,
         "C:\\images\\mine.esg"},
        {"otherwise",
         0,
         0,
         0,
         {true, false},
         {false, false},
         false,
         {false, false},
         false,
         "C:\\images\\mine.esg"},
    };
    for (const ImageRule& rule : rules) {
        SCOPED_TRACE(rule.name);
        settings_.fixedFlags = rule.fixed;
        settings_.presetFlags = rule.preset;
        settings_.imageKind = rule.heldKind;
        CSigningParams page = Page();
        script()
            .On(IDD_SIGNING_PREFERENCES)
            .Inspect([&](const WindowSnapshot& s) {
                const auto state = [&](int id) {
                    return std::pair(s.Control(id).enabled, s.Control(id).check != 0);
                };
                EXPECT_EQ(state(IDC_PREFS_IMAGE), std::pair(rule.image[0], rule.image[1]));
                EXPECT_EQ(state(IDC_PREFS_FILE_RADIO),
                          std::pair(rule.fileRadio[0], rule.fileRadio[1]));
                EXPECT_EQ(s.Control(IDC_PREFS_FILE).enabled, rule.fileBox);
                EXPECT_EQ(s.Control(IDC_PREFS_BROWSE).enabled, rule.fileBox);
                EXPECT_EQ(state(IDC_PREFS_LIVE_RADIO),
                          std::pair(rule.liveRadio[0], rule.liveRadio[1]));
                EXPECT_EQ(s.Control(IDC_PREFS_CREATE).enabled, rule.create);
                EXPECT_EQ(s.Control(IDC_PREFS_FILE).text, rule.text);
            })
            .Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
    }
}

// A preset hash the provider does not offer, or one the verifiers do not accept (MD5, which
// the provider offers), gives way to SHA-256: the Enhanced provider, which holds the keys
// imported from PKCS #12 files, offers it. Only digests the verifiers accept are listed (MD5
// was listed, and chosen when preset).
TEST_F(SigningParamsTest, AHashNotOfferedOrNotAcceptedGivesWayToSha256) {
    for (const char* preset : {"1.2.3.4", "1.2.840.113549.2.5"}) {
        SCOPED_TRACE(preset);
        settings_.hashAlg = preset;
        CSigningParams page = Page();
        script()
            .On(IDD_SIGNING_PREFERENCES)
            .Inspect([](const WindowSnapshot& s) {
                const auto& box = s.Control(IDC_PREFS_HASH);
                ASSERT_FALSE(box.entries.empty());
                ASSERT_GE(box.curSel, 0);
                EXPECT_NE(box.entries[static_cast<size_t>(box.curSel)].find("SHA"),
                          std::string::npos);
                for (const std::string& entry : box.entries) {
                    EXPECT_EQ(entry.find("MD"), std::string::npos) << entry;
                }
            })
            .Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
        EXPECT_EQ(settings_.hashAlg, kSha256);
    }
}

// Nothing preset: the provider's SHA-256 where it has one, which every verifier reads.
TEST_F(SigningParamsTest, WithNothingPresetSha256IsChosenWhereOffered) {
    const struct {
        const char* provider;
        DWORD type;
        const char* hash;
    } cases[] = {
        {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, kSha256},
        {kProvider, 1, kSha256},
        {"Microsoft Base Cryptographic Provider v1.0", 1, kSha1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        settings_.provName = c.provider;
        settings_.provType = c.type;
        settings_.hashAlg.clear();
        CSigningParams page = Page();
        script()
            .On(IDD_SIGNING_PREFERENCES)
            .Inspect(
                [](const WindowSnapshot& s) { EXPECT_GE(s.Control(IDC_PREFS_HASH).curSel, 0); })
            .Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
        EXPECT_EQ(settings_.hashAlg, c.hash);
    }
}

TEST_F(SigningParamsTest, OnePolicyReasonIsShownAndFixed) {
    SetReasons({"Approved by the board"});
    CSigningParams page = Page(true);
    script()
        .On(IDD_SIGNING_PREFERENCES)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_TRUE(s.Control(IDC_PREFS_POLICY_REASONS).visible);
            EXPECT_FALSE(s.Control(IDC_PREFS_POLICY_REASONS).enabled);
            EXPECT_FALSE(s.Control(IDC_PREFS_REASON).visible);
            EXPECT_EQ(s.Control(IDC_PREFS_POLICY_REASONS).entries,
                      (std::vector<std::string>{"Approved by the board"}));
        })
        .Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);
    EXPECT_EQ(page.GetReasonToSign(), "Approved by the board");
}

TEST_F(SigningParamsTest, AnEmptyMandatoryReasonKeepsThePageOpen) {
    SetReasons({"", "Approved"});
    CSigningParams page = Page(true);
    script().On(IDD_SIGNING_PREFERENCES).Click(IDOK);
    script().ExpectMessageBox("'Reason to Sign' is a mandatory field", IDOK);
    script()
        .On(IDD_SIGNING_PREFERENCES)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_TRUE(s.Control(IDC_PREFS_POLICY_REASONS).focused);
        })
        .Pick(IDC_PREFS_POLICY_REASONS, "Approved")
        .Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);
    EXPECT_EQ(page.GetReasonToSign(), "Approved");
}

// Next refused, then Cancel: the page's choices were never taken.
TEST_F(SigningParamsTest, ARefusedNextThenCancelLeavesTheSettingsAsTheyWere) {
    SetReasons({"", "Approved"});
    settings_.timeStamp = 0;
    settings_.pageFlag = 0;
    settings_.imageKind = kImageNone;
    CSigningParams page = Page(true);
    script().On(IDD_SIGNING_PREFERENCES).Click(IDC_PREFS_TIMESTAMP).Click(IDOK);
    script().ExpectMessageBox("'Reason to Sign' is a mandatory field", IDOK);
    script()
        .On(IDD_SIGNING_PREFERENCES)
        .Inspect(
            [](const WindowSnapshot& s) { EXPECT_NE(s.Control(IDC_PREFS_TIMESTAMP).check, 0); })
        .Click(IDCANCEL);
    EXPECT_EQ(page.DoModal(), IDCANCEL);
    EXPECT_EQ(settings_.timeStamp, 0);
    EXPECT_EQ(settings_.pageFlag, 0);
    EXPECT_EQ(settings_.imageKind, kImageNone);
}

TEST_F(SigningParamsTest, ATypedReasonEntersTheHistoryOnlyWithNext) {
    {
        CSigningParams page = Page();
        script().On(IDD_SIGNING_PREFERENCES).Type(IDC_PREFS_REASON, "Not this one").Click(IDCANCEL);
        EXPECT_EQ(page.DoModal(), IDCANCEL);
    }
    EXPECT_EQ(HistoryFirst(), "<none>");
    CSigningParams page = Page();
    script()
        .On(IDD_SIGNING_PREFERENCES)
        .Type(IDC_PREFS_REASON, "  Checked the figures ")
        .Type(IDC_PREFS_LOCATION, "Berlin")
        .Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);
    EXPECT_EQ(HistoryFirst(), "Checked the figures");
    EXPECT_EQ(page.Location(), "Berlin");
}

TEST_F(SigningParamsTest, UseLiveWithoutACaptureIsRefused) {
    CSigningParams page = Page();
    script()
        .On(IDD_SIGNING_PREFERENCES)
        .Check(IDC_PREFS_IMAGE)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_TRUE(s.Control(IDC_PREFS_LIVE_RADIO).check != 0);
            EXPECT_TRUE(s.Control(IDC_PREFS_CREATE).enabled);
        })
        .Click(IDOK);
    script().ExpectMessageBox(
        "Signing preference :\nSignature bitmap checkbox is selected. \nClick the \"Create...\" "
        "button to create a signature bitmap.\"",
        IDOK);
    script().On(IDD_SIGNING_PREFERENCES).Check(IDC_PREFS_IMAGE, false).Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);
    EXPECT_EQ(settings_.imageKind, static_cast<DWORD>(kImageNone));
}

// "&Use live" with Create...: the handwritten-signature capture object runs its capture
// dialog, and the strokes drawn there become the signature image of the settings.
TEST_F(SigningParamsTest, UseLiveCapturesThroughTheCaptureObject) {
    ASSERT_EQ(qvt::test::RegisterServer(KQESIGCTL_SERVER), S_OK);
    constexpr UINT kCaptureDialog = 129;
    constexpr int kCanvas = 1000;
    constexpr int kCapture = 1025;
    CSigningParams page = Page();
    script().On(IDD_SIGNING_PREFERENCES).Check(IDC_PREFS_IMAGE).Click(IDC_PREFS_CREATE);
    script()
        .On(kCaptureDialog)
        .Inspect(
            [](const WindowSnapshot& s) { EXPECT_EQ(s.text, "Stampel - Signature Image Capture"); })
        .Draw(kCanvas, "60,60 120,90; 70,100 90,110")
        .Click(kCapture)
        .Click(kCapture);
    script().On(IDD_SIGNING_PREFERENCES).Click(IDOK);
    EXPECT_EQ(page.DoModal(), IDOK);
    EXPECT_EQ(settings_.imageKind, static_cast<DWORD>(kImageLiveSignature));
    ASSERT_TRUE(settings_.signatureData.has_value());
    std::vector<std::array<int, 3>> points;
    for (const StrokePoint& p : settings_.signatureData->points)
        points.push_back({p.x, p.y, static_cast<int>(p.pen)});
    EXPECT_EQ(points, (std::vector<std::array<int, 3>>{
                          {60, 60, 0}, {120, 90, 1}, {70, 100, 0}, {90, 110, 1}}));
}

class SigningParamsPictureTest : public SigningParamsTest {
protected:
    SigningParamsPictureTest() : SigningParamsTest(qvt::ui::BackendKind::Qt) {}
    qvt::test::TempDir folder_{"preferences"};
};

TEST_F(SigningParamsPictureTest, PresetLiveWithPolicyReasons) {
    settings_.presetFlags = kSetLiveSignature;
    SetReasons({"Approved", "Reviewed"});
    const auto png = folder_.Path() / "preferences.png";
    RECT expected{0, 0, 307, 265};
    RECT create{}, browse{};
    CSigningParams page = Page(true);
    script()
        .On(IDD_SIGNING_PREFERENCES)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_NE(s.Control(IDC_PREFS_LIVE_RADIO).check, 0);
            EXPECT_TRUE(s.Control(IDC_PREFS_CREATE).enabled);
            EXPECT_FALSE(s.Control(IDC_PREFS_FILE).enabled);
            EXPECT_FALSE(s.Control(IDC_PREFS_BROWSE).enabled);
            EXPECT_TRUE(s.Control(IDC_PREFS_POLICY_REASONS).visible);
            EXPECT_FALSE(s.Control(IDC_PREFS_REASON).visible);
        })
        .Do([&](HWND hwnd) {
            MapDialogRect(hwnd, &expected);
            const WindowSnapshot shown = qvt::ui::TakeSnapshot(hwnd);
            create = qvt::ui::testing::PlaceInPicture(shown, IDC_PREFS_CREATE);
            browse = qvt::ui::testing::PlaceInPicture(shown, IDC_PREFS_BROWSE);
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDCANCEL);
    EXPECT_EQ(page.DoModal(), IDCANCEL);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), expected.right - expected.left);
    EXPECT_EQ(picture.height(), expected.bottom - expected.top);
    // The live signature chosen: Create... is drawn enabled, in black, and Browse... (for a
    // file) disabled, in gray only.
    using qvt::ui::testing::CountPixels;
    using qvt::ui::testing::DarkInk;
    using qvt::ui::testing::GrayInk;
    EXPECT_GT(CountPixels(picture, create, DarkInk, 3), 20);
    EXPECT_EQ(CountPixels(picture, browse, DarkInk, 3), 0);
    EXPECT_GT(CountPixels(picture, browse, GrayInk, 3), 20);
}

}  // namespace
}  // namespace qvt::zulbnr
