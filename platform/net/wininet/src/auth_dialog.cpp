/*
 * Shows a modal dialog for the login of one site and moves the typed user name and password to the
 * caller on OK. The controls are gone once DoModal returns, so OnOK copies them into answer before
 * the base class closes the dialog; on Cancel *answer stays as it was.
 */
#include "auth_dialog.h"

#include "res/resources.h"
#include "ui/afxwin.h"

namespace qvt::net {

namespace {

class CAuthDialog : public CDialog {
public:
    explicit CAuthDialog(std::string site) : CDialog(IDD_INTERNET_AUTH), site_(std::move(site)) {}

    Credentials answer;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_INTERNET_AUTH_SERVER, site_.c_str());
        return TRUE;
    }
    void OnOK() override {
        answer.user = std::string(GetDlgItemSecret(IDC_INTERNET_AUTH_USERNAME).view());
        answer.password = GetDlgItemSecret(IDC_INTERNET_AUTH_PASSWORD);
        CDialog::OnOK();
    }

private:
    std::string site_;
};

}  // namespace

bool AskCredentials(const std::string& site, Credentials* answer) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CAuthDialog dialog(site);
    if (dialog.DoModal() != IDOK) return false;
    *answer = std::move(dialog.answer);
    return true;
}

}  // namespace qvt::net
