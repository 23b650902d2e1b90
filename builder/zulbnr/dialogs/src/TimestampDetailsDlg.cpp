// The time-stamp details dialog: its opener's texts, and the vendor's logo painted into the
// logo frame at the frame's size.
#include "dialogs/TimestampDetailsDlg.h"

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
    CWnd* frame = GetDlgItem(IDC_TS_LOGO);
    if (!m_strLogoFile.IsEmpty() && frame != nullptr) {
        RECT area{};
        frame->GetClientRect(&area);
        const int width = area.right - area.left;
        const int height = area.bottom - area.top;
        HBITMAP logo = static_cast<HBITMAP>(LoadImage(
            nullptr, m_strLogoFile.GetString(), IMAGE_BITMAP, width, height, LR_LOADFROMFILE));
        if (logo != nullptr) {
            CClientDC target(frame);
            target.FillSolidRect(&area, RGB(255, 255, 255));
            CDC source;
            source.CreateCompatibleDC(&target);
            HGDIOBJ previous = source.SelectObject(logo);
            target.BitBlt(0, 0, width, height, &source, 0, 0, SRCCOPY);
            source.SelectObject(previous);
            DeleteObject(logo);
        }
    }
    UpdateData(FALSE);
}

}  // namespace qvt::zulbnr
