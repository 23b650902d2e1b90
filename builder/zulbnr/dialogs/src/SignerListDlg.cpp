// The signer list of a verification: one row per signer of the result tree, the selected
// signer's comment, section and signature block, and the validations.
#include "dialogs/SignerListDlg.h"

#include <algorithm>
#include <sstream>

#include "ResultIcons.h"
#include "WizardBanner.h"
#include "dialogs/HelpOwner.h"
#include "dialogs/SignerValidation.h"
#include "dialogs/VerfSummaryDlg.h"
#include "gdiutil/GDIUtil.h"
#include "log/QvtLog.h"

namespace qvt::zulbnr {

namespace {

// The values are indexes into the image list and must keep the order in which MakeResultImages
// adds the icons.
enum Icon { kValid = 0, kInvalid = 1, kUndetermined = 2 };
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704c7);
// The time-stamp plug-in's "token checked and failed".
constexpr HRESULT kTokenFailed = static_cast<HRESULT>(0x83ff0a0b);
constexpr const char* kColumns[] = {"Signer", "Reason", "Signing Time", "Location"};

// A failure of the time-stamp plug-in's own family: the token could not be checked at all.
// Its verification failure (a token checked and found wrong) is no such failure.
bool TimestampUnchecked(HRESULT code) {
    // The second-lowest byte names the family. 0x83ff0a0b shifted right by 8 ends in 0x0A, so
    // kTokenFailed is itself in the family and has to be excluded by name. 0x80070005 gives 0x00
    // and is outside it.
    return FAILED(code) && code != kTokenFailed && ((static_cast<DWORD>(code) >> 8) & 0xFF) == 0x0A;
}

}  // namespace

// Chooses the dialog template from a signer in the tree. The dialog's constructor derives its
// signature type from the same template id, so the two agree.
UINT SignerListTemplate(const engine::VerfTree& tree) {
    const engine::CVerfResult* first = nullptr;
    for (const engine::CVerfItem& item : tree) {
        for (const engine::SignerResults& group : item.m_Levels) {
            // The loops do not stop at a match, so the front signer of the last non-empty group
            // decides. A tree without signers leaves the pointer null and gives IDD_SIGNER_LIST.
            if (!group.empty()) first = &group.front();
        }
    }
    return first != nullptr && first->m_bNonPKI != 0 ? IDD_SIGNER_LIST_NPKI : IDD_SIGNER_LIST;
}

BEGIN_MESSAGE_MAP(CSignerListDlg, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_SIGNER_LIST, OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_SIGNER_LIST, OnDoubleClick)
ON_BN_CLICKED(IDC_SIGNER_DETAILS, OnDetails)
ON_BN_CLICKED(IDC_SIGNER_VALIDATE, OnValidate)
ON_BN_CLICKED(IDC_SIGNER_VALIDATE_ALL, OnValidateAll)
ON_BN_CLICKED(IDC_SIGNER_HELP, OnHelp)
ON_WM_PAINT()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
END_MESSAGE_MAP()

CSignerListDlg::CSignerListDlg(engine::VerfTree* tree, const QVT_HANDLE* file, UINT templateId,
                               std::string firstSignerId, CWnd* parent)
    : CDialog(templateId, parent),
      signatureType_(templateId == IDD_SIGNER_LIST_NPKI ? "NPKI" : "QVT"),
      tree_(tree),
      file_(file),
      firstSignerId_(std::move(firstSignerId)) {}

CSignerListDlg::~CSignerListDlg() = default;

void CSignerListDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_SIGNER_COMMENT, comment_);
}

// Builds the list from the tree and shows one signer. Each result is given its row number, which
// ties the list to the tree for the rest of the dialog's life.
BOOL CSignerListDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    banner_.SubclassDlgItem(IDC_SIGNER_BANNER, this);
    list_.SubclassDlgItem(IDC_SIGNER_LIST, this);
    MakeResultImages(images_, 0, 6);
    list_.SetExtendedStyle(list_.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    list_.SetImageList(&images_, LVSIL_SMALL);
    list_.DeleteAllItems();
    RECT outer{};
    list_.GetWindowRect(&outer);
    // A quarter of the window width less one pixel, so the four columns fit inside the border: 400
    // gives 99 each, 396 in all.
    const int width = (outer.right - outer.left) / 4 - 1;
    for (int column = 0; column < 4; ++column) {
        list_.InsertColumn(column, kColumns[column], LVCFMT_LEFT, width);
    }
    if (CWnd* sections = GetDlgItem(IDC_SIGNER_SECTIONS)) sections->SetWindowText("");

    // Row 0 is the start when no signer has the wanted id. If several have it, the last one wins.
    int first = 0;
    if (tree_ != nullptr) {
        for (engine::CVerfItem& item : *tree_) {
            for (engine::SignerResults& group : item.m_Levels) {
                for (engine::CVerfResult& result : group) {
                    // Rows follow the nesting order of the tree, and OnValidateAll counts on that
                    // order. The row number is also stored as item data, the value ResultOfRow
                    // looks for.
                    const int row = list_.GetItemCount();
                    list_.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, row,
                                     result.m_strSignerName.c_str(), 0, 0, IconOf(result), row);
                    list_.SetItemText(row, 1, result.m_strReason.c_str());
                    list_.SetItemText(row, 2, result.m_strSigningTime.c_str());
                    list_.SetItemText(row, 3, result.m_strLocation.c_str());
                    result.m_nListItem = row;
                    if (result.m_strSignerId == firstSignerId_) first = row;
                }
            }
        }
    }
    // A column narrower than its texts (the signing time, at a quarter of the list) grows to
    // them; the list then scrolls sideways.
    for (int column = 0; column < 4; ++column) {
        // The width set above serves as a minimum. With 99, a column whose text needs 130 grows to
        // 130, while one that needs 60 returns to 99.
        const int quarter = list_.GetColumnWidth(column);
        list_.SetColumnWidth(column, LVSCW_AUTOSIZE_USEHEADER);
        if (list_.GetColumnWidth(column) < quarter) list_.SetColumnWidth(column, quarter);
    }
    if (list_.GetItemCount() > 0) {
        list_.SetItemState(first, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        list_.RedrawItems(first, first);
        // Called directly, so the first display does not hang on OnItemChanged accepting the
        // notification.
        ShowSigner(first);
    }
    return TRUE;
}

// Finds the result behind a row by comparing the row's item data with m_nListItem. Gives null for
// row -1, the list's answer when nothing is selected, so callers need only test the pointer. The
// result stays the tree's, and *section is written only on a match.
engine::CVerfResult* CSignerListDlg::ResultOfRow(int row, const engine::CVerfItem** section) {
    if (tree_ == nullptr || row < 0) return nullptr;
    const auto wanted = static_cast<LONG>(list_.GetItemData(row));
    for (engine::CVerfItem& item : *tree_) {
        for (engine::SignerResults& group : item.m_Levels) {
            for (engine::CVerfResult& result : group) {
                if (result.m_nListItem == wanted) {
                    if (section != nullptr) *section = &item;
                    return &result;
                }
            }
        }
    }
    return nullptr;
}

// Combines data integrity, certificate status and time stamp into one icon. A time stamp can lower
// the verdict but not raise it.
int CSignerListDlg::IconOf(const engine::CVerfResult& result) const {
    const HRESULT integrity = result.m_hrDataIntegrity;
    // For this signature type integrity alone decides; certificate status and time stamp are not
    // looked at.
    if (signatureType_ == "NPKI") return SUCCEEDED(integrity) ? kValid : kInvalid;
    const DWORD status = result.m_dwCertStatus;
    const bool valid = engine::IS_VERF_RESULT_VALID(integrity, status, "QVT");
    // A result that is neither valid nor invalid is undetermined, which both flags being false
    // stands for below.
    const bool invalid = !valid && engine::IS_VERF_RESULT_INVALID(integrity, status, "QVT");
    if (result.m_bTSPresent == 0) return valid ? kValid : invalid ? kInvalid : kUndetermined;
    const HRESULT stamp = result.m_TSResult.m_hrResult;
    // A good signature keeps its tick only with a good stamp. A stamp that could not be checked
    // gives the question mark; another failure, kTokenFailed included, gives the cross.
    if (valid)
        return SUCCEEDED(stamp) ? kValid : TimestampUnchecked(stamp) ? kUndetermined : kInvalid;
    if (invalid) return kInvalid;
    // An undetermined signature stays so with a good or unchecked stamp, and a stamp that failed
    // otherwise turns it into the cross.
    return SUCCEEDED(stamp) || TimestampUnchecked(stamp) ? kUndetermined : kInvalid;
}

// Writes a result's current texts and icon into its row after a validation or the details dialog,
// and selects that row. If the row was not selected before, the change reaches OnItemChanged and
// the signer is shown as well.
void CSignerListDlg::RefreshRow(int row, const engine::CVerfResult& result) {
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = row;
    item.pszText = const_cast<char*>(result.m_strSignerName.c_str());
    item.iImage = IconOf(result);
    list_.SetItem(&item);
    list_.SetItemText(row, 1, result.m_strReason.c_str());
    list_.SetItemText(row, 2, result.m_strSigningTime.c_str());
    list_.SetItemText(row, 3, result.m_strLocation.c_str());
    list_.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list_.RedrawItems(row, row);
}

void CSignerListDlg::OnItemChanged(NMHDR* header, LRESULT* result) {
    *result = 0;
    const int row = list_.GetNextItem(-1, LVNI_SELECTED);
    // Done before the early return below, so that losing the selection also disables the buttons.
    if (signatureType_ == "QVT") {
        for (const int id : {IDC_SIGNER_DETAILS, IDC_SIGNER_VALIDATE}) {
            if (CWnd* button = GetDlgItem(id)) button->EnableWindow(row >= 0 ? TRUE : FALSE);
        }
    }
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    if (row < 0 || (change != nullptr && change->uOldState == LVIS_FOCUSED)) return;
    ShowSigner(row);
}

// Brings the section, comment and signature block in line with the row's signer. picturePath_ must
// be set before DrawSignatureBlock, which reads it to choose what to compose.
void CSignerListDlg::ShowSigner(int row) {
    const engine::CVerfItem* section = nullptr;
    const engine::CVerfResult* signer = ResultOfRow(row, &section);
    if (signer == nullptr) return;
    if (CWnd* sections = GetDlgItem(IDC_SIGNER_SECTIONS)) {
        const char* description = section != nullptr ? section->Description() : nullptr;
        sections->SetWindowText(description != nullptr ? description : "");
    }
    list_.SetItemState(row, LVIS_FOCUSED, LVIS_FOCUSED);
    list_.RedrawItems(row, row);
    ShowComment(signer->m_strComments);
    // A signer with a signature image gets an empty path, which keeps OnPaint from painting a
    // picture file over it.
    picturePath_ = signer->m_bHasSignatureImage == 0 ? signer->m_strSignatureBitmap.Path() : "";
    DrawSignatureBlock(*signer);
    UpdateData(FALSE);
    // A picture file is painted only in OnPaint, so a repaint has to be asked for.
    Invalidate();
}

// Shows the comment, or the no-comment control in its place. The text reaches the edit only with
// the caller's UpdateData(FALSE), so the fit is measured from the string and not from the control.
void CSignerListDlg::ShowComment(const std::string& comment) {
    CWnd* edit = GetDlgItem(IDC_SIGNER_COMMENT);
    CWnd* none = GetDlgItem(IDC_SIGNER_NO_COMMENT);
    comment_ = comment.c_str();
    if (edit == nullptr || none == nullptr) return;
    // The bars go first because they take room from the client area, which is measured below.
    edit->ShowScrollBar(SB_HORZ, FALSE);
    edit->ShowScrollBar(SB_VERT, FALSE);
    edit->ShowWindow(SW_SHOW);
    none->ShowWindow(SW_HIDE);
    if (comment.empty()) {
        edit->ShowWindow(SW_HIDE);
        none->ShowWindow(SW_SHOW);
        return;
    }
    // Scroll bars only where the comment does not fit the edit's client area.
    CClientDC dc(edit);
    // Without a device context nothing can be measured, so both bars are shown.
    if (dc.GetSafeHdc() == nullptr) {
        edit->ShowScrollBar(SB_HORZ, TRUE);
        edit->ShowScrollBar(SB_VERT, TRUE);
        return;
    }
    RECT client{};
    edit->GetClientRect(&client);
    int widest = 0;
    int lineHeight = 0;
    int lines = 0;
    std::istringstream text(comment);
    // Lines end at the newline, and a carriage return before it is dropped so that it adds no
    // width. Blank lines count towards the height too.
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const CSize size = dc.GetTextExtent(CString(line.c_str()));
        widest = std::max(widest, static_cast<int>(size.cx));
        lineHeight = std::max(lineHeight, static_cast<int>(size.cy));
        ++lines;
    }
    // A measure of zero means no extent was obtained, and the bar is then shown to be on the safe
    // side. For the height, five lines of 13 pixels need 65 and get a bar in a client area of 60.
    edit->ShowScrollBar(SB_HORZ, widest > client.right - client.left || widest == 0);
    edit->ShowScrollBar(SB_VERT,
                        lineHeight * lines > client.bottom - client.top || lineHeight == 0);
}

// Composes the signature block as a bitmap for the static control. Stroke data is used if present;
// with neither strokes nor a picture file the texts alone are composed. With a picture file
// composed stays null, which clears the control's image and leaves the area to OnPaint.
void CSignerListDlg::DrawSignatureBlock(const engine::CVerfResult& signer) {
    CWnd* block = GetDlgItem(IDC_SIGNER_BLOCK);
    if (block == nullptr) return;
    RECT box{};
    block->GetClientRect(&box);
    HBITMAP composed = nullptr;
    if (signer.m_bHasSignatureImage != 0 && signer.m_pSignatureImage != nullptr) {
        gdiutil::GetCompositeDDBFromSigData(
            *signer.m_pSignatureImage, box, signer.m_strSignerName.c_str(),
            signer.m_strSigningTime.c_str(), signer.m_strLocation.c_str(),
            signer.m_strReason.c_str(), &composed, nullptr);
    } else if (picturePath_.empty()) {
        gdiutil::GetCompositeDDBFromSigDDB(
            nullptr, box, signer.m_strSignerName.c_str(), signer.m_strSigningTime.c_str(),
            signer.m_strLocation.c_str(), signer.m_strReason.c_str(), &composed, nullptr);
    }
    // The picture file of a signer without strokes is painted instead (OnPaint).
    const auto previous = reinterpret_cast<HBITMAP>(
        block->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(composed)));
    // The control hands back the bitmap it showed before and does not free it. Without this, each
    // change of signer would leak one.
    if (previous != nullptr && previous != composed) DeleteObject(previous);
}

void CSignerListDlg::OnDoubleClick(NMHDR* header, LRESULT* result) {
    *result = 0;
    if (signatureType_ != "QVT") return;
    LRESULT ignored = 0;
    // The double-click header starts with the same fields as NMLISTVIEW, so OnItemChanged can read
    // it. Its result goes into a local and leaves ours at 0.
    OnItemChanged(header, &ignored);
    OnDetails();
}

void CSignerListDlg::OnDetails() {
    const int row = list_.GetNextItem(-1, LVNI_SELECTED);
    if (CWnd* button = GetDlgItem(IDC_SIGNER_DETAILS)) button->EnableWindow(row >= 0);
    engine::CVerfResult* signer = ResultOfRow(row);
    if (signer == nullptr) return;
    CVerfSummaryDlg details(signer, enforcement_, util_, file_);
    details.DoModal();
    // Only ever raised here, so a later dialog that stored nothing does not clear it.
    if (details.ResponseStored()) responseStored_ = true;
    // The dialog works on this same result and may have validated it again, so the row could be
    // out of date.
    RefreshRow(row, *signer);
}

// Validates one signer and reports a failure to the user. The row is left to the caller to
// refresh.
HRESULT CSignerListDlg::Validate(engine::CVerfResult& signer) {
    // An untrusted certificate is not validated; that counts as done.
    if ((signer.m_dwCertStatus & VAL_STATUS_UNTRUSTED) != 0) return S_OK;
    bool stored = false;
    const HRESULT hr = ValidateSingleCert(signer, enforcement_, util_, file_, &stored);
    // Taken over before the result is examined, so a response stored by a validation that then
    // failed still counts.
    if (stored) responseStored_ = true;
    // A cancelled validation gets no message, since it is no error to report.
    if (FAILED(hr) && hr != kCancelled) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "failed ValidateSingleCert()  with error code : %x",
                      static_cast<unsigned>(hr));
        ShowValidationError(this, util_, hr);
    }
    return hr;
}

void CSignerListDlg::OnValidate() {
    const int row = list_.GetNextItem(-1, LVNI_SELECTED);
    if (CWnd* button = GetDlgItem(IDC_SIGNER_VALIDATE)) button->EnableWindow(row >= 0);
    engine::CVerfResult* signer = ResultOfRow(row);
    if (signer == nullptr) return;
    Validate(*signer);
    RefreshRow(row, *signer);
    UpdateData(FALSE);
}

// Validates the signers one after another. A failure does not end the run, and each failing signer
// brings its own message.
void CSignerListDlg::OnValidateAll() {
    QVT_LOG_TRACE(QVT_LOG_TAG, "Entered OnValAllCerts()");
    int row = 0;
    if (tree_ != nullptr) {
        for (engine::CVerfItem& item : *tree_) {
            for (engine::SignerResults& group : item.m_Levels) {
                for (engine::CVerfResult& signer : group) {
                    Validate(signer);
                    // The running number matches the rows only because these loops nest exactly as
                    // those in OnInitDialog do. RefreshRow also moves the selection along to the
                    // signer just done.
                    RefreshRow(row++, signer);
                }
            }
        }
    }
    UpdateData(FALSE);
    QVT_LOG_TRACE(QVT_LOG_TAG, "left OnValidateOnlineMsg()");
}

// Both templates lead to the same help topic.
void CSignerListDlg::OnHelp() { ShowDialogHelp(IDD_SIGNER_LIST); }

void CSignerListDlg::OnPaint() {
    CPaintDC paint(this);
    PaintWizardBanner(banner_);
    CWnd* block = GetDlgItem(IDC_SIGNER_BLOCK);
    // Without a picture file the block needs nothing more, as the static control draws its
    // composed bitmap itself.
    if (picturePath_.empty() || block == nullptr) return;
    // The picture at its own size, at the top left, clipped to the block.
    HBITMAP picture = static_cast<HBITMAP>(
        LoadImage(nullptr, picturePath_.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (picture == nullptr) return;
    RECT area{};
    block->GetClientRect(&area);
    BITMAP size{};
    GetObject(picture, sizeof size, &size);
    CClientDC target(block);
    target.FillSolidRect(&area, RGB(255, 255, 255));
    CDC source;
    source.CreateCompatibleDC(&target);
    HGDIOBJ previous = source.SelectObject(picture);
    // A client rectangle starts at 0,0, so right and bottom are its width and height. A picture of
    // 300 x 80 in a block of 200 x 100 is copied as 200 x 80, and the rest stays white.
    target.BitBlt(0, 0, std::min<int>(size.bmWidth, area.right),
                  std::min<int>(size.bmHeight, area.bottom), &source, 0, 0, SRCCOPY);
    source.SelectObject(previous);
    DeleteObject(picture);
}

BOOL CSignerListDlg::OnQueryNewPalette() {
    RealizeWizardBannerPalette(*this, banner_, false);
    return TRUE;
}

void CSignerListDlg::OnPaletteChanged(CWnd* focusWnd) {
    // Realizing a palette can itself send this message, so reacting to the dialog's or the
    // banner's own change could go round endlessly.
    if (focusWnd == this || focusWnd == &banner_) return;
    RealizeWizardBannerPalette(*this, banner_, true);
}

void CSignerListDlg::OnOK() {
    // The list's own bitmap number for the resource library.
    ReleaseWizardBanner(194);
    CDialog::OnOK();
}

}  // namespace qvt::zulbnr
