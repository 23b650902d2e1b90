// The time-stamp details dialog: its opener's texts, and the vendor's logo painted into the
// logo frame at the frame's size.
#include "dialogs/TimestampDetailsDlg.h"

#include "BitmapFrame.h"

namespace qvt::zulbnr {

BEGIN_MESSAGE_MAP(CTimestampDetailsDlg, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

CTimestampDetailsDlg::CTimestampDetailsDlg(CWnd* parent) : CDialog(IDD_TIMESTAMP_DETAILS, parent) {}

void CTimestampDetailsDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_TS_TIME, m_strTimestampTime);
    DDX_Text(dx, IDC_TS_SIGNING_TIME, m_strSigningTime);
    DDX_Text(dx, IDC_TS_VENDOR_TEXT, m_strVendorText);
}

void CTimestampDetailsDlg::OnPaint() {
    CPaintDC paint(this);
    PaintBitmapFileScaled(GetDlgItem(IDC_TS_LOGO), m_strLogoFile.GetString());
    UpdateData(FALSE);
}

}  // namespace qvt::zulbnr
