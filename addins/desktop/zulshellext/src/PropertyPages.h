// The pages the shell extension adds to a file's property sheet.
//
// CShellPropertyPage: a page handed to the file manager as a page handle. The handle counts
// the module's page references (the module stays loaded while a page lives), and once the
// file manager has taken the page, the page holds one reference to the extension object
// until the file manager releases the page.
//
// CSecStatusPropertyPage, "QVT File Status": the stored document name and description of a
// container file or signed document, its verification or decryption with all dialogs, and the
// decrypted content shown or saved. The decrypted temporary file is shredded when the page
// goes.
//
// CSigningPropertyPages: the invisible owner window of the page, which holds the file's name.
#pragma once

#include <string>

#include "com/com_ptr.h"
#include "com/unknown.h"
#include "shell/prsht.h"
#include "ui/afxdlgs.h"

namespace qvt::zulshellext {

// The module's page references (PSP_USEREFPARENT): the module does not unload while any.
UINT& PageReferences();

class CShellPropertyPage : public CPropertyPage {
public:
    explicit CShellPropertyPage(UINT templateId);

    // The page's handle for the file manager, or null.
    HPROPSHEETPAGE CreatePageHandle();
    // The page keeps the extension object alive until it is released.
    void HoldExtension(IUnknown* extension);

private:
    static UINT PageCallback(HWND hwnd, UINT message, PROPSHEETPAGE* page);
    com::ComPtr<IUnknown> extension_;
};

class CSigningPropertyPages;

class CSecStatusPropertyPage : public CShellPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    explicit CSecStatusPropertyPage(CSigningPropertyPages* owner);
    ~CSecStatusPropertyPage() override;

    BOOL OnInitDialog() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnVerifyDecrypt();
    afx_msg void OnViewFile();
    afx_msg void OnSaveFile();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);

private:
    void Message(const CString& text, UINT type);

    CStatic group_;
    CString description_;
    CString fileName_;
    CString originalName_;
    CString temporaryName_;
    CSigningPropertyPages* owner_;
};

class CSigningPropertyPages : public CWnd {
public:
    CSigningPropertyPages();
    ~CSigningPropertyPages() override;

    // The invisible window; the component runtime is started for it until it goes.
    BOOL CreateOwner();

    CString fileName_ = "Error!";
    HRESULT status_ = E_FAIL;
    CSecStatusPropertyPage page_;

private:
    bool apartment_ = false;
};

}  // namespace qvt::zulshellext
