// CCredentialDownloadDlg: dialog 203 "Credential Details", which asks for the credential
// server's URL, the credential name and the access password, and downloads the credential
// when OK is pressed. A missing or malformed detail is told in a message box and the dialog
// stays open; a failed download is told too, and the name and password are asked again. The
// dialog ends with OK only after a credential arrived.
#pragma once

#include <string>

#include "ui/afxwin.h"
#include "win/secret.h"

namespace qvt::vqcredc {

class CVQCREDCCtrl;

class CCredentialDownloadDlg : public CDialog {
public:
    CCredentialDownloadDlg(CVQCREDCCtrl& control, CWnd* parent = nullptr);

    // The details shown when the dialog opens.
    std::string url;
    std::string name;
    win::SecretString password;
    // FALSE: the URL is shown but cannot be changed.
    bool urlEditable = true;
    // The downloaded credential's file name, after OK.
    std::string resultFile;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    // A message box with the caption of string 215 and an OK button.
    void Tell(const std::string& text);
    void Focus(int id);

    CVQCREDCCtrl& control_;
};

}  // namespace qvt::vqcredc
