// On-line validation from the verification dialogs, over result trees the walk made for
// containers signed by signers of the test authority, whose loopback OCSP responder answers:
// Validate Certificate and Validate All Certificates of the signer list, Validate Online and
// Response Details of the verification details, and the details' picture for a signer over
// altered data. Validation from a dialog is not silent, so what policy enforcement and the
// validation provider show is scripted.
#include <gtest/gtest.h>

#include <QImage>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PresetControl.h"
#include "ValidationFixture.h"
#include "certval/ValidationRecords.h"
#include "dialogs/SignerListDlg.h"
#include "dialogs/SignerValidation.h"
#include "dialogs/VerfSummaryDlg.h"
#include "engine/VerfResult.h"
#include "testing/Files.h"
#include "ui/script.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;
using engine::CVerfResult;
using qvt::ui::WindowSnapshot;

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704c7);
// The validation callback policy enforcement makes to the record's owner.
constexpr DISPID kValCertClbk = 74;
constexpr DWORD kGood = VAL_STATUS_GOOD | VAL_STATUS_TRUSTED | VAL_STATUS_NOT_EXPIRED;
// What validation of a record without its signer's certificate reports.
constexpr char kNoCertificateBox[] =
    "Certificate validation :\nFailure in checking certificate expiry.";

class ValidationDialogsTest : public ContainerValidationTest {
protected:
    explicit ValidationDialogsTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ContainerValidationTest(backend) {}

    // A signer valid from yesterday for a month, and a container it signed (store: whether
    // the walk's validation may keep the answer in it).
    QVT_HANDLE SignedBy(const std::string& name, QVT_HANDLE* datum) {
        const int64_t now = std::time(nullptr);
        UseSigner(name, now - kDay, now + 30 * kDay);
        return Decode(SignedContainer(), datum);
    }

    // The walk's signer record of a container signed by a new signer, validated silently
    // without keeping the answer; the container's handle in *file.
    CVerfResult ValidatedRecord(const std::string& name, QVT_HANDLE* file) {
        QVT_HANDLE datum = 0;
        *file = SignedBy(name, &datum);
        EXPECT_EQ(Call(dispid::setValCertStoreResponse, FALSE), S_OK);
        Walked walked = Walk(*file, datum);
        EXPECT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
        EXPECT_EQ(walked.Results(), 1u);
        if (walked.Results() != 1) return {};
        CVerfResult result = walked.levels.front().front();
        EXPECT_EQ(result.m_dwCertStatus & kGood, kGood) << std::hex << result.m_dwCertStatus;
        return result;
    }

    // A tree of one whole-document item whose one level holds the records.
    static engine::VerfTree TreeOf(std::vector<CVerfResult> signers) {
        engine::VerfTree tree;
        tree.emplace_back(std::span<const BYTE>(), "whole document");
        tree.back().m_Levels.emplace_back(signers.begin(), signers.end());
        return tree;
    }

    // The box a failed validation shows: the caption line and the facade's text of the code.
    std::string ValidationBox(HRESULT code) {
        return "Certificate validation :\n" + FacadeErrorText(&util_, code);
    }

    // Policy enforcement of its own, for an owner of the test's: the one the walk used keeps
    // calling back the owner it met first.
    static com::ComPtr<IQVTPolEnf3_1> FreshEnforcement() {
        com::ComPtr<IQVTPolEnf3_1> enforcement;
        EXPECT_EQ(CoCreateInstance(CLSID_QVTPolEnf, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTPolEnf3_1, enforcement.OutVoid()),
                  S_OK);
        return enforcement;
    }

    // An owner whose validation callback answers `hr`, as a host whose user cancelled.
    static com::ComPtr<polenf::testing::PresetControl> Owner(HRESULT hr) {
        auto owner = polenf::testing::PresetControl::Create();
        owner->On(kValCertClbk, [hr](polenf::testing::PresetControl::Args) { return hr; });
        return owner;
    }
};

// ---- Validate Certificate and Validate All Certificates --------------------------------------

// What Validate Certificate does to the selected signer, by what the signer's record holds
// and what the owner of the record answers.
TEST_F(ValidationDialogsTest, ValidateCertificateValidatesTheSelectedSigner) {
    const struct {
        const char* name;
        bool untrusted;  // the walk found the chain untrusted: not validated
        bool noCert;     // the record lost its certificate: validation fails
        HRESULT owner;   // S_OK: the control is the owner; else the owner's callback answer
        bool store;      // the control lets validation keep the answer
        bool asked;      // the responder was asked
        bool box;        // the failure box was shown
        bool stored;     // the dialog reports a response stored
    } cases[] = {
        {"stored", false, false, S_OK, true, true, false, true},
        {"not stored", false, false, S_OK, false, true, false, false},
        {"untrusted", true, false, S_OK, true, false, false, false},
        {"cancelled", false, false, kCancelled, true, false, false, false},
        {"refused", false, false, E_ACCESSDENIED, true, false, true, false},
        {"no certificate", false, true, S_OK, true, false, true, false},
    };
    QVT_HANDLE walkedFile = 0;
    const CVerfResult walked = ValidatedRecord("Listed Signer", &walkedFile);
    const std::string container = Encoded(walkedFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::ui::ClearRecords();
        QVT_HANDLE datum = 0;
        QVT_HANDLE file = Decode(container, &datum);
        CVerfResult signer = walked;
        if (c.untrusted) signer.m_dwCertStatus |= VAL_STATUS_UNTRUSTED;
        if (c.noCert) signer.m_SignerCert.reset();
        com::ComPtr<polenf::testing::PresetControl> owner;
        com::ComPtr<IQVTPolEnf3_1> enforcement = enforcement_;
        if (FAILED(c.owner)) {
            owner = Owner(c.owner);
            signer.m_pOwnerDispatch = owner.get();
            enforcement = FreshEnforcement();
        }
        const DWORD before = signer.m_dwCertStatus;
        EXPECT_EQ(Call(dispid::setValCertStoreResponse, c.store ? TRUE : FALSE), S_OK);
        engine::VerfTree tree = TreeOf({signer});
        CSignerListDlg dialog(&tree, &file, IDD_SIGNER_LIST, "");
        dialog.SetEngine(enforcement.get(), &util_);
        const size_t asked = Asked();
        script().On(IDD_SIGNER_LIST).SelectRow(IDC_SIGNER_LIST, 0).Click(IDC_SIGNER_VALIDATE);
        if (c.box) {
            // The code of the failure is policy enforcement's; the box shows the facade's
            // text of it.
            script().ExpectMessageBox(c.noCert ? kNoCertificateBox : ValidationBox(c.owner), IDOK);
        }
        script().On(IDD_SIGNER_LIST).Click(IDOK);
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_TRUE(script().Empty());
        EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), c.box ? 1u : 0u);
        EXPECT_EQ(Asked() > asked, c.asked);
        const CVerfResult& after = tree.front().m_Levels.front().front();
        // Validation that did not succeed leaves the record's finding as it was.
        if (c.asked) {
            EXPECT_EQ(after.m_dwCertStatus & kGood, kGood) << std::hex << after.m_dwCertStatus;
        } else {
            EXPECT_EQ(after.m_dwCertStatus, before) << std::hex << after.m_dwCertStatus;
        }
        EXPECT_EQ(dialog.ResponseStored(), c.stored);
        EXPECT_EQ(StoredStatuses(file).size(), c.stored ? 1u : 0u);
    }
}

// Validate All goes over every signer of every level, on past a failure, and the answers
// it stored make the list report the container changed.
TEST_F(ValidationDialogsTest, ValidateAllGoesOnAfterAFailure) {
    QVT_HANDLE firstFile = 0, secondFile = 0;
    CVerfResult failing = ValidatedRecord("First Signer", &firstFile);
    CVerfResult good = ValidatedRecord("Second Signer", &secondFile);
    failing.m_SignerCert.reset();
    good.m_dwCertStatus = 0;
    EXPECT_EQ(Call(dispid::setValCertStoreResponse, TRUE), S_OK);
    engine::VerfTree tree = TreeOf({failing, good});
    CSignerListDlg dialog(&tree, &secondFile, IDD_SIGNER_LIST, "");
    dialog.SetEngine(enforcement_.get(), &util_);
    const size_t asked = Asked();
    script().On(IDD_SIGNER_LIST).Click(IDC_SIGNER_VALIDATE_ALL);
    script().ExpectMessageBox(kNoCertificateBox, IDOK);
    script()
        .On(IDD_SIGNER_LIST)
        .Inspect([](const WindowSnapshot& s) {
            const auto& rows = s.Control(IDC_SIGNER_LIST).items;
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[1].image, 0);  // the second signer validated: the tick
        })
        .Click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(Asked(), asked + 1);
    const CVerfResult& second = tree.front().m_Levels.front().back();
    EXPECT_EQ(second.m_dwCertStatus & kGood, kGood) << std::hex << second.m_dwCertStatus;
    EXPECT_TRUE(dialog.ResponseStored());
    EXPECT_EQ(StoredStatuses(secondFile).size(), 1u);
}

// ---- Validate Online and Response Details -----------------------------------------------------

// A response kept by a first Validate Online stays reported when a second keeps none: the
// container still has to be saved.
TEST_F(ValidationDialogsTest, ValidateOnlineKeepsTheStoredFlag) {
    QVT_HANDLE file = 0;
    CVerfResult signer = ValidatedRecord("Online Signer", &file);
    CVerfSummaryDlg details(&signer, enforcement_.get(), &util_, &file);
    const size_t asked = Asked();
    script()
        .On(IDD_VERF_SUMMARY)
        .Do([this](HWND) { EXPECT_EQ(Call(dispid::setValCertStoreResponse, TRUE), S_OK); })
        .Click(IDC_VALIDATE_ONLINE)
        .Do([this](HWND) { EXPECT_EQ(Call(dispid::setValCertStoreResponse, FALSE), S_OK); })
        .Click(IDC_VALIDATE_ONLINE)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_VALIDATION_TEXT).text,
                      "Certificate validation result : valid.");
            EXPECT_EQ(s.Control(IDC_MECHANISM_TEXT).text, "Mechanism : OCSP");
        })
        .Click(IDOK);
    EXPECT_EQ(details.DoModal(), IDOK);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(Asked(), asked + 2);
    EXPECT_TRUE(details.ResponseStored());
    EXPECT_EQ(StoredStatuses(file).size(), 1u);
}

TEST_F(ValidationDialogsTest, ValidateOnlineShowsFailuresButNotACancel) {
    const struct {
        const char* name;
        HRESULT owner;
        bool box;
    } cases[] = {{"cancelled", kCancelled, false}, {"refused", E_ACCESSDENIED, true}};
    QVT_HANDLE file = 0;
    const CVerfResult walked = ValidatedRecord("Refused Signer", &file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::ui::ClearRecords();
        CVerfResult signer = walked;
        auto owner = Owner(c.owner);
        signer.m_pOwnerDispatch = owner.get();
        com::ComPtr<IQVTPolEnf3_1> enforcement = FreshEnforcement();
        CVerfSummaryDlg details(&signer, enforcement.get(), &util_, &file);
        const size_t asked = Asked();
        script().On(IDD_VERF_SUMMARY).Click(IDC_VALIDATE_ONLINE);
        if (c.box) script().ExpectMessageBox(ValidationBox(c.owner), IDOK);
        script().On(IDD_VERF_SUMMARY).Click(IDOK);
        EXPECT_EQ(details.DoModal(), IDOK);
        EXPECT_TRUE(script().Empty());
        EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), c.box ? 1u : 0u);
        EXPECT_EQ(Asked(), asked);
        EXPECT_FALSE(details.ResponseStored());
    }
}

// Response Details of a signer verified from a stored answer, over a container that keeps
// no answer, or only one about another certificate: a report instead of the list.
TEST_F(ValidationDialogsTest, ResponseDetailsReportWhatIsMissing) {
    // Each signer's container, verified once keeping the answer and once from it.
    struct Stored {
        CVerfResult record;
        QVT_HANDLE saved = 0;    // the container with the answer
        QVT_HANDLE unsaved = 0;  // the container as signed
    };
    const auto storedFor = [this](const std::string& name) {
        Stored stored;
        const int64_t now = std::time(nullptr);
        UseSigner(name, now - kDay, now + 30 * kDay);
        const std::string original = SignedContainer();
        EXPECT_EQ(Call(dispid::setValCertStoreResponse, TRUE), S_OK);
        QVT_HANDLE datum = 0;
        const QVT_HANDLE first = Decode(original, &datum);
        EXPECT_EQ(Walk(first, datum).updated, TRUE);
        stored.saved = Decode(Encoded(first), &datum);
        Walked again = Walk(stored.saved, datum);
        EXPECT_EQ(again.Results(), 1u);
        if (again.Results() == 1) stored.record = again.levels.front().front();
        EXPECT_EQ(stored.record.m_bUsedStoredResponses, 1);
        stored.unsaved = Decode(original, &datum);
        return stored;
    };
    Stored alice = storedFor("Alice Stored");
    const Stored bob = storedFor("Bob Stored");
    const std::string heading = "Response details :\n";
    const struct {
        const char* name;
        QVT_HANDLE file;
        std::string report;
    } cases[] = {
        {"no answer kept", alice.unsaved,
         heading + "Not enough information for displaying response details."},
        {"another certificate's answer", bob.saved, heading + "No matching stored response found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVT_HANDLE file = c.file;
        CVerfSummaryDlg details(&alice.record, enforcement_.get(), &util_, &file);
        script().On(IDD_VERF_SUMMARY).Click(IDC_RESPONSE_DETAILS);
        script().ExpectMessageBox(c.report, IDOK);
        script().On(IDD_VERF_SUMMARY).Click(IDOK);
        EXPECT_EQ(details.DoModal(), IDOK);
        EXPECT_TRUE(script().Empty());
    }
}

// ---- The details' picture ----------------------------------------------------------------------

class ValidationPictureTest : public ValidationDialogsTest {
protected:
    ValidationPictureTest() : ValidationDialogsTest(qvt::ui::BackendKind::Qt) {}
};

// Pixels of the rectangle for which `is` holds.
int Count(const QImage& picture, const RECT& r, const std::function<bool(const QColor&)>& is) {
    int n = 0;
    for (int x = std::max(0, static_cast<int>(r.left)); x < r.right && x < picture.width(); ++x) {
        for (int y = std::max(0, static_cast<int>(r.top)); y < r.bottom && y < picture.height();
             ++y) {
            n += is(QColor(picture.pixel(x, y))) ? 1 : 0;
        }
    }
    return n;
}

// The details of a validated signer over altered data, as the signer list opens them: the
// cross and the alteration in the integrity line, and Validate Online available.
TEST_F(ValidationPictureTest, AnAlteredSignersDetails) {
    const int64_t now = std::time(nullptr);
    UseSigner("Altered Signer", now - kDay, now + 30 * kDay);
    EXPECT_EQ(Call(dispid::setValCertStoreResponse, FALSE), S_OK);
    QVT_HANDLE datum = 0;
    QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const std::string altered = "The deed, as one party rewrote it.";
    ASSERT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(altered.data())),
                                         static_cast<DWORD>(altered.size())),
              S_OK);
    Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.Results(), 1u);
    CVerfResult& signer = walked.levels.front().front();
    ASSERT_EQ(signer.m_hrDataIntegrity, engine::NR_E_CONTENTS_ALTERED)
        << std::hex << signer.m_hrDataIntegrity;
    CVerfSummaryDlg details(&signer, enforcement_.get(), &util_, &file);
    const fs::path png = scratch_.Path() / "205.png";
    RECT icon{}, mechanism{};
    std::string integrity;
    bool validateOnline = false;
    bool mechanismEnabled = true;
    script()
        .On(IDD_VERF_SUMMARY)
        .Do([&](HWND hwnd) {
            HWND item = GetDlgItem(hwnd, IDC_INTEGRITY_ICON);
            GetWindowRect(item, &icon);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&icon), 2);
            HWND stamp = GetDlgItem(hwnd, IDC_TS_MECHANISM);
            GetWindowRect(stamp, &mechanism);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&mechanism), 2);
            mechanismEnabled = IsWindowEnabled(stamp) != FALSE;
            char text[256] = {};
            GetDlgItemText(hwnd, IDC_INTEGRITY_TEXT, text, sizeof text);
            integrity = text;
            validateOnline = IsWindowEnabled(GetDlgItem(hwnd, IDC_VALIDATE_ONLINE)) != FALSE;
            ASSERT_TRUE(qvt::ui::SaveScreenshot(hwnd, png.string()));
        })
        .Click(IDOK);
    EXPECT_EQ(details.DoModal(), IDOK);
    EXPECT_EQ(integrity, "Contents altered after data was signed.");
    EXPECT_TRUE(validateOnline);
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull());
    const auto red = [](const QColor& c) {
        return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
    };
    const auto green = [](const QColor& c) {
        return c.green() > c.red() + 50 && c.green() > c.blue() + 30;
    };
    EXPECT_GT(Count(picture, icon, red), 20);
    EXPECT_LT(Count(picture, icon, green), Count(picture, icon, red));
    // No time stamp: the time-stamp group's statics are disabled, and drawn gray, not black.
    EXPECT_FALSE(mechanismEnabled);
    const auto black = [](const QColor& c) { return qGray(c.rgb()) < 64; };
    const auto grayText = [](const QColor& c) {
        return qGray(c.rgb()) >= 64 && qGray(c.rgb()) < 180;
    };
    EXPECT_EQ(Count(picture, mechanism, black), 0);
    EXPECT_GT(Count(picture, mechanism, grayText), 20);
}

}  // namespace
}  // namespace qvt::zulbnr::test
