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
        win::SecretBytes user = ReadText(IDC_INTERNET_AUTH_USERNAME);
        answer.user = reinterpret_cast<const char*>(user.data());
        win::SecretBytes password = ReadText(IDC_INTERNET_AUTH_PASSWORD);
        answer.password.assign(reinterpret_cast<const char*>(password.data()));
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
