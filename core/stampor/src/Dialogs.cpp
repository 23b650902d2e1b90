// The export, details and password dialogs.
#include "Dialogs.h"

#include "Controls.h"
#include "Folders.h"
#include "resource.h"
#include "ui/user.h"

namespace qvt::stampor {
namespace {}  // namespace

// ---- Export dialog -------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgExportCredential, CDialog)
ON_BN_CLICKED(IDC_EXPORT_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_EXPORT_PRIVATE, OnPrivate)
ON_BN_CLICKED(IDC_EXPORT_PUBLIC, OnPublic)
END_MESSAGE_MAP()

CDlgExportCredential::CDlgExportCredential(CWnd* parent) : CDialog(IDD_EXPORT_CREDENTIAL, parent) {}

BOOL CDlgExportCredential::OnInitDialog() {
    CDialog::OnInitDialog();
    // The flag and the radio buttons hold the choice separately, so both are set to private here;
    // from then on the click handlers keep the flag in step with the buttons.
    m_bPrivate = TRUE;
    CheckRadioButton(IDC_EXPORT_PRIVATE, IDC_EXPORT_PUBLIC, IDC_EXPORT_PRIVATE);
    return TRUE;
}

void CDlgExportCredential::OnPrivate() { m_bPrivate = TRUE; }
void CDlgExportCredential::OnPublic() { m_bPrivate = FALSE; }

void CDlgExportCredential::OnBrowse() {
    CMyFileDialog dialog(TRUE, "eid", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         LoadText(IDS_CREDENTIAL_FILTER), this);
    dialog.m_strOkText = LoadText(IDS_EXPORT_BUTTON);
    dialog.m_strTitle = LoadText(IDS_SELECT_EXPORT);
    // The dialog opens in the folder that CheckChosenPath last stored under this index, the same
    // one that OnOK passes below.
    dialog.m_strInitialFolder = ReadFolderSetting(kExportToDirectory);
    if (dialog.DoModal() == IDOK) SetDlgItemText(IDC_EXPORT_LOCATION, dialog.GetPathName());
}

// Cuts four characters whatever they are, without testing for an extension: "C:\out\alice.eid"
// gives "alice.eid" (9 characters) and then "alice", while a file part of four characters or fewer
// gives an empty name.
CString ExportName(const CString& location) {
    const std::string path = location.str();
    const size_t last = path.find_last_of("\\/");
    std::string name = last == std::string::npos ? path : path.substr(last + 1);
    name.resize(name.size() > 4 ? name.size() - 4 : 0);
    return CString(name);
}

void CDlgExportCredential::OnOK() {
    GetDlgItemText(IDC_EXPORT_LOCATION, m_strLocation);
    const CString caption = LoadText(IDS_EXPORT_CAPTION);
    if (m_strLocation.IsEmpty()) {
        GetDlgItem(IDC_EXPORT_LOCATION)->SetFocus();
        MessageBox(LoadText(IDS_EXPORT_LOCATION), caption, MB_OK);
        return;
    }
    // TRUE asks for the checks of a file to be written. CheckChosenPath shows the reason of a
    // refusal itself, so this only returns the focus and leaves the dialog open for another path.
    if (!CheckChosenPath(TRUE, m_strLocation, caption, kExportToDirectory)) {
        GetDlgItem(IDC_EXPORT_LOCATION)->SetFocus();
        return;
    }
    m_strName = ExportName(m_strLocation);
    EndDialog(IDOK);
}

// ---- Details dialog ------------------------------------------------------------------------

CCredentialDetailsDlg::CCredentialDetailsDlg(CWnd* parent)
    : CDialog(IDD_CREDENTIAL_DETAILS, parent) {}

// The caller must fill the three strings before DoModal, because they are copied into the controls
// just once, here.
BOOL CCredentialDetailsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_DETAILS_COMMON_NAME, m_strCommonName);
    SetDlgItemText(IDC_DETAILS_ORGANISATION, m_strOrganisation);
    SetDlgItemText(IDC_DETAILS_COUNTRY, m_strCountry);
    return TRUE;
}

// ---- Password dialog -----------------------------------------------------------------------

CDlgCredentialPassword::CDlgCredentialPassword(CWnd* parent)
    : CDialog(IDD_CREDENTIAL_PASSWORD, parent) {}

BOOL CDlgCredentialPassword::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!m_strCaption.IsEmpty()) SetWindowText(m_strCaption);
    GetDlgItem(IDC_CREDENTIAL_PASSWORD)->SetFocus();
    // FALSE tells the dialog manager that the focus has already been set; TRUE would let it choose
    // the first control instead.
    return FALSE;
}

void CDlgCredentialPassword::OnOK() {
    // The password is taken while the edit control still exists, before the base class ends the
    // dialog; the caller reads the member afterwards.
    m_password = GetDlgItemSecret(IDC_CREDENTIAL_PASSWORD);
    CDialog::OnOK();
}

}  // namespace qvt::stampor
