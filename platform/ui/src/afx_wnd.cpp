// Message maps and CWnd: message dispatch, window operations and the default handlers.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "afx_internal.h"
#include "backend.h"
#include "gdi_internal.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "win/strings.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Message maps
// ----------------------------------------------------------------------------------

const MessageMap* CCmdTarget::GetThisMessageMap() {
    // The root of each chain of maps. The entry with a null thunk ends the inner loop of
    // DispatchToMaps, and the null base ends the outer one.
    static const MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

namespace {

// A range test works because the Win32 colour messages, from message box to static, have
// consecutive numbers.
bool IsCtlColor(UINT message) {
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

// Says whether a map entry applies to a message. The entry's own kind decides what is compared:
// commands and notifications need code and id, their reflected forms the code alone, the rest just
// the message number.
bool Matches(const MessageMapEntry& e, const MessageArgs& a) {
    switch (e.message) {
        case WM_COMMAND: {
            // The high word of wParam holds the notification code and the low word the id. With
            // wParam 0x000103E8 the code is 1 and the id 1000, so an entry with code 1 and the
            // range 1000 to 1005 matches.
            if (a.message != WM_COMMAND || HIWORD(a.wParam) != e.code) return false;
            const UINT id = LOWORD(a.wParam);
            // The entry's ids are cut to 16 bits because the message carries no more. An entry id
            // of -1 is thus compared as 65535.
            return id >= (e.id & 0xFFFF) && id <= (e.lastId & 0xFFFF);
        }
        case WM_NOTIFY: {
            // A notification without its header can't be matched, and the check comes before the
            // pointer is read.
            if (a.message != WM_NOTIFY || !a.lParam) return false;
            const auto* header = reinterpret_cast<const NMHDR*>(a.lParam);
            const auto id = static_cast<UINT>(header->idFrom);
            return header->code == e.code && id >= e.id && id <= e.lastId;
        }
        // A reflected message has come back to the control that sent it, so there is no id to tell
        // controls apart and the code is enough.
        case WM_REFLECT_BASE + WM_COMMAND:
            return a.message == e.message && HIWORD(a.wParam) == e.code;
        case WM_REFLECT_BASE + WM_NOTIFY:
            return a.message == e.message && a.lParam &&
                   reinterpret_cast<const NMHDR*>(a.lParam)->code == e.code;
        // One entry for the static colour message answers for the whole family: edits, list boxes,
        // buttons and the others.
        case WM_CTLCOLORSTATIC:
            return IsCtlColor(a.message);
        default:
            return e.message == a.message;
    }
}

}  // namespace

// Searches the maps from the most derived class to its bases, and within a map from the first
// entry down. An entry in a derived class therefore hides one for the same message in a base.
bool CCmdTarget::DispatchToMaps(MessageArgs& args, UINT) {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->thunk; ++e) {
            if (!Matches(*e, args)) continue;
            // The first match ends the search whatever its thunk returns. A thunk that returns
            // false sends the caller to its default handling, not to the next entry or a base map.
            return e->thunk(this, args);
        }
        // Stops at the root, and also at a map whose base function gives the map itself back,
        // which would otherwise loop for good.
        if (!map->base || map->base() == map) break;
    }
    return false;
}

// ---- CWnd
// ------------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // Destroys the window just when this object is the one attached to it. A temporary wrapper
    // from FromHandle isn't, so the window survives it. The derived parts of the object are
    // already gone here, so a message reaching it now would find CWnd's own handlers.
    Window* w = Find(m_hWnd);
    if (w && w->object == this) {
        DestroyWindowTree(m_hWnd);
    }
    m_hWnd = nullptr;
}

namespace {

// Picks the wrapper class from the kind of window, so that the result of GetDlgItem can be cast to
// CEdit or CListCtrl and really be one. Kinds without a case get a plain CWnd.
std::unique_ptr<CWnd> MakeTemporary(Kind kind) {
    switch (kind) {
        case Kind::Button:
            return std::make_unique<CButton>();
        case Kind::Edit:
            return std::make_unique<CEdit>();
        case Kind::Static:
            return std::make_unique<CStatic>();
        case Kind::ComboBox:
            return std::make_unique<CComboBox>();
        case Kind::ListBox:
            return std::make_unique<CListBox>();
        case Kind::ListView:
            return std::make_unique<CListCtrl>();
        case Kind::TreeView:
            return std::make_unique<CTreeCtrl>();
        case Kind::Progress:
            return std::make_unique<CProgressCtrl>();
        case Kind::Slider:
            return std::make_unique<CSliderCtrl>();
        case Kind::Spin:
            return std::make_unique<CSpinButtonCtrl>();
        case Kind::RichEdit:
            return std::make_unique<CRichEditCtrl>();
        case Kind::Tab:
            return std::make_unique<CTabCtrl>();
        default:
            return std::make_unique<CWnd>();
    }
}

}  // namespace

// Gives the CWnd for a window: the attached object if there is one, else a temporary wrapper kept
// in the window's own record. An unknown handle gives null. Callers don't own the result, and a
// temporary one shouldn't be kept longer than the window.
CWnd* CWnd::FromHandle(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    if (w->object) return w->object;
    if (!w->temporary) {
        // The handle is set directly instead of through Attach, so the record's object stays null.
        // FromHandlePermanent goes on answering null, and a real object can still attach later.
        w->temporary = MakeTemporary(w->kind);
        w->temporary->m_hWnd = hwnd;
    }
    return w->temporary.get();
}

// Looks for attached objects only and makes nothing. Reflection uses it because a temporary
// wrapper has no handlers of the program's own to offer a message to.
CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->object : nullptr;
}

BOOL CWnd::Attach(HWND hwnd) {
    Window* w = Find(hwnd);
    // One window has at most one object and one object at most one window. The call fails for an
    // unknown handle, for an object that already has a window, and for a window attached to
    // another object.
    if (!w || m_hWnd || (w->object && w->object != this)) return FALSE;
    w->object = this;
    m_hWnd = hwnd;
    // A procedure left from an earlier window must not receive this one's messages; SubclassWindow
    // sets the new one after this.
    superProc_ = nullptr;
    return TRUE;
}

// Breaks the link on both sides and leaves the window alive. The window's side is cleared just
// when it points here, so another object's link isn't cut.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (Window* w = Find(h); w && w->object == this) w->object = nullptr;
    m_hWnd = nullptr;
    return h;
}

// Attach must come first, because it resets superProc_. The window's former procedure is then
// moved out of its record and into superProc_, where DefWindowProc calls it for messages the maps
// leave alone. PreSubclassWindow runs last, with the window already usable.
BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (!Attach(hwnd)) return FALSE;
    // The window's own procedure comes after this object's maps.
    if (Window* w = Find(hwnd)) superProc_ = std::exchange(w->subclassProc, nullptr);
    PreSubclassWindow();
    return TRUE;
}

// The former procedure is put back while m_hWnd is still set, since Detach clears the handle
// needed to find the record.
HWND CWnd::UnsubclassWindow() {
    if (Window* w = Find(m_hWnd); w && w->object == this && superProc_)
        w->subclassProc = superProc_;
    superProc_ = nullptr;
    return Detach();
}

// A null parent fails here. An id the dialog doesn't have fails further on, in Attach, if the
// lookup gives a handle without a record.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void*) {
    return CreateEx(0, className, windowName, style, rect, parent, id);
}

// Makes the window and then attaches this object to it. No pointer to the object goes into
// CreateWindowEx, so messages sent during creation don't reach its maps; PreSubclassWindow is the
// first place where a derived class can work on the window.
BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, LPVOID) {
    if (m_hWnd) return FALSE;
    // The rectangle holds edges but the call wants a size: left 10 and right 110 give a width of
    // 100. The control id travels in the menu argument, as Win32 does for child windows.
    HWND hwnd = CreateWindowEx(
        exStyle, className ? className : "QvtWindow", windowName, style, rect.left, rect.top,
        rect.right - rect.left, rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    if (!hwnd) return FALSE;
    Attach(hwnd);
    PreSubclassWindow();
    return TRUE;
}

// Doesn't clear m_hWnd itself; without a window it returns FALSE and calls nothing.
BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowText(m_hWnd, text); }
int CWnd::GetWindowText(LPSTR buffer, int size) const {
    return ::GetWindowText(m_hWnd, buffer, size);
}
void CWnd::GetWindowText(CString& text) const {
    // One byte more than the length leaves room for the terminator, and makes the buffer valid for
    // an empty text as well.
    const int n = GetWindowTextLength();
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    ::GetWindowText(m_hWnd, buffer.data(), n + 1);
    text = CString(buffer.data());
    // The text may be a password: the caller's CString is the one copy left.
    qvt::win::CleanseMemory(buffer.data(), buffer.size());
}
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)); }
// Bits to remove go first, then bits to add, so a bit named in both ends up set. Style 0x5 with
// remove 0x1 and add 0x2 becomes 0x6. FALSE means that nothing changed, which includes having no
// window.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    if (!m_hWnd) return FALSE;
    const DWORD style = GetStyle();
    const DWORD updated = (style & ~remove) | add;
    if (updated == style) return FALSE;
    SetWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(updated));
    return TRUE;
}
// The same steps for the extended style, with the same meaning of FALSE.
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
    if (!m_hWnd) return FALSE;
    const DWORD style = GetExStyle();
    const DWORD updated = (style & ~remove) | add;
    if (updated == style) return FALSE;
    SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(updated));
    return TRUE;
}
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
// The result may be a temporary wrapper, or null when the dialog has no such control, so callers
// check it before use.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemText(m_hWnd, id, text); }
int CWnd::GetDlgItemText(int id, LPSTR buffer, int size) const {
    return static_cast<int>(::GetDlgItemText(m_hWnd, id, buffer, size));
}
int CWnd::GetDlgItemText(int id, CString& text) const {
    // Emptied first, so a missing control gives an empty text and length 0 rather than what the
    // caller had before.
    text.Empty();
    if (CWnd* item = GetDlgItem(id)) item->GetWindowText(text);
    return text.GetLength();
}
// Reads a control's text straight into secret buffers, without passing through a CString. A
// missing control and an empty one both give an empty result.
qvt::win::SecretString CWnd::GetDlgItemSecret(int id) const {
    qvt::win::SecretString text;
    CWnd* item = GetDlgItem(id);
    const int length = item != nullptr ? item->GetWindowTextLength() : 0;
    if (length <= 0) return text;
    // The extra byte is for the terminator: a text of 8 characters needs a buffer of 9, and 8 is
    // the count copied.
    qvt::win::SecretBytes buffer(static_cast<size_t>(length) + 1);
    const int copied = item->GetWindowText(reinterpret_cast<LPSTR>(buffer.data()),
                                           static_cast<int>(buffer.size()));
    // The view ends at the copied count, so the terminator and unused bytes stay out of the
    // result. A negative count is taken as 0.
    text.assign(std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                 static_cast<size_t>(copied > 0 ? copied : 0)));
    return text;
}
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    ::SetDlgItemInt(m_hWnd, id, value, isSigned);
}
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}
void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
void CWnd::CheckRadioButton(int first, int last, int check) {
    ::CheckRadioButton(m_hWnd, first, last, check);
}
// Tries the ids in order, both ends included, and returns the first that is checked. As 0 stands
// for none, a group shouldn't use 0 as an id.
int CWnd::GetCheckedRadioButton(int first, int last) {
    for (int id = first; id <= last; ++id)
        if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
    return 0;
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendDlgItemMessage(m_hWnd, id, message, wParam, lParam);
}
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    // A null rectangle leaves the window where it is. Otherwise edges become a size, as in
    // CreateEx.
    if (rect)
        MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                   repaint);
}
BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
}
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
void CWnd::ClientToScreen(LPRECT rect) const {
    // Converting one point gives the shift for the whole rectangle, so its size is kept. With the
    // client origin at (100, 50) on the screen, (0,0)-(20,10) becomes (100,50)-(120,60).
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    OffsetRect(rect, origin.x, origin.y);
}
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ScreenToClient(LPRECT rect) const {
    // Uses the same origin as the conversion above and subtracts it, so the two functions undo
    // each other.
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    OffsetRect(rect, -origin.x, -origin.y);
}
void CWnd::MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }
// Centres on the screen whatever window is passed. On a screen 1920 wide, a window of 400 goes to
// x = (1920 - 400) / 2 = 760.
void CWnd::CenterWindow(CWnd*) {
    RECT r{};
    GetWindowRect(&r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    // The flags make the zero size and the null window before it count for nothing, so just the
    // position changes.
    SetWindowPos(nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}
// Returns the window that had the focus before, or null if there was none.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
BOOL CWnd::RedrawWindow(LPCRECT rect, void*, UINT flags) {
    return ::RedrawWindow(m_hWnd, rect, nullptr, flags);
}
// Redraw suppression only spares flicker; the views keep up with the model either way.
void CWnd::SetRedraw(BOOL) {}
// The CDC is a temporary wrapper that doesn't own the context. Each successful call needs a
// ReleaseDC on the same window.
CDC* CWnd::GetDC() {
    HDC hdc = ::GetDC(m_hWnd);
    return hdc ? CDC::FromHandle(hdc) : nullptr;
}
// Gives the same context as GetDC, so drawing starts at the client area and not at the frame.
CDC* CWnd::GetWindowDC() { return GetDC(); }
int CWnd::ReleaseDC(CDC* dc) {
    if (!dc) return 0;
    // The handle is read out first, because forgetting the wrapper may destroy the very CDC that
    // dc points to. The caller's pointer is not to be used after this call.
    HDC hdc = dc->m_hDC;
    ForgetTemporaryDc(hdc);
    return ::ReleaseDC(m_hWnd, hdc);
}
void CWnd::ShowScrollBar(UINT bar, BOOL show) {
    ::ShowScrollBar(m_hWnd, static_cast<int>(bar), show);
}
// A null font sends a null handle, and the control is told through WM_SETFONT whether to redraw.
void CWnd::SetFont(CFont* font, BOOL redraw) {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}
CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessage(m_hWnd, WM_GETFONT, 0, 0)));
}
HICON CWnd::SetIcon(HICON icon, BOOL big) {
    Window* w = Find(m_hWnd);
    if (!w) return nullptr;
    // A reference to the chosen field lets the old icon be read and the new one stored in one
    // place. The change is announced afterwards, so whoever reacts to it finds the new icon. The
    // old handle goes back to the caller.
    HICON& slot = big ? w->bigIcon : w->smallIcon;
    HICON previous = slot;
    slot = icon;
    NotifyChanged(m_hWnd, Change::Image);
    return previous;
}
HICON CWnd::GetIcon(BOOL big) const {
    Window* w = Find(m_hWnd);
    return w ? (big ? w->bigIcon : w->smallIcon) : nullptr;
}
CMenu* CWnd::GetSystemMenu(BOOL revert) const {
    return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert));
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    // The copy keeps the caption alive while the box is open; the application's name stands in
    // when the caller gives none.
    const std::string c = caption ? caption : ApplicationName();
    return ::MessageBox(m_hWnd, text, c.c_str(), type);
}

void CWnd::WinHelp(DWORD_PTR data, UINT command) {
    // An application object gets the request first, so its own WinHelp decides. Its arguments are
    // in another order than those of the global function.
    if (CWinApp* app = AfxGetApp())
        app->WinHelp(data, command);
    else
        ::WinHelp(m_hWnd, "", command, data);
}

// TRUE moves data from the controls to the members, FALSE the other way. A failed check throws out
// of DoDataExchange, however deep, and becomes FALSE here. There is no rollback: what was
// exchanged before the failure stays.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

// The entry point for each message to this object. Commands and notifications go to their virtual
// functions, the rest straight to the maps, and what nobody handles goes to DefWindowProc.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The message being handled is kept in members so that Default can repeat it. Handlers can
    // send further messages to the same window, which come through here again; saving and
    // restoring lets the outer handler's Default still see its own message.
    const UINT savedMessage = currentMessage_;
    const WPARAM savedWParam = currentWParam_;
    const LPARAM savedLParam = currentLParam_;
    currentMessage_ = message;
    currentWParam_ = wParam;
    currentLParam_ = lParam;
    LRESULT result = 0;
    bool handled = false;
    // A handled command leaves the result at 0, while a notification's handler can set it through
    // the pointer.
    if (message == WM_COMMAND) {
        handled = OnCommand(wParam, lParam) != FALSE;
    } else if (message == WM_NOTIFY) {
        handled = OnNotify(wParam, lParam, &result) != FALSE;
    } else {
        MessageArgs args{message, wParam, lParam, 0};
        handled = DispatchToMaps(args);
        result = args.result;
        // Without a map entry, a colour message still reaches the virtual OnCtlColor. wParam is
        // the device context and lParam the control. The type passed is the static one for the
        // whole family, so an override can't tell kinds of control apart by it.
        if (!handled && IsCtlColor(message)) {
            result = reinterpret_cast<LRESULT>(
                OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),
                           FromHandle(reinterpret_cast<HWND>(lParam)), CTLCOLOR_STATIC));
            handled = true;
        }
    }
    if (!handled) result = DefWindowProc(message, wParam, lParam);
    currentMessage_ = savedMessage;
    currentWParam_ = savedWParam;
    currentLParam_ = savedLParam;
    return result;
}

// After SubclassWindow the window's former procedure comes next, which keeps a control's built-in
// behaviour; otherwise the system's default handling runs.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (superProc_) return ::CallWindowProc(superProc_, m_hWnd, message, wParam, lParam);
    return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

// Repeats the message as it arrived. A handler that has changed its own arguments doesn't change
// what is passed on here.
LRESULT CWnd::Default() { return DefWindowProc(currentMessage_, currentWParam_, currentLParam_); }

// The control that sent the command is asked first and this window's maps second. A command from a
// menu has no control in lParam and goes directly to the maps.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (auto control = reinterpret_cast<HWND>(lParam)) {
        // The test against this keeps a window from being asked twice about its own message.
        if (CWnd* child = FromHandlePermanent(control); child && child != this)
            if (child->OnChildNotify(WM_COMMAND, wParam, lParam, nullptr)) return TRUE;
    }
    MessageArgs args{WM_COMMAND, wParam, lParam, 0};
    return DispatchToMaps(args) ? TRUE : FALSE;
}

// As with OnCommand, the sending control comes first. A null header ends as not handled, before it
// is read.
BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header) return FALSE;
    if (CWnd* child = FromHandlePermanent(header->hwndFrom); child && child != this)
        if (child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) return TRUE;
    MessageArgs args{WM_NOTIFY, wParam, lParam, 0};
    const bool handled = DispatchToMaps(args);
    // The caller's result is written just when a handler ran, so an unhandled notification leaves
    // it as it was.
    if (handled && result) *result = args.result;
    return handled ? TRUE : FALSE;
}

// Runs in the control and not in its parent. Adding WM_REFLECT_BASE gives the message a number of
// its own, so the control's entries for commands from its own children don't match by mistake.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    MessageArgs args{WM_REFLECT_BASE + message, wParam, lParam, 0};
    const bool handled = DispatchToMaps(args);
    if (handled && result) *result = args.result;
    return handled ? TRUE : FALSE;
}

// Derived dialogs override this to exchange their fields; UpdateData calls it in both directions.
void CWnd::DoDataExchange(CDataExchange*) {}
// Called by SubclassWindow and CreateEx once the handle is attached, so an override can use the
// window.
void CWnd::PreSubclassWindow() {}
void CWnd::PostNcDestroy() {}
// FALSE means the message wasn't consumed and should go on its normal way.
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// The base handlers from here on ignore their arguments and repeat the current message. A derived
// handler that calls one gets the default behaviour, with its result where there is one.
void CWnd::OnPaint() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd* wnd, UINT) {
    // A control may answer for itself (ON_WM_CTLCOLOR_REFLECT).
    if (CWnd* child = wnd ? FromHandlePermanent(wnd->m_hWnd) : nullptr; child && child != this) {
        // The reflected message has the static number for each kind of control, and lParam carries
        // the control type rather than a window handle.
        MessageArgs args{WM_REFLECT_BASE + WM_CTLCOLORSTATIC,
                         reinterpret_cast<WPARAM>(dc ? dc->m_hDC : nullptr),
                         static_cast<LPARAM>(CTLCOLOR_STATIC), 0};
        // A null brush counts as no answer, so the control can decline and the default colours
        // apply.
        if (child->DispatchToMaps(args) && args.result)
            return reinterpret_cast<HBRUSH>(args.result);
    }
    // An override can be called outside a colour message, and the static one is then used. The
    // context and the window come from the arguments, not from the saved message as in Default.
    return reinterpret_cast<HBRUSH>(
        ::DefWindowProc(m_hWnd, IsCtlColor(currentMessage_) ? currentMessage_ : WM_CTLCOLORSTATIC,
                        reinterpret_cast<WPARAM>(dc ? dc->m_hDC : nullptr),
                        reinterpret_cast<LPARAM>(wnd ? wnd->m_hWnd : nullptr)));
}
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
BOOL CWnd::OnQueryNewPalette() { return static_cast<BOOL>(Default()); }
void CWnd::OnPaletteChanged(CWnd*) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
