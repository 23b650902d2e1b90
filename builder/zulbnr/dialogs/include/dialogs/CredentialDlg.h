// The credential dialog (5012): a software-token credential's subject, its signature block
// (the preview bitmap stored in the credential, drawn by the signature-image rendering
// control "KQRNDRSG.KqRndrSgCtrl.1") and whether an administrator counter-signed it.
#pragma once

#include <string>

#include "com/dispatch_driver.h"
#include "dialogs/DialogResources.h"
#include "ui/afxwin.h"

namespace qvt::zulbnr {

class CCredentialDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CCredentialDlg(CWnd* parent = nullptr);

    std::string signatureBlock;  // the preview bitmap's bytes; may be empty
    std::string subjectDN;
    std::string counterSigner;  // empty when not counter-signed

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnPaint();

private:
    // Has the rendering control draw the signature block into 3053.
    void Render();

    CString subject_;
    CString counterSigner_;
    CString statement_;
    com::DispatchDriver renderer_;
};

}  // namespace qvt::zulbnr
