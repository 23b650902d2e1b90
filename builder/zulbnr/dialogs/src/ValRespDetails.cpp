// The validation response details dialog: the rows of a decoded response list and the raw
// response of the selected row saved to a file.
#include "dialogs/ValRespDetails.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "ResultIcons.h"
#include "dialogs/HelpOwner.h"
#include "engine/Conversions.h"
#include "log/QvtLog.h"
#include "ui/afxdlgs.h"
#include "ui/texts.h"
#include "wintime/WinTime.h"

namespace qvt::zulbnr {

namespace {

using qvt::ui::LoadText;

// The verdict icons, in image-list order.
enum Verdict { kGood = 0, kRevoked = 1, kUnknown = 2 };

// The first column holds only the verdict icon, since AddRow inserts each item with empty text, so
// it gets a small fixed width.
constexpr int kVerdictColumnWidth = 20;
// The CAM count also sizes kHeadings, so a new heading needs this number raised; OCSP and CRL
// lists use the first seven.
constexpr int kCamColumns = 9;
constexpr int kColumns = 7;

// Column headings, in order; the last two only for CAM responses.
constexpr const char* kHeadings[kCamColumns] = {
    "Validation Result", "Responder ID",       "Response Signing Time",
    "Valid From",        "Valid To",           "Revocation Time",
    "Revocation Reason", "Application Agency", "Certificate Authority"};

// A response time, shown in local time; empty when day, month and year are all zero.
std::string TimeText(const tm& time) {
    // A real date has tm_mday of at least 1, so three zeros can only mean a time that was not
    // filled in; without this test the row would show a meaningless date.
    if (time.tm_mday == 0 && time.tm_mon == 0 && time.tm_year == 0) return {};
    const CWinTime when(time, true);
    return when.Format("%A, %B %d %Y,%H:%M:%S", false);
}

// Gives text only when the revoked bit is set, so the reason cell stays blank on other rows
// whatever revocationReason holds. A code outside the listed ones falls through to the
// unknown-reason text.
std::string ReasonText(const st_VQ_CERT_STATUS& status) {
    if ((status.certStatus & VAL_STATUS_REVOKED) == 0) return {};
    switch (status.revocationReason) {
        case Reason_unspecified:
            return LoadText(IDS_REASON_UNSPECIFIED);
        case Reason_keyCompromise:
            return LoadText(IDS_REASON_KEY_COMPROMISE);
        case Reason_cACompromise:
            return LoadText(IDS_REASON_CA_COMPROMISE);
        case Reason_affiliationChanged:
            return LoadText(IDS_REASON_AFFILIATION_CHANGED);
        case Reason_superseded:
            return LoadText(IDS_REASON_SUPERSEDED);
        case Reason_cessationOfOperation:
            return LoadText(IDS_REASON_CESSATION);
        case Reason_certificateHold:
            return LoadText(IDS_REASON_CERTIFICATE_HOLD);
        case Reason_removeFromCRL:
            return LoadText(IDS_REASON_REMOVE_FROM_CRL);
    }
    return LoadText(IDS_REASON_UNKNOWN);
}

// The result is an index into the image list. The good bit is tested first, so a status with both
// bits shows the good icon, and one with neither shows the unknown icon.
int VerdictOf(const st_VQ_CERT_STATUS& status) {
    if ((status.certStatus & VAL_STATUS_GOOD) != 0) return kGood;
    if ((status.certStatus & VAL_STATUS_REVOKED) != 0) return kRevoked;
    return kUnknown;
}

// Whether the list holds the array its mechanism names.
bool IsUsable(const st_VQ_DECODED_RESPONSE_LIST* list) {
    // OnInitDialog and OnSaveToFile index the response arrays without a null check of their own,
    // so both must pass through here first.
    if (list == nullptr || list->NoOfResponses <= 0) return false;
    switch (list->mechanismType) {
        case VQ_OCSP:
            return list->ocspResponses != nullptr;
        case VQ_CRL:
            return list->crlResponses != nullptr;
        case VQ_CAM:
            return list->camResponses != nullptr;
        // Refusing other mechanisms here is what lets the default branches of the later switches
        // treat the list as CAM.
        default:
            return false;
    }
}

void SaveFailed(CWnd* owner) {
    const std::string text =
        LoadText(IDS_CERT_VALIDATION_CAPTION) + "\n" + LoadText(IDS_SAVE_RESPONSE_FAILED);
    owner->MessageBox(text.c_str(), LoadText(IDS_QUENDA).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

BEGIN_MESSAGE_MAP(CValRespDetails, CDialog)
ON_BN_CLICKED(IDC_RESP_SAVE, OnSaveToFile)
ON_BN_CLICKED(IDC_RESP_HELP, OnHelp)
ON_WM_QUERYNEWPALETTE()
END_MESSAGE_MAP()

CValRespDetails::CValRespDetails(std::string title, const st_VQ_DECODED_RESPONSE_LIST* responses,
                                 CWnd* parent)
    : CDialog(IDD_RESPONSE_DETAILS, parent), responses_(responses), title_(std::move(title)) {}

// Sets up the list control in order: subclass it, attach the images, add the columns, then the
// rows, because cell texts can only be set on columns and items that exist.
BOOL CValRespDetails::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(title_.c_str());
    list_.SubclassDlgItem(IDC_RESP_LIST, this);
    MakeResultImages(images_, 3, 3);
    // With no usable responses the dialog still opens, with its title and an empty list without
    // columns.
    if (!IsUsable(responses_)) return TRUE;

    list_.SetExtendedStyle(list_.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    list_.SetImageList(&images_, LVSIL_SMALL);
    list_.DeleteAllItems();
    AddColumns(responses_->mechanismType == VQ_CAM ? kCamColumns : kColumns);
    for (int i = 0; i < responses_->NoOfResponses; ++i) {
        switch (responses_->mechanismType) {
            case VQ_OCSP: {
                const st_VQ_OCSP_RESPONSE& r = responses_->ocspResponses[i];
                // Row i must stay equal to array index i, because OnSaveToFile uses the selected
                // row number to index the same array.
                AddRow(i, r.certStatusInfo, &r);
                list_.SetItemText(i, 1, r.szResponderID != nullptr ? r.szResponderID : "");
                list_.SetItemText(i, 2, TimeText(r.tmOCSPProducedAt).c_str());
                list_.SetItemText(i, 3, TimeText(r.tmCertThisUpdate).c_str());
                list_.SetItemText(i, 4, TimeText(r.tmCertNextUpdate).c_str());
                break;
            }
            case VQ_CRL: {
                const st_VQ_CRL_RESPONSE& r = responses_->crlResponses[i];
                AddRow(i, r.certStatusInfo, &r);
                list_.SetItemText(i, 1, r.szResponderID != nullptr ? r.szResponderID : "");
                // Column 2, the signing time, is skipped for a CRL row and stays blank, while the
                // validity dates keep the same columns as for OCSP.
                list_.SetItemText(i, 3, TimeText(r.tmCertThisUpdate).c_str());
                list_.SetItemText(i, 4, TimeText(r.tmCertNextUpdate).c_str());
                break;
            }
            default: {
                const st_VQ_CAM_RESPONSE& r = responses_->camResponses[i];
                AddRow(i, r.certStatusInfo, &r);
                list_.SetItemText(i, 1, r.signerId != nullptr ? r.signerId : "");
                list_.SetItemText(i, 2, TimeText(r.tmCAMProducedAt).c_str());
                // Only a CAM list has columns 7 and 8, as AddColumns was given nine for it;
                // columns 3 and 4 stay blank on these rows.
                list_.SetItemText(i, 7, r.aaId != nullptr ? r.aaId : "");
                list_.SetItemText(i, 8, r.caIssuerStr != nullptr ? r.caIssuerStr : "");
                break;
            }
        }
    }
    // IsUsable has ensured at least one response, so there is a last row to select; starting with
    // a selection lets the save button work at once.
    const int last = list_.GetItemCount() - 1;
    list_.SetItemState(last, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list_.EnsureVisible(last, FALSE);
    list_.RedrawItems(last, last);
    return TRUE;
}

void CValRespDetails::AddColumns(int count) {
    RECT outer{};
    list_.GetWindowRect(&outer);
    // The columns after the first share the remaining width equally, and integer division drops
    // the rest: a list 506 pixels wide with 7 columns gives (506 - 26) / 6 = 80 each. The count
    // must be above 1.
    const int width = (outer.right - outer.left - 26) / (count - 1);
    for (int column = 0; column < count; ++column) {
        list_.InsertColumn(column, kHeadings[column], LVCFMT_LEFT,
                           column == 0 ? kVerdictColumnWidth : width);
    }
}

// Inserts the item and fills the cells common to the three kinds, columns 5 and 6; the caller adds
// the others afterwards. The item data is a borrowed pointer into the response list, which must
// outlive the dialog.
void CValRespDetails::AddRow(int row, const st_VQ_CERT_STATUS& status, const void* record) {
    list_.InsertItem(LVIF_IMAGE | LVIF_PARAM | LVIF_TEXT, row, "", 0, 0, VerdictOf(status),
                     reinterpret_cast<LPARAM>(record));
    list_.SetItemText(row, 5, TimeText(status.revocationTime).c_str());
    list_.SetItemText(row, 6, ReasonText(status).c_str());
}

// Picks the source by mechanism first, then asks for a path, and only then reads a CRL file. OCSP
// and CAM bytes are borrowed from the response list and written directly.
void CValRespDetails::OnSaveToFile() {
    const int row = list_.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0 || !IsUsable(responses_)) return;
    // The raw response of the row: the response's bytes, or for a CRL the file it names.
    const BYTE* bytes = nullptr;
    DWORD size = 0;
    std::string crlFile;
    // These defaults serve OCSP; the CRL and CAM branches replace both the extension and the
    // filter.
    const char* extension = "OCSP";
    const char* filter = "OCSP files(*.ocsp)|*.ocsp|all files(*.*)|*.*||";
    switch (responses_->mechanismType) {
        case VQ_OCSP: {
            const ZUL_DATA_BLOB& raw = responses_->ocspResponses[row].enOcspResponse;
            bytes = raw.pbData;
            size = raw.cbData;
            break;
        }
        case VQ_CRL: {
            const ZUL_DATA_BLOB& name = responses_->crlResponses[row].enCrlResponseFileName;
            if (name.pbData != nullptr) {
                // Up to its terminator.
                const auto* text = reinterpret_cast<const char*>(name.pbData);
                // The blob need not end in a zero byte, so its length bounds the search: six bytes
                // holding "a.crl" and a terminator give a five-character name.
                crlFile.assign(text, strnlen(text, name.cbData));
            }
            extension = "CRL";
            filter = "CRL files(*.crl)|*.crl|all files(*.*)|*.*||";
            break;
        }
        default: {
            const ZUL_DATA_BLOB& raw = responses_->camResponses[row].enCAMResponse;
            bytes = raw.pbData;
            size = raw.cbData;
            extension = "CAM";
            filter = "CAM files(*.cam)|*.cam|all files(*.*)|*.*||";
            break;
        }
    }
    // Checked before the file dialog, so the user is not asked for a name when there is nothing to
    // write.
    if (bytes == nullptr && crlFile.empty()) {
        SaveFailed(this);
        return;
    }
    CFileDialog dialog(FALSE, extension, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter,
                       this);
    if (dialog.DoModal() != IDOK) return;
    const std::string path = dialog.GetPathName().GetString();
    // Stays null for OCSP and CAM; for a CRL it receives a buffer that this method has to free.
    BYTE* crl = nullptr;
    if (!crlFile.empty()) {
        // The CRL file itself is copied.
        if (!engine::ReadBlobFromFile(crlFile.c_str(), &crl, &size)) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "Error reading CRL file %s", crlFile.c_str());
            SaveFailed(this);
            return;
        }
        bytes = crl;
    }
    const bool written = engine::WriteBlobToFile(path.c_str(), bytes, size, TRUE);
    // Freed before the result is looked at, so success and failure both release the buffer; free
    // accepts the null of the other kinds.
    std::free(crl);
    if (!written) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Error writing to file %s", path.c_str());
        SaveFailed(this);
    }
}

BOOL CValRespDetails::OnQueryNewPalette() { return TRUE; }

void CValRespDetails::OnHelp() { ShowDialogHelp(IDD_RESPONSE_DETAILS); }

}  // namespace qvt::zulbnr
