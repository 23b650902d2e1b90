// The wizard sheet and its welcome and completion pages.
#include "StamporSheet.h"

#include "CapturePages.h"
#include "CredentialPages.h"
#include "Folders.h"
#include "StamporApp.h"
#include "resource.h"
#include "ui/user.h"

namespace qvt::stampor {

namespace {

// A page whose caption is the sheet's title and whose header shows the two strings.
template <class Page>
std::unique_ptr<CPropertyPage> InnerPage(const CString& title, UINT headerTitle,
                                         UINT headerSubTitle) {
    auto page = std::make_unique<Page>();
    page->m_strCaption = title;
    page->m_strHeaderTitle = LoadText(headerTitle);
    page->m_strHeaderSubTitle = LoadText(headerSubTitle);
    // The strings above take effect only with these flags: without PSP_USETITLE the caption comes
    // from the dialog template, and the header texts also need the Wizard97 style that the sheet's
    // constructor sets.
    page->m_psp.dwFlags |= PSP_USETITLE | PSP_HASHELP | PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
    return page;
}

}  // namespace

CStamporSheet* SheetOf(const CPropertyPage* page) {
    // The cast is unchecked, so these pages may be added only to a CStamporSheet.
    return static_cast<CStamporSheet*>(page->GetSheet());
}

BEGIN_MESSAGE_MAP(CStamporSheet, CPropertySheet)
ON_BN_CLICKED(IDHELP, OnHelp)
ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CStamporSheet::CStamporSheet(const CString& title, int mode, CWnd* parent, UINT firstPage,
                             HBITMAP watermark, HPALETTE palette, HBITMAP header)
    : CPropertySheet(title, parent, firstPage, watermark, palette, header), m_nMode(mode) {
    // The mode, not the title argument, decides the text that captions the pages.
    m_strTitle = LoadText(mode == kCaptureMode ? IDS_CAPTURE_TITLE : IDS_NEW_CREDENTIAL_TITLE);
    // The order of pages_ is the order of the wizard, and OnHelp picks its help context by
    // position in it. A page added or moved here needs the same change there.
    auto welcome = std::make_unique<CMarkWelcomePage>();
    welcome->m_strCaption = m_strTitle;
    pages_.push_back(std::move(welcome));
    if (mode == kCaptureMode) {
        pages_.push_back(InnerPage<CSignPage>(m_strTitle, IDS_SIGN_HEADER, IDS_SIGN_SUBHEADER));
        pages_.push_back(InnerPage<CEncryptionPage>(m_strTitle, IDS_ENCRYPTION_HEADER,
                                                    IDS_ENCRYPTION_SUBHEADER));
    } else {
        pages_.push_back(InnerPage<CRegistrationPage>(m_strTitle, IDS_REGISTRATION_HEADER,
                                                      IDS_REGISTRATION_SUBHEADER));
        pages_.push_back(InnerPage<CCreatePersonalCredsPage>(m_strTitle, IDS_SETTINGS_HEADER,
                                                             IDS_SETTINGS_SUBHEADER));
        // With this page the completion page stands at index 4; without it, at index 3.
        if (mode == kKioskMode) {
            pages_.push_back(
                InnerPage<CkioskModePage>(m_strTitle, IDS_KIOSK_HEADER, IDS_KIOSK_SUBHEADER));
        }
    }
    auto completion = std::make_unique<CMarkCompletionPage>();
    completion->m_strCaption = m_strTitle;
    // Taken before the move. The pointer stays good because the page itself does not move when
    // pages_ takes it over.
    completion_ = completion.get();
    pages_.push_back(std::move(completion));
    // The sheet is given plain pointers; pages_ keeps ownership.
    for (auto& page : pages_) AddPage(page.get());
    m_psh.dwFlags |= PSH_WIZARD97;
    SetWizardMode();
}

CStamporSheet::~CStamporSheet() {
    // The members are destroyed before the base class destructor runs, so the pages are taken out
    // first and the base is not left with pointers to freed ones.
    for (auto& page : pages_) RemovePage(page.get());
}

BOOL CStamporSheet::OnInitDialog() {
    ModifyStyle(0, WS_MINIMIZEBOX);
    if (CMenu* menu = GetSystemMenu(FALSE)) {
        // SC_MINIMIZE as the item's id lets the system's own handling carry out the command.
        // GetSystemMenu(FALSE) gives this window's copy of the menu, which may be changed.
        menu->InsertMenu(0, MF_BYPOSITION | MF_STRING, SC_MINIMIZE, "Mi&nimize");
    }
    return CPropertySheet::OnInitDialog();
}

void CStamporSheet::OnActivate(UINT state, CWnd* other, BOOL minimized) {
    CPropertySheet::OnActivate(state, other, minimized);
    if (CMenu* menu = GetSystemMenu(FALSE)) {
        // Brought up to date at each activation, so that the item is greyed while the window is
        // already minimized.
        menu->EnableMenuItem(SC_MINIMIZE, MF_BYCOMMAND | (IsIconic() ? MF_GRAYED : MF_ENABLED));
    }
}

void CStamporSheet::OnHelp() {
    const int page = GetActiveIndex();
    DWORD context = 0;
    if (m_nMode == kCaptureMode) {
        // A table is needed because the signature page comes before the encryption page here,
        // while their context ids run the other way (1304, then 1303). The completion page, index
        // 3, has no help.
        static constexpr DWORD kCapturePages[] = {CStamporApp::kHelpCaptureWelcome,
                                                  CStamporApp::kHelpCaptureSign,
                                                  CStamporApp::kHelpCaptureEncryption};
        if (page >= 0 && page < 3) context = kCapturePages[page];
    } else if (page >= 0 && page < 4) {
        // Pages 0 to 3 give 1305 to 1308; the settings page, index 2, opens 1307. Where index 3 is
        // the completion page, its OnSetActive has disabled the Help button.
        context = CStamporApp::kHelpCredentialFirst + static_cast<DWORD>(page);
    }
    if (context != 0) TheApp().WinHelp(context);
}

void CStamporSheet::ShowButtons(bool back, DWORD flags) {
    SetWizardButtons(flags);
    // Leaving PSWIZB_BACK out of the flags merely greys the button, so hiding it is a separate
    // step.
    if (CWnd* button = GetDlgItem(ID_WIZBACK)) button->ShowWindow(back ? SW_SHOW : SW_HIDE);
}

void CStamporSheet::HideWizard() { ShowWindow(SW_HIDE); }
void CStamporSheet::ShowWizard() { ShowWindow(SW_SHOW); }

// ---- Welcome page --------------------------------------------------------------------------

CMarkWelcomePage::CMarkWelcomePage() : CPropertyPage(IDD_WELCOME_PAGE) {
    // PSP_HIDEHEADER makes this an outer page of the Wizard97 style, with the watermark in place
    // of the header strip.
    m_psp.dwFlags |= PSP_HIDEHEADER | PSP_HASHELP | PSP_USETITLE;
}

BOOL CMarkWelcomePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The control exists only once the dialog has been created, so it is attached here and not in
    // the constructor.
    title_.SubclassDlgItem(IDC_TITLE, this);
    // The capture wizard keeps the texts of the dialog template.
    if (SheetOf(this)->Mode() != kCaptureMode) {
        SetDlgItemText(IDC_TITLE, LoadText(IDS_WELCOME_TITLE));
        SetDlgItemText(IDC_WELCOME_TEXT, LoadText(IDS_WELCOME_TEXT));
    }
    return TRUE;
}

BOOL CMarkWelcomePage::OnSetActive() {
    SheetOf(this)->ShowButtons(false, PSWIZB_NEXT);
    return CPropertyPage::OnSetActive();
}

// ---- Completion page -----------------------------------------------------------------------

CMarkCompletionPage::CMarkCompletionPage()
    : CPropertyPage(IDD_COMPLETION_PAGE), m_nResultId(IDS_SUCCESS) {
    m_psp.dwFlags |= PSP_HIDEHEADER | PSP_USETITLE;
}

BOOL CMarkCompletionPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    title_.SubclassDlgItem(IDC_TITLE, this);
    const bool capture = SheetOf(this)->Mode() == kCaptureMode;
    // This runs once, when the page is first created, so m_nResultId must be set before the wizard
    // gets here. A successful capture matches neither branch and keeps the template's texts.
    if (m_nResultId != IDS_SUCCESS) {
        m_strStatus = LoadText(static_cast<UINT>(m_nResultId));
        SetDlgItemText(IDC_COMPLETION_LINE,
                       LoadText(capture ? IDS_CAPTURE_INCOMPLETE : IDS_CREDENTIAL_INCOMPLETE));
    } else if (!capture) {
        SetDlgItemText(IDC_TITLE, LoadText(IDS_COMPLETING_TITLE));
        SetDlgItemText(IDC_COMPLETION_LINE, LoadText(IDS_COMPLETING_LINE));
    }
    return TRUE;
}

BOOL CMarkCompletionPage::OnSetActive() {
    CStamporSheet* sheet = SheetOf(this);
    // Written at each activation, so a status set after the page was created still appears.
    SetDlgItemText(IDC_STATUS, m_strStatus);
    // Back is enabled in the flags but hidden by the first argument.
    sheet->ShowButtons(false, PSWIZB_BACK | PSWIZB_FINISH);
    // With Help and Cancel disabled and Back hidden, Finish is the button left to close the
    // wizard.
    for (int id : {IDHELP, IDCANCEL}) {
        if (CWnd* button = sheet->GetDlgItem(id)) button->EnableWindow(FALSE);
    }
    sheet->SetFinishText(LoadText(IDS_FINISH));
    // The focus is moved explicitly, as it may rest on a button that has just been disabled or
    // hidden.
    if (CWnd* finish = sheet->GetDlgItem(ID_WIZFINISH)) finish->SetFocus();
    return CPropertyPage::OnSetActive();
}

}  // namespace qvt::stampor
