// The credential password prompt: dialog 201, a password edit whose text goes straight into a
// secret.
#include "log/QvtLog.h"
#include "token/TokenCredential.h"
#include "token/TokenResources.h"
#include "ui/afxwin.h"

namespace qvt::token {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

class CCredentialPasswordDlg : public CDialog {
public:
    explicit CCredentialPasswordDlg(win::SecretString& password)
        : CDialog(IDD_CREDENTIAL_PASSWORD), password_(password) {}

protected:
    void OnOK() override {
        // The edit's text is read into wiped memory and kept only as a secret.
        password_ = GetDlgItemSecret(IDC_CREDENTIAL_PASSWORD);
        CDialog::OnOK();
    }

private:
    win::SecretString& password_;
};

}  // namespace

int PromptCredentialPassword(const char* promptName, win::SecretString& password) {
    // The template is in the resources of the module the helper is compiled into.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    QVT_LOG_TRACE(kLogTag, "Asking for the password of %s.",
                  promptName != nullptr ? promptName : "");
    password.clear();
    CCredentialPasswordDlg dialog(password);
    if (dialog.DoModal() != IDOK) {
        password.clear();
        return 1;
    }
    return 0;
}

}  // namespace qvt::token
