/*
 * Asks for a profile path and a password in a modal dialog. OK copies both controls into the
 * dialog's members, and AskLogin moves them to the caller only then, so Cancel leaves the caller's
 * values as they were.
 */
#include "LoginPrompt.h"

#include "entrust/entapi.h"
#include "ui/afxwin.h"

namespace qvt::entkit {

namespace {

class CEntLoginDlg : public CDialog {
public:
    explicit CEntLoginDlg(std::string profile)
        : CDialog(IDD_ENTKIT_LOGIN), profile(std::move(profile)) {}

    std::string profile;
    win::SecretString password;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_ENTKIT_LOGIN_PROFILE, profile.c_str());
        return TRUE;
    }
    void OnOK() override {
        // Both controls must be read before the base OnOK ends the dialog.
        profile = std::string(GetDlgItemSecret(IDC_ENTKIT_LOGIN_PROFILE).view());
        password = GetDlgItemSecret(IDC_ENTKIT_LOGIN_PASSWORD);
        CDialog::OnOK();
    }
};

}  // namespace

bool AskLogin(std::string& profile, win::SecretString& password) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CEntLoginDlg dialog(profile);
    if (dialog.DoModal() != IDOK) return false;
    profile = std::move(dialog.profile);
    password = std::move(dialog.password);
    return true;
}

}  // namespace qvt::entkit
