// MFC-style property sheets and pages (with wizard mode), the file dialogs, the colour
// dialog and the folder browser.
//
// Property sheets: pages are added in order; a page's windows are made from its template
// the first time it becomes active (OnInitDialog then runs), and OnSetActive runs each time
// it does. Leaving a page asks OnKillActive (FALSE keeps the page). Wizard buttons: Back
// (ID_WIZBACK) asks OnWizardBack, Next (ID_WIZNEXT) OnWizardNext, each answering 0 for the
// neighbouring page, -1 to stay, or the template id of the page to go to; Finish
// (ID_WIZFINISH) asks OnWizardFinish and ends the sheet with ID_WIZFINISH. In a normal sheet
// OK validates the active page, applies every page made (OnApply, whose base calls OnOK)
// and ends with IDOK; Cancel asks OnQueryCancel, then OnCancel of every page made, and ends
// with IDCANCEL. DoModal answers the ending button's id.
//
// The sheet is laid out from its largest page: the pages (below a tab row in a normal sheet,
// below a header band in a Wizard97 sheet with PSH_HEADER), then a row of buttons 50 x 14
// dialog units at its bottom right. The header band shows the active page's
// m_strHeaderTitle (control 0x3032) and m_strHeaderSubTitle (0x3033) and the sheet's header
// bitmap (0x3034); pages with PSP_HIDEHEADER hide it. Those pages (a wizard's welcome and
// completion pages) stand over the header's place too, and in a Wizard97 sheet with
// PSH_WATERMARK they are white with the sheet's watermark bitmap at their left, at its own
// size; their statics answer white unless they colour themselves.
#pragma once

#include <vector>

#include "ui/afxwin.h"

inline constexpr int ID_APPLY_NOW = 0x3021;
inline constexpr int ID_WIZBACK = 0x3023;
inline constexpr int ID_WIZNEXT = 0x3024;
inline constexpr int ID_WIZFINISH = 0x3025;
inline constexpr int AFX_IDC_TAB_CONTROL = 0x3020;

inline constexpr DWORD PSWIZB_BACK = 0x1;
inline constexpr DWORD PSWIZB_NEXT = 0x2;
inline constexpr DWORD PSWIZB_FINISH = 0x4;
inline constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;

inline constexpr DWORD PSH_DEFAULT = 0x0;
inline constexpr DWORD PSH_HASHELP = 0x200;
inline constexpr DWORD PSH_MODELESS = 0x400;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x80;
inline constexpr DWORD PSH_PROPTITLE = 0x1;
inline constexpr DWORD PSH_USEHICON = 0x2;
inline constexpr DWORD PSH_WIZARD = 0x20;
inline constexpr DWORD PSH_WIZARD97 = 0x01000000;
inline constexpr DWORD PSH_WATERMARK = 0x8000;
inline constexpr DWORD PSH_HEADER = 0x80000;
inline constexpr DWORD PSH_WIZARDHASFINISH = 0x10;

inline constexpr DWORD PSP_DEFAULT = 0x0;
inline constexpr DWORD PSP_HASHELP = 0x20;
inline constexpr DWORD PSP_USETITLE = 0x8;
inline constexpr DWORD PSP_HIDEHEADER = 0x800;
inline constexpr DWORD PSP_USEHEADERTITLE = 0x1000;
inline constexpr DWORD PSP_USEHEADERSUBTITLE = 0x2000;
// A page handed out as a handle (shell/prsht.h): pcRefParent is counted up while the handle
// lives, and pfnCallback is asked at the page's creation (PSPCB_CREATE: nonzero allows it)
// and told of its release (PSPCB_RELEASE).
inline constexpr DWORD PSP_USEREFPARENT = 0x40;
inline constexpr DWORD PSP_USECALLBACK = 0x80;
inline constexpr UINT PSPCB_RELEASE = 1;
inline constexpr UINT PSPCB_CREATE = 2;

inline constexpr int PSBTN_BACK = 0;
inline constexpr int PSBTN_NEXT = 1;
inline constexpr int PSBTN_FINISH = 2;
inline constexpr int PSBTN_OK = 3;
inline constexpr int PSBTN_APPLYNOW = 4;
inline constexpr int PSBTN_CANCEL = 5;
inline constexpr int PSBTN_HELP = 6;

struct PROPSHEETHEADER {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    HICON hIcon;
    LPCSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
    HBITMAP hbmWatermark;
    HPALETTE hplWatermark;
    HBITMAP hbmHeader;
};

struct PROPSHEETPAGE;
using LPFNPSPCALLBACK = UINT (*)(HWND hwnd, UINT message, PROPSHEETPAGE* page);

// lParam of an MFC-style page is the CPropertyPage itself.
struct PROPSHEETPAGE {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    UINT templateId;
    HICON hIcon;
    LPCSTR pszTitle;
    LPCSTR pszHeaderTitle;
    LPCSTR pszHeaderSubTitle;
    LPARAM lParam;
    LPFNPSPCALLBACK pfnCallback;
    UINT* pcRefParent;
};

class CPropertySheet;

class QVT_UI_API CPropertyPage : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CPropertyPage() = default;
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    CPropertyPage(UINT templateId, UINT captionId, UINT headerTitleId, UINT headerSubTitleId);
    ~CPropertyPage() override;

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    virtual BOOL OnWizardFinish();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual BOOL OnQueryCancel();
    void OnOK() override;
    void OnCancel() override;
    void SetModified(BOOL changed = TRUE);
    BOOL IsModified() const { return modified_; }
    void CancelToClose();
    CPropertySheet* GetSheet() const { return sheet_; }

    // The white background and the watermark of a Wizard97 welcome or completion page.
    afx_msg BOOL OnEraseBkgnd(CDC* dc);
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);

    PROPSHEETPAGE m_psp{};
    CString m_strCaption;
    CString m_strHeaderTitle;
    CString m_strHeaderSubTitle;

private:
    friend class CPropertySheet;
    // The sheet's watermark when this page shows it, else null.
    HBITMAP Watermark() const;
    CPropertySheet* sheet_ = nullptr;
    bool modified_ = false;
    bool firstSetActive_ = true;
};

class QVT_UI_API CPropertySheet : public CWnd {
    DECLARE_MESSAGE_MAP()
public:
    CPropertySheet() = default;
    explicit CPropertySheet(LPCSTR caption, CWnd* parent = nullptr, UINT startPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT startPage = 0);
    CPropertySheet(LPCSTR caption, CWnd* parent, UINT startPage, HBITMAP watermark,
                   HPALETTE palette, HBITMAP header);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return active_; }
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    void SetTitle(LPCSTR title, UINT style = 0);
    void SetWizardMode();
    BOOL IsWizard() const;
    void SetWizardButtons(DWORD flags);
    void SetFinishText(LPCSTR text);
    BOOL PressButton(int button);
    void EndDialog(int result);

    virtual INT_PTR DoModal();
    // Activates the start page; a derived sheet's own start code runs before it.
    virtual BOOL OnInitDialog();

    PROPSHEETHEADER m_psh{};
    CString m_strCaption;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    afx_msg LRESULT HandleInitDialog(WPARAM, LPARAM);

private:
    friend class CPropertyPage;
    void CreateWindows();
    bool MakePage(int index);
    int IndexOfTemplate(UINT templateId) const;
    void Finish(int result);
    BOOL Apply();
    std::vector<CPropertyPage*> pages_;  // not owned
    int active_ = -1;
    LONG pageAreaLeft_ = 0;
    LONG pageAreaTop_ = 0;
    UINT startPage_ = 0;
    bool ended_ = false;
};

// ---- Common dialogs
// ------------------------------------------------------------------------------------
inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
inline constexpr DWORD OFN_SHAREAWARE = 0x00004000;  // sharing is not checked here
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;  // names are always long here
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;

// Filters are pairs of texts, each ending in NUL, the list ending in a second NUL.
struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
};
using LPOPENFILENAME = OPENFILENAME*;

// On OK the chosen path is in lpstrFile; FALSE when cancelled or when the buffer is too small.
// With OFN_ALLOWMULTISELECT | OFN_EXPLORER a choice of several files is the folder, then each
// file name, each text ending in NUL and the list in a second NUL (nFileOffset: the first
// name); one file is its full path. When the buffer is too small, CommDlgExtendedError
// answers FNERR_BUFFERTOOSMALL and the buffer's first two bytes hold the size needed.
QVT_UI_API BOOL GetOpenFileName(LPOPENFILENAME ofn);
QVT_UI_API BOOL GetSaveFileName(LPOPENFILENAME ofn);
// Why the thread's last file dialog returned FALSE: 0 for a cancel.
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
QVT_UI_API DWORD CommDlgExtendedError();

class QVT_UI_API CFileDialog : public CObject {
public:
    // filter: MFC form, "Name (*.a;*.b)|*.a;*.b|Other|*.c||".
    CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr,
                CWnd* parent = nullptr);
    virtual INT_PTR DoModal();
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;
    CString GetFolderPath() const;
    // The text of the OK button ("&Import", "Open"), as a dialog sets it on its start; empty
    // keeps the dialog's own.
    void SetOkButtonText(LPCSTR text) { okText_ = text; }

    OPENFILENAME m_ofn{};

private:
    BOOL open_;
    CString okText_;
    CString filter_;  // NUL-separated
    CString defExt_;
    CString title_;
    std::vector<char> file_;
};

inline constexpr DWORD CC_RGBINIT = 0x1;
inline constexpr DWORD CC_FULLOPEN = 0x2;
inline constexpr DWORD CC_ANYCOLOR = 0x100;

class QVT_UI_API CColorDialog : public CObject {
public:
    explicit CColorDialog(COLORREF initial = 0, DWORD flags = 0, CWnd* parent = nullptr);
    virtual INT_PTR DoModal();
    COLORREF GetColor() const { return color_; }

private:
    COLORREF color_;
    HWND owner_;
};

// The folder browser. An item id list is a folder path in a block that ILFree (or
// CoTaskMemFree) releases.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
struct BROWSEINFO {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName;
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFO = BROWSEINFO*;
// Without a callback (lpfn) the browser is the backend's own folder question (scripts answer
// it with AnswerFolderBrowser). With one it is a dialog of the model, IDD_BROWSE_FOR_FOLDER,
// that scripts act on by control id and that the callback may reshape: OK (IDOK), Cancel
// (IDCANCEL), the prompt (lpszTitle), the folder tree and the status line. The callback gets
// BFFM_INITIALIZED once the dialog exists and BFFM_SELCHANGED (wParam: the item id list,
// valid during the call) whenever the tree's selection changes; it may send the dialog
// BFFM_SETSTATUSTEXT (lParam: the text), BFFM_ENABLEOK (lParam: enable) and BFFM_SETSELECTION
// (wParam TRUE, lParam: a path; an empty path selects nothing). OK answers the selected
// folder, or null when none is selected; Cancel answers null.
inline constexpr UINT IDD_BROWSE_FOR_FOLDER = 5201;
inline constexpr int IDC_BROWSE_PROMPT = 14145;
inline constexpr int IDC_BROWSE_TREE = 14146;
inline constexpr int IDC_BROWSE_STATUS = 14147;
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_SETSTATUSTEXT = WM_USER + 100;
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
inline constexpr UINT BFFM_SETSELECTION = WM_USER + 102;
QVT_UI_API LPITEMIDLIST SHBrowseForFolder(LPBROWSEINFO info);
QVT_UI_API BOOL SHGetPathFromIDList(LPCITEMIDLIST list, LPSTR path);
QVT_UI_API void ILFree(LPITEMIDLIST list);
