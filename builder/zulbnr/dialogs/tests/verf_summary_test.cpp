// The verification details dialog over signer results made for each case: the verdict, the
// integrity, expiry, trust and revocation lines with their icons, the validation mechanism
// and server, and the time-stamp lines; in the Qt view, its controls inside their groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/VerfSummaryDlg.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/afxdlgs.h"
#include "ui/testing/scripted_test.h"

namespace qvt::zulbnr {
namespace {

using engine::CVerfResult;
using qvt::ui::WindowSnapshot;

// What an icon static shows, told by the colour of its badge (most of its opaque pixels).
enum class Icon { None, Tick, Cross, Question };

Icon IconOf(const WindowSnapshot& control) {
    const qvt::ui::ImageCopy& image = control.image;
    int green = 0, red = 0, blue = 0;
    for (const uint32_t pixel : image.pixels) {
        const int r = static_cast<int>((pixel >> 16) & 0xFF);
        const int g = static_cast<int>((pixel >> 8) & 0xFF);
        const int b = static_cast<int>(pixel & 0xFF);
        if ((pixel >> 24) < 0x80) continue;  // transparent
        green += g > r + 40 && g > b ? 1 : 0;
        red += r > g + 80 && r > b + 80 ? 1 : 0;
        blue += b > r + 80 && b > g ? 1 : 0;
    }
    if (green > 10 && green > red && green > blue) return Icon::Tick;
    if (red > 10 && red > blue) return Icon::Cross;
    if (blue > 10) return Icon::Question;
    return Icon::None;
}

class VerfSummaryTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit VerfSummaryTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    // Opens the dialog over the result, the probe looking at it, then closes it.
    void Show(CVerfResult& result, const std::function<void(const WindowSnapshot&)>& probe) {
        QVT_HANDLE file = 0;
        CVerfSummaryDlg dialog(&result, nullptr, nullptr, &file);
        script().On(IDD_VERF_SUMMARY).Inspect(probe).Click(IDOK);
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }

    qvt::test::ComSystemRoot root_;
};

struct IntegrityCase {
    const char* name;
    HRESULT code;
    Icon icon;
    const char* text;
    const char* hash;
};

void PrintTo(const IntegrityCase& c, std::ostream* os) { *os << c.name; }

class IntegrityTest : public VerfSummaryTest,
                      public ::testing::WithParamInterface<IntegrityCase> {};

TEST_P(IntegrityTest, TheCodeDecidesTheIntegrityLines) {
    const IntegrityCase& c = GetParam();
    CVerfResult result;
    result.m_hrDataIntegrity = c.code;
    result.m_strHashAlg = "sha256";
    Show(result, [&](const WindowSnapshot& s) {
        EXPECT_EQ(IconOf(s.Control(IDC_INTEGRITY_ICON)), c.icon);
        EXPECT_EQ(s.Control(IDC_INTEGRITY_TEXT).text, c.text);
        EXPECT_EQ(s.Control(IDC_HASH_TEXT).text, c.hash);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegrityTest,
    ::testing::Values(
        IntegrityCase{"Intact", S_OK, Icon::Tick, "Contents not altered after data was signed.",
                      "Hash Algorithm:sha256"},
        IntegrityCase{"Altered", static_cast<HRESULT>(0x8004b824), Icon::Cross,
                      "Contents altered after data was signed.", "Hash Algorithm:sha256"},
        IntegrityCase{"HashNotSupported", static_cast<HRESULT>(0x8004b817), Icon::Question,
                      "Integrity of the contents not tested.",
                      "Hash Algorithm:sha256 Not Supported"},
        IntegrityCase{"AnotherFailure", E_FAIL, Icon::Question,
                      "Integrity of the contents not tested.", "Hash Algorithm:sha256"},
        // The signature verified under a policy whose signer the user does not trust.
        IntegrityCase{"PolicySignerNotTrusted", static_cast<HRESULT>(0x80049e3c), Icon::Question,
                      "The policy's signer is not trusted: the container's policy was not set by "
                      "anyone you trust (its signer is not one of your trusted roots and does "
                      "not validate), so its signatures are not shown valid.",
                      "Hash Algorithm:sha256"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    DWORD status;
    Icon expiryIcon;
    const char* expiry;
    Icon trustIcon;
    const char* trust;
    Icon validationIcon;
    const char* validation;
    bool validateOnline;
    const char* verdict;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusTest : public VerfSummaryTest, public ::testing::WithParamInterface<StatusCase> {};

constexpr char kNotExpired[] = "Signer / Issuing Authority certificate not expired.";
constexpr char kExpired[] =
    "Signer / Issuing Authority certificate is expired or is not yet valid.";
constexpr char kExpiredSince[] =
    "Signer / Issuing Authority Certificate not expired at signing time, but now expired.";
constexpr char kTrusted[] = "Signer's certificate is trusted.";
constexpr char kUntrusted[] = "Signer's certificate is not trusted.";
constexpr char kValid[] = "Certificate validation result : valid.";
constexpr char kValid_[] = "Signature verification Result : Valid.";
constexpr char kInvalid_[] = "Signature verification Result : Invalid.";
constexpr char kUnknown_[] = "Signature verification result : unknown.";

TEST_P(StatusTest, TheStatusWordDecidesTheCertificateLines) {
    const StatusCase& c = GetParam();
    CVerfResult result;
    result.m_hrDataIntegrity = S_OK;
    result.m_dwCertStatus = c.status;
    result.m_hrValidation = S_OK;
    Show(result, [&](const WindowSnapshot& s) {
        EXPECT_EQ(IconOf(s.Control(IDC_EXPIRY_ICON)), c.expiryIcon);
        EXPECT_EQ(s.Control(IDC_EXPIRY_TEXT).text, c.expiry);
        EXPECT_EQ(IconOf(s.Control(IDC_TRUST_ICON)), c.trustIcon);
        EXPECT_EQ(s.Control(IDC_TRUST_TEXT).text, c.trust);
        EXPECT_EQ(IconOf(s.Control(IDC_VALIDATION_ICON)), c.validationIcon);
        EXPECT_EQ(s.Control(IDC_VALIDATION_TEXT).text, c.validation);
        EXPECT_EQ(s.Control(IDC_VALIDATE_ONLINE).enabled, c.validateOnline);
        EXPECT_EQ(s.Control(IDC_SUMMARY_VERDICT).text, c.verdict);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusTest,
    ::testing::Values(
        StatusCase{"ValidNow", 0x2A, Icon::Tick, kNotExpired, Icon::Tick, kTrusted, Icon::Tick,
                   kValid, true, kValid_},
        // Expired now, good and valid at the signing time.
        StatusCase{"ExpiredSinceSigning", 0x2829, Icon::Tick, kExpiredSince, Icon::Tick, kTrusted,
                   Icon::Tick, kValid, true, kValid_},
        // Not valid at the signing time: revocation not looked at, not validated again.
        StatusCase{"ExpiredAtSigning", 0x429, Icon::Cross, kExpired, Icon::Tick, kTrusted,
                   Icon::Question, "The revocation status of the certificate was not checked.",
                   false, kInvalid_},
        StatusCase{"UnknownThenAndNow", 0x4048, Icon::Question,
                   "Expiration of the signer's certificate was not checked.", Icon::Tick, kTrusted,
                   Icon::Question, "Certificate validation result : unknown. ", true, kUnknown_},
        StatusCase{"Untrusted", 0x26, Icon::Tick, kNotExpired, Icon::Cross, kUntrusted, Icon::Tick,
                   kValid, false, kInvalid_},
        // Marked both trusted and untrusted: trust was not settled, and no on-line retry.
        StatusCase{"TrustedAndUntrusted", 0x2E, Icon::Tick, kNotExpired, Icon::Question,
                   "Trust status of the Signer's  certificate was not checked.", Icon::Tick, kValid,
                   false, kValid_},
        StatusCase{"RevokedSinceSigning", 0x2000 | 0x10 | 0x2 | 0x8, Icon::Tick, kNotExpired,
                   Icon::Tick, kTrusted, Icon::Tick,
                   "Signer / Issuing Authority Certificate not revoked at signing time, but now "
                   "revoked.",
                   true, kValid_},
        StatusCase{"GoodAtSigningUnknownNow", 0x2000 | 0x800 | 0x40 | 0x2 | 0x8, Icon::Tick,
                   kNotExpired, Icon::Tick, kTrusted, Icon::Tick,
                   "Signer / Issuing Authority Certificate not revoked at signing time, current "
                   "status unknown.",
                   true, kValid_},
        // A signing time later than now: the certificate was judged neither then nor now,
        // and is not validated on line from here either.
        StatusCase{"SigningTimeLaterThanNow", engine::VAL_STATUS_SIGNING_TIME_IN_FUTURE,
                   Icon::Cross,
                   "The signing time is later than now: the certificate was not judged at a "
                   "time no signature can have been made at.",
                   Icon::Question, "Trust status of the Signer's  certificate was not checked.",
                   Icon::Question, "The revocation status of the certificate was not checked.",
                   false, kInvalid_},
        StatusCase{"Revoked", 0x10 | 0x2 | 0x8, Icon::Tick, kNotExpired, Icon::Tick, kTrusted,
                   Icon::Cross, "Certificate validation result : revoked.", true, kInvalid_}),
    [](const auto& info) { return std::string(info.param.name); });

struct MechanismCase {
    const char* name;
    LONG mechanism;
    BYTE stored;
    bool rawResponses;
    const char* text;
    bool information;      // the validation information lines enabled
    bool responseDetails;  // Response Details enabled
    bool validateOnline;
};

void PrintTo(const MechanismCase& c, std::ostream* os) { *os << c.name; }

class MechanismTest : public VerfSummaryTest,
                      public ::testing::WithParamInterface<MechanismCase> {};

TEST_P(MechanismTest, TheMechanismDecidesTheInformationLines) {
    const MechanismCase& c = GetParam();
    CVerfResult result;
    result.m_dwCertStatus = 0x2A;
    result.m_hrValidation = S_OK;
    result.m_eValMechanism = c.mechanism;
    result.m_bUsedStoredResponses = c.stored;
    if (c.rawResponses) {
        engine::ValResponse response;
        response.response = {0x30, 0x00};
        response.serverURL = "http://user:secret@ocsp.example:8080/ocsp?nonce=1";
        result.m_Responses = std::make_shared<std::vector<engine::ValResponse>>(
            std::vector<engine::ValResponse>{response});
    }
    Show(result, [&](const WindowSnapshot& s) {
        EXPECT_EQ(s.Control(IDC_MECHANISM_TEXT).text, c.text);
        EXPECT_EQ(s.Control(IDC_VALINFO_GROUP).enabled, c.information);
        EXPECT_EQ(s.Control(IDC_MECHANISM_TEXT).enabled, c.information);
        EXPECT_EQ(s.Control(IDC_SERVER_URL).enabled, c.information);
        EXPECT_EQ(s.Control(IDC_RESPONSE_DETAILS).enabled, c.responseDetails);
        EXPECT_EQ(s.Control(IDC_VALIDATE_ONLINE).enabled, c.validateOnline);
        if (c.rawResponses) {
            // The server rebuilt from its parts: no user, password or query.
            EXPECT_EQ(s.Control(IDC_SERVER_LABEL).text, "Server URL:");
            EXPECT_EQ(s.Control(IDC_SERVER_URL).text, "http://ocsp.example:8080/ocsp");
        } else {
            EXPECT_EQ(s.Control(IDC_SERVER_URL).text, "");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, MechanismTest,
    ::testing::Values(
        MechanismCase{"StoredOcsp", VQ_OCSP, 1, false, "Mechanism :  Stored OCSP / CAM Response",
                      true, true, true},
        MechanismCase{"OnlineOcsp", VQ_OCSP, 0, true, "Mechanism : OCSP", true, true, true},
        MechanismCase{"OcspWithoutResponses", VQ_OCSP, 0, false, "Mechanism : OCSP", true, false,
                      true},
        MechanismCase{"StoredCrl", VQ_CRL, 1, false, "Mechanism :  Stored CRL Response", true, true,
                      true},
        MechanismCase{"OnlineCrl", VQ_CRL, 0, false, "Mechanism : CRL", true, false, true},
        MechanismCase{"StoredCam", VQ_CAM, 1, false, "Mechanism :  Stored OCSP / CAM Response",
                      true, true, true},
        MechanismCase{"Cam", VQ_CAM, 0, false, "Mechanism : CAM", true, false, true},
        MechanismCase{"Pin", VQ_PIN, 0, false, "", false, false, false},
        MechanismCase{"NoValidation", -1, 0, false, "", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerfSummaryTest, ACertificateExpiredAtAndSinceSigningWasNotValidated) {
    CVerfResult result;
    result.m_dwCertStatus = 0x400 | 0x1 | 0x8;
    result.m_hrValidation = S_OK;
    Show(result, [](const WindowSnapshot& s) {
        EXPECT_EQ(s.Control(IDC_MECHANISM_TEXT).text,
                  "Validation not performed as the certificate was expired or was not valid at "
                  "the time of signing.");
        EXPECT_TRUE(s.Control(IDC_VALINFO_GROUP).enabled);
        EXPECT_FALSE(s.Control(IDC_VALIDATE_ONLINE).enabled);
    });
}

TEST_F(VerfSummaryTest, AFailedFirstValidationIsNotTriedOnLine) {
    CVerfResult result;
    result.m_dwCertStatus = 0x2A;
    result.m_hrValidation = E_FAIL;
    Show(result,
         [](const WindowSnapshot& s) { EXPECT_FALSE(s.Control(IDC_VALIDATE_ONLINE).enabled); });
}

struct TimestampCase {
    const char* name;
    BYTE present;
    HRESULT code;
    Icon icon;
    const char* status;
    bool usable;  // the date shown, its line and Timestamp Details enabled
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

class TimestampTest : public VerfSummaryTest,
                      public ::testing::WithParamInterface<TimestampCase> {};

TEST_P(TimestampTest, TheTimestampCodeDecidesItsLines) {
    const TimestampCase& c = GetParam();
    const qvt::test::ScopedEnv zone("TZ", "UTC");
    tzset();
    CVerfResult result;
    result.m_bTSPresent = c.present;
    result.m_TSResult.m_hrResult = c.code;
    result.m_TSResult.m_stTime = {2024, 1, 5, 5, 10, 20, 30, 0};
    const char relation[] = "The timestamp occurred before the data was signed.";
    std::copy(std::begin(relation), std::end(relation), result.m_TSResult.m_szRelation.begin());
    Show(result, [&](const WindowSnapshot& s) {
        EXPECT_EQ(s.Control(IDC_TS_STATUS).text, c.status);
        EXPECT_EQ(s.Control(IDC_TS_DETAILS).enabled, c.usable);
        EXPECT_EQ(s.Control(IDC_TS_DATE).enabled, c.usable);
        EXPECT_EQ(s.Control(IDC_TSINFO_GROUP).enabled, c.present != 0);
        if (c.present == 0) {
            EXPECT_FALSE(s.Control(IDC_TS_ICON).visible);
            EXPECT_EQ(s.Control(IDC_TS_MECHANISM).text, "Mechanism: No Timestamp");
            EXPECT_EQ(s.Control(IDC_TS_DATE).text, "Date and Time: ");
            return;
        }
        EXPECT_EQ(IconOf(s.Control(IDC_TS_ICON)), c.icon);
        EXPECT_EQ(s.Control(IDC_TS_MECHANISM).text, std::string("Mechanism: ") + relation);
        EXPECT_EQ(s.Control(IDC_TS_DATE).text,
                  c.usable ? "Date and Time: Friday, January 5 2024,10:20:30" : "Date and Time: ");
    });
    tzset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimestampTest,
    ::testing::Values(TimestampCase{"None", 0, S_OK, Icon::None,
                                    "Status for Timestamp Verification: No timestamp", false},
                      TimestampCase{"Good", 1, S_OK, Icon::Tick,
                                    "Status for Timestamp Verification: Valid", true},
                      TimestampCase{"ContentsAltered", 1, static_cast<HRESULT>(0x83ff0a0b),
                                    Icon::Cross, "Timestamp: Contents altered after timestamping",
                                    false},
                      TimestampCase{"NotAvailable", 1, static_cast<HRESULT>(0x83ff0a05),
                                    Icon::Question,
                                    "Status for Timestamp Verification: Not available", false},
                      TimestampCase{"OtherFailure", 1, E_FAIL, Icon::Cross,
                                    "Status for Timestamp Verification: Invalid", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerfSummaryTest, SaveToFileWritesTheSignerCertificate) {
    const qvt::test::TempDir folder("verf_summary");
    CVerfResult result;
    const std::vector<BYTE> der = {0x30, 0x82, 0x00, 0x01, 0x05};
    result.m_SignerCert = std::make_shared<const std::vector<BYTE>>(der);
    const auto saved = folder.Path() / "signer.cer";
    QVT_HANDLE file = 0;
    CVerfSummaryDlg dialog(&result, nullptr, nullptr, &file);
    script().On(IDD_VERF_SUMMARY).Click(IDC_SAVE_CERT);
    script().AnswerFileDialog(saved.string());
    // A file that cannot be written is reported.
    script().On(IDD_VERF_SUMMARY).Click(IDC_SAVE_CERT);
    script().AnswerFileDialog((folder.Path() / "missing" / "signer.cer").string());
    script().ExpectMessageBox("The certificate could not be saved to the file.", IDOK);
    script().On(IDD_VERF_SUMMARY).Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const auto written = qvt::test::ReadFile(saved);
    EXPECT_EQ(std::vector<BYTE>(written.begin(), written.end()), der);
    const auto& shown = qvt::ui::ShownFileDialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Save Certificate File As");
    EXPECT_EQ(shown[0].defaultExtension, "cer");
    // The user is asked before an existing file is overwritten; the last name is offered.
    EXPECT_NE(shown[0].flags & OFN_OVERWRITEPROMPT, 0u);
    EXPECT_EQ(shown[1].fileName, saved.string());
}

// ---- The Qt view --------------------------------------------------------------------------

class VerfSummaryPictureTest : public VerfSummaryTest {
protected:
    VerfSummaryPictureTest() : VerfSummaryTest(qvt::ui::BackendKind::Qt) {}
};

// A button's caption as drawn: without its mnemonic marks.
std::string Caption(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    return text;
}

bool IsGroupBox(const WindowSnapshot& w) {
    std::string name = w.className;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "button" && (w.style & 0xF) == BS_GROUPBOX;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// Each control that starts inside a group box stays clear of the group's frame (a few pixels
// in from its sides and bottom), and every button's caption fits it.
TEST_F(VerfSummaryPictureTest, ControlsStayInsideTheirGroupsAndCaptionsFit) {
    CVerfResult result;
    QVT_HANDLE file = 0;
    CVerfSummaryDlg dialog(&result, nullptr, nullptr, &file);
    script()
        .On(IDD_VERF_SUMMARY)
        .Do([&](HWND hwnd) {
            const WindowSnapshot s = qvt::ui::TakeSnapshot(hwnd);
            constexpr int kMargin = 4;
            int grouped = 0;
            for (const WindowSnapshot& group : s.children) {
                if (!IsGroupBox(group)) continue;
                const RECT inner{group.rect.left + kMargin, group.rect.top,
                                 group.rect.right - kMargin, group.rect.bottom - kMargin};
                for (const WindowSnapshot& c : s.children) {
                    if (&c == &group || !c.visible) continue;
                    const bool startsInside =
                        c.rect.left > group.rect.left && c.rect.left < group.rect.right &&
                        c.rect.top > group.rect.top && c.rect.top < group.rect.bottom;
                    if (!startsInside) continue;
                    ++grouped;
                    EXPECT_TRUE(Inside(c.rect, inner))
                        << c.id << " in " << group.text << ": " << c.rect.left << "," << c.rect.top
                        << "-" << c.rect.right << "," << c.rect.bottom << " in " << group.rect.left
                        << "," << group.rect.top << "-" << group.rect.right << ","
                        << group.rect.bottom;
                }
            }
            EXPECT_GT(grouped, 8);
            for (const int id : {IDC_VALIDATE_ONLINE, IDC_RESPONSE_DETAILS, IDC_VIEW_CERT,
                                 IDC_POLICY, IDC_SAVE_CERT, IDC_TS_DETAILS}) {
                HWND button = GetDlgItem(hwnd, id);
                ASSERT_NE(button, nullptr) << id;
                const std::string caption = Caption(s.Control(id).text);
                HDC dc = GetDC(button);
                SIZE size{};
                GetTextExtentPoint32(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
                ReleaseDC(button, dc);
                const RECT& r = s.Control(id).rect;
                // The caption with the button's edges and some air on both sides.
                EXPECT_LE(size.cx + 8, r.right - r.left) << caption;
            }
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
}  // namespace qvt::zulbnr
