// The signature-type dialog: the choice of canvas, the watermark file, and the capture.
#include "AcceptESignType.h"

#include "ESigLog.h"
#include "ElectronicSignDlg.h"
#include "comres/QvtComRes.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::esig {

namespace {

// Lets the user pick a canvas, runs the capture dialog on top and hands its result to the caller.
// The two radio handlers set mode_, and OnNext reads it to decide whether a file name is needed
// and which result member to fill. Problems with the file name keep this dialog open for another
// try, while each path that ends it sets code_ first. The folder helpers remember where the last
// watermark was picked.
constexpr UINT kHeaderBitmap = 183;
constexpr char kOfficeKey[] = "Software\\Quenda Technologies\\Tarvisk Office";
constexpr char kInputDirectory[] = "InputDirectory";

}  // namespace

// The user's key is tried before the machine's, and a root whose key or value cannot be read is
// passed over. If neither gives a value the result is empty, which OnBrowse turns into no starting
// folder.
std::string ReadInputDirectory() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        win::RegKey key;
        if (key.Open(root, kOfficeKey, KEY_READ) != ERROR_SUCCESS) continue;
        if (const auto value = key.ReadString(kInputDirectory)) return *value;
    }
    return std::string();
}

// Writes to the user's key alone, which ReadInputDirectory consults first. A failure is only
// logged, because the file already chosen remains usable.
void WriteInputDirectory(const std::string& folder) {
    win::RegKey key;
    if (key.Create(HKEY_CURRENT_USER, kOfficeKey, KEY_WRITE) != ERROR_SUCCESS ||
        key.WriteString(kInputDirectory, folder) != ERROR_SUCCESS) {
        QVT_DIRECT_ERROR(kCtlTag, "The input directory could not be remembered");
    }
}

// For "C:\art\logo.bmp" the last separator is at index 6, so the first 7 characters, "C:\art\",
// are returned. A path starting with two slashes of either kind gives an empty string, and
// OnBrowse then stores that in place of the earlier folder.
std::string InputDirectoryOf(const std::string& path) {
    if (path.starts_with("\\\\") || path.starts_with("//")) return std::string();
    const size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

BEGIN_MESSAGE_MAP(CAcceptESignType, CDialog)
ON_BN_CLICKED(IDC_TYPE_NEXT, OnNext)
ON_BN_CLICKED(IDC_SIGN_OVER_WATERMARK, OnWatermark)
ON_BN_CLICKED(IDC_DRAW_SIGNATURE, OnDraw)
ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
END_MESSAGE_MAP()

CAcceptESignType::CAcceptESignType(CWnd* parent) : CDialog(IDD_ACCEPT_ESIGN_TYPE, parent) {}

CAcceptESignType::~CAcceptESignType() = default;

BOOL CAcceptESignType::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(formLabel_.c_str());
    // The picture control does not take over the bitmap, so header_ has to hold it for as long as
    // the control shows it.
    header_.Reset(LoadBitmap(ComResGetModuleHandle(), MAKEINTRESOURCEA(kHeaderBitmap)));
    if (auto* picture = static_cast<CStatic*>(GetDlgItem(IDC_HEADER_PICTURE))) {
        picture->SetBitmap(header_.Get());
    }
    SetDlgItemText(IDC_WATERMARK_FILE, "");
    SetDlgItemText(IDC_TYPE_NEXT, "&Next >");
    SetDlgItemText(IDC_HELP_BUTTON, "&Help");
    CheckDlgButton(IDC_DRAW_SIGNATURE, BST_CHECKED);
    CheckDlgButton(IDC_SIGN_OVER_WATERMARK, BST_UNCHECKED);
    // Checking a button from code sends no click notification, so the handler is called directly
    // to bring mode_ and the file controls in line with the buttons.
    OnDraw();
    GetDlgItem(IDC_HELP_BUTTON)->ShowWindow(SW_HIDE);
    return TRUE;
}

void CAcceptESignType::OnWatermark() {
    mode_ = 1;
    for (int id : {IDC_WATERMARK_LABEL, IDC_WATERMARK_FILE, IDC_BROWSE}) {
        GetDlgItem(id)->EnableWindow(TRUE);
    }
    // Focus can move there only after the loop has enabled the field, as a disabled window does
    // not accept it.
    GetDlgItem(IDC_WATERMARK_FILE)->SetFocus();
}

// The file name is left in the disabled field, so it is still there if the user switches back to
// the watermark.
void CAcceptESignType::OnDraw() {
    mode_ = 0;
    for (int id : {IDC_WATERMARK_LABEL, IDC_WATERMARK_FILE, IDC_BROWSE}) {
        GetDlgItem(id)->EnableWindow(FALSE);
    }
}

void CAcceptESignType::OnBrowse() {
    CFileDialog dialog(TRUE, "bmp", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       "bitmap files(*.bmp)|*.bmp||", this);
    // Kept in a named string because the dialog structure holds only a pointer to its characters,
    // which must stay valid until DoModal returns.
    const std::string initial = ReadInputDirectory();
    dialog.m_ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    if (dialog.DoModal() != IDOK) return;
    const std::string path = static_cast<const char*>(dialog.GetPathName());
    SetDlgItemText(IDC_WATERMARK_FILE, path.c_str());
    WriteInputDirectory(InputDirectoryOf(path));
}

void CAcceptESignType::SelectFileName() {
    auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_WATERMARK_FILE));
    // Selecting from 0 to -1 marks the whole text, so typing replaces the rejected name.
    edit->SetSel(0, -1);
    edit->SetFocus();
}

// Checks the input for the chosen mode, runs the capture modally and sorts its outcome into
// failure to open, success, return to this dialog, or cancel.
void CAcceptESignType::OnNext() {
    CElectronicSignDlg capture(this);
    capture.finalLabel_ = finalLabel_;
    capture.caption_ = formLabel_;
    capture.returnFileName_ = returnFileName_;
    capture.showHelp_ = false;
    if (mode_ == 1) {
        CString name;
        GetDlgItemText(IDC_WATERMARK_FILE, name);
        const std::string file = static_cast<const char*>(name);
        if (file.empty()) {
            MessageBox("Please enter a filename", "KqESigCtl", MB_OK | MB_ICONEXCLAMATION);
            GetDlgItem(IDC_WATERMARK_FILE)->SetFocus();
            return;
        }
        // Cancel in the viewer warning goes back to the file name.
        if (MessageBox(" You will not be able to view this file when \n signing with the Digital "
                       "Signature Tool in Adobe Acrobat ",
                       formLabel_.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL) {
            SelectFileName();
            return;
        }
        capture.watermarkFile_ = file;
        capture.level_ = kDefaultWatermarkLevel;
        // Only a capture over a watermark hides this dialog. The matching show after DoModal comes
        // before the result is looked at, so a retry finds the dialog visible again.
        ShowWindow(SW_HIDE);
    }
    const INT_PTR result = capture.DoModal();
    if (mode_ == 1) ShowWindow(SW_SHOW);
    // DoModal returns -1 when the dialog could not be created at all, so capture holds no usable
    // code and one is set here.
    if (result == -1) {
        QVT_DIRECT_ERROR(kCtlTag, "The capture dialog could not be created");
        noDialog_ = true;
        code_ = ESIG_E_RESOURCE;
        EndDialog(IDCANCEL);
        return;
    }
    if (result == IDOK) {
        // IDOK alone does not prove that an image was saved: the capture dialog also closes with
        // IDOK after a failed write and reports the failure in code_.
        code_ = capture.code_;
        if (mode_ == 0) {
            record_ = std::move(capture.record_);
        } else if (returnFileName_) {
            fileName_ = capture.fileName_;
        } else {
            image_ = std::move(capture.image_);
        }
        EndDialog(IDOK);
        return;
    }
    if (capture.code_ == ESIG_E_FILE_READ || capture.code_ == ESIG_E_FILE_NOT_FOUND ||
        capture.code_ == ESIG_E_BACK) {
        QVT_DIRECT_ERROR(kCtlTag, "File handling error");
        SelectFileName();
        return;
    }
    // Other codes, such as a cancelled capture, end this dialog too and are passed on unchanged.
    code_ = capture.code_;
    EndDialog(IDCANCEL);
}

// Enter takes the same route as the Next button, so the dialog does not close before a capture has
// run.
void CAcceptESignType::OnOK() { OnNext(); }

void CAcceptESignType::OnCancel() {
    code_ = ESIG_E_CANCELLED;
    EndDialog(IDCANCEL);
}

}  // namespace qvt::esig
