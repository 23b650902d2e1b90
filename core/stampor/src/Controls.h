// Small controls of the program's windows: the file dialog with its own OK text and title,
// the bold title static of the welcome and completion pages, and the wrapper of the
// signature-image rendering control placed on the manager's and the counter-sign dialog's
// templates.
#pragma once

#include <string>

#include "com/dispatch_driver.h"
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

// A static whose text is drawn in bold 16-pixel Verdana; it keeps the normal colours. The
// font is made at the first paint and kept for the control's life.
class CBoldTitleStatic : public CStatic {
    DECLARE_MESSAGE_MAP()

public:
    afx_msg HBRUSH CtlColor(CDC* dc, UINT ctlColor);

private:
    CFont m_font;
};

// The signature-image rendering control "KQRNDRSG.KqRndrSgCtrl.1" that a dialog template
// places by its class identifier: the control's window, and its methods called through the
// control's dispatch interface. The window stays the dialog layer's (its host answers its
// messages). Without a control (not registered) every call does nothing and GetErrorCode
// answers a failure.
class CKqRndrSg {
public:
    // Takes the control of the dialog's window of that id.
    BOOL Attach(UINT id, CWnd* dialog);
    HWND GetSafeHwnd() const { return m_hWnd; }

    // Draws a signature (the bytes of a bitmap file or stroke data, or base64 text for
    // content type 2) into the window given (0: the control's own); the control's result.
    LONG RenderElectronicSign(LONG window, const std::string& fileName,
                              const std::string& signature, LONG contentType);
    // Negative after a failed call.
    LONG GetErrorCode();
    void ClearDisplay(LONG window);
    void SetBackColor(COLORREF colour);

private:
    HWND m_hWnd = nullptr;
    com::DispatchDriver m_control;
};

}  // namespace qvt::stampor
