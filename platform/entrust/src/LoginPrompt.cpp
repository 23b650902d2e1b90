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
        profile =
            std::string(reinterpret_cast<const char*>(ReadText(IDC_ENTKIT_LOGIN_PROFILE).data()));
        win::SecretBytes secret = ReadText(IDC_ENTKIT_LOGIN_PASSWORD);
        password.assign(reinterpret_cast<const char*>(secret.data()));
        CDialog::OnOK();
    }

private:
    // The control's text, zero-terminated, in memory that is wiped when it goes.
    win::SecretBytes ReadText(int id) {
        CWnd* edit = GetDlgItem(id);
        const int length = edit != nullptr ? edit->GetWindowTextLength() : 0;
        win::SecretBytes buffer(static_cast<size_t>(length) + 1);
        if (length > 0) {
            edit->GetWindowText(reinterpret_cast<LPSTR>(buffer.data()),
                                static_cast<int>(buffer.size()));
        }
        return buffer;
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
