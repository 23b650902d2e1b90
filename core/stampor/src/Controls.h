// Small controls of the program's windows: the file dialog with its own OK text and title,
// and the bold title static of the welcome and completion pages.
#pragma once

#include "ui/afxdlgs.h"
#include "ui/afxwin.h"

namespace qvt::stampor {

// The file dialog with two additions set before DoModal: the text of its OK button and its
// title.
class CMyFileDialog : public CFileDialog {
public:
    CMyFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags,
                  LPCSTR filter, CWnd* parent = nullptr);
    INT_PTR DoModal() override;

    CString m_strOkText;
    CString m_strTitle;
    // The folder the dialog opens in; empty for the dialog's own choice.
    CString m_strInitialFolder;
};

// A static whose text is drawn in bold 16-pixel Verdana; it keeps the normal colours.
class CBoldTitleStatic : public CStatic {
    DECLARE_MESSAGE_MAP()

public:
    afx_msg HBRUSH CtlColor(CDC* dc, UINT ctlColor);
};

}  // namespace qvt::stampor
