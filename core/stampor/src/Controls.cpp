// The file dialog with its OK text and title, and the bold title static.
#include "Controls.h"

namespace qvt::stampor {

CMyFileDialog::CMyFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName,
                             DWORD flags, LPCSTR filter, CWnd* parent)
    : CFileDialog(openFileDialog, defaultExtension, fileName, flags, filter, parent) {}

INT_PTR CMyFileDialog::DoModal() {
    // The strings stay alive for the dialog's run.
    m_ofn.lpstrTitle = m_strTitle.IsEmpty() ? nullptr : m_strTitle.GetString();
    m_ofn.lpstrInitialDir = m_strInitialFolder.IsEmpty() ? nullptr : m_strInitialFolder.GetString();
    SetOkButtonText(m_strOkText);
    return CFileDialog::DoModal();
}

BEGIN_MESSAGE_MAP(CBoldTitleStatic, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

HBRUSH CBoldTitleStatic::CtlColor(CDC* dc, UINT) {
    // The font lives for this answer only: the text is drawn with it at once.
    CFont font;
    font.CreateFont(16, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Verdana");
    dc->SelectObject(&font);
    return nullptr;
}

}  // namespace qvt::stampor
