// The verification details dialog: the status lines of one signer and the actions on them.
#include "dialogs/VerfSummaryDlg.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "BitmapFrame.h"
#include "ResultIcons.h"
#include "WizardBanner.h"
#include "certval/ICertValidation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "dialogs/HelpOwner.h"
#include "dialogs/SignerValidation.h"
#include "dialogs/TimestampDetailsDlg.h"
#include "dialogs/ValRespDetails.h"
#include "engine/CertHelpers.h"
#include "engine/ContainerOwners.h"
#include "engine/Conversions.h"
#include "engine/EngineTexts.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"
#include "qvtff/QVTFF.h"
#include "ui/afxdlgs.h"
#include "ui/texts.h"
#include "win/paths.h"
#include "wintime/WinTime.h"

namespace qvt::zulbnr {

namespace {

using qvt::ui::LoadText;

// The plain names describe the certificate as it is now, and those ending in Then describe it at
// signing time. FillCertificate weighs the two sets against each other.
constexpr DWORD kExpired = VAL_STATUS_EXPIRED;
constexpr DWORD kNotExpired = VAL_STATUS_NOT_EXPIRED;
constexpr DWORD kUntrusted = VAL_STATUS_UNTRUSTED;
constexpr DWORD kTrusted = VAL_STATUS_TRUSTED;
constexpr DWORD kRevoked = VAL_STATUS_REVOKED;
constexpr DWORD kExpiredThen = engine::VAL_STATUS_EXPIRED_AT_SIGNING_TIME;
constexpr DWORD kNotExpiredThen = engine::VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME;
constexpr DWORD kRevokedThen = engine::VAL_STATUS_REVOKED_AT_SIGNING_TIME;
constexpr DWORD kGoodThen = engine::VAL_STATUS_GOOD_AT_SIGNING_TIME;

// These codes are matched exactly: the first adds a note to the hash line, the second selects its
// own time-stamp text, and the third keeps OnValidateOnline from showing an error.
constexpr HRESULT kHashNotSupported = static_cast<HRESULT>(0x8004b817);
constexpr HRESULT kTimestampContentsAltered = static_cast<HRESULT>(0x83ff0a0b);
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704c7);
// A container's stored validation responses and their kinds.
constexpr DWORD kCertStatusChild = QVTFILE_CERT_STATUS;
constexpr DWORD kCertStatusValue = QVTCERT_STATUS_VALUE;
constexpr DWORD kStoredOcsp = QVTCERT_STATUS_OCSP;

constexpr char kTimeFormat[] = "%A, %B %d %Y,%H:%M:%S";

// True only when every bit asked for is set, unlike the plain "!= 0" tests elsewhere, which accept
// any one of them.
bool Has(DWORD word, DWORD bits) { return (word & bits) == bits; }

// A failure of the time-stamp plug-in's own family: the token could not be checked at all.
bool TimestampUnusable(HRESULT code) {
    // The family is read from bits 8 to 15 of a failure code. The altered-contents code 0x83ff0a0b
    // belongs to it too: shifted right by 8 its low byte is 0x0A.
    return FAILED(code) && ((static_cast<DWORD>(code) >> 8) & 0xFF) == 0x0A;
}

// Shared by the time-stamp line here and the details dialog, so both show the same time in the
// same form.
std::string LocalTime(const SYSTEMTIME& utc) {
    return CWinTime(utc, true).Format(kTimeFormat, false);
}

void ShowReport(CWnd* owner, const std::string& text) {
    owner->MessageBox(text.c_str(), LoadText(IDS_QUENDA).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

BEGIN_MESSAGE_MAP(CVerfSummaryDlg, CDialog)
ON_BN_CLICKED(IDC_VALIDATE_ONLINE, OnValidateOnline)
ON_BN_CLICKED(IDC_RESPONSE_DETAILS, OnRespdetails)
ON_BN_CLICKED(IDC_VIEW_CERT, OnView)
ON_BN_CLICKED(IDC_POLICY, OnPolicy)
ON_BN_CLICKED(IDC_SAVE_CERT, OnSaveToFile)
ON_BN_CLICKED(IDC_TS_DETAILS, OnTimestampDetails)
ON_BN_CLICKED(IDC_SUMMARY_HELP, OnHelp)
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

CVerfSummaryDlg::CVerfSummaryDlg(engine::CVerfResult* result, IQVTPolEnf3_1* enforcement,
                                 facades::CUnionWbUtil* util, const QVT_HANDLE* file, CWnd* parent)
    : CDialog(IDD_VERF_SUMMARY, parent),
      result_(result),
      enforcement_(enforcement),
      util_(util),
      file_(file) {}

// The dialog owns its three icons and the temporary logo file. The file has to last this long
// because each repaint, and the time-stamp details dialog, read it by name.
CVerfSummaryDlg::~CVerfSummaryDlg() {
    if (!logoFile_.empty()) DeleteFile(logoFile_.c_str());
    for (HICON icon : {tick_, cross_, question_}) {
        if (icon != nullptr) DestroyIcon(icon);
    }
}

// The Fill methods change only these members; the controls show the new text after
// UpdateData(FALSE), which OnInitDialog and OnValidateOnline call once all filling is done.
void CVerfSummaryDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_SUMMARY_VERDICT, verdict_);
    DDX_Text(dx, IDC_INTEGRITY_TEXT, integrity_);
    DDX_Text(dx, IDC_HASH_TEXT, hash_);
    DDX_Text(dx, IDC_TRUST_TEXT, trust_);
    DDX_Text(dx, IDC_VALIDATION_TEXT, validation_);
    DDX_Text(dx, IDC_EXPIRY_TEXT, expiry_);
    DDX_Text(dx, IDC_TS_STATUS, timestampStatus_);
    DDX_Text(dx, IDC_MECHANISM_TEXT, mechanism_);
    DDX_Text(dx, IDC_SERVER_LABEL, serverLabel_);
    DDX_Text(dx, IDC_SERVER_URL, serverUrl_);
    DDX_Text(dx, IDC_TS_MECHANISM, timestampMechanism_);
    DDX_Text(dx, IDC_TS_DATE, timestampDate_);
}

// The base call comes first because it creates the controls, and the icons are loaded before the
// Fill methods, which put them into those controls.
BOOL CVerfSummaryDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    banner_.SubclassDlgItem(IDC_SUMMARY_BANNER, this);
    tick_ = LoadResultIcon(IDI_RESULT_VALID);
    cross_ = LoadResultIcon(IDI_RESULT_INVALID);
    question_ = LoadResultIcon(IDI_RESULT_UNKNOWN);
    FillVerdict();
    FillIntegrity();
    FillCertificate();
    FillTimestamp();
    UpdateData(FALSE);
    return TRUE;
}

// A control absent from the dialog template is passed over silently. The control does not take
// over the icon, so one handle can serve several controls and is destroyed in the destructor.
void CVerfSummaryDlg::SetIcon(int controlId, HICON icon) {
    if (CWnd* control = GetDlgItem(controlId)) {
        control->SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
}

void CVerfSummaryDlg::Enable(int controlId, bool enable) {
    if (CWnd* control = GetDlgItem(controlId)) control->EnableWindow(enable ? TRUE : FALSE);
}

// Always judged as a container signature.
void CVerfSummaryDlg::FillVerdict() {
    const HRESULT integrity = result_->m_hrDataIntegrity;
    const DWORD status = result_->m_dwCertStatus;
    if (engine::IS_VERF_RESULT_VALID(integrity, status, "QVT")) {
        verdict_ = LoadText(IDS_RESULT_VALID).c_str();
    } else if (engine::IS_VERF_RESULT_INVALID(integrity, status, "QVT")) {
        verdict_ = LoadText(IDS_RESULT_INVALID).c_str();
        // OnOK reads this flag to choose the bitmap number it releases.
        invalid_ = true;
    } else {
        verdict_ = LoadText(IDS_RESULT_UNKNOWN).c_str();
    }
}

void CVerfSummaryDlg::FillIntegrity() {
    // Built in a local string because the last branch may append a note before the text goes to
    // hash_.
    std::string hash = LoadText(IDS_HASH_ALGORITHM) + result_->m_strHashAlg;
    const HRESULT code = result_->m_hrDataIntegrity;
    // Verdicts that say the signature itself failed, each with its own words.
    struct Failure {
        HRESULT code;
        UINT id;
    };
    // A new failure code with its own wording needs only a row here; a code without a row falls to
    // the later branches and gets a question mark instead of a cross.
    static constexpr Failure kFailures[] = {
        {engine::NR_E_CONTENTS_ALTERED, IDS_CONTENTS_ALTERED},
        {engine::NR_E_SIGNER_CERT_MISMATCH, IDS_SIGNER_CERT_MISMATCH},
        {engine::NR_E_SIGNER_NOT_ALLOWED, IDS_SIGNER_NOT_ALLOWED},
        {engine::NR_E_WEAK_DIGEST, IDS_WEAK_DIGEST},
        {engine::NR_E_DIGEST_NOT_ACCEPTED, IDS_DIGEST_NOT_ACCEPTED},
        {engine::NR_E_SECTION_LABEL_MISMATCH, IDS_SECTION_LABEL_MISMATCH},
        {engine::NR_E_SIGNATURE_UNREADABLE, IDS_SIGNATURE_UNREADABLE},
        {engine::NR_E_POLICY_MISMATCH, IDS_POLICY_MISMATCH},
    };
    // Yields the end of the table when no row matches, so the pointer may only be read after the
    // comparison with end below.
    const auto* failure = std::find_if(std::begin(kFailures), std::end(kFailures),
                                       [code](const Failure& entry) { return entry.code == code; });
    if (code == S_OK) {
        SetIcon(IDC_INTEGRITY_ICON, tick_);
        integrity_ = LoadText(IDS_CONTENTS_NOT_ALTERED).c_str();
    } else if (failure != std::end(kFailures)) {
        SetIcon(IDC_INTEGRITY_ICON, cross_);
        integrity_ = LoadText(failure->id).c_str();
    } else if (code == engine::NR_E_POLICY_SIGNER_UNTRUSTED) {
        // The contents held, under rules nobody the user trusts set.
        SetIcon(IDC_INTEGRITY_ICON, question_);
        integrity_ = LoadText(IDS_POLICY_SIGNER_UNTRUSTED).c_str();
    } else {
        SetIcon(IDC_INTEGRITY_ICON, question_);
        integrity_ = LoadText(IDS_INTEGRITY_NOT_TESTED).c_str();
        // The algorithm note appears only for this code; other untested results leave the hash
        // line as label and algorithm name.
        if (code == kHashNotSupported) hash += LoadText(IDS_HASH_NOT_SUPPORTED);
    }
    hash_ = hash.c_str();
}

// Rebuilds everything that depends on the certificate status, from the verdict down to the
// mechanism. It runs at opening and again after an online validation, so each branch sets both
// icon and text and leaves nothing from the previous run.
void CVerfSummaryDlg::FillCertificate() {
    FillVerdict();
    const DWORD s = result_->m_dwCertStatus;
    // Expiry.
    const bool judgedThen = (s & (kExpiredThen | kNotExpiredThen)) != 0;
    const bool signedLater = (s & engine::VAL_STATUS_SIGNING_TIME_IN_FUTURE) != 0;
    // A signing time in the future is tested first, so it overrides whatever the expiry bits say.
    if (signedLater) {
        SetIcon(IDC_EXPIRY_ICON, cross_);
        expiry_ = LoadText(IDS_SIGNING_TIME_LATER_THAN_NOW).c_str();
    } else if ((s & kExpiredThen) != 0 && (s & kNotExpiredThen) == 0) {
        // Being out of date at signing time decides the line even when the certificate is valid
        // now, as for a signature made before its validity began.
        SetIcon(IDC_EXPIRY_ICON, cross_);
        expiry_ = LoadText(IDS_EXPIRED_OR_NOT_YET_VALID).c_str();
    } else if ((s & kNotExpired) != 0 && (s & kExpired) == 0) {
        SetIcon(IDC_EXPIRY_ICON, tick_);
        expiry_ = LoadText(IDS_NOT_EXPIRED).c_str();
    } else if ((s & kExpired) != 0 && (s & kNotExpired) == 0) {
        // The branch above has taken a lone expired-at-signing bit, so judgedThen here means the
        // not-expired-at-signing bit is set. Expired now but valid then gives a tick; expired now
        // with no judgement for the signing time gives a cross.
        SetIcon(IDC_EXPIRY_ICON, judgedThen ? tick_ : cross_);
        expiry_ =
            LoadText(judgedThen ? IDS_EXPIRED_SINCE_SIGNING : IDS_EXPIRED_OR_NOT_YET_VALID).c_str();
    } else {
        // Reached when both or neither of the current expiry bits are set, which settles nothing.
        SetIcon(IDC_EXPIRY_ICON, question_);
        expiry_ = LoadText(IDS_EXPIRY_NOT_CHECKED).c_str();
    }
    // Trust.
    if ((s & kTrusted) != 0 && (s & kUntrusted) == 0) {
        SetIcon(IDC_TRUST_ICON, tick_);
        trust_ = LoadText(IDS_SIGNER_TRUSTED).c_str();
    } else if ((s & kUntrusted) != 0 && (s & kTrusted) == 0) {
        SetIcon(IDC_TRUST_ICON, cross_);
        trust_ = LoadText(IDS_SIGNER_UNTRUSTED).c_str();
    } else {
        // As with expiry, contradictory bits count as no answer, so a status with both trust bits
        // shows a question mark.
        SetIcon(IDC_TRUST_ICON, question_);
        trust_ = LoadText(IDS_TRUST_NOT_CHECKED).c_str();
    }
    // Revocation.
    bool onlineAllowed = true;
    // When the signing time is in the future or lies outside the certificate's validity,
    // revocation is reported as not checked whatever its bits say, and the online button is turned
    // off.
    if (signedLater || ((s & kExpiredThen) != 0 && (s & kNotExpiredThen) == 0)) {
        SetIcon(IDC_VALIDATION_ICON, question_);
        validation_ = LoadText(IDS_REVOCATION_NOT_CHECKED).c_str();
        onlineAllowed = false;
    } else if (engine::IsCertNotRevoked(s)) {
        SetIcon(IDC_VALIDATION_ICON, tick_);
        validation_ = LoadText(IDS_VALIDATION_VALID).c_str();
    } else if ((s & kGoodThen) != 0) {
        // Good at signing time earns a tick even if the certificate is revoked now; only the text
        // tells a later revocation from an unknown present state.
        SetIcon(IDC_VALIDATION_ICON, tick_);
        validation_ = LoadText((s & kRevoked) != 0 ? IDS_REVOKED_SINCE_SIGNING
                                                   : IDS_GOOD_AT_SIGNING_UNKNOWN_NOW)
                          .c_str();
    } else if ((s & kRevokedThen) == 0 && (s & kRevoked) == 0) {
        SetIcon(IDC_VALIDATION_ICON, question_);
        validation_ = LoadText(IDS_VALIDATION_UNKNOWN).c_str();
    } else {
        // What remains has a revoked bit, for now or for signing time, and no good-at-signing bit
        // to outweigh it.
        SetIcon(IDC_VALIDATION_ICON, cross_);
        validation_ = LoadText(IDS_REVOKED).c_str();
    }
    // A validation that failed during verification, or an untrusted certificate, is not
    // tried on line again from here.
    if (FAILED(result_->m_hrValidation) || (s & kUntrusted) != 0) onlineAllowed = false;
    // Set before FillMechanism runs, because that method may turn the button off again for VQ_PIN.
    Enable(IDC_VALIDATE_ONLINE, onlineAllowed);
    FillMechanism();
}

// The details button needs both conditions: the validation block must be active and there must be
// responses to list.
void CVerfSummaryDlg::EnableInformation(bool enable, bool responsesAvailable) {
    for (const int id : {IDC_VALINFO_GROUP, IDC_MECHANISM_TEXT, IDC_SERVER_LABEL, IDC_SERVER_URL}) {
        Enable(id, enable);
    }
    Enable(IDC_RESPONSE_DETAILS, enable && responsesAvailable);
}

void CVerfSummaryDlg::FillMechanism() {
    const DWORD s = result_->m_dwCertStatus;
    // Both bits are required, so a certificate that expired only after signing goes on to the
    // normal path. The early return leaves the server texts and the details button as they were.
    if (Has(s, kExpired | kExpiredThen)) {
        Enable(IDC_VALINFO_GROUP, true);
        Enable(IDC_MECHANISM_TEXT, true);
        mechanism_ = LoadText(IDS_VALIDATION_NOT_PERFORMED).c_str();
        return;
    }
    const bool stored = result_->m_bUsedStoredResponses != 0;
    // Stored responses count even when the result holds none itself, because OnRespdetails reads
    // them from the container.
    const bool responses = stored || result_->ResponseCount() > 0;
    // Zero means that the switch found no mechanism text, so the block after it leaves the label
    // and the controls alone.
    UINT text = 0;
    switch (result_->m_eValMechanism) {
        case VQ_CAM:
            QVT_LOG_TRACE(QVT_LOG_TAG, "Store = %d", stored ? 1 : 0);
            text = stored ? IDS_MECHANISM_STORED_CAM : IDS_MECHANISM_CAM;
            break;
        case VQ_OCSP:
            text = stored ? IDS_MECHANISM_STORED_OCSP : IDS_MECHANISM_OCSP;
            break;
        case VQ_CRL:
            text = stored ? IDS_MECHANISM_STORED_CRL : IDS_MECHANISM_CRL;
            break;
        case VQ_PIN:
            // This mechanism has no information to show, so its block, the details button and the
            // online button are all disabled.
            mechanism_.Empty();
            EnableInformation(false, false);
            Enable(IDC_VALIDATE_ONLINE, false);
            break;
        default:
            mechanism_.Empty();
            break;
    }
    if (text != 0) {
        mechanism_ = LoadText(text).c_str();
        EnableInformation(true, responses);
    }
    // The server the last response came from.
    const auto& all = result_->m_Responses;
    // The order of the tests matters: the list may be missing or empty, and the entry's address is
    // optional, so each is checked before it is used.
    if (all != nullptr && !all->empty() && (*all)[0].serverURL) {
        const std::string& url = *(*all)[0].serverURL;
        char rebuilt[2048] = {};
        serverLabel_ = LoadText(IDS_SERVER_URL).c_str();
        // If the address cannot be rebuilt within the 2048-byte buffer or at all, the address as
        // received is shown instead.
        serverUrl_ =
            engine::CrackServerURL(url.c_str(), rebuilt, sizeof rebuilt) ? rebuilt : url.c_str();
    } else {
        serverLabel_.Empty();
        serverUrl_.Empty();
    }
}

// Works from the result code: it decides the icon and status text, whether the time can be shown,
// and whether the details button is enabled. It runs once, at opening, since online validation
// does not refill this part.
void CVerfSummaryDlg::FillTimestamp() {
    timestampDate_ = LoadText(IDS_TS_DATE).c_str();
    // Without a time stamp the texts say so, the related controls are disabled and the icon is
    // hidden, so the stamp result is not read at all.
    if (result_->m_bTSPresent == 0) {
        timestampMechanism_ = LoadText(IDS_TS_NONE_MECHANISM).c_str();
        timestampStatus_ = LoadText(IDS_TS_NONE_STATUS).c_str();
        for (const int id : {IDC_TSINFO_GROUP, IDC_TS_DATE, IDC_TS_MECHANISM, IDC_TS_DETAILS}) {
            Enable(id, false);
        }
        if (CWnd* icon = GetDlgItem(IDC_TS_ICON)) icon->ShowWindow(SW_HIDE);
        return;
    }
    const engine::CTimestampResult& stamp = result_->m_TSResult;
    const HRESULT code = stamp.m_hrResult;
    const bool usable = !TimestampUnusable(code);
    // Without a usable token the line keeps only its label, since the time would have no meaning.
    if (usable) timestampDate_ = (LoadText(IDS_TS_DATE) + LocalTime(stamp.m_stTime)).c_str();
    if (SUCCEEDED(code)) {
        SetIcon(IDC_TS_ICON, tick_);
        timestampStatus_ = LoadText(IDS_TS_VALID).c_str();
    } else if (code == kTimestampContentsAltered) {
        // This case must be tested before the usable one: its code counts as unusable, so further
        // down it would get a question mark. It therefore shows a cross while the date and details
        // stay disabled.
        SetIcon(IDC_TS_ICON, cross_);
        timestampStatus_ = LoadText(IDS_TS_CONTENTS_ALTERED).c_str();
    } else if (usable) {
        SetIcon(IDC_TS_ICON, cross_);
        timestampStatus_ = LoadText(IDS_TS_INVALID).c_str();
    } else {
        SetIcon(IDC_TS_ICON, question_);
        timestampStatus_ = LoadText(IDS_TS_NOT_AVAILABLE).c_str();
    }
    timestampMechanism_ = (LoadText(IDS_TS_MECHANISM) + stamp.m_szRelation.data()).c_str();
    // The test for an empty logoFile_ keeps the dialog to one temporary file, which is the one the
    // destructor deletes.
    if (usable && !stamp.m_VendorLogo.empty() && logoFile_.empty()) {
        char folder[MAX_PATH] = {};
        char name[MAX_PATH] = {};
        if (GetTempPath(MAX_PATH, folder) != 0 && GetTempFileName(folder, "Zul", 0, name) != 0) {
            // GetTempFileName with a zero number has already created the file, so the name is kept
            // before writing; a failed write then still leaves the destructor something to delete.
            logoFile_ = name;
            if (!engine::WriteBlobToFile(name, stamp.m_VendorLogo.data(),
                                         static_cast<DWORD>(stamp.m_VendorLogo.size()), TRUE)) {
                QVT_LOG_ERROR(QVT_LOG_TAG, "The vendor logo could not be written to %s", name);
            }
        }
    }
    Enable(IDC_TSINFO_GROUP, true);
    Enable(IDC_TS_MECHANISM, true);
    Enable(IDC_TS_DATE, usable);
    Enable(IDC_TS_DETAILS, usable);
}

// Validates the signer again, with the outcome going into the same result the dialog shows, then
// redraws the certificate lines from it. The refresh also follows a failure or a cancel.
void CVerfSummaryDlg::OnValidateOnline() {
    bool stored = false;
    const HRESULT hr = ValidateSingleCert(*result_, enforcement_, util_, file_, &stored);
    // A cancel by the user is not an error and gets neither a log line nor a message box.
    if (FAILED(hr) && hr != kCancelled) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "failed ValidateSingleCert() with error code : %x",
                      static_cast<unsigned>(hr));
        ShowValidationError(this, util_, hr);
    }
    // A response once stored stays to be saved, whatever a later validation stores.
    responseStored_ = responseStored_ || stored;
    // Switched off first because FillMechanism turns the block on only for a mechanism it has a
    // text for; otherwise controls enabled by the earlier result could stay on.
    EnableInformation(false, false);
    FillCertificate();
    UpdateData(FALSE);
    QVT_LOG_TRACE(QVT_LOG_TAG, "left OnBtnValOnline()");
}

// Gathers the raw responses from the container or from the last validation, has the validation
// component pick those about this signer, and shows them. Each failure becomes one report, shown
// at the end, so the cleanup below runs on every path.
void CVerfSummaryDlg::OnRespdetails() {
    QVT_LOG_TRACE(QVT_LOG_TAG, "entered OnRespdetails()  ");
    const std::string heading = LoadText(IDS_RESPONSE_DETAILS_CAPTION) + "\n";
    HRESULT hr = CoInitialize(nullptr);
    // S_FALSE, for a thread already initialized, also counts as success and also needs its own
    // CoUninitialize. A failure skips the gathering and is reported below.
    const bool initialized = SUCCEEDED(hr);
    com::ComPtr<IQVTFileMgmt> files;
    // The blobs in responses only point into these copies, so the copies must live until the
    // validation call has returned.
    std::vector<std::vector<BYTE>> storedBytes;  // copies of the container's responses
    std::vector<ZUL_DATA_BLOB> responses;
    std::vector<ZUL_DATA_BLOB> issuers;
    std::string title;
    // Starts zeroed, so when neither branch below fills it the count of 0 leads to the
    // not-enough-information report.
    st_VQ_VAL_RESPONSE record{};
    if (SUCCEEDED(hr) && result_->m_bUsedStoredResponses != 0) {
        hr = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                              files.OutVoid());
        QVT_HANDLE child = 0;
        while (SUCCEEDED(hr)) {
            QVT_HANDLE next = 0;
            hr = files->EnumerateQVTObjects(file_ != nullptr ? *file_ : 0, kCertStatusChild, child,
                                            &next, 1);
            // The end of the children is either a special code or a zero handle. Both become
            // success, and child is cleared so that the release after the loop is skipped.
            if (hr == QVT_E_VALUE_NOT_SET || (SUCCEEDED(hr) && next == 0)) {
                hr = S_OK;
                child = 0;
                break;
            }
            if (FAILED(hr)) break;
            // From here child is the handle just received; it serves as the starting point of the
            // next enumeration call.
            child = next;
            engine::ObjectBytes value(files.get());
            DWORD type = kCertStatusValue;
            hr = value.Read(child, &type);
            // Stored values of another kind are passed over without an error.
            if (SUCCEEDED(hr) && type == kStoredOcsp) {
                // The list ends in reverse order of the children.
                storedBytes.emplace(storedBytes.begin(), value.Bytes().begin(),
                                    value.Bytes().end());
            }
        }
        // A handle is left here only when the loop stopped on a failure; files is then set,
        // because the loop runs only after it was created.
        if (child != 0) files->ReleaseQVTObject(child);
        // The pointers are taken in a second pass, once the list is complete, because each
        // insertion at the front shifts the entries.
        for (std::vector<BYTE>& bytes : storedBytes) {
            responses.push_back({static_cast<DWORD>(bytes.size()), bytes.data()});
        }
        record.NoOfResponses = static_cast<LONG>(responses.size());
        record.Responses = responses.empty() ? nullptr : responses.data();
        record.mechanismType = static_cast<VAL_MECHANISM>(0);
        title = "Stored response details";
    } else if (SUCCEEDED(hr) && result_->ResponseCount() > 0) {
        bool named = false;
        // These blobs point straight into the result's own vectors, so the result must not change
        // before the validation call returns.
        for (const engine::ValResponse& response : *result_->m_Responses) {
            responses.push_back({static_cast<DWORD>(response.response.size()),
                                 const_cast<BYTE*>(response.response.data())});
            issuers.push_back({static_cast<DWORD>(response.issuerName.size()),
                               const_cast<BYTE*>(response.issuerName.data())});
            // One issuer blob is added per response, empty or not, so both arrays share their
            // indexes. The issuer array is passed on only if at least one response carries a name.
            named = named || !response.issuerName.empty();
        }
        record.NoOfResponses = static_cast<LONG>(responses.size());
        record.Responses = responses.data();
        record.mechanismType = static_cast<VAL_MECHANISM>(result_->m_eValMechanism);
        record.pBlobCertIssuerDNs = named ? issuers.data() : nullptr;
        title = "Online response details";
    }

    std::string report;
    if (FAILED(hr)) {
        report = heading + FacadeErrorText(util_, hr);
    } else if (record.NoOfResponses == 0 || result_->m_SignerCert == nullptr) {
        report = heading + LoadText(IDS_NOT_ENOUGH_INFORMATION);
    } else {
        com::ComPtr<ICertValidation> validation;
        hr = CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICertValidation, validation.OutVoid());
        // A copy, because the blob takes a writable pointer while the result's certificate is only
        // read.
        std::vector<BYTE> signer = *result_->m_SignerCert;
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(signer.size()), signer.data()};
        std::vector<BYTE> issuerBytes;
        ZUL_DATA_BLOB issuer{};
        // Entry 1 of the chain is passed as the issuer certificate; with fewer than two entries
        // the issuer stays empty and the call below gets a null pointer.
        if (result_->m_Chain != nullptr && result_->m_Chain->size() >= 2) {
            issuerBytes = (*result_->m_Chain)[1].certificate;
            issuer = {static_cast<DWORD>(issuerBytes.size()), issuerBytes.data()};
        }
        st_VQ_DECODED_RESPONSE_LIST* found = nullptr;
        if (SUCCEEDED(hr)) {
            hr = validation->eWardenGetResponsesContaingCertStatus(
                &certificate, issuer.pbData != nullptr ? &issuer : nullptr, &record, &found);
        }
        if (FAILED(hr)) {
            report = heading + FacadeErrorText(util_, hr);
        } else if (found == nullptr) {
            report = heading + LoadText(IDS_NO_MATCHING_RESPONSE);
        } else {
            // The details dialog keeps only a pointer to the found list, so the list is freed
            // after DoModal has returned, by the component that made it.
            CValRespDetails details(title, found, this);
            details.DoModal();
            validation->eWardenFree(VQ_TRUST_DECODED_RESPONSE_LIST, found);
        }
    }
    if (!report.empty()) ShowReport(this, report);
    responses.clear();
    storedBytes.clear();
    // Interface pointers must be released before CoUninitialize; validation has already gone with
    // its inner block, and files is the one left.
    files.Reset();
    if (initialized) CoUninitialize();
}

// Hands the signer certificate and its chain, with their status words, to the engine. The blobs
// point into local copies that live until the call returns.
void CVerfSummaryDlg::OnView() {
    if (result_->m_SignerCert == nullptr) return;
    std::vector<BYTE> signer = *result_->m_SignerCert;
    st_VQ_ENCODED_CERT_STATUS certificate{{static_cast<DWORD>(signer.size()), signer.data()},
                                          result_->m_dwCertStatus};
    std::vector<std::vector<BYTE>> copies;
    std::vector<st_VQ_ENCODED_CERT_STATUS> entries;
    if (result_->m_Chain != nullptr) {
        for (const engine::ChainEntry& entry : *result_->m_Chain)
            copies.push_back(entry.certificate);
        // Runs after all copies are made; copies and chain have the same length and order, so
        // index i joins a certificate with its own status.
        for (size_t i = 0; i < copies.size(); ++i) {
            entries.push_back({{static_cast<DWORD>(copies[i].size()), copies[i].data()},
                               (*result_->m_Chain)[i].status});
        }
    }
    st_VQ_ENCODED_CERT_STATUS_CHAIN chain{static_cast<DWORD>(entries.size()),
                                          entries.empty() ? nullptr : entries.data()};
    engine::ValidateSignerCertificate(certificate, entries.empty() ? nullptr : &chain);
}

void CVerfSummaryDlg::OnPolicy() {
    if (enforcement_ == nullptr) return;
    // Stands in for a missing signer certificate, so the policy text can still be asked for with
    // an empty one.
    const std::vector<BYTE> none;
    const std::vector<BYTE>& signer =
        result_->m_SignerCert != nullptr ? *result_->m_SignerCert : none;
    com::Bstr certificate = com::Bstr::FromBytes(signer.data(), signer.size());
    com::Bstr name = com::Bstr::FromUtf8(result_->m_strSignerName);
    enforcement_->ShowPolicyText(polenf::QVTOp_Verification, certificate.get(), name.get(), 1, 0);
}

void CVerfSummaryDlg::OnSaveToFile() {
    // The path chosen last is offered again, and it is empty the first time. A cancel below leaves
    // it unchanged.
    CFileDialog dialog(FALSE, "cer", certificateFile_.GetString(),
                       OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "Certificate File (*.cer)|*.cer|All Files (*.*)|*.*||", this);
    dialog.m_ofn.lpstrTitle = "Save Certificate File As";
    if (dialog.DoModal() != IDOK) return;
    certificateFile_ = dialog.GetPathName();
    const std::vector<BYTE> none;
    const std::vector<BYTE>& signer =
        result_->m_SignerCert != nullptr ? *result_->m_SignerCert : none;
    if (!engine::WriteBlobToFile(certificateFile_.GetString(), signer.data(),
                                 static_cast<DWORD>(signer.size()), TRUE)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "The certificate could not be written to %s",
                      certificateFile_.GetString());
        ShowReport(this, LoadText(IDS_SAVE_CERTIFICATE_FAILED));
    }
}

// Its button is enabled only when FillTimestamp found the token usable, so the time read here was
// also the one shown in the summary.
void CVerfSummaryDlg::OnTimestampDetails() {
    const SYSTEMTIME& utc = result_->m_TSResult.m_stTime;
    QVT_LOG_TRACE(QVT_LOG_TAG, "Time Year %d Month %d Day %d ", utc.wYear, utc.wMonth, utc.wDay);
    QVT_LOG_TRACE(QVT_LOG_TAG, "Time Hour %d Minute %d Second %d ", utc.wHour, utc.wMinute,
                  utc.wSecond);
    const std::string shown = LocalTime(utc);
    QVT_LOG_TRACE(QVT_LOG_TAG, "Timestamp time after conversion %s", shown.c_str());
    QVT_LOG_TRACE(QVT_LOG_TAG, "signing time %s", result_->m_strSigningTime.c_str());
    CTimestampDetailsDlg details;
    details.m_strTimestampTime = (LoadText(IDS_TS_TIME) + shown).c_str();
    details.m_strSigningTime = (LoadText(IDS_TS_SIGNING_TIME) + result_->m_strSigningTime).c_str();
    details.m_strVendorText = result_->m_TSResult.m_strVendorText.c_str();
    // Empty when the stamp brought no logo. The nested dialog only reads the file, which stays
    // owned by this one.
    details.m_strLogoFile = logoFile_.c_str();
    details.DoModal();
}

void CVerfSummaryDlg::OnHelp() { ShowDialogHelp(IDD_VERF_SUMMARY); }

void CVerfSummaryDlg::OnPaint() {
    // Constructing the paint DC marks the window as painted even though nothing below uses it;
    // without it Windows would keep sending WM_PAINT.
    CPaintDC paint(this);
    PaintWizardBanner(banner_);
    PaintBitmapFileScaled(GetDlgItem(IDC_TS_LOGO), logoFile_.c_str());
}

BOOL CVerfSummaryDlg::OnQueryNewPalette() {
    RealizeWizardBannerPalette(*this, banner_, false);
    return TRUE;
}

void CVerfSummaryDlg::OnPaletteChanged(CWnd* focusWnd) {
    // Palette changes made by this window or its banner are ignored, since answering them would
    // set off another change and could go on without end.
    if (focusWnd == this || focusWnd == &banner_) return;
    RealizeWizardBannerPalette(*this, banner_, true);
}

void CVerfSummaryDlg::OnOK() {
    // The resource library's bitmap number of the verdict: 234 for an invalid signer.
    ReleaseWizardBanner(invalid_ ? 234 : 183);
    CDialog::OnOK();
}

}  // namespace qvt::zulbnr
