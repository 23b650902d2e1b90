// Property sheets and pages, file dialogs, the colour dialog and the folder browser.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "gdi_internal.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxdlgs.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

namespace {
// A sheet's tab strip holds one tab per page.
void AppendTab(HWND tab, std::string caption) {
    // The caption arrives by value, so pszText points at writable text that lives until
    // SendMessage returns. The insert index is the present tab count, so a new tab goes last, just
    // as AddPage puts a new page last in pages_.
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    ::SendMessage(tab, TCM_INSERTITEM,
                  static_cast<WPARAM>(::SendMessage(tab, TCM_GETITEMCOUNT, 0, 0)),
                  reinterpret_cast<LPARAM>(&item));
}
}  // namespace

// ---- CPropertyPage
// --------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPropertyPage, CDialog)
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId) {
    m_psp.dwSize = sizeof(PROPSHEETPAGE);
    m_psp.templateId = templateId;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    // Without a caption id, or when the string is not found, m_strCaption stays empty and
    // PSP_USETITLE stays clear. CreateWindows then labels the tab from the page's template, and
    // MakePage takes the caption from the created window.
    if (captionId != 0 && m_strCaption.LoadString(captionId)) {
        m_psp.dwFlags |= PSP_USETITLE;
        m_psp.pszTitle = m_strCaption;
    }
}

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId, UINT headerTitleId,
                             UINT headerSubTitleId)
    : CPropertyPage(templateId, captionId) {
    // The delegated constructor has already dealt with the caption. The header texts matter only
    // in a Wizard97 sheet with a header band, where SetActivePage copies m_strHeaderTitle and
    // m_strHeaderSubTitle into it on each page change.
    if (headerTitleId != 0 && m_strHeaderTitle.LoadString(headerTitleId)) {
        m_psp.dwFlags |= PSP_USEHEADERTITLE;
        m_psp.pszHeaderTitle = m_strHeaderTitle;
    }
    if (headerSubTitleId != 0 && m_strHeaderSubTitle.LoadString(headerSubTitleId)) {
        m_psp.dwFlags |= PSP_USEHEADERSUBTITLE;
        m_psp.pszHeaderSubTitle = m_strHeaderSubTitle;
    }
}

// A page may go before its sheet (pages are often members of a derived sheet, destroyed
// before the sheet's own destructor runs): the sheet forgets it.
CPropertyPage::~CPropertyPage() {
    // The sheet's destructor does the reverse and clears sheet_ in the pages it still holds, so
    // whichever of the two goes first, the other is left without a dangling pointer.
    if (sheet_ != nullptr) std::erase(sheet_->pages_, this);
}

// Called by SetActivePage once the page is created, shown and recorded as active. The sheet
// ignores the return value, so FALSE does not undo the switch.
BOOL CPropertyPage::OnSetActive() {
    // The first activation follows OnInitDialog, which has exchanged the data already.
    if (firstSetActive_)
        firstSetActive_ = false;
    else
        UpdateData(FALSE);
    return TRUE;
}
// UpdateData(TRUE) moves the controls' contents into the members and fails when validation does.
// FALSE keeps this page in front: SetActivePage, OK and Apply all stop there.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
// The answer steers the sheet's OnCommand: 0 moves to the neighbouring page, -1 stays, and any
// other value is the template id of the page to go to.
LRESULT CPropertyPage::OnWizardBack() { return 0; }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
// TRUE lets the sheet close with ID_WIZFINISH; FALSE keeps it open.
BOOL CPropertyPage::OnWizardFinish() { return TRUE; }
// The sheet calls this on OK and Apply, after the active page's OnKillActive has read its
// controls. An override that returns FALSE keeps the sheet open and brings its page to the front;
// one that does not call this base version must clear modified_ through SetModified(FALSE).
BOOL CPropertyPage::OnApply() {
    OnOK();
    modified_ = false;
    return TRUE;
}
// Reached when the sheet is cancelled, for each page whose window has been created; a page the
// user did not open gets no call.
void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

// Non-null only for a page with PSP_HIDEHEADER in a sheet that has both PSH_WIZARD97 and
// PSH_WATERMARK. OnEraseBkgnd and OnCtlColor both ask here, so the picture and the white
// background come and go together.
HBITMAP CPropertyPage::Watermark() const {
    if (!sheet_ || !(m_psp.dwFlags & PSP_HIDEHEADER)) return nullptr;
    const PROPSHEETHEADER& h = sheet_->m_psh;
    return (h.dwFlags & PSH_WIZARD97) && (h.dwFlags & PSH_WATERMARK) ? h.hbmWatermark : nullptr;
}

BOOL CPropertyPage::OnEraseBkgnd(CDC* dc) {
    // The default fills with the page's own colour, white here (OnCtlColor).
    const BOOL erased = CDialog::OnEraseBkgnd(dc);
    HBITMAP watermark = Watermark();
    BITMAP size{};
    if (!dc || !watermark || !::GetObject(watermark, sizeof size, &size)) return erased;
    // The bitmap is copied at its own size from the page's top left corner, without stretching.
    // The old object must go back into the memory DC before the DC is deleted; the bitmap itself
    // belongs to whoever gave it to the sheet and is not deleted here.
    HDC memory = ::CreateCompatibleDC(dc->m_hDC);
    HGDIOBJ old = ::SelectObject(memory, watermark);
    ::BitBlt(dc->m_hDC, 0, 0, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    return TRUE;
}

HBRUSH CPropertyPage::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
    HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
    // A control that answers for itself keeps its answer; the page and its plain statics
    // are white.
    const bool plain = brush == GetSysColorBrush(COLOR_BTNFACE);
    // The test compares brush handles: the button-face system brush means nobody chose a colour
    // for this control. Edits, lists and buttons keep the default through the ctlColor test, even
    // on a watermark page.
    if (!Watermark() || !plain || (ctlColor != CTLCOLOR_DLG && ctlColor != CTLCOLOR_STATIC))
        return brush;
    // Text is drawn over the DC's background colour, so it must match the brush, or a static's
    // text would stand in a grey box on the white page. The returned system brush is shared and
    // must not be deleted.
    if (dc) dc->SetBkColor(GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
}

// Apply is enabled while at least one page is modified. With two changed pages, clearing one
// leaves the button enabled and clearing the second disables it. Before the sheet has a window
// only the flag is kept.
void CPropertyPage::SetModified(BOOL changed) {
    modified_ = changed != FALSE;
    if (!sheet_ || !sheet_->m_hWnd) return;
    bool any = false;
    for (CPropertyPage* page : sheet_->pages_) any = any || page->modified_;
    ::EnableWindow(::GetDlgItem(sheet_->m_hWnd, ID_APPLY_NOW), any);
}

// Only the label of the OK button changes. It keeps the id IDOK, so pressing Close still runs
// OnKillActive and Apply before the sheet ends.
void CPropertyPage::CancelToClose() {
    if (!sheet_ || !sheet_->m_hWnd) return;
    ::SetWindowText(::GetDlgItem(sheet_->m_hWnd, IDOK), "Close");
    ::EnableWindow(::GetDlgItem(sheet_->m_hWnd, IDCANCEL), FALSE);
}

// ---- CPropertySheet
// -------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT startPage)
    : m_strCaption(caption), startPage_(startPage) {
    m_psh.dwSize = sizeof(PROPSHEETHEADER);
    // A null parent is allowed: CreateWindows then uses the window that is active when the sheet
    // opens.
    m_psh.hwndParent = parent ? parent->m_hWnd : nullptr;
    // OnInitDialog opens the page held in startPage_, not the one in this field; SetActivePage
    // called before the sheet has a window changes startPage_ alone.
    m_psh.nStartPage = startPage;
}

// The cast picks the LPCSTR constructor, since a bare nullptr would not say which overload is
// meant. The caption is loaded once that constructor has set up the header.
CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT startPage)
    : CPropertySheet(static_cast<LPCSTR>(nullptr), parent, startPage) {
    m_strCaption.LoadString(captionId);
}

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT startPage, HBITMAP watermark,
                               HPALETTE palette, HBITMAP header)
    : CPropertySheet(caption, parent, startPage) {
    // The handles are kept as given and the destructor does not release them, so the caller must
    // keep the bitmaps alive as long as the sheet can paint. The flags set here have a visible
    // effect only together with PSH_WIZARD97.
    m_psh.hbmWatermark = watermark;
    m_psh.hplWatermark = palette;
    m_psh.hbmHeader = header;
    if (watermark) m_psh.dwFlags |= PSH_WATERMARK;
    if (header) m_psh.dwFlags |= PSH_HEADER;
}

CPropertySheet::~CPropertySheet() {
    for (CPropertyPage* page : pages_) page->sheet_ = nullptr;
}

// The sheet keeps a plain pointer and does not own the page. Null and a page already in the sheet
// are ignored, so one page cannot take two places. The page's window is not made here but on its
// first activation.
void CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page || std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
    page->sheet_ = this;
    pages_.push_back(page);
    if (m_hWnd) {
        if (Window* tab = FindChild(m_hWnd, AFX_IDC_TAB_CONTROL))
            AppendTab(tab->handle, page->m_strCaption.str());
    }
}

// A page that is not in the sheet gives index -1, which the other overload ignores.
void CPropertySheet::RemovePage(CPropertyPage* page) { RemovePage(GetPageIndex(page)); }

void CPropertySheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    CPropertyPage* page = pages_[static_cast<size_t>(index)];
    // The window goes first, while the page still knows its sheet; only then is the link cut and
    // the page taken out of pages_.
    if (page->m_hWnd) DestroyWindowTree(page->m_hWnd);
    page->sheet_ = nullptr;
    pages_.erase(pages_.begin() + index);
    // active_ must go on naming the same page after the erase. With page 2 active, removing page 0
    // makes it 1, while removing page 2 itself leaves -1, meaning no active page until the next
    // SetActivePage.
    if (active_ == index)
        active_ = -1;
    else if (active_ > index)
        --active_;
}

// An index out of range, -1 included, gives null. GetActivePage relies on this while no page is
// active.
CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(active_); }

// The second argument is ignored. Before the sheet has a window only the caption is stored, and
// CreateWindows uses it as the window's title.
void CPropertySheet::SetTitle(LPCSTR title, UINT) {
    m_strCaption = title;
    if (m_hWnd) ::SetWindowText(m_hWnd, title);
}

// CreateWindows picks the buttons and the tab strip from this flag, so it has to be set before
// DoModal.
void CPropertySheet::SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
// PSH_WIZARD97 alone counts as a wizard too, without PSH_WIZARD.
BOOL CPropertySheet::IsWizard() const {
    return (m_psh.dwFlags & (PSH_WIZARD | PSH_WIZARD97)) ? TRUE : FALSE;
}

namespace {

// A wizard's default push button, which Return presses: Finish while it stands in Next's
// place, Next otherwise.
void SetWizardDefault(HWND sheet, bool finish) {
    // Both buttons are restyled each time so that just one of them is the default. With finish
    // true, ID_WIZFINISH compares true with true and becomes the default, while ID_WIZNEXT
    // compares false with true and becomes an ordinary button.
    for (const int id : {ID_WIZNEXT, ID_WIZFINISH}) {
        HWND button = ::GetDlgItem(sheet, id);
        if (button == nullptr) continue;
        const bool isDefault = (id == ID_WIZFINISH) == finish;
        ::SendMessage(button, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    }
}

}  // namespace

// A page normally calls this from its OnSetActive. SetActivePage does not reset the buttons, so a
// state set by one page lasts until the next call. For example, PSWIZB_BACK | PSWIZB_FINISH hides
// Next and shows Finish enabled and default; PSWIZB_DISABLEDFINISH shows Finish greyed out.
void CPropertySheet::SetWizardButtons(DWORD flags) {
    if (!m_hWnd) return;
    ::EnableWindow(::GetDlgItem(m_hWnd, ID_WIZBACK), (flags & PSWIZB_BACK) ? TRUE : FALSE);
    const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    // Finish stands where Next stands; one of the two shows.
    ::ShowWindow(::GetDlgItem(m_hWnd, ID_WIZNEXT), finish ? SW_HIDE : SW_SHOW);
    ::EnableWindow(::GetDlgItem(m_hWnd, ID_WIZNEXT), (flags & PSWIZB_NEXT) ? TRUE : FALSE);
    ::ShowWindow(::GetDlgItem(m_hWnd, ID_WIZFINISH), finish ? SW_SHOW : SW_HIDE);
    ::EnableWindow(::GetDlgItem(m_hWnd, ID_WIZFINISH), (flags & PSWIZB_FINISH) ? TRUE : FALSE);
    SetWizardDefault(m_hWnd, finish);
}

// Meant for a last page with no way back: Back and Next are hidden and Finish is shown, enabled
// and made the default. A later SetWizardButtons can show Next again, but it only enables or
// disables Back and does not show it.
void CPropertySheet::SetFinishText(LPCSTR text) {
    if (!m_hWnd) return;
    HWND finish = ::GetDlgItem(m_hWnd, ID_WIZFINISH);
    ::SetWindowText(finish, text);
    ::ShowWindow(finish, SW_SHOW);
    ::EnableWindow(finish, TRUE);
    ::ShowWindow(::GetDlgItem(m_hWnd, ID_WIZNEXT), SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_hWnd, ID_WIZBACK), SW_HIDE);
    SetWizardDefault(m_hWnd, true);
}

BOOL CPropertySheet::PressButton(int button) {
    // The order follows the PSBTN_ constants from PSBTN_BACK to PSBTN_HELP, since the argument is
    // used directly as an index. Adding or moving an entry would press the wrong button.
    static const int ids[] = {ID_WIZBACK,   ID_WIZNEXT, ID_WIZFINISH, IDOK,
                              ID_APPLY_NOW, IDCANCEL,   IDHELP};
    if (!m_hWnd || button < 0 || button > PSBTN_HELP) return FALSE;
    const int id = ids[button];
    // Posted and not sent, so a page may call this from inside its own handler: the click is dealt
    // with after that handler returns. TRUE therefore means the press was queued, not that it had
    // an effect.
    PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, id)));
    return TRUE;
}

// Goes through Finish so that ended_ is set however the sheet is closed from this class.
void CPropertySheet::EndDialog(int result) { Finish(result); }

void CPropertySheet::Finish(int result) {
    ended_ = true;
    ::EndDialog(m_hWnd, result);
}

// m_nIDHelp holds the page's template id, the same value CreateWindows and MakePage look up in the
// resources. If two pages share a template the first one is found, and -1 makes OnCommand stay
// where it is.
int CPropertySheet::IndexOfTemplate(UINT templateId) const {
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i]->m_nIDHelp == templateId) return static_cast<int>(i);
    return -1;
}

namespace {

// The header of a Wizard97 sheet.
constexpr int kHeaderBandId = 0x3030;
// SetActivePage looks for the band's id to learn whether the sheet has a header, then shows or
// hides these five children together.
constexpr int kHeaderLineId = 0x3031;
constexpr int kHeaderTitleId = 0x3032;
constexpr int kHeaderSubTitleId = 0x3033;
constexpr int kHeaderBitmapId = 0x3034;

// Dialog units are a quarter of the base width across and an eighth of the base height down.
// MulDiv rounds to the nearest pixel: with a base width of 6, DuX(7) is 42 / 4 = 10.5 and gives
// 11.
int DuX(int du) { return MulDiv(du, kDialogBaseUnitX, 4); }
int DuY(int du) { return MulDiv(du, kDialogBaseUnitY, 8); }

struct SheetButton {
    int id;
    const char* text;
};

// Where a sheet's parts go, in pixels of its client area: the header band of a Wizard97
// sheet, the page area (below a tab strip unless the sheet is a wizard) and a row of buttons
// under it, right-aligned.
struct SheetLayout {
    bool wizard = false;
    bool header = false;
    int headerHeight = 0;
    int margin = DuX(7);
    RECT pageArea{};
    std::vector<SheetButton> buttons;
    int buttonWidth = DuX(50);
    int buttonHeight = DuY(14);
    int gap = DuX(4);
    int rowWidth = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    int buttonTop = 0;
};

// The order here is the order on screen from left to right. Finish is not listed because
// AddButtons puts it in Next's place, and counting it would widen the row. Apply exists only on a
// tabbed sheet.
std::vector<SheetButton> SheetButtons(bool wizard, bool help, bool applyNow) {
    std::vector<SheetButton> buttons;
    if (wizard)
        buttons = {{ID_WIZBACK, "< &Back"}, {ID_WIZNEXT, "&Next >"}, {IDCANCEL, "Cancel"}};
    else
        buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    if (!wizard && applyNow) buttons.push_back({ID_APPLY_NOW, "&Apply"});
    if (help) buttons.push_back({IDHELP, "&Help"});
    return buttons;
}

SheetLayout LayOutSheet(SIZE largestPage, bool wizard, bool header,
                        std::vector<SheetButton> buttons) {
    SheetLayout l;
    l.wizard = wizard;
    l.header = header;
    l.headerHeight = header ? DuY(37) : 0;
    // A wizard's page fills the full width right under the header, if there is one. On a tabbed
    // sheet it starts 7 units in and below a further 14 units for the tabs, plus 2 pixels for the
    // tab control's border; CreateWindows makes that control 2 pixels larger at the right and
    // bottom to match.
    l.pageArea = wizard ? RECT{0, l.headerHeight, largestPage.cx, l.headerHeight + largestPage.cy}
                        : RECT{DuX(7) + 2, DuY(7) + DuY(14) + 2, DuX(7) + 2 + largestPage.cx,
                               DuY(7) + DuY(14) + 2 + largestPage.cy};
    l.buttons = std::move(buttons);
    const auto count = static_cast<int>(l.buttons.size());
    // There is one gap fewer than there are buttons: three buttons take three widths and two gaps.
    l.rowWidth = count * l.buttonWidth + (count - 1) * l.gap;
    // The wider of the page area and the button row wins, so a sheet of narrow pages still has
    // room for all its buttons with a margin on both sides.
    l.clientWidth =
        std::max<int>(l.pageArea.right + (wizard ? 0 : l.margin), l.rowWidth + 2 * l.margin);
    l.buttonTop = l.pageArea.bottom + DuY(7);
    l.clientHeight = l.buttonTop + l.buttonHeight + DuY(7);
    return l;
}

// The sheet's window, centred on the screen, with the dialog font.
HWND MakeSheetWindow(const std::string& caption, const SheetLayout& l, HWND parent) {
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    const int frameX = 3;
    // frameY is the top part only, border and caption, so the height adds another 3 for the bottom
    // border. With a 19 pixel caption, a client height of 300 gives 300 + 22 + 3 = 325.
    const int frameY = 3 + GetSystemMetrics(SM_CYCAPTION);
    const int width = l.clientWidth + 2 * frameX;
    const int height = l.clientHeight + frameY + 3;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND sheet = NewWindow(Kind::Dialog, "#32770", caption, style, WS_EX_DLGMODALFRAME,
                           RECT{x, y, x + width, y + height}, parent, 0);
    Window* w = Find(sheet);
    LOGFONT lf = DialogLogFont();
    w->font = CreateFontIndirect(&lf);
    w->ownsFont = true;
    return sheet;
}

// A Wizard97 header: a white band with the active page's header title (bold) and subtitle,
// the sheet's header bitmap at its right, and a line under it.
void AddHeaderBand(HWND sheet, const SheetLayout& l, HBITMAP bitmap) {
    const int width = std::max(l.clientWidth, static_cast<int>(l.pageArea.right));
    // The band takes all but the last pixel row, which is left for the line. The texts end 60
    // units before the right edge, so they do not reach the bitmap, which starts 40 units from it.
    const int height = l.headerHeight;
    NewWindow(Kind::Static, "Static", "", WS_CHILD | WS_VISIBLE | SS_WHITERECT, 0,
              RECT{0, 0, width, height - 1}, sheet, kHeaderBandId);
    NewWindow(Kind::Static, "Static", "", WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0,
              RECT{0, height - 1, width, height}, sheet, kHeaderLineId);
    HWND title =
        NewWindow(Kind::Static, "Static", "", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                  RECT{DuX(22), DuY(6), width - DuX(60), DuY(16)}, sheet, kHeaderTitleId);
    LOGFONT bold = DialogLogFont();
    bold.lfWeight = FW_BOLD;
    Window* t = Find(title);
    t->font = CreateFontIndirect(&bold);
    t->ownsFont = true;
    // Title and subtitle start empty and are filled by SetActivePage. SS_NOPREFIX makes an
    // ampersand in them print as it is instead of underlining the next letter.
    NewWindow(Kind::Static, "Static", "", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
              RECT{DuX(30), DuY(16), width - DuX(60), DuY(34)}, sheet, kHeaderSubTitleId);
    HWND picture = NewWindow(Kind::Static, "Static", "", WS_CHILD | WS_VISIBLE | SS_BITMAP, 0,
                             RECT{width - DuX(40), DuY(3), width - DuX(3), height - DuY(3)}, sheet,
                             kHeaderBitmapId);
    ::SendMessage(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

// The row of buttons; a wizard's Finish button hides behind its Next button.
void AddButtons(HWND sheet, const SheetLayout& l) {
    // Starting here puts the right edge of the last button one margin from the client edge. With a
    // client width of 400, a margin of 10 and a row of 230, the row runs from 160 to 390.
    int left = l.clientWidth - l.margin - l.rowWidth;
    for (const SheetButton& b : l.buttons) {
        const RECT place{left, l.buttonTop, left + l.buttonWidth, l.buttonTop + l.buttonHeight};
        const DWORD style =
            WS_CHILD | WS_VISIBLE | WS_TABSTOP |
            ((b.id == IDOK || b.id == ID_WIZNEXT) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        NewWindow(Kind::Button, "Button", b.text, style, 0, place, sheet, b.id);
        // Finish is created together with Next, at the same place but without WS_VISIBLE.
        // SetWizardButtons and SetFinishText only swap which of the two shows, so both must exist
        // from the start.
        if (b.id == ID_WIZNEXT)
            NewWindow(Kind::Button, "Button", "Finish", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0,
                      place, sheet, ID_WIZFINISH);
        left += l.buttonWidth + l.gap;
    }
    // Apply stays disabled until a page reports a change.
    if (HWND apply = ::GetDlgItem(sheet, ID_APPLY_NOW)) ::EnableWindow(apply, FALSE);
}

}  // namespace

void CPropertySheet::CreateWindows() {
    // The page area: the largest page.
    SIZE largest{0, 0};
    bool help = (m_psh.dwFlags & PSH_HASHELP) != 0;
    for (CPropertyPage* page : pages_) {
        // A page whose template is not found adds nothing to the size here; the failure is
        // reported when MakePage tries to create it.
        if (const auto* t = qvt::res::FindDialog(page->resourceModule_, page->m_nIDHelp)) {
            largest.cx = std::max<LONG>(largest.cx, DuX(t->cx));
            largest.cy = std::max<LONG>(largest.cy, DuY(t->cy));
        }
        help = help || (page->m_psp.dwFlags & PSP_HASHELP);
    }
    const bool wizard = IsWizard();
    // The band needs all three: a wizard, the Wizard97 style and PSH_HEADER. Without it the layout
    // has a header height of 0 and SetActivePage finds no band to fill.
    const bool header = wizard && (m_psh.dwFlags & PSH_WIZARD97) && (m_psh.dwFlags & PSH_HEADER);
    const SheetLayout layout = LayOutSheet(
        largest, wizard, header, SheetButtons(wizard, help, !(m_psh.dwFlags & PSH_NOAPPLYNOW)));
    HWND sheet = MakeSheetWindow(m_strCaption.str(), layout,
                                 m_psh.hwndParent ? m_psh.hwndParent : GetActiveWindow());
    // From here on m_hWnd is set, and the methods that give up on a sheet without a window begin
    // to work.
    Attach(sheet);
    if (header) AddHeaderBand(sheet, layout, m_psh.hbmHeader);
    if (!wizard) {
        HWND tab = NewWindow(
            Kind::Tab, "SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0,
            RECT{layout.margin, DuY(7), layout.pageArea.right + 2, layout.pageArea.bottom + 2},
            sheet, AFX_IDC_TAB_CONTROL);
        for (CPropertyPage* page : pages_) {
            // The page's own caption comes first, then its template's. The page's window cannot be
            // asked, because it does not exist until MakePage runs.
            std::string caption = page->m_strCaption.str();
            if (caption.empty())
                if (const auto* t = qvt::res::FindDialog(page->resourceModule_, page->m_nIDHelp))
                    caption = t->caption;
            AppendTab(tab, caption);
        }
    }
    AddButtons(sheet, layout);
    // The pages' places, for MakePage.
    Find(sheet)->userData = 0;
    // The layout is local to this method, while pages are created one by one later, so the corner
    // of the page area is kept in the sheet.
    pageAreaLeft_ = layout.pageArea.left;
    pageAreaTop_ = layout.pageArea.top;
}

// Pages are created on first activation and then kept, hidden when not in front, so their controls
// hold what was typed. A page that was not opened has no window, which is how Apply and Cancel
// know to skip it.
bool CPropertySheet::MakePage(int index) {
    CPropertyPage* page = GetPage(index);
    if (!page) return false;
    if (page->m_hWnd) return true;
    HWND hwnd = CreateDialogWindow(page->resourceModule_, page->m_nIDHelp, m_hWnd, page, true);
    if (!hwnd) {
        ReportFailure("property page template " + std::to_string(page->m_nIDHelp) +
                      " not found in its module's resources");
        return false;
    }
    Window* w = Find(hwnd);
    // Page templates are disabled children; the sheet enables the page it makes.
    w->style &= ~WS_DISABLED;
    // The page keeps its template's size and is only moved to the page area, so a page smaller
    // than the largest one leaves part of the area empty.
    const LONG pw = w->rect.right - w->rect.left;
    const LONG ph = w->rect.bottom - w->rect.top;
    w->rect = RECT{pageAreaLeft_, pageAreaTop_, pageAreaLeft_ + pw, pageAreaTop_ + ph};
    // A Wizard97 welcome or completion page covers the header's place as well.
    if ((m_psh.dwFlags & PSH_WIZARD97) && (page->m_psp.dwFlags & PSP_HIDEHEADER)) w->rect.top = 0;
    if (page->m_strCaption.IsEmpty()) page->m_strCaption = CString(w->text);
    // This runs the page's own initialisation, which may do anything, even destroy the window. So
    // w must not be used after it, and the result looks the handle up afresh.
    StartDialog(hwnd);
    ::ShowWindow(hwnd, SW_HIDE);
    return Find(hwnd) != nullptr;
}

// The order matters: the old page may refuse to go, then the new one is created, and only then are
// they swapped. A FALSE at either step leaves the old page visible and active.
BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return FALSE;
    // Before the sheet has a window this only chooses the page OnInitDialog will open.
    if (!m_hWnd) {
        startPage_ = static_cast<UINT>(index);
        return TRUE;
    }
    if (index == active_) return TRUE;
    if (CPropertyPage* current = GetActivePage();
        current && current->m_hWnd && !current->OnKillActive())
        return FALSE;
    if (!MakePage(index)) return FALSE;
    // The active page is asked for again because MakePage has run the new page's initialisation in
    // between.
    if (CPropertyPage* current = GetActivePage(); current && current->m_hWnd)
        ::ShowWindow(current->m_hWnd, SW_HIDE);
    // Set before the tab control is told of the selection, so that a nested call for the same
    // index ends at the comparison with active_ above instead of switching again.
    active_ = index;
    CPropertyPage* page = pages_[static_cast<size_t>(index)];
    if (Window* w = Find(m_hWnd)) w->activePage = page->m_hWnd;
    if (Window* tab = FindChild(m_hWnd, AFX_IDC_TAB_CONTROL))
        ::SendMessage(tab->handle, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::ShowWindow(page->m_hWnd, SW_SHOW);
    if (::GetDlgItem(m_hWnd, kHeaderBandId)) {
        // Welcome and completion pages carry PSP_HIDEHEADER and use the header's place themselves,
        // so the whole band goes away for them and returns with the next ordinary page.
        const bool hide = (page->m_psp.dwFlags & PSP_HIDEHEADER) != 0;
        for (int id :
             {kHeaderBandId, kHeaderLineId, kHeaderTitleId, kHeaderSubTitleId, kHeaderBitmapId})
            ::ShowWindow(::GetDlgItem(m_hWnd, id), hide ? SW_HIDE : SW_SHOW);
        ::SetDlgItemText(m_hWnd, kHeaderTitleId, page->m_strHeaderTitle);
        ::SetDlgItemText(m_hWnd, kHeaderSubTitleId, page->m_strHeaderSubTitle);
    }
    NotifyChanged(m_hWnd, Change::Children);
    page->OnSetActive();
    // A wizard's page opens with the focus on its first field, unless the page put it
    // somewhere of its own; what is typed next goes there.
    if (IsWizard() && page->m_hWnd && !WithinWindow(page->m_hWnd, ::GetFocus())) {
        // A page without a tab stop leaves the focus where it was.
        if (HWND first = FirstTabStop(page->m_hWnd)) ::SetFocus(first);
    }
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    return SetActivePage(GetPageIndex(page));
}

LRESULT CPropertySheet::HandleInitDialog(WPARAM, LPARAM) {
    // This has to come first: it activates the start page, and the test below depends on where
    // that page put the focus.
    const BOOL result = OnInitDialog();
    // The first page of a wizard keeps the focus it gave its first field: the dialog's own
    // first control does not take it.
    CPropertyPage* page = GetActivePage();
    if (IsWizard() && page && page->m_hWnd && WithinWindow(page->m_hWnd, ::GetFocus()))
        return FALSE;
    return result;
}

BOOL CPropertySheet::OnInitDialog() {
    // The buttons get their usual state before the first page is activated, so that page's
    // OnSetActive has the last word, for instance to disable Back.
    if (IsWizard()) SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    // Clamps the start page into range: 5 on a sheet of three pages opens page 2. With no pages
    // this gives 0, which SetActivePage turns down, and the sheet opens empty.
    const int start = static_cast<int>(
        std::min<UINT>(startPage_, static_cast<UINT>(std::max(0, GetPageCount() - 1))));
    // Without this, a start index equal to an old active_ would make SetActivePage return at once
    // without creating the page.
    active_ = -1;
    SetActivePage(start);
    return TRUE;
}

// Pages are applied in order, leaving out those without a window. A refusal stops the loop and
// shows that page, but the pages before it have already been applied: if page 2 refuses, 0 and 1
// keep their changes. Only a full pass disables the Apply button.
BOOL CPropertySheet::Apply() {
    for (size_t i = 0; i < pages_.size(); ++i) {
        CPropertyPage* page = pages_[i];
        if (!page->m_hWnd) continue;
        if (!page->OnApply()) {
            SetActivePage(static_cast<int>(i));
            return FALSE;
        }
    }
    ::EnableWindow(::GetDlgItem(m_hWnd, ID_APPLY_NOW), FALSE);
    return TRUE;
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A derived sheet's own handlers come first.
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    if (HIWORD(wParam) != BN_CLICKED) return FALSE;
    CPropertyPage* page = GetActivePage();
    switch (LOWORD(wParam)) {
        case ID_WIZNEXT:
        case ID_WIZBACK: {
            if (!page) return TRUE;
            const bool next = LOWORD(wParam) == ID_WIZNEXT;
            // An answer of 0 on page 1 means page 2 for Next and page 0 for Back. Other values
            // name a template, which lets a wizard skip pages.
            const LRESULT answer = next ? page->OnWizardNext() : page->OnWizardBack();
            if (answer == -1) return TRUE;
            const int target = answer == 0 ? active_ + (next ? 1 : -1)
                                           : IndexOfTemplate(static_cast<UINT>(answer));
            // An unknown template, or a step past either end, is out of range and leaves the page
            // as it is. SetActivePage also asks OnKillActive, so data that fails validation holds
            // the user here for Back as well as Next.
            if (target >= 0 && target < GetPageCount()) SetActivePage(target);
            return TRUE;
        }
        case ID_WIZFINISH:
            // Neither OnKillActive nor OnApply runs on this path. A page that needs its fields
            // read or checked at the end has to do so in its own OnWizardFinish.
            if (page && page->OnWizardFinish()) Finish(ID_WIZFINISH);
            return TRUE;
        case IDOK:
            // Reads the active page's controls into its members before Apply uses them. The other
            // pages were read when the user left them.
            if (page && !page->OnKillActive()) return TRUE;
            if (Apply()) Finish(IDOK);
            return TRUE;
        case ID_APPLY_NOW:
            if (page && !page->OnKillActive()) return TRUE;
            Apply();
            return TRUE;
        case IDCANCEL:
            // Only the active page can refuse a cancel. Once it agrees, each page that has a
            // window is told through OnReset, and none of them can stop the close any more.
            if (page && !page->OnQueryCancel()) return TRUE;
            for (CPropertyPage* p : pages_)
                if (p->m_hWnd) p->OnReset();
            Finish(IDCANCEL);
            return TRUE;
        case IDHELP:
            // Help is passed on as an ordinary command, so the active page answers it in its own
            // message map. The sheet does nothing with it itself.
            if (page && page->m_hWnd)
                ::SendMessage(page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 0);
            return TRUE;
        default:
            return FALSE;
    }
}

// Gives the id passed to Finish: IDOK, IDCANCEL or ID_WIZFINISH from the buttons, or the value
// handed to EndDialog. A sheet that is already open returns -1. active_ is cleared again at the
// end, so GetActivePage gives null once this has returned.
INT_PTR CPropertySheet::DoModal() {
    if (m_hWnd) return -1;
    ended_ = false;
    active_ = -1;
    CreateWindows();
    const INT_PTR result = RunModalLoop(m_hWnd);
    active_ = -1;
    return result;
}

// ---- File dialogs
// --------------------------------------------------------------------------------------------

namespace {

// "a\0b\0c\0d\0\0" to "a|b|c|d|".
std::string FilterToMfc(LPCSTR filter) {
    std::string out;
    if (!filter) return out;
    // Each step jumps over one string and its NUL; the empty string at the end of the list stops
    // the loop. A filter list must therefore end in two NULs.
    for (const char* p = filter; *p; p += std::strlen(p) + 1) {
        out += p;
        out += '|';
    }
    return out;
}

std::optional<std::string> RunFileDialog(bool open, const OPENFILENAME& ofn,
                                         const std::string& okText = std::string()) {
    FileDialogRequest request;
    request.okText = okText;
    request.open = open;
    request.owner = ofn.hwndOwner;
    request.title = ofn.lpstrTitle ? ofn.lpstrTitle : (open ? "Open" : "Save As");
    request.filter = FilterToMfc(ofn.lpstrFilter);
    request.defaultExtension = ofn.lpstrDefExt ? ofn.lpstrDefExt : "";
    request.initialDirectory = ofn.lpstrInitialDir ? ofn.lpstrInitialDir : "";
    // strnlen stops at nMaxFile, so a caller's buffer without a terminating NUL is not read past
    // its end.
    request.fileName =
        ofn.lpstrFile ? std::string(ofn.lpstrFile, strnlen(ofn.lpstrFile, ofn.nMaxFile)) : "";
    request.flags = ofn.Flags;
    return ActiveBackend().FileDialog(request);
}

// Kept per thread, so a dialog in one thread does not change what CommDlgExtendedError tells
// another. After GetOpenFileName or GetSaveFileName returns FALSE, 0 means the user cancelled.
thread_local DWORD t_dialogError = 0;

// A buffer too small for the answer: the size needed goes into its first two bytes.
BOOL TooSmall(OPENFILENAME& ofn, size_t needed) {
    if (ofn.lpstrFile && ofn.nMaxFile >= 2) {
        // The size is capped because only a WORD fits. A need of 300 is stored as 0x012C. With a
        // buffer of fewer than two bytes nothing is written and only the error codes tell.
        const auto size = static_cast<WORD>(std::min<size_t>(needed, 0xFFFF));
        std::memcpy(ofn.lpstrFile, &size, sizeof size);
    }
    t_dialogError = FNERR_BUFFERTOOSMALL;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
}

// Several paths of one folder, explorer style: "folder\0name\0name\0\0".
BOOL StoreSeveral(OPENFILENAME& ofn, const std::vector<std::string>& paths) {
    // The folder is taken from the first path alone and the others give just their file names, so
    // all paths must lie in the same folder.
    const std::filesystem::path folder = std::filesystem::path(paths.front()).parent_path();
    std::string list = folder.string();
    list.push_back('\0');
    for (const std::string& path : paths) {
        list += std::filesystem::path(path).filename().string();
        list.push_back('\0');
    }
    list.push_back('\0');
    // The size counts every NUL. Folder "/a" with files "b" and "c" needs 2 + 1 + 2 + 2 + 1 = 8
    // bytes, and nFileOffset becomes 3, the place of the first name.
    if (!ofn.lpstrFile || list.size() > ofn.nMaxFile) return TooSmall(ofn, list.size());
    std::memcpy(ofn.lpstrFile, list.data(), list.size());
    ofn.nFileOffset = static_cast<WORD>(folder.string().size() + 1);
    ofn.nFileExtension = 0;
    return TRUE;
}

BOOL StoreAnswer(OPENFILENAME& ofn, const std::string& answer) {
    t_dialogError = 0;
    std::vector<std::string> paths;
    // The answer holds one path, or several separated by single NULs. The last piece has no NUL
    // after it, so even an empty answer gives one entry and paths.front() is valid.
    for (size_t at = 0;;) {
        const size_t end = answer.find('\0', at);
        paths.push_back(answer.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (paths.size() > 1) return StoreSeveral(ofn, paths);
    const std::string& path = paths.front();
    if (!ofn.lpstrFile || path.size() + 1 > ofn.nMaxFile) return TooSmall(ofn, path.size() + 1);
    std::memcpy(ofn.lpstrFile, path.c_str(), path.size() + 1);
    const size_t slash = path.find_last_of("/\\");
    // Offsets count from the start of the path. "/docs/a.txt" has its last slash at 5 and its dot
    // at 7, so the name starts at 6 and the extension at 8. In "/v1.2/readme" the dot lies before
    // the name, so the extension offset is the length, 12, where the NUL stands.
    ofn.nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = path.rfind('.');
    ofn.nFileExtension = static_cast<WORD>(
        dot == std::string::npos || dot < ofn.nFileOffset ? path.size() : dot + 1);
    if (ofn.lpstrFileTitle && ofn.nMaxFileTitle > 0) {
        const std::string title = path.substr(ofn.nFileOffset);
        // The title is the file name with its extension, cut to leave room for the NUL: a buffer
        // of 10 takes 9 characters. A title cut short is not an error.
        const size_t n = std::min<size_t>(title.size(), ofn.nMaxFileTitle - 1);
        std::memcpy(ofn.lpstrFileTitle, title.data(), n);
        ofn.lpstrFileTitle[n] = '\0';
    }
    return TRUE;
}

}  // namespace

BOOL GetOpenFileName(LPOPENFILENAME ofn) {
    t_dialogError = 0;
    if (!ofn) return FALSE;
    std::optional<std::string> answer = RunFileDialog(true, *ofn);
    return answer ? StoreAnswer(*ofn, *answer) : FALSE;
}

BOOL GetSaveFileName(LPOPENFILENAME ofn) {
    t_dialogError = 0;
    if (!ofn) return FALSE;
    std::optional<std::string> answer = RunFileDialog(false, *ofn);
    return answer ? StoreAnswer(*ofn, *answer) : FALSE;
}

DWORD CommDlgExtendedError() { return t_dialogError; }

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags,
                         LPCSTR filter, CWnd* parent)
    : open_(openFileDialog), defExt_(defaultExtension), file_(4096, '\0') {
    // "Text|*.txt|" becomes "Text", NUL, "*.txt", NUL, and then two more NULs, so the list is
    // closed whether or not the caller ended it with a bar.
    if (filter) {
        std::string f(filter);
        // MFC form to the NUL-separated list; the list ends in two NULs.
        for (char& c : f)
            if (c == '|') c = '\0';
        f.push_back('\0');
        f.push_back('\0');
        // Built from a string_view because it carries a length; a plain char pointer would end the
        // text at the first NUL and lose all but the first entry.
        filter_ = CString(std::string_view(f));
    }
    // Copies at most 4095 characters. The buffer started out filled with NULs, so even a name that
    // is cut short stays terminated.
    if (fileName) std::strncpy(file_.data(), fileName, file_.size() - 1);
    m_ofn.lStructSize = sizeof(OPENFILENAME);
    m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
    // m_ofn only points into filter_, file_ and defExt_. These members must keep their buffers as
    // long as m_ofn is used; resizing file_, for example, would need lpstrFile and nMaxFile set
    // again.
    m_ofn.lpstrFilter = filter ? filter_.GetString() : nullptr;
    m_ofn.lpstrFile = file_.data();
    m_ofn.nMaxFile = static_cast<DWORD>(file_.size());
    m_ofn.Flags = flags | OFN_EXPLORER;
    m_ofn.lpstrDefExt = defaultExtension ? defExt_.GetString() : nullptr;
    m_ofn.nFilterIndex = 1;
}

INT_PTR CFileDialog::DoModal() {
    std::optional<std::string> answer = RunFileDialog(open_ != FALSE, m_ofn, okText_.str());
    if (!answer) return IDCANCEL;
    // A path that does not fit the buffer also comes back as IDCANCEL; CommDlgExtendedError then
    // gives FNERR_BUFFERTOOSMALL.
    return StoreAnswer(m_ofn, *answer) ? IDOK : IDCANCEL;
}

// The text ends at the first NUL, so after a selection of several files this is their folder and
// not a file.
CString CFileDialog::GetPathName() const { return CString(m_ofn.lpstrFile ? m_ofn.lpstrFile : ""); }
CString CFileDialog::GetFileName() const {
    const CString path = GetPathName();
    // nFileOffset is set when an answer is stored. For "/docs/a.txt" it is 6, which gives "a.txt".
    return path.Mid(m_ofn.nFileOffset);
}
CString CFileDialog::GetFileExt() const {
    const CString name = GetFileName();
    // The last dot counts: "a.tar.gz" has the extension "gz", and GetFileTitle gives "a.tar". A
    // name without a dot has an empty extension and is its own title.
    const int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}
CString CFileDialog::GetFileTitle() const {
    const CString name = GetFileName();
    const int dot = name.ReverseFind('.');
    return dot < 0 ? name : name.Left(dot);
}
CString CFileDialog::GetFolderPath() const {
    const CString path = GetPathName();
    // Leaves out the separator before the name: an offset of 6 in "/docs/a.txt" gives "/docs". An
    // offset of 0 means the path has no folder part.
    return m_ofn.nFileOffset > 0 ? path.Left(m_ofn.nFileOffset - 1) : CString();
}

CColorDialog::CColorDialog(COLORREF initial, DWORD, CWnd* parent)
    : color_(initial), owner_(parent ? parent->m_hWnd : nullptr) {}

INT_PTR CColorDialog::DoModal() {
    std::optional<COLORREF> answer = ActiveBackend().ChooseColor(owner_, color_);
    if (!answer) return IDCANCEL;
    // Keeps the three colour bytes and drops the top one. On a cancel color_ still holds the
    // earlier colour.
    color_ = *answer & 0xFFFFFF;
    return IDOK;
}

// ---- Folder browser
// ---------------------------------------------------------------------------------------------

struct ITEMIDLIST {
    // Counts the path without its NUL. The text runs past the end of the struct into the rest of
    // its block, and the one char declared in path already makes room for the NUL, which is why
    // MakeItemIdList adds just the length.
    size_t length;
    char path[1];
};

namespace {

LPITEMIDLIST MakeItemIdList(const std::string& path) {
    // One block from malloc, so CoTaskMemFree releases it as ILFree does.
    auto* list = static_cast<ITEMIDLIST*>(std::malloc(sizeof(ITEMIDLIST) + path.size()));
    if (!list) return nullptr;
    list->length = path.size();
    std::memcpy(list->path, path.c_str(), path.size() + 1);
    return list;
}

// The browse dialog of a caller with a callback: its folders are the tree's items (the item
// data indexes paths), the callback and its data come from the caller's description.
struct BrowseDialog {
    LPBROWSEINFO info = nullptr;
    HWND tree = nullptr;
    // Items hold an index and not a pointer, because the strings may move when the vector grows.
    // Entries are only ever added, so an index stays valid as long as the dialog lives.
    std::vector<std::string> paths;
    std::optional<std::string> chosen;

    HTREEITEM Tree(UINT message, WPARAM code, HTREEITEM item) const {
        return reinterpret_cast<HTREEITEM>(
            SendMessage(tree, message, code, reinterpret_cast<LPARAM>(item)));
    }
    void Call(HWND dialog, UINT message, LPARAM value) const {
        if (info->lpfn) info->lpfn(dialog, message, value, info->lParam);
    }
    // The item of path, inserted at the top level when the tree does not hold it yet.
    HTREEITEM ItemOf(const std::string& path) {
        // Walks the top-level items one by one and compares the text exactly, so "/a" and "/a/"
        // count as two folders.
        for (HTREEITEM item = Tree(TVM_GETNEXTITEM, TVGN_ROOT, nullptr); item;
             item = Tree(TVM_GETNEXTITEM, TVGN_NEXT, item)) {
            TVITEM tv{};
            tv.mask = TVIF_PARAM | TVIF_HANDLE;
            tv.hItem = item;
            if (SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv)) &&
                paths.at(static_cast<size_t>(tv.lParam)) == path)
                return item;
        }
        // The path is stored first so that its index is the last one: the third path gets item
        // data 2, which Selected later turns back into the string.
        paths.push_back(path);
        TVINSERTSTRUCT insert{};
        insert.hParent = TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        insert.item.pszText = const_cast<LPSTR>(path.c_str());
        insert.item.lParam = static_cast<LPARAM>(paths.size() - 1);
        return reinterpret_cast<HTREEITEM>(
            SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&insert)));
    }
    std::optional<std::string> Selected() const {
        TVITEM tv{};
        tv.mask = TVIF_PARAM | TVIF_HANDLE;
        tv.hItem = Tree(TVM_GETNEXTITEM, TVGN_CARET, nullptr);
        if (!tv.hItem || !SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv)))
            return std::nullopt;
        return paths.at(static_cast<size_t>(tv.lParam));
    }
};

LRESULT BrowseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer is put in place by RunBrowseDialog before this procedure is installed. A message
    // without it gets the default treatment.
    auto* browse = reinterpret_cast<BrowseDialog*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    if (!browse) return DefWindowProc(dialog, message, wParam, lParam);
    switch (message) {
        case WM_INITDIALOG:
            // The tree, the status line and the buttons exist by now, so the callback may already
            // send BFFM_SETSELECTION or BFFM_ENABLEOK from here.
            browse->Call(dialog, BFFM_INITIALIZED, 0);
            return TRUE;
        case BFFM_SETSTATUSTEXT:
            SetDlgItemText(dialog, IDC_BROWSE_STATUS,
                           lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
            return 0;
        case BFFM_ENABLEOK:
            EnableWindow(GetDlgItem(dialog, IDOK), lParam != 0);
            return 0;
        case BFFM_SETSELECTION: {
            // Only the string form is taken: with wParam zero, lParam is not read and the
            // selection stays as it is.
            const std::string path = wParam && lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            if (!path.empty())
                SendMessage(browse->tree, TVM_SELECTITEM, TVGN_CARET,
                            reinterpret_cast<LPARAM>(browse->ItemOf(path)));
            return 0;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header && header->hwndFrom == browse->tree && header->code == TVN_SELCHANGED) {
                const std::optional<std::string> path = browse->Selected();
                // The list lives only for the length of the callback, which must copy what it
                // wants to keep. With nothing selected the callback gets null, and freeing null
                // does nothing.
                LPITEMIDLIST list = path ? MakeItemIdList(*path) : nullptr;
                browse->Call(dialog, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
                ILFree(list);
            }
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                // The selection has to be read before the dialog ends, while the tree can still be
                // asked.
                browse->chosen = browse->Selected();
                EndDialog(dialog, IDOK);
                return 0;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return 0;
            }
            return 0;
        default:
            return DefWindowProc(dialog, message, wParam, lParam);
    }
}

// The dialog: the prompt with room above it, the status line, the tree, OK and Cancel, in
// pixels of a 320 by 340 client area.
std::optional<std::string> RunBrowseDialog(LPBROWSEINFO info) {
    BrowseDialog browse;
    browse.info = info;
    HWND owner = info->hwndOwner ? info->hwndOwner : GetActiveWindow();
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    Window probe;
    probe.style = style;
    probe.kind = Kind::Dialog;
    // The extra 6 pixels are a 3 pixel border on each side; the caption adds to the height alone.
    const LONG width = 320 + 6, height = 340 + 6 + GetSystemMetrics(SM_CYCAPTION);
    const LONG x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const LONG y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND dialog = NewWindow(Kind::Dialog, "#32770", "Browse for Folder", style, 0,
                            RECT{x, y, x + width, y + height}, owner, 0);
    Find(dialog)->templateId = IDD_BROWSE_FOR_FOLDER;
    auto child = [dialog](LPCSTR cls, LPCSTR text, DWORD s, DWORD ex, int l, int t, int w, int h,
                          int id) {
        // For a child window the menu argument carries the control's id, which GetDlgItem and
        // WM_COMMAND use later.
        return CreateWindowEx(ex, cls, text, s | WS_CHILD | WS_VISIBLE, l, t, w, h, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    };
    child("Static", info->lpszTitle ? info->lpszTitle : "", SS_LEFT, 0, 12, 40, 296, 28,
          IDC_BROWSE_PROMPT);
    child("Static", "", SS_LEFT, 0, 12, 70, 296, 14, IDC_BROWSE_STATUS);
    browse.tree = child(WC_TREEVIEW, "", TVS_HASLINES | WS_TABSTOP, WS_EX_CLIENTEDGE, 12, 88, 296,
                        200, IDC_BROWSE_TREE);
    child("Button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 152, 304, 75, 23, IDOK);
    child("Button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 233, 304, 75, 23, IDCANCEL);
    // The order matters: the procedure reads this pointer on each message, so it is set first. It
    // points to a local variable, which holds because RunModalLoop returns before this function
    // does.
    SetWindowLongPtr(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&browse));
    SetWindowLongPtr(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BrowseDialogProc));
    const INT_PTR result = RunModalLoop(dialog);
    if (result != IDOK) return std::nullopt;
    // OK without a selected folder leaves this empty, so the caller sees the same as after a
    // cancel.
    return browse.chosen;
}

}  // namespace

LPITEMIDLIST SHBrowseForFolder(LPBROWSEINFO info) {
    if (!info) return nullptr;
    // A callback needs a real dialog window to send its BFFM_ messages to, so its presence chooses
    // the dialog built here. Without one the backend's own folder chooser is used.
    std::optional<std::string> answer =
        info->lpfn
            ? RunBrowseDialog(info)
            : ActiveBackend().BrowseFolder(info->hwndOwner, info->lpszTitle ? info->lpszTitle : "");
    if (!answer) return nullptr;
    LPITEMIDLIST list = MakeItemIdList(*answer);
    if (!list) return nullptr;
    // Receives only the last part of the path, "docs" for "/home/docs". The caller's buffer must
    // hold MAX_PATH characters; a longer name is cut to fit.
    if (info->pszDisplayName) {
        const std::string name = std::filesystem::path(*answer).filename().string();
        const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        std::memcpy(info->pszDisplayName, name.data(), n);
        info->pszDisplayName[n] = '\0';
    }
    // The caller owns the list and releases it with ILFree or CoTaskMemFree.
    return list;
}

BOOL SHGetPathFromIDList(LPCITEMIDLIST list, LPSTR path) {
    // The caller gives no buffer size, so path must have room for MAX_PATH characters. A path that
    // would not fit there with its NUL is refused, not cut.
    if (!list || !path || list->length + 1 > MAX_PATH) return FALSE;
    std::memcpy(path, list->path, list->length + 1);
    return TRUE;
}

// Must stay paired with the malloc in MakeItemIdList. Null is allowed.
void ILFree(LPITEMIDLIST list) { std::free(list); }
