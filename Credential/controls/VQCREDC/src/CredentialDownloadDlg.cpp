/*
 * Fills the dialog from its public members, then on OK reads the three edits back into them,
 * checks URL, name and password in that order and hands them to the control's
 * DownloadAndImportEIDFile. The first check that fails tells its problem, puts the focus on its
 * edit and leaves the dialog open. The caller sets the members before DoModal and reads resultFile
 * after IDOK. The control is held by reference and must outlive the dialog.
 */
#include "CredentialDownloadDlg.h"

#include <vector>

#include "ServerUrl.h"
#include "VqcredcCtrl.h"
#include "resource.h"
#include "ui/texts.h"

namespace qvt::vqcredc {

namespace {

// The longest detail the dialog reads back from an edit.
constexpr int kMaxField = 2048;

// Text of blanks only becomes empty, so the empty checks in OnOK catch it too. For two blanks,
// "ab" and one blank, first is 2 and last is 3, which gives substr(2, 2).
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

CCredentialDownloadDlg::CCredentialDownloadDlg(CVQCREDCCtrl& control, CWnd* parent)
    : CDialog(IDD_CREDENTIAL_DOWNLOAD, parent), control_(control) {}

void CCredentialDownloadDlg::Focus(int id) {
    if (CWnd* edit = GetDlgItem(id)) GotoDlgCtrl(edit);
}

void CCredentialDownloadDlg::Tell(const std::string& text) {
    const std::string caption = ui::LoadText(IDS_RETRIEVE_ERROR);
    MessageBox(text.c_str(), caption.c_str(), MB_OK);
}

BOOL CCredentialDownloadDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_INFORMATION, ui::LoadText(IDS_ENTER_DETAILS).c_str());
    SetDlgItemText(IDC_SERVER_URL, url.c_str());
    SetDlgItemText(IDC_CREDENTIAL_NAME, name.c_str());
    SetDlgItemText(IDC_ACCESS_PASSWORD, password.c_str());
    if (!urlEditable) {
        if (CWnd* edit = GetDlgItem(IDC_SERVER_URL)) edit->EnableWindow(FALSE);
    }
    // The focus goes to the first detail still missing, or to the password. ImportEIDFile refuses
    // an empty mandatory URL, so it does not send the focus to a disabled URL edit.
    Focus(url.empty() ? IDC_SERVER_URL : name.empty() ? IDC_CREDENTIAL_NAME : IDC_ACCESS_PASSWORD);
    return FALSE;  // the focus is set
}

void CCredentialDownloadDlg::OnOK() {
    std::vector<char> field(kMaxField + 1, '\0');
    GetDlgItemText(IDC_SERVER_URL, field.data(), kMaxField);
    url = Trimmed(field.data());
    GetDlgItemText(IDC_CREDENTIAL_NAME, field.data(), kMaxField);
    name = Trimmed(field.data());
    GetDlgItemText(IDC_ACCESS_PASSWORD, field.data(), kMaxField);
    // Unlike the URL and the name, the password is not trimmed, since blanks may belong to it. It
    // is read last into the shared buffer, which is wiped before a check can return.
    password.assign(field.data());
    win::CleanseMemory(field.data(), field.size());

    if (url.empty()) {
        Tell(ui::LoadText(IDS_ENTER_URL));
        Focus(IDC_SERVER_URL);
        return;
    }
    if (!ValidateServerURL(url)) {
        Tell(ui::LoadText(IDS_INVALID_URL));
        Focus(IDC_SERVER_URL);
        return;
    }
    if (name.empty()) {
        Tell(ui::LoadText(IDS_ENTER_NAME));
        Focus(IDC_CREDENTIAL_NAME);
        return;
    }
    if (password.empty()) {
        Tell(ui::LoadText(IDS_ENTER_PASSWORD));
        Focus(IDC_ACCESS_PASSWORD);
        return;
    }
    std::string status;
    resultFile = control_.DownloadAndImportEIDFile(url, name, password, &status);
    if (!resultFile.empty()) {
        CDialog::OnOK();
        return;
    }
    // Another try: the name and the password are asked again.
    SetDlgItemText(IDC_CREDENTIAL_NAME, "");
    SetDlgItemText(IDC_ACCESS_PASSWORD, "");
    password.clear();
    Focus(IDC_CREDENTIAL_NAME);
    Tell(status);
}

}  // namespace qvt::vqcredc
