// The small dialogs of the credential manager and the counter-sign dialog: the export
// dialog (198), the credential details (213) and the credential password (206).
#pragma once

#include "ui/afxwin.h"
#include "win/secret.h"

namespace qvt::stampor {

// Where and how to export a credential: the location, its name (the file part without its
// last four characters) and whether the private credential is exported.
class CDlgExportCredential : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    explicit CDlgExportCredential(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    CString m_strLocation;
    CString m_strName;
    BOOL m_bPrivate = TRUE;

protected:
    afx_msg void OnBrowse();
    afx_msg void OnPrivate();
    afx_msg void OnPublic();
};

// The name of an export location: the part after its last separator without its last four
// characters (the ".eid" it is meant to end in).
CString ExportName(const CString& location);

// The common name, organisation and country of a credential, read-only.
class CCredentialDetailsDlg : public CDialog {
public:
    explicit CCredentialDetailsDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    CString m_strCommonName;
    CString m_strOrganisation;
    CString m_strCountry;
};

// Asks a credential's password; the caption, when set, is the window's title. The password
// is kept as a secret and never logged.
class CDlgCredentialPassword : public CDialog {
public:
    explicit CDlgCredentialPassword(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    win::SecretString m_password;
    CString m_strCaption;
};

}  // namespace qvt::stampor
