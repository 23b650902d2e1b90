// "Timestamp Details" (5011): the time of a signer's time stamp, the signing time, the
// time-stamp vendor's text and the vendor's logo, scaled into the logo frame.
#pragma once

#include "dialogs/DialogResources.h"
#include "ui/afxwin.h"

namespace qvt::zulbnr {

class CTimestampDetailsDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    explicit CTimestampDetailsDlg(CWnd* parent = nullptr);

    // Set by the opener before the dialog runs.
    CString m_strLogoFile;  // a bitmap file; empty: no logo
    CString m_strSigningTime;
    CString m_strTimestampTime;
    CString m_strVendorText;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnPaint();
};

}  // namespace qvt::zulbnr
