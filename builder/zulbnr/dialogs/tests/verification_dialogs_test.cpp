// The verification's detail dialogs: the validation response rows by mechanism with their
// verdict icons, Save to File of the selected row's raw response, and the time-stamp details
// with the vendor's logo.
#include <gtest/gtest.h>

#include <QImage>

#include <ctime>
#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs/TimestampDetailsDlg.h"
#include "dialogs/ValRespDetails.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "ui/afxdlgs.h"
#include "ui/testing/scripted_test.h"

namespace qvt::zulbnr {
namespace {

namespace fs = std::filesystem;
using qvt::ui::WindowSnapshot;

// 5 January 2024, 10:20:30 UTC, a Friday.
tm Friday() {
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024. tm_wday stays 0,
    // which would name a Sunday; the expected texts say Friday, so the weekday shown has to come
    // from the date and not from this field.
    tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    return t;
}
// The same shown in local time one hour east of Greenwich.
constexpr char kFridayShown[] = "Friday, January 5 2024,11:20:30";

// The reason is stored whatever the status word says, while the revocation time is filled in only
// when the revoked bit is set and otherwise stays all zero. A good or unknown status therefore
// still carries a reason, key compromise by default, which the dialog must not show.
st_VQ_CERT_STATUS Status(DWORD word, REVOCATION_REASON reason = Reason_keyCompromise) {
    st_VQ_CERT_STATUS status{};
    status.certStatus = word;
    status.revocationReason = reason;
    if ((word & VAL_STATUS_REVOKED) != 0) status.revocationTime = Friday();
    return status;
}

class VerificationDialogsTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit VerificationDialogsTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    // The fixture's members are built before SetUp runs, so TZ is already set here and tzset()
    // makes the C library take it up.
    void SetUp() override {
        ScriptedTest::SetUp();
        tzset();
    }
    // zone_ is ended by hand before tzset() so that the C library reads the environment without
    // it. Left to the destructor it would end after TearDown, too late for this call.
    void TearDown() override {
        ScriptedTest::TearDown();
        zone_.reset();
        tzset();
    }

    // Runs the response dialog over the list, the probe looking at it, then OK.
    void Show(const st_VQ_DECODED_RESPONSE_LIST& list,
              const std::function<void(const WindowSnapshot&)>& probe) {
        // The dialog is given the list's address, so the list and every string or array it points
        // to must outlive DoModal(). The script is queued first because DoModal() returns only
        // once the dialog has closed, here through the click on OK.
        CValRespDetails dialog("Stored response details", &list);
        script().On(IDD_RESPONSE_DETAILS).Inspect(probe).Click(IDOK);
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }

    // In POSIX zone names the sign is reversed: Etc/GMT-1 lies one hour ahead of UTC, which turns
    // Friday()'s 10:20:30 into the 11:20:30 of kFridayShown. It is optional so that TearDown can
    // end it early.
    std::optional<qvt::test::ScopedEnv> zone_{std::in_place, "TZ", "Etc/GMT-1"};
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir folder_{"verification_dialogs"};
};

TEST_F(VerificationDialogsTest, OcspRowsShowEveryTimeAndAReasonOnlyWhenRevoked) {
    // The vector value-initialises its rows, so a time that is not assigned below is all zero and
    // is expected as an empty cell.
    std::vector<st_VQ_OCSP_RESPONSE> rows(3);
    std::string responders[] = {"CN = Good Responder", "CN = Revoked Responder", "key hash"};
    const DWORD words[] = {VAL_STATUS_GOOD, VAL_STATUS_REVOKED, VAL_STATUS_UNKNOWN};
    for (size_t i = 0; i < rows.size(); ++i) {
        // The row takes a pointer into the string and no copy is made here, so the responders
        // array must live as long as the rows are shown.
        rows[i].szResponderID = responders[i].data();
        rows[i].tmOCSPProducedAt = Friday();
        rows[i].tmCertThisUpdate = Friday();
        rows[i].certStatusInfo = Status(words[i]);
    }
    rows[0].tmCertNextUpdate = Friday();  // the others' next update is the all-zero time
    // A good response shows no reason whatever its reason field holds.
    rows[0].certStatusInfo.revocationReason = Reason_superseded;
    // After the count and the mechanism come three array pointers, for OCSP, CRL and CAM in that
    // order. The mechanism decides which one is read; the others stay null.
    const st_VQ_DECODED_RESPONSE_LIST list{3, VQ_OCSP, rows.data(), nullptr, nullptr};
    Show(list, [&](const WindowSnapshot& s) {
        EXPECT_EQ(s.text, "Stored response details");
        const WindowSnapshot& view = s.Control(IDC_RESP_LIST);
        EXPECT_EQ(view.columns,
                  (std::vector<std::string>{"Validation Result", "Responder ID",
                                            "Response Signing Time", "Valid From", "Valid To",
                                            "Revocation Time", "Revocation Reason"}));
        // ASSERT leaves just this probe, not the test, but that is enough to keep the loop below
        // from indexing rows that do not exist.
        ASSERT_EQ(view.items.size(), 3u);
        // The first cell is empty text because the verdict is drawn as the row's image, checked
        // separately in the loop.
        const std::vector<std::vector<std::string>> cells = {
            {"", "CN = Good Responder", kFridayShown, kFridayShown, kFridayShown, "", ""},
            {"", "CN = Revoked Responder", kFridayShown, kFridayShown, "", kFridayShown,
             "Key compromised."},
            {"", "key hash", kFridayShown, kFridayShown, "", "", ""}};
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(view.items[i].cells, cells[i]) << i;
            EXPECT_EQ(view.items[i].image, static_cast<int>(i)) << i;  // tick, cross, question
        }
        // The last row is the selected one.
        EXPECT_EQ(view.SelectedRow(), 2);
        EXPECT_FALSE(s.Control(IDC_RESP_SERVER_CERT).enabled);
    });
}

TEST_F(VerificationDialogsTest, CrlAndCamRowsShowTheirMechanismsColumns) {
    std::string issuer = "CN = Kit Intermediate";
    st_VQ_CRL_RESPONSE crl{};
    crl.szResponderID = issuer.data();
    // The cast stores a raw 9 in the reason field. As the status is revoked, the reason cell must
    // not stay blank and falls back to a general text.
    crl.certStatusInfo = Status(VAL_STATUS_REVOKED, static_cast<REVOCATION_REASON>(9));
    crl.tmCertThisUpdate = Friday();
    const st_VQ_DECODED_RESPONSE_LIST crls{1, VQ_CRL, nullptr, &crl, nullptr};
    Show(crls, [&](const WindowSnapshot& s) {
        const WindowSnapshot& view = s.Control(IDC_RESP_LIST);
        EXPECT_EQ(view.columns.size(), 7u);
        ASSERT_EQ(view.items.size(), 1u);
        // No signing time for a CRL; a reason the list does not know.
        EXPECT_EQ(view.items[0].cells,
                  (std::vector<std::string>{"", "CN = Kit Intermediate", "", kFridayShown, "",
                                            kFridayShown, "Reason Unknown."}));
        EXPECT_EQ(view.items[0].image, 1);
    });

    std::string agency = "agency-7", signer = "CN = CAM Signer", authority = "CN = Kit Root";
    st_VQ_CAM_RESPONSE cam{};
    cam.tmCAMProducedAt = Friday();
    cam.certStatusInfo = Status(VAL_STATUS_GOOD);
    cam.aaId = agency.data();
    cam.signerId = signer.data();
    cam.caIssuerStr = authority.data();
    const st_VQ_DECODED_RESPONSE_LIST cams{1, VQ_CAM, nullptr, nullptr, &cam};
    Show(cams, [&](const WindowSnapshot& s) {
        const WindowSnapshot& view = s.Control(IDC_RESP_LIST);
        // CAM rows keep the seven common columns and add two, at indexes 7 and 8, so the count
        // must hold before those are read.
        ASSERT_EQ(view.columns.size(), 9u);
        EXPECT_EQ(view.columns[7], "Application Agency");
        EXPECT_EQ(view.columns[8], "Certificate Authority");
        ASSERT_EQ(view.items.size(), 1u);
        // The signer appears under Responder ID. Only the signing time was set, so the validity
        // and revocation cells are empty.
        EXPECT_EQ(view.items[0].cells,
                  (std::vector<std::string>{"", "CN = CAM Signer", kFridayShown, "", "", "", "",
                                            "agency-7", "CN = Kit Root"}));
    });

    // A mechanism without its array: the dialog opens empty.
    const st_VQ_DECODED_RESPONSE_LIST broken{1, VQ_OCSP, nullptr, &crl, nullptr};
    // The list announces one OCSP row but fills the CRL slot. The dialog must neither follow the
    // null OCSP pointer on the strength of the count nor show the CRL in its place; not even the
    // column headings appear.
    Show(broken, [](const WindowSnapshot& s) {
        EXPECT_TRUE(s.Control(IDC_RESP_LIST).columns.empty());
        EXPECT_TRUE(s.Control(IDC_RESP_LIST).items.empty());
    });
}

// One dialog stays open through three saves, and the script's steps are listed in the order they
// must happen: each click on Save is followed by the file name and message box it leads to.
TEST_F(VerificationDialogsTest, SaveWritesTheSelectedRowsRawResponse) {
    std::vector<BYTE> raw = {0x30, 0x03, 0x0A, 0x01, 0x00};
    std::vector<st_VQ_OCSP_RESPONSE> rows(2);
    rows[1].enOcspResponse = {static_cast<DWORD>(raw.size()), raw.data()};
    const st_VQ_DECODED_RESPONSE_LIST list{2, VQ_OCSP, rows.data(), nullptr, nullptr};
    const fs::path saved = folder_.Path() / "answer.ocsp";
    // This text is 13 bytes and the response 5, so the comparison at the end also shows that
    // nothing of the longer old content remains.
    qvt::test::WriteFile(saved, std::string("an older file"));

    CValRespDetails dialog("Online response details", &list);
    // The last row is selected on opening: its bytes are saved.
    script().On(IDD_RESPONSE_DETAILS).Click(IDC_RESP_SAVE);
    script().AnswerFileDialog(saved.string());
    // The older file is replaced only after the user said so.
    script().ExpectMessageBox(saved.string() + " already exists. Do you want to replace it?",
                              IDYES);
    // The first row holds no raw response: the failure box.
    script().On(IDD_RESPONSE_DETAILS).SelectRow(IDC_RESP_LIST, 0).Click(IDC_RESP_SAVE);
    // No file name is queued for this save: the failure has to come before a file dialog is
    // opened.
    script().ExpectMessageBox("Certificate validation :\nFailure in saving response data.", IDOK);
    // A file that cannot be written: the same box.
    script().On(IDD_RESPONSE_DETAILS).SelectRow(IDC_RESP_LIST, 1).Click(IDC_RESP_SAVE);
    // The folder "missing" is never created, so the file cannot be opened for writing. As no such
    // file exists, no question about replacing it is expected either.
    script().AnswerFileDialog((folder_.Path() / "missing" / "answer.ocsp").string());
    script().ExpectMessageBox("Certificate validation :\nFailure in saving response data.", IDOK);
    script().On(IDD_RESPONSE_DETAILS).Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // An empty script proves that every queued answer was used; a message box that never appeared
    // would leave its step behind.
    EXPECT_TRUE(script().Empty());

    // Read after the two failed saves, so it also shows that they left the first result untouched.
    const auto written = qvt::test::ReadFile(saved);
    EXPECT_EQ(std::vector<BYTE>(written.begin(), written.end()), raw);
    const auto& dialogs = qvt::ui::ShownFileDialogs();
    // Entry 0 is the first save's dialog. The check comes first because indexing an empty vector
    // is undefined.
    ASSERT_FALSE(dialogs.empty());
    EXPECT_FALSE(dialogs[0].open);
    EXPECT_EQ(dialogs[0].defaultExtension, "OCSP");
    EXPECT_EQ(dialogs[0].filter, "OCSP files(*.ocsp)|*.ocsp|all files(*.*)|*.*|");
    EXPECT_NE(dialogs[0].flags & OFN_OVERWRITEPROMPT, 0u);
}

TEST_F(VerificationDialogsTest, ACrlIsSavedAsACopyOfItsFile) {
    const fs::path stored = folder_.Path() / "stored.crl";
    // The length is explicit because the fourth byte is zero and would otherwise cut the string to
    // three bytes. 13 counts the twelve written characters and the literal's closing zero.
    qvt::test::WriteFile(stored, std::string("\x30\x82\x01\x00 the CRL", 13));
    std::string name = stored.string();
    std::vector<BYTE> nameBytes(name.begin(), name.end());
    // A CRL row holds the name of a file instead of the response bytes. The name travels as
    // counted bytes, and the count includes this closing zero.
    nameBytes.push_back(0);
    st_VQ_CRL_RESPONSE crl{};
    crl.certStatusInfo = Status(VAL_STATUS_GOOD);
    crl.enCrlResponseFileName = {static_cast<DWORD>(nameBytes.size()), nameBytes.data()};
    const st_VQ_DECODED_RESPONSE_LIST list{1, VQ_CRL, nullptr, &crl, nullptr};
    const fs::path copy = folder_.Path() / "copy.crl";
    CValRespDetails dialog("Stored response details", &list);
    script().On(IDD_RESPONSE_DETAILS).Click(IDC_RESP_SAVE);
    script().AnswerFileDialog(copy.string());
    // copy.crl does not exist yet, so no message box is scripted between the file name and OK.
    script().On(IDD_RESPONSE_DETAILS).Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(qvt::test::ReadText(copy), qvt::test::ReadText(stored));
    EXPECT_EQ(qvt::ui::ShownFileDialogs().at(0).defaultExtension, "CRL");
}

TEST_F(VerificationDialogsTest, TimestampDetailsShowTheOpenersTexts) {
    CTimestampDetailsDlg dialog;
    // The texts are set before DoModal() and must appear unchanged: the two dates differ in form,
    // "5" and "05", and the dialog is not to even them out.
    dialog.m_strTimestampTime = "Timestamp Time: Friday, January 5 2024,11:20:30";
    dialog.m_strSigningTime = "Signing Time: Friday, January 05 2024,11:20:29";
    dialog.m_strVendorText = "Loopback Time-Stamping Authority";
    script()
        .On(IDD_TIMESTAMP_DETAILS)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.text, "Timestamp Details");
            EXPECT_EQ(s.Control(IDC_TS_TIME).text,
                      "Timestamp Time: Friday, January 5 2024,11:20:30");
            EXPECT_EQ(s.Control(IDC_TS_SIGNING_TIME).text,
                      "Signing Time: Friday, January 05 2024,11:20:29");
            EXPECT_EQ(s.Control(IDC_TS_VENDOR_TEXT).text, "Loopback Time-Stamping Authority");
            // No logo: nothing is painted into its frame.
            EXPECT_TRUE(s.Control(IDC_TS_LOGO).surface.Empty());
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// ---- Pictures (the Qt backend) ----------------------------------------------------------

class VerificationDialogPictureTest : public VerificationDialogsTest {
protected:
    VerificationDialogPictureTest() : VerificationDialogsTest(qvt::ui::BackendKind::Qt) {}

    // Runs the dialog; its picture taken while it is open, and a control's rectangle in it.
    QImage Picture(CDialog& dialog, UINT dialogId, int controlId, RECT* rect) {
        const fs::path png = folder_.Path() / (std::to_string(dialogId) + ".png");
        script()
            .On(dialogId)
            .Do([&](HWND hwnd) {
                // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points
                // from the screen (null) to the dialog makes it relative to the dialog's client
                // area, the coordinates in which the callers read the picture.
                GetWindowRect(GetDlgItem(hwnd, controlId), rect);
                MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(rect), 2);
                // A failed ASSERT leaves only this lambda. The image loaded below is then null,
                // which is why callers check isNull() before counting pixels.
                ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
            })
            .Click(IDOK);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        return QImage(QString::fromStdString(png.string()));
    }
};

// Pixels of the rectangle (inset by 2) for which `is` holds.
template <class Test>
int Count(const QImage& picture, const RECT& r, Test is) {
    // The inset leaves out the control's border. A rectangle of w by h is thus counted over (w -
    // 4) * (h - 4) pixels.
    int n = 0;
    for (int x = r.left + 2; x < r.right - 2; ++x) {
        for (int y = r.top + 2; y < r.bottom - 2; ++y) n += is(QColor(picture.pixel(x, y))) ? 1 : 0;
    }
    return n;
}

TEST_F(VerificationDialogPictureTest, AGoodResponseShowsTheTick) {
    st_VQ_OCSP_RESPONSE row{};
    std::string responder = "CN = Good Responder";
    row.szResponderID = responder.data();
    row.certStatusInfo = Status(VAL_STATUS_GOOD);
    const st_VQ_DECODED_RESPONSE_LIST list{1, VQ_OCSP, &row, nullptr, nullptr};
    CValRespDetails dialog("Stored response details", &list);
    RECT view{};
    const QImage picture = Picture(dialog, IDD_RESPONSE_DETAILS, IDC_RESP_LIST, &view);
    ASSERT_FALSE(picture.isNull());
    // The verdict column (its first 24 pixels) holds the green badge, and no red one.
    RECT verdict = view;
    verdict.right = verdict.left + 24;
    // Green must exceed the other channels by a margin, so shades of the badge count while white
    // and grey do not: for white, 255 > 255 + 50 is false.
    const auto green = [](const QColor& c) {
        return c.green() > c.red() + 50 && c.green() > c.blue() + 30;
    };
    const auto red = [](const QColor& c) {
        return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
    };
    EXPECT_GT(Count(picture, verdict, green), 20);
    EXPECT_EQ(Count(picture, verdict, red), 0);
}

TEST_F(VerificationDialogPictureTest, TheVendorLogoFillsItsFrame) {
    // A 4 x 2 red bitmap (24 bits a pixel, rows padded to four bytes), scaled into the frame.
    std::string bmp = std::string("BM", 2);
    // BMP numbers are stored lowest byte first: 78 becomes 4E 00 00 00.
    const auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    std::string rows;
    // Eight pixels make two rows of four. A row is 4 * 3 = 12 bytes, already a multiple of four,
    // so no padding is added. The length 3 is needed because the literal begins with a zero byte.
    for (int i = 0; i < 8; ++i) rows += std::string("\x00\x00\xFF", 3);  // blue, green, red
    // 54 is the 14-byte file header plus the 40-byte info header, and so the offset of the pixels;
    // with their 24 bytes the file is 78 bytes long.
    bmp += le32(54 + 24) + le32(0) + le32(54) + le32(40) + le32(4) + le32(2);
    bmp += std::string("\x01\x00\x18\x00", 4) + le32(0) + le32(24) + le32(2835) + le32(2835);
    bmp += le32(0) + le32(0) + rows;
    const fs::path logo = folder_.Path() / "logo.bmp";
    qvt::test::WriteFile(logo, bmp);

    CTimestampDetailsDlg dialog;
    dialog.m_strLogoFile = logo.string().c_str();
    dialog.m_strVendorText = "Loopback Time-Stamping Authority";
    RECT frame{};
    const QImage picture = Picture(dialog, IDD_TIMESTAMP_DETAILS, IDC_TS_LOGO, &frame);
    ASSERT_FALSE(picture.isNull());
    const auto red = [](const QColor& c) {
        return c.red() > 200 && c.green() < 60 && c.blue() < 60;
    };
    // The same inset as in Count, so both figures cover the same pixels. A 100 by 50 frame gives
    // 96 * 46 = 4416, of which more than 3974 must be red.
    const int area = (frame.right - frame.left - 4) * (frame.bottom - frame.top - 4);
    ASSERT_GT(area, 0);
    EXPECT_GT(Count(picture, frame, red), area * 9 / 10);
}

}  // namespace
}  // namespace qvt::zulbnr
