// The "Signing Preferences" page: the hash list, the image section as the fixed and preset
// flags and the signer's credential decide it, the reasons from the policy or the user's
// history, and Next's checks before anything is written into the signer settings.
#include "dialogs/SigningParams.h"

#include <sys/stat.h>

#include <cstring>

#include "dialogs/HelpOwner.h"
#include "engine/SignatureData.h"
#include "engine/SigningKeys.h"
#include "WizardBanner.h"
#include "log/QvtLog.h"
#include "signeddata/DigestRule.h"
#include "ui/afxdlgs.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/paths.h"
#include "win/strings.h"
#include "ui/texts.h"

namespace qvt::zulbnr {

namespace {

// Runs a dialog page that gathers the hash algorithm, signature image, reason and time stamp for a
// signature and puts them into a shared settings object. OnInitDialog fills the controls from the
// settings, where fixed flags lock a choice and preset flags only propose one. The button handlers
// then record the user's choice in imageKind_, liveStrokes_, capturedHere_ and
// credentialImageInUse_, and OnOK checks that state before it stores it. The hash goes another
// way: OnHashChange writes it to the settings at once, during set-up too.
constexpr char kTokenProvider[] = "Quenda Stand Alone Cryptographic Provider";
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr LONG kHandwrittenElement = 2;
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);
constexpr HRESULT kWrongPassword = static_cast<HRESULT>(0x83FF0425);
constexpr DWORD kHelpContext = 202;
constexpr char kMandatoryReason[] = "'Reason to Sign' is a mandatory field";
constexpr char kPolicyCaption[] = "Quenda Document Policy Evaluation";

using qvt::ui::LoadText;

// Constructing a std::string from a null pointer is undefined, so null fields of a hash entry
// become empty strings here.
std::string TextOr(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

BEGIN_MESSAGE_MAP(CSigningParams, CDialog)
ON_CBN_SELCHANGE(IDC_PREFS_HASH, OnHashChange)
ON_BN_CLICKED(IDC_PREFS_IMAGE, OnImageClicked)
ON_BN_CLICKED(IDC_PREFS_FILE_RADIO, OnFileRadio)
ON_BN_CLICKED(IDC_PREFS_LIVE_RADIO, OnLiveRadio)
ON_BN_CLICKED(IDC_PREFS_CREATE, OnCreate)
ON_BN_CLICKED(IDC_PREFS_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_PREFS_TIMESTAMP, OnTimeStampClicked)
ON_BN_CLICKED(IDC_PREFS_HELP, OnHelp)
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

CSigningParams::CSigningParams(CSignSettings& settings, facades::CUnionSign& sign,
                               IQVTFileMgmt* files, facades::CUnionWbUtil& util, bool hideComments,
                               bool hideReason, bool hideLocation, bool reasonsFromPolicy,
                               CWnd* parent)
    : CDialog(IDD_SIGNING_PREFERENCES, parent),
      settings_(settings),
      sign_(sign),
      files_(files),
      util_(util),
      hideComments_(hideComments),
      hideReason_(hideReason),
      hideLocation_(hideLocation),
      reasonsFromPolicy_(reasonsFromPolicy),
      history_(HKEY_CURRENT_USER, polenf::kReasonsToSignKey, polenf::kReasonsToSignEntries),
      policyReasons_(0) {}

// Runs in both directions: UpdateData(TRUE) copies the controls into the members and
// UpdateData(FALSE) copies the members back. The DDX_Control lines attach the member windows to
// their controls on the first pass.
void CSigningParams::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PREFS_REASON, history_);
    DDX_Control(dx, IDC_PREFS_POLICY_REASONS, policyReasons_);
    DDX_Control(dx, IDC_PREFS_BANNER, banner_);
    DDX_Control(dx, IDC_PREFS_TITLE, title_);
    DDX_Control(dx, IDC_PREFS_SUBTITLE, subtitle_);
    DDX_Text(dx, IDC_PREFS_FILE, fileText_);
    DDX_Check(dx, IDC_PREFS_TIMESTAMP, timeStamp_);
    DDX_Text(dx, IDC_PREFS_LOCATION, location_);
    DDX_Text(dx, IDC_PREFS_COMMENT, comment_);
}

// An id that the dialog does not contain is passed over without an error.
void CSigningParams::Enable(int id, bool on) {
    if (CWnd* item = GetDlgItem(id)) item->EnableWindow(on ? TRUE : FALSE);
}

void CSigningParams::Check(int id, bool checked) {
    CheckDlgButton(id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool CSigningParams::Checked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }

BOOL CSigningParams::OnInitDialog() {
    // Has to come first: its data exchange attaches history_, policyReasons_ and the banner, which
    // the steps below use as live windows.
    CDialog::OnInitDialog();
    FillHashList();
    fileText_ = settings_.bitmapFileName.c_str();
    capturedHere_ = false;
    SetUpImageSection();
    // For this one provider, and with bits 7 to 9 (0x380) clear in both flag sets, the image is
    // sought in the credential. This follows SetUpImageSection so that the control states set for
    // a credential image win.
    if (settings_.provName == kTokenProvider && (settings_.fixedFlags & 0x380) == 0 &&
        (settings_.presetFlags & 0x380) == 0 && !LoadCredentialImage()) {
        OnCancel();  // the password prompt was cancelled: the page ends as Cancel ends it
        return TRUE;
    }
    Enable(IDC_PREFS_HASH, (settings_.fixedFlags & kSetHashAlg) == 0);
    timeStamp_ = settings_.timeStamp != 0 ? TRUE : FALSE;
    Enable(IDC_PREFS_TIMESTAMP, (settings_.fixedFlags & kSetTimeStamp) == 0);
    // Overrides the check mark that SetUpImageSection gave. A fixed live signature or fixed image
    // left the box unchecked there; it is checked here from imageKind_, because OnOK takes an
    // unchecked box to mean no image.
    Check(IDC_PREFS_IMAGE, imageKind_ == kImageLiveSignature || imageKind_ == kImageSignatureImage);
    SetUpReasons();
    if (hideLocation_) {
        Enable(IDC_PREFS_LOCATION, false);
        Enable(IDC_PREFS_LOCATION_LABEL, false);
    }
    if (hideComments_) {
        Enable(IDC_PREFS_COMMENT, false);
        Enable(IDC_PREFS_COMMENT_GROUP, false);
    }
    // The group stays enabled as long as either the location or the reason is in use.
    if (hideLocation_ && hideReason_) Enable(IDC_PREFS_REASON_GROUP, false);
    // Comes last, to push fileText_ and timeStamp_, set in the steps above, out to their controls.
    UpdateData(FALSE);
    return TRUE;
}

// Rebuilds the combo box and hashes_ together from what the provider reports, then selects one
// entry. If the call fails or no digest is accepted, it returns before the selection and
// settings_.hashAlg keeps its value.
void CSigningParams::FillHashList() {
    auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_PREFS_HASH));
    box->ResetContent();
    hashes_.clear();
    CSPINFO provider{};
    // A local copy, so that the provider call is handed a pointer that does not lead into
    // settings_. It has to live until EnumHashAlgs returns.
    std::string name = settings_.provName;
    provider.cspName = name.data();
    provider.cspType = static_cast<LONG>(settings_.provType);
    HASHINFO_ARR list{};
    if (SUCCEEDED(sign_.EnumHashAlgs(nullptr, &provider, &list))) {
        for (DWORD i = 0; i < list.nHashAlgs; ++i) {
            const HASHINFO& hash = list.pHashAlgs[i];
            // Only digests the verifiers accept are offered (signeddata/DigestRule.h).
            if (hash.hashData == nullptr ||
                signeddata::JudgeDigestAlgorithm(hash.hashData).verdict !=
                    signeddata::DigestVerdict::Holds) {
                continue;
            }
            hashes_.push_back({TextOr(hash.cspName), static_cast<DWORD>(hash.cspType),
                               TextOr(hash.hashName), TextOr(hash.hashData)});
            box->AddString(hashes_.back().hashName.c_str());
        }
    }
    // Runs after a failed call as well. The entries in hashes_ are string copies, so nothing there
    // points into the memory released here.
    sign_.VqSignFree(eHashInfoArr, reinterpret_cast<LPSTR>(&list));
    if (box->GetCount() <= 0) return;

    const CHash* chosen = nullptr;
    for (const CHash& hash : hashes_) {
        // The preset may be a name or an OID, so both are compared. The loop does not stop at a
        // match, so the last matching entry wins. The pointer stays valid because hashes_ no
        // longer grows.
        if (hash.hashName == settings_.hashAlg || hash.hashOID == settings_.hashAlg) chosen = &hash;
    }
    // Nothing preset: SHA-256 when offered, which every verifier reads, then SHA-1, else the
    // first offered.
    for (const char* fallback : {kSha256, kSha1}) {
        for (const CHash& hash : hashes_) {
            // The test on chosen makes the order of the fallbacks count, not that of the list.
            // With SHA-1 listed before SHA-256 and no preset, the first pass picks SHA-256 and the
            // second then changes nothing.
            if (chosen == nullptr && win::EqualsNoCase(hash.hashOID, fallback)) chosen = &hash;
        }
    }
    if (chosen == nullptr && !hashes_.empty()) chosen = &hashes_.front();
    // The index is looked up by name, since a combo box that sorts its entries does not keep the
    // order of hashes_.
    const int index = chosen != nullptr ? box->FindStringExact(-1, chosen->hashName.c_str()) : -1;
    box->SetFocus();
    box->SetCurSel(index);
    // SetCurSel sends no selection-change notice, so the handler is called by hand to get the
    // initial choice into the settings.
    OnHashChange();
}

// Maps the selected text back to its entry in hashes_ and stores the OID, not the name shown. If
// two entries share a name, the first one is taken. With nothing selected the settings stay as
// they are.
void CSigningParams::OnHashChange() {
    auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_PREFS_HASH));
    const int selected = box->GetCurSel();
    if (selected < 0) return;
    CString name;
    box->GetLBText(selected, name);
    for (const CHash& hash : hashes_) {
        if (hash.hashName == name.GetString()) {
            settings_.hashAlg = hash.hashOID;
            return;
        }
    }
    MessageBox((LoadText(IDS_SIGNING_PREFERENCE) + LoadText(IDS_HASH_NOT_FOUND)).c_str(),
               LoadText(IDS_QUENDA).c_str(), MB_OK | MB_ICONSTOP);
}

// The first matching flag decides: fixed flags come before preset ones, and within each set live
// signature, then image, then no image. For example, fixed "no image" with preset "live signature"
// gives no image and a section disabled throughout. With none of these flags only imageKind_ is
// set and the controls are left alone.
void CSigningParams::SetUpImageSection() {
    const DWORD fixed = settings_.fixedFlags;
    const DWORD preset = settings_.presetFlags;
    // The arguments are mostly pairs of enabled and checked, one pair per button. fileBox stands
    // alone and covers both the file field and Browse, and create is only an enabled state.
    const auto section = [this](bool image, bool imageChecked, bool file, bool fileChecked,
                                bool fileBox, bool live, bool liveChecked, bool create) {
        Enable(IDC_PREFS_IMAGE, image);
        Check(IDC_PREFS_IMAGE, imageChecked);
        Enable(IDC_PREFS_FILE_RADIO, file);
        Check(IDC_PREFS_FILE_RADIO, fileChecked);
        Enable(IDC_PREFS_FILE, fileBox);
        Enable(IDC_PREFS_BROWSE, fileBox);
        Enable(IDC_PREFS_LIVE_RADIO, live);
        Check(IDC_PREFS_LIVE_RADIO, liveChecked);
        Enable(IDC_PREFS_CREATE, create);
    };
    // The settings can already carry an image in two forms, raw bytes or stroke data; either one
    // counts.
    const bool heldImage = !settings_.imageBytes.empty() || settings_.signatureData.has_value();
    if ((fixed & kSetLiveSignature) != 0) {
        const bool kindNone = settings_.imageKind == kImageNone;
        imageKind_ = kImageLiveSignature;
        section(false, false, false, false, false, !kindNone, !kindNone, !kindNone);
        fileText_.Empty();
    } else if ((fixed & kSetImageFromBytesOrFile) != 0) {
        imageKind_ = kImageSignatureImage;
        // The file radio is enabled and checked only while the settings hold no image yet. The
        // file field and Browse stay disabled in both cases.
        section(false, false, !heldImage, !heldImage, false, false, false, false);
        fileText_ = LoadText(IDS_POLICY_IMAGE).c_str();
    } else if ((fixed & kSetNoImage) != 0) {
        imageKind_ = kImageNone;
        section(false, false, false, false, false, false, false, false);
    } else if ((preset & kSetLiveSignature) != 0) {
        imageKind_ = kImageLiveSignature;
        section(true, true, true, false, false, true, true, true);
        fileText_.Empty();
    } else if ((preset & kSetImageFromBytesOrFile) != 0) {
        imageKind_ = kImageSignatureImage;
        section(true, true, true, true, true, true, false, false);
        // The string LoadText returns lives until the end of this statement, long enough for
        // fileText_ to copy it.
        fileText_ = settings_.bitmapFileName.empty() ? LoadText(IDS_PROFILE_IMAGE).c_str()
                                                     : settings_.bitmapFileName.c_str();
    } else if ((preset & kSetNoImage) != 0) {
        imageKind_ = kImageNone;
        section(true, false, false, false, false, false, false, false);
    } else {
        imageKind_ = kImageNone;
    }
}

// Asks the credential for its image again and again until it gets one or meets a failure other
// than a wrong password. It returns false only when the prompt was cancelled. True also covers a
// credential without an image, and the section then keeps what SetUpImageSection chose.
bool CSigningParams::LoadCredentialImage() {
    QVT_LOG_TRACE(QVT_LOG_TAG, "before GetCredentialInformation");
    for (;;) {
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(settings_.certificate.size()),
                                  settings_.certificate.data()};
        ZUL_DATA_BLOB image{0, nullptr};
        // No password: the token asks the user for it.
        const HRESULT hr =
            util_.GetCredentialInformation(kHandwrittenElement, &certificate, nullptr, &image);
        QVT_LOG_TRACE(QVT_LOG_TAG, "hr GetCredential Information %x", static_cast<unsigned>(hr));
        // Success with an empty blob counts as no image: it falls through to the lines below and,
        // being neither a cancel nor a wrong password, returns true.
        if (SUCCEEDED(hr) && image.pbData != nullptr && image.cbData > 0) {
            QVT_LOG_TRACE(QVT_LOG_TAG, "retrieved esg via GetCredentialInformation");
            QVT_LOG_TRACE(QVT_LOG_TAG,
                          "retrieved bitmap/sigdata contents via GetCredentialInformation");
            // The bytes are copied before their buffer is released. From here on
            // credentialImageInUse_ tells OnOK to store this copy and not to look at the file
            // field.
            credentialImage_.assign(image.pbData, image.pbData + image.cbData);
            util_.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(image.pbData));
            credentialImageInUse_ = true;
            imageKind_ = kImageSignatureImage;
            Enable(IDC_PREFS_IMAGE, true);
            Check(IDC_PREFS_IMAGE, true);
            Enable(IDC_PREFS_FILE_RADIO, true);
            Check(IDC_PREFS_FILE_RADIO, true);
            Enable(IDC_PREFS_LIVE_RADIO, true);
            Check(IDC_PREFS_LIVE_RADIO, false);
            Enable(IDC_PREFS_CREATE, false);
            Enable(IDC_PREFS_FILE, true);
            Enable(IDC_PREFS_BROWSE, true);
            fileText_ = LoadText(IDS_CREDENTIAL_IMAGE).c_str();
            return true;
        }
        util_.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(image.pbData));
        QVT_LOG_TRACE(QVT_LOG_TAG, "Failed to retrieve handwritten signature from Credential");
        if (hr == kCancelled) return false;
        if (hr != kWrongPassword) return true;
        MessageBox(LoadText(IDS_PASSWORD_INCORRECT).c_str(), LoadText(IDS_QUENDA).c_str(), MB_OK);
    }
}

// Two controls share the reason's place: one for the entries in the settings and one for the
// user's history. active_ points to the one on show, and GetReasonToSign and OnOK work through it.
// With the reason hidden this returns before active_ is set, which is why both of them test it for
// null.
void CSigningParams::SetUpReasons() {
    if (hideReason_) {
        Enable(IDC_PREFS_REASON_LABEL, false);
        Enable(IDC_PREFS_REASON, false);
        Enable(IDC_PREFS_POLICY_REASONS, false);
        return;
    }
    const LONG count = settings_.reasons.Count();
    if (count > 0) {
        std::vector<std::string> texts;
        texts.reserve(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) texts.push_back(com::BstrToUtf8(settings_.reasons.At(i)));
        std::vector<const char*> pointers;
        pointers.reserve(texts.size());
        // The pointers are taken only once texts is complete, since growth of that vector could
        // move short strings and leave earlier pointers dangling.
        for (const std::string& text : texts) pointers.push_back(text.c_str());
        policyReasons_.SetEntries(static_cast<int>(pointers.size()), pointers.data());
        history_.ShowWindow(SW_HIDE);
        policyReasons_.ShowWindow(SW_SHOW);
        active_ = &policyReasons_;
        // Reasons from the policy make an answer mandatory and start with the first one. With a
        // single reason there is nothing to choose, so the control is locked; with two or more the
        // first is only a proposal.
        if (reasonsFromPolicy_) {
            policyReasons_.SetText(texts.front());
            reasonMandatory_ = true;
            if (count == 1) policyReasons_.EnableWindow(FALSE);
        }
    } else {
        policyReasons_.ShowWindow(SW_HIDE);
        history_.ShowWindow(SW_SHOW);
        active_ = &history_;
    }
    active_->Initialize();
    // Selected after Initialize, so that nothing Initialize does to the list can undo the choice
    // of the first policy reason.
    if (count > 0 && reasonsFromPolicy_) policyReasons_.SetCurSel(0);
}

std::string CSigningParams::GetReasonToSign() const {
    return active_ != nullptr ? active_->GetText() : std::string();
}

// Turning the image on starts with the live radio checked. imageKind_ is not set on that branch: a
// radio handler, OnCreate or OnBrowse does it, and until strokes are captured OnOK refuses a
// checked live radio.
void CSigningParams::OnImageClicked() {
    if (Checked(IDC_PREFS_IMAGE)) {
        Enable(IDC_PREFS_FILE_RADIO, true);
        Enable(IDC_PREFS_LIVE_RADIO, true);
        Enable(IDC_PREFS_CREATE, true);
        Check(IDC_PREFS_LIVE_RADIO, true);
        Check(IDC_PREFS_FILE_RADIO, false);
        Enable(IDC_PREFS_FILE, false);
        Enable(IDC_PREFS_BROWSE, false);
    } else {
        imageKind_ = kImageNone;
        for (int id : {IDC_PREFS_FILE_RADIO, IDC_PREFS_LIVE_RADIO}) {
            Enable(id, false);
            Check(id, false);
        }
        for (int id : {IDC_PREFS_FILE, IDC_PREFS_BROWSE, IDC_PREFS_CREATE}) Enable(id, false);
    }
    // Applies to both branches, so a signature captured before the click has to be made again.
    liveStrokes_.reset();
}

// The other radio is unchecked by hand, here and in OnLiveRadio. Captured strokes are kept, so
// switching to the file and back needs no second capture.
void CSigningParams::OnFileRadio() {
    imageKind_ = kImageSignatureImage;
    Enable(IDC_PREFS_FILE, true);
    Enable(IDC_PREFS_BROWSE, true);
    Check(IDC_PREFS_LIVE_RADIO, false);
    Enable(IDC_PREFS_CREATE, false);
}

void CSigningParams::OnLiveRadio() {
    imageKind_ = kImageLiveSignature;
    Enable(IDC_PREFS_CREATE, true);
    Enable(IDC_PREFS_FILE, false);
    Enable(IDC_PREFS_BROWSE, false);
    Check(IDC_PREFS_FILE_RADIO, false);
}

void CSigningParams::OnCreate() {
    imageKind_ = kImageLiveSignature;
    // Replaces any earlier strokes before the capture starts, so a failed attempt leaves no
    // strokes at all and not the previous signature.
    liveStrokes_.emplace();
    if (FAILED(engine::CaptureLiveSignature(&*liveStrokes_))) liveStrokes_.reset();
    capturedHere_ = true;
    fileText_.Empty();
    // OnOK tests this flag ahead of imageKind_; left set, it would store the credential's image in
    // place of the new strokes.
    credentialImageInUse_ = false;
    UpdateData(FALSE);
}

void CSigningParams::OnBrowse() {
    // Takes in what was typed for location and comment, because UpdateData(FALSE) at the end
    // writes every exchanged member back to its control.
    UpdateData(TRUE);
    // A text that starts with "<" is a label and not a path, so the file dialog then opens without
    // a suggested name.
    const std::string current = fileText_.Left(1) == "<" ? std::string() : fileText_.GetString();
    imageKind_ = kImageSignatureImage;
    const std::string filter = LoadText(IDS_IMAGE_FILE_FILTER);
    const std::string title = LoadText(IDS_OPEN_IMAGE_FILE);
    CFileDialog dialog(TRUE, "esg", current.c_str(),
                       OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, filter.c_str(),
                       nullptr);
    // The dialog keeps only the pointer, so title has to stay alive until DoModal returns.
    dialog.m_ofn.lpstrTitle = title.c_str();
    // Cancelling keeps the captured strokes and the credential image; they are dropped only once a
    // file has been picked.
    if (dialog.DoModal() != IDOK) return;
    liveStrokes_.reset();
    capturedHere_ = false;
    credentialImageInUse_ = false;
    fileText_ = dialog.GetPathName();
    UpdateData(FALSE);
}

void CSigningParams::OnTimeStampClicked() {
    UpdateData(TRUE);
    UpdateData(FALSE);
}

// Tells a path from a label such as the one shown for a credential image. OnOK relies on it so
// that a label is neither looked up on disk nor stored as a file name.
bool CSigningParams::FileNamed() const { return !fileText_.IsEmpty() && fileText_.Left(1) != "<"; }

// Only shows the message. The page stays open because OnOK returns right after it without reaching
// CDialog::OnOK.
void CSigningParams::Refuse(UINT message) {
    MessageBox((LoadText(IDS_SIGNING_PREFERENCE) + LoadText(message)).c_str(),
               LoadText(IDS_QUENDA).c_str(), MB_OK | MB_ICONSTOP);
}

// Works in three stages: it refuses unfit control states, reads a needed image into locals, then
// writes the settings and closes the page. Each return before the writes leaves the page open.
void CSigningParams::OnOK() {
    UpdateData(TRUE);
    const bool image = Checked(IDC_PREFS_IMAGE);
    if (!image) {
        imageKind_ = kImageNone;
        fileText_.Empty();
    }
    const DWORD fixed = settings_.fixedFlags;
    const DWORD preset = settings_.presetFlags;
    // A capture that ended without a single point does not count. The check on the live radio uses
    // this stricter test, while the one for a fixed live signature asks only that strokes exist.
    const bool captured = liveStrokes_.has_value() && !liveStrokes_->points.empty();
    const bool heldImage = !settings_.imageBytes.empty() || settings_.signatureData.has_value();
    if ((fixed & kSetLiveSignature) != 0 && !liveStrokes_.has_value()) {
        return Refuse(IDS_LIVE_NOT_CREATED);
    }
    if ((fixed & kSetImageFromBytesOrFile) != 0 && settings_.imageBytes.empty() &&
        fileText_.IsEmpty() && !settings_.signatureData.has_value()) {
        return Refuse(IDS_IMAGE_FILE_REQUIRED);
    }
    if (image && Checked(IDC_PREFS_FILE_RADIO) &&
        ((fixed | preset) & kSetImageFromBytesOrFile) == 0 && fileText_.IsEmpty()) {
        return Refuse(IDS_SELECT_IMAGE_FILE);
    }
    if (image && Checked(IDC_PREFS_LIVE_RADIO) && !captured) return Refuse(IDS_LIVE_NOT_CREATED);

    // Everything that can keep the page open is checked before anything is written: a page
    // that stays open and is then cancelled leaves the settings as they were.
    if (!hideReason_ && reasonMandatory_ && GetReasonToSign().empty()) {
        MessageBox(kMandatoryReason, kPolicyCaption, MB_OK | MB_ICONINFORMATION);
        if (active_ != nullptr) active_->SetFocus();
        return;
    }
    const bool credentialImage = credentialImageInUse_ && image;
    // True when the image has to be loaded from the named file or from the bytes held. A fixed
    // image already held is skipped and stays as it is; a preset image held as bytes is read
    // again, because only the fixed flag exempts it.
    const bool readImage = !credentialImage && imageKind_ == kImageSignatureImage &&
                           !((fixed & kSetImageFromBytesOrFile) != 0 && heldImage);
    if (!credentialImage && imageKind_ == kImageSignatureImage && FileNamed()) {
        struct stat found {};
        const std::string path = win::MapPath(fileText_.GetString());
        // An unmapped path, a missing file and a directory are refused alike, before any attempt
        // to read.
        if (path.empty() || ::stat(path.c_str(), &found) != 0 || S_ISDIR(found.st_mode)) {
            return Refuse(IDS_IMAGE_FILE_NOT_FOUND);
        }
    }
    std::vector<BYTE> bitmap;
    StrokeRecord strokes;
    DWORD kind = 0;
    const std::string name = fileText_.GetString();
    if (readImage) {
        const std::vector<BYTE> held = settings_.imageBytes;
        if (FileNamed() || !held.empty()) {
            // A named file wins over the held bytes, and exactly one of the two pointers is
            // non-null. The result lands in locals, so a failure returns with the settings
            // untouched.
            if (FAILED(engine::ReadSignatureImageFile(files_, util_, FileNamed() ? nullptr : &held,
                                                      FileNamed() ? name.c_str() : nullptr, &bitmap,
                                                      &strokes, &kind, false))) {
                return;
            }
        }
    }

    settings_.timeStamp = timeStamp_ != FALSE ? 1 : 0;
    settings_.pageFlag = capturedHere_ ? 1 : 0;
    settings_.imageKind = imageKind_;
    if (credentialImage) {
        // Bitmap files begin with the letters BM. The size is tested first so that neither index
        // can run past the end; anything else is tried as flat stroke data.
        const bool isBitmap = credentialImage_.size() >= 2 && credentialImage_[0] == 'B' &&
                              credentialImage_[1] == 'M';
        StrokeRecord credentialStrokes;
        if (isBitmap) {
            settings_.SetImage(credentialImage_.data(),
                               static_cast<DWORD>(credentialImage_.size()));
        } else if (SUCCEEDED(engine::ReadFlatSigData(credentialImage_, &credentialStrokes))) {
            settings_.SetImage(credentialStrokes);
        }
        settings_.imageKind = kImageSignatureImage;
    } else if (imageKind_ == kImageNone) {
        settings_.bitmapFileName.clear();
        liveStrokes_.reset();
    } else if (imageKind_ == kImageSignatureImage) {
        if (readImage) {
            // The old image goes only now, after the new one was read without error.
            settings_.ClearImage();
            if (kind == engine::kImageKindBitmap) {
                settings_.SetImage(bitmap.data(), static_cast<DWORD>(bitmap.size()));
            } else if (kind == engine::kImageKindSignatureData) {
                settings_.SetImage(strokes);
            }
            settings_.imageKind = kImageSignatureImage;
            // A label in the file field must not end up in the settings as a file name.
            if (FileNamed()) settings_.bitmapFileName = name;
        }
    } else if (imageKind_ == kImageLiveSignature) {
        // OnInitDialog shows this name in the file field, so a page opened later on the same
        // settings does not present a file that is no longer used.
        settings_.bitmapFileName.clear();
        if (liveStrokes_.has_value()) settings_.SetImage(*liveStrokes_);
        settings_.imageKind = kImageLiveSignature;
    }

    // Reached only after all checks have passed, so a refused or cancelled page never stores its
    // reason.
    if (!hideReason_ && active_ != nullptr) active_->Store();
    ReleaseWizardBanner();
    CDialog::OnOK();
}

// OnInitDialog calls this as well, when the password prompt is cancelled. The banner is released
// on both ways out, here and in OnOK, before the base class ends the dialog.
void CSigningParams::OnCancel() {
    ReleaseWizardBanner();
    CDialog::OnCancel();
}

void CSigningParams::OnHelp() { ShowDialogHelp(kHelpContext); }

void CSigningParams::OnPaint() {
    // Needed although dc is not used again: its constructor and destructor begin and end the
    // paint, which marks the window as drawn. Without it Windows would keep sending paint
    // messages.
    CPaintDC dc(this);
    PaintWizardBanner(banner_);
}

BOOL CSigningParams::OnQueryNewPalette() {
    RealizeWizardBannerPalette(*this, banner_, false);
    return TRUE;
}

void CSigningParams::OnPaletteChanged(CWnd* focusWnd) {
    // Realizing a palette itself causes this message, so a change that came from this page or its
    // banner is ignored; answering it could go on without end.
    if (focusWnd == this || focusWnd == &banner_) return;
    RealizeWizardBannerPalette(*this, banner_, true);
}

}  // namespace qvt::zulbnr
