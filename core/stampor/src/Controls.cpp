// The file dialog with its OK text and title, the bold title static and the rendering
// control's wrapper.
#include "Controls.h"

#include "com/bstr.h"
#include "com/variant.h"
#include "kqrndrsg/KqRndrSg.h"
#include "ui/axhost.h"

namespace qvt::stampor {

CMyFileDialog::CMyFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName,
                             DWORD flags, LPCSTR filter, CWnd* parent)
    : CFileDialog(openFileDialog, defaultExtension, fileName, flags, filter, parent) {}

// The title and folder are copied into the dialog structure only here, so they must be set before
// this call. An empty string becomes null, which leaves the choice to the dialog.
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
    // The handle is null only until the first paint, so the font is created once and not at each
    // repaint.
    if (m_font.GetSafeHandle() == nullptr) {
        m_font.CreateFont(16, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Verdana");
    }
    // Selecting the font is all that is changed; the null brush leaves the background to the
    // default handling.
    dc->SelectObject(&m_font);
    return nullptr;
}

// ---- Rendering control ---------------------------------------------------------------------

namespace dispid = kqrndrsg::dispid;

// The window is recorded before the control is looked up. After a FALSE from the lookup,
// GetSafeHwnd still gives the window, while m_control stays empty and the other methods do
// nothing.
BOOL CKqRndrSg::Attach(UINT id, CWnd* dialog) {
    CWnd* window = dialog->GetDlgItem(static_cast<int>(id));
    m_hWnd = window != nullptr ? window->GetSafeHwnd() : nullptr;
    if (m_hWnd == nullptr) return FALSE;
    IDispatch* control = nullptr;
    IUnknown* hosted = GetHostedControl(m_hWnd);
    if (hosted == nullptr ||
        FAILED(hosted->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&control)))) {
        return FALSE;
    }
    // The reference that QueryInterface added is handed over to m_control, so no Release follows
    // here.
    m_control.AttachDispatch(control);
    return TRUE;
}

// The two plain VARIANTs only borrow the strings that file and data own. Those must live until the
// call returns, and clearing the VARIANTs would free the strings twice.
LONG CKqRndrSg::RenderElectronicSign(LONG window, const std::string& fileName,
                                     const std::string& signature, LONG contentType) {
    if (m_control.get() == nullptr) return -1;
    const com::Bstr file = com::Bstr::FromUtf8(fileName);
    const com::Bstr data = com::Bstr::FromBytes(signature.data(), signature.size());
    VARIANT fileArgument{};
    fileArgument.vt = VT_BSTR;
    fileArgument.bstrVal = file.get();
    VARIANT signatureArgument{};
    signatureArgument.vt = VT_BSTR;
    signatureArgument.bstrVal = data.get();
    com::Variant result;
    const HRESULT hr = m_control.InvokeMethod(
        dispid::RenderElectronicSign, &result, static_cast<int>(window),
        static_cast<const VARIANT&>(fileArgument), static_cast<const VARIANT&>(signatureArgument),
        static_cast<int>(contentType));
    return static_cast<LONG>(com::MethodAnswer(hr, result));
}

// Also answers -1 without a control, so a caller that tests for a negative code after drawing
// treats a missing control like a failed drawing.
LONG CKqRndrSg::GetErrorCode() {
    if (m_control.get() == nullptr) return -1;
    com::Variant result;
    return static_cast<LONG>(
        com::MethodAnswer(m_control.InvokeMethod(dispid::GetErrorCode, &result), result));
}

void CKqRndrSg::ClearDisplay(LONG window) {
    if (m_control.get() != nullptr) {
        m_control.InvokeMethod(dispid::ClearDisplay, nullptr, static_cast<int>(window));
    }
}

void CKqRndrSg::SetBackColor(COLORREF colour) {
    if (m_control.get() != nullptr) {
        m_control.InvokeMethod(dispid::SetBackColor, nullptr, static_cast<int>(colour));
    }
}

}  // namespace qvt::stampor
