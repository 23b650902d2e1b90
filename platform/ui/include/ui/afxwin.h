// The MFC-style window classes: CWnd and CDialog over the control model, message maps,
// dialog data exchange, the GDI wrappers (CDC, CPen, CBrush, CFont, CBitmap) and the
// standard controls (CButton, CEdit, CStatic, CComboBox, CListBox).
//
// Message maps: a class declares DECLARE_MESSAGE_MAP() (which overrides GetMessageMap, so the
// class marks its other overrides 'override' too) and lists its handlers between
// BEGIN_MESSAGE_MAP(Class, Base) and END_MESSAGE_MAP(). Messages are looked up from the most
// derived map to the base maps; a command or notification from a control is first offered
// to the control's own object (reflection: ON_CONTROL_REFLECT, ON_NOTIFY_REFLECT,
// ON_WM_CTLCOLOR_REFLECT), then to the parent's map.
//
// Dialogs: CDialog(templateId) finds its template with the resource layer in the resource
// module (AfxGetResourceHandle(), the executable by default). DoModal builds the dialog's
// windows from the template (dialog units converted with the fixed base units of ui/user.h),
// sends WM_INITDIALOG (OnInitDialog, whose base calls UpdateData(FALSE)), runs the modal loop
// of the backend until EndDialog, destroys the windows (OnDestroy, PostNcDestroy) and returns
// the EndDialog value (-1 when the template is missing).
//
// Handles: m_hWnd is the handle of the attached window. Objects attached by DDX_Control or
// SubclassDlgItem stay attached until the window is destroyed. FromHandle gives the
// attached object, or a temporary one that the window owns and that lives as long as it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/commctrl.h"
#include "ui/cstring.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/secret.h"

#ifndef afx_msg
#define afx_msg
#endif

// Message-map thunks take a CCmdTarget pointer and CBitmap takes a CDC pointer before either class
// is defined. Pointers need no more than the name, so these declarations are enough.
class CWnd;
class CDC;
class CCmdTarget;
class CDataExchange;

// ---- Geometry
// -------------------------------------------------------------------------------------
class CPoint : public POINT {
public:
    // A bare POINT would start with indeterminate coordinates; this one starts at the origin.
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
    CPoint(POINT p) : POINT(p) {}
    // Unpacks a mouse message's lParam, x in the low half and y in the high half. The halves are
    // read as signed 16-bit numbers, so a point left of the window stays at -5 instead of becoming
    // 65531. It is explicit so that a plain integer does not silently turn into a point.
    explicit CPoint(LPARAM lp) : POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
    bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx, int cy) : SIZE{cx, cy} {}
    CSize(SIZE s) : SIZE(s) {}
    bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

// A rectangle whose right and bottom edges lie just outside it. Nothing here forces left <= right
// or top <= bottom, so an inverted rectangle is a legal value and its width or height is negative.
// CRect(10, 20, 110, 70) is 100 wide and 50 high.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    // Turns a size into edges: the point (10, 20) with the size 100 x 50 gives right 110 and
    // bottom 70.
    CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division drops the half and rounds toward zero: edges 0 and 5 give 2, edges -5 and 0
    // give -2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Counts inverted rectangles as empty too, as well as those with zero width or height.
    BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
    // Left and top belong to the rectangle, right and bottom do not, so neighbours sharing an edge
    // never both claim a point. In CRect(0, 0, 10, 10) the point (9, 9) is inside and (10, 10) is
    // outside. An inverted rectangle contains no point.
    BOOL PtInRect(POINT p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    void SetRect(int l, int t, int r, int b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    void OffsetRect(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    // Moves both opposite edges outwards, so the width grows by twice dx and the height by twice
    // dy. (10, 10, 20, 20) inflated by 2 and 3 becomes (8, 7, 22, 23), which is 14 x 16.
    void InflateRect(int dx, int dy) {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    // Deflating by more than half the size inverts the rectangle instead of stopping at empty: a
    // width of 10 deflated by 6 becomes -2. Check IsRectEmpty afterwards when the amount is not
    // known to fit.
    void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
    void NormalizeRect();
    // The pointer is to this object itself, so a function that fills a LPRECT writes straight into
    // the CRect. A const CRect converts only to LPCRECT and cannot be changed this way.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    bool operator==(const CRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// ---- Objects and message maps
// -------------------------------------------------------------------------
class QVT_UI_API CObject {
public:
    // Virtual so that deleting any wrapper, window or dialog through a base pointer runs the
    // derived destructor.
    virtual ~CObject() = default;
};

namespace qvt::ui {

// Carries one message through the map search by reference. A thunk's bool says whether the message
// was taken, while the answer for the sender travels separately in result. Thunks of plain
// commands do not touch result, so the value the caller put there stays.
struct MessageArgs {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
};

// One handler: the message (WM_COMMAND and WM_NOTIFY with a code and a range of control
// ids; reflected ones offset by WM_REFLECT_BASE) and a thunk that calls the member function.
struct MessageMapEntry {
    UINT message;
    // The notification code for control and notify entries; 0 for commands and for plain window
    // messages, which have none.
    UINT code;
    // First and last control id of the entry, both included. Single-control macros store the same
    // id twice; window messages and reflected entries store 0, since no id is needed to find their
    // target.
    UINT id;
    UINT lastId;
    // A plain function pointer, so a lambda stored here must not capture anything: whatever it
    // needs comes in through target and args. Returning false reports the message as not taken.
    bool (*thunk)(CCmdTarget* target, MessageArgs& args);
};

// One class's table and the way to its base's table. The base is held as a function rather than a
// pointer to a finished map, so no map depends on another source file's statics having been
// initialized first.
struct MessageMap {
    const MessageMap* (*base)();
    // No count is stored; the table ends at the entry with zero fields and a null thunk that
    // END_MESSAGE_MAP adds.
    const MessageMapEntry* entries;
};

}  // namespace qvt::ui

// Leaves the access level at protected, so a class must write its own public: after it. The
// 'override' makes it compile only in classes derived from CCmdTarget. The friend declaration lets
// MessageMapAccess reach the protected static function when a derived class links to its base's
// map.
#define DECLARE_MESSAGE_MAP()                                    \
protected:                                                       \
    static const ::qvt::ui::MessageMap* GetThisMessageMap();     \
    const ::qvt::ui::MessageMap* GetMessageMap() const override; \
    template <typename>                                          \
    friend struct ::qvt::ui::MessageMapAccess;

namespace qvt::ui {
// Gives a derived class's map the address of its base's protected map function. If T declares no
// map of its own, as with CStatic or CEdit, the name resolves to the inherited function and the
// chain continues at the nearest ancestor that has one.
template <typename T>
struct MessageMapAccess {
    static const MessageMap* Get() { return T::GetThisMessageMap(); }
};
}  // namespace qvt::ui

// Opens GetThisMessageMap and its table, leaving two braces for END_MESSAGE_MAP to close, so the
// two macros must come as a pair. The entries sit inside a member function of the class, which is
// why their thunks may call private and protected handlers. ThisClass is the type the thunks cast
// to; it is marked maybe_unused for maps without entries.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                   \
    const ::qvt::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::qvt::ui::MessageMap* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                             \
        using TheBaseClass = baseClass;                                                          \
        static const ::qvt::ui::MessageMapEntry entries[] = {
// The terminating entry also keeps the array from being empty when a class lists no handlers. The
// map stores the address of the base's function without calling it, so the base map is built when
// somebody first asks for it.
#define END_MESSAGE_MAP()                                                                      \
    { 0, 0, 0, 0, nullptr }                                                                    \
    }                                                                                          \
    ;                                                                                          \
    static const ::qvt::ui::MessageMap map = {&::qvt::ui::MessageMapAccess<TheBaseClass>::Get, \
                                              entries};                                        \
    return &map;                                                                               \
    }

// Wraps a handler call in a captureless lambda and reports the message as taken, whatever the
// handler returns. The static_cast is unchecked: it holds because the entries are reached through
// the target's own GetMessageMap or that map's base chain. The macro takes one argument, so commas
// in the body must stand inside parentheses.
#define QVT_THUNK(body)                                    \
    [](CCmdTarget* t, ::qvt::ui::MessageArgs& a) -> bool { \
        auto* self = static_cast<ThisClass*>(t);           \
        (void)self;                                        \
        (void)a;                                           \
        body;                                              \
        return true;                                       \
    }

// Commands and control notifications.
#define ON_COMMAND(id, fn) \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), QVT_THUNK(self->fn())},
// One handler serves a run of ids, both ends included, and learns from wParam's low word which one
// it was. With the range 100 to 104 and the command 102, it is called as fn(102).
#define ON_COMMAND_RANGE(id, last, fn)                              \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(last), \
     QVT_THUNK(self->fn(LOWORD(a.wParam)))},
// The handler gets no arguments, since code and id are fixed by the entry. Each entry macro ends
// in its own comma, so the lines of a map are written without separators.
#define ON_CONTROL(code, id, fn)                                                        \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     QVT_THUNK(self->fn())},
// Like ON_CONTROL for a run of ids, with the sending control's id passed to the handler.
#define ON_CONTROL_RANGE(code, id, last, fn)                                              \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(last), \
     QVT_THUNK(self->fn(LOWORD(a.wParam)))},
// BN_CLICKED is 0 in Windows, the same code ON_COMMAND stores, so both macros yield the same entry
// for an id and a button click looks like a menu command.
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_UPDATE(id, fn) ON_CONTROL(EN_UPDATE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(EN_SETFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_CBN_SELENDOK(id, fn) ON_CONTROL(CBN_SELENDOK, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
// The handler takes an NMHDR pointer and a result pointer; its answer goes to the sender through
// *result, because the thunk itself reports the message as taken in any case. The cast to UINT is
// needed because many notification codes are negative numbers.
#define ON_NOTIFY(code, id, fn)                                                        \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
     QVT_THUNK(self->fn(reinterpret_cast<NMHDR*>(a.lParam), &a.result))},
// Puts the control id in front of the ON_NOTIFY arguments, so that one handler can tell the
// controls of the range apart.
#define ON_NOTIFY_RANGE(code, id, last, fn)                                              \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(last), \
     QVT_THUNK(                                                                          \
         self->fn(static_cast<UINT>(a.wParam), reinterpret_cast<NMHDR*>(a.lParam), &a.result))},
// Reflected to the control's own class.
#define ON_CONTROL_REFLECT(code, fn) \
    {WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(code), 0, 0, QVT_THUNK(self->fn())},
// Unlike ON_CONTROL_REFLECT, the handler decides: a nonzero answer keeps the notification, while
// FALSE reports it as not taken and leaves it for the parent's map.
#define ON_CONTROL_REFLECT_EX(code, fn)                           \
    {WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(code), 0, 0, \
     [](CCmdTarget* t, ::qvt::ui::MessageArgs&) -> bool {         \
         return static_cast<ThisClass*>(t)->fn() != FALSE;        \
     }},
// Runs in the control's own class with the same two arguments as ON_NOTIFY. The id is 0 because
// the control is itself the target.
#define ON_NOTIFY_REFLECT(code, fn)                              \
    {WM_REFLECT_BASE + WM_NOTIFY, static_cast<UINT>(code), 0, 0, \
     QVT_THUNK(self->fn(reinterpret_cast<NMHDR*>(a.lParam), &a.result))},
// Calls the class's CtlColor(CDC*, UINT). Here lParam carries the CTLCOLOR_ kind, not the
// control's handle as in ON_WM_CTLCOLOR. A null brush means the control does not want to colour
// itself: the thunk returns false and the parent may answer.
#define ON_WM_CTLCOLOR_REFLECT()                                                             \
    {WM_REFLECT_BASE + WM_CTLCOLORSTATIC, 0, 0, 0,                                           \
     [](CCmdTarget* t, ::qvt::ui::MessageArgs& a) -> bool {                                  \
         HBRUSH b = static_cast<ThisClass*>(t)->CtlColor(                                    \
             CDC::FromHandle(reinterpret_cast<HDC>(a.wParam)), static_cast<UINT>(a.lParam)); \
         a.result = reinterpret_cast<LRESULT>(b);                                            \
         return b != nullptr;                                                                \
     }},
// Window messages.
#define ON_MESSAGE(message, fn) \
    {static_cast<UINT>(message), 0, 0, 0, QVT_THUNK(a.result = self->fn(a.wParam, a.lParam))},
// The ON_WM_ macros call a handler by its fixed name on ThisClass. CWnd's versions are not
// virtual, so redefining OnPaint in a derived class has no effect until that class also lists the
// macro in its own map.
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, QVT_THUNK(self->OnPaint())},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, QVT_THUNK(self->OnDestroy())},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, QVT_THUNK(self->OnClose())},
// The handler's BOOL becomes the message's result, so it must be TRUE when the background has been
// painted.
#define ON_WM_ERASEBKGND()   \
    {WM_ERASEBKGND, 0, 0, 0, \
     QVT_THUNK(a.result = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(a.wParam))))},
// One entry, filed under WM_CTLCOLORSTATIC, serves the whole family. The thunk picks the kind from
// a.message, which must therefore still hold the message as sent: WM_CTLCOLOREDIT gives
// CTLCOLOR_EDIT, and whatever matches none of the four tests gives CTLCOLOR_STATIC.
#define ON_WM_CTLCOLOR()                                                                 \
    {WM_CTLCOLORSTATIC, 0, 0, 0,                                                         \
     QVT_THUNK(a.result = reinterpret_cast<LRESULT>(                                     \
                   self->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(a.wParam)),    \
                                    CWnd::FromHandle(reinterpret_cast<HWND>(a.lParam)),  \
                                    a.message == WM_CTLCOLORDLG       ? CTLCOLOR_DLG     \
                                    : a.message == WM_CTLCOLOREDIT    ? CTLCOLOR_EDIT    \
                                    : a.message == WM_CTLCOLORBTN     ? CTLCOLOR_BTN     \
                                    : a.message == WM_CTLCOLORLISTBOX ? CTLCOLOR_LISTBOX \
                                                                      : CTLCOLOR_STATIC)))},
#define ON_WM_HELPINFO() \
    {WM_HELP, 0, 0, 0,   \
     QVT_THUNK(a.result = self->OnHelpInfo(reinterpret_cast<HELPINFO*>(a.lParam)))},
#define ON_WM_QUERYNEWPALETTE() \
    {WM_QUERYNEWPALETTE, 0, 0, 0, QVT_THUNK(a.result = self->OnQueryNewPalette())},
#define ON_WM_PALETTECHANGED()   \
    {WM_PALETTECHANGED, 0, 0, 0, \
     QVT_THUNK(self->OnPaletteChanged(CWnd::FromHandle(reinterpret_cast<HWND>(a.wParam))))},
// The command is handed on as it came in wParam, with no bits masked off.
#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, 0, 0, QVT_THUNK(self->OnSysCommand(static_cast<UINT>(a.wParam), a.lParam))},
// wParam is split in two: the low word is the activation state, the high word tells whether the
// window is minimized.
#define ON_WM_ACTIVATE()                                                            \
    {WM_ACTIVATE, 0, 0, 0,                                                          \
     QVT_THUNK(self->OnActivate(LOWORD(a.wParam),                                   \
                                CWnd::FromHandle(reinterpret_cast<HWND>(a.lParam)), \
                                HIWORD(a.wParam)))},
// Width and height arrive packed in lParam as unsigned 16-bit halves: 0x00C80140 gives cx 0x140 =
// 320 and cy 0xC8 = 200.
#define ON_WM_SIZE()   \
    {WM_SIZE, 0, 0, 0, \
     QVT_THUNK(self->OnSize(static_cast<UINT>(a.wParam), LOWORD(a.lParam), HIWORD(a.lParam)))},
#define ON_WM_SHOWWINDOW()   \
    {WM_SHOWWINDOW, 0, 0, 0, \
     QVT_THUNK(self->OnShowWindow(static_cast<BOOL>(a.wParam), static_cast<UINT>(a.lParam)))},
// Mouse macros unpack the position with CPoint(LPARAM) rather than LOWORD and HIWORD, which keeps
// negative coordinates right while the mouse is captured and outside the window.
#define ON_WM_MOUSEMOVE()   \
    {WM_MOUSEMOVE, 0, 0, 0, \
     QVT_THUNK(self->OnMouseMove(static_cast<UINT>(a.wParam), CPoint(a.lParam)))},
#define ON_WM_LBUTTONDOWN()   \
    {WM_LBUTTONDOWN, 0, 0, 0, \
     QVT_THUNK(self->OnLButtonDown(static_cast<UINT>(a.wParam), CPoint(a.lParam)))},
#define ON_WM_LBUTTONUP()   \
    {WM_LBUTTONUP, 0, 0, 0, \
     QVT_THUNK(self->OnLButtonUp(static_cast<UINT>(a.wParam), CPoint(a.lParam)))},
#define ON_WM_LBUTTONDBLCLK()   \
    {WM_LBUTTONDBLCLK, 0, 0, 0, \
     QVT_THUNK(self->OnLButtonDblClk(static_cast<UINT>(a.wParam), CPoint(a.lParam)))},
// The position is wParam's high word and so holds 16 bits: 70000 would arrive as 4464. The sender
// may be some other control, such as a slider, cast to CScrollBar; that class adds no members, so
// handlers should use it as a plain CWnd.
#define ON_WM_HSCROLL()                      \
    {WM_HSCROLL, 0, 0, 0,                    \
     QVT_THUNK(self->OnHScroll(              \
         LOWORD(a.wParam), HIWORD(a.wParam), \
         reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(a.lParam)))))},
#define ON_WM_VSCROLL()                      \
    {WM_VSCROLL, 0, 0, 0,                    \
     QVT_THUNK(self->OnVScroll(              \
         LOWORD(a.wParam), HIWORD(a.wParam), \
         reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(a.lParam)))))},

// The kinds a handler gets as ctlColor. ON_WM_CTLCOLOR produces DLG, EDIT, BTN, LISTBOX and
// STATIC; it does not produce MSGBOX or SCROLLBAR.
inline constexpr UINT CTLCOLOR_MSGBOX = 0;
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_LISTBOX = 2;
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_DLG = 4;
inline constexpr UINT CTLCOLOR_SCROLLBAR = 5;
inline constexpr UINT CTLCOLOR_STATIC = 6;

class QVT_UI_API CCmdTarget : public CObject {
public:
    // Offers a message to this object's maps, most derived first. True when a handler took it.
    bool DispatchToMaps(qvt::ui::MessageArgs& args, UINT reflectBase = 0);
    // The wait cursor, counted: shown from the first Begin to the matching End.
    void BeginWaitCursor();
    // Must match one BeginWaitCursor; a missing call leaves the count up. CWaitCursor does the
    // pairing by scope, which also covers early returns.
    void EndWaitCursor();
    void RestoreWaitCursor();

protected:
    // Written out instead of using DECLARE_MESSAGE_MAP, whose 'override' needs a base function:
    // the chain of maps ends in this class.
    static const qvt::ui::MessageMap* GetThisMessageMap();
    virtual const qvt::ui::MessageMap* GetMessageMap() const;
    template <typename>
    friend struct qvt::ui::MessageMapAccess;
};

// ---- GDI wrappers
// ------------------------------------------------------------------------------------
class QVT_UI_API CGdiObject : public CObject {
public:
    // The wrapped handle, null while the object wraps nothing.
    HGDIOBJ m_hObject = nullptr;
    CGdiObject() = default;
    ~CGdiObject() override;
    // Not copyable, so copying cannot leave two wrappers responsible for one handle. Pass wrappers
    // by pointer or reference.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    // Takes size and buffer in the order MFC uses and puts the handle in front. The :: is
    // required, since the member hides the global function of the same name.
    int GetObject(int size, LPVOID buffer) const { return ::GetObject(m_hObject, size, buffer); }
};

class QVT_UI_API CPen : public CGdiObject {
public:
    CPen() = default;
    // Drops CreatePen's answer, as a constructor has nothing to return. Code that must notice a
    // failure should default-construct and call CreatePen itself.
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color);
    // The cast trusts that the handle really is a pen: the type is not checked, so attaching
    // another kind of object would go unnoticed here. The same holds for the brush, font, bitmap
    // and palette conversions.
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
    static CPen* FromHandle(HPEN pen);
};

class QVT_UI_API CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color);
    BOOL CreateSysColorBrush(int index);
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    static CBrush* FromHandle(HBRUSH brush);
};

class QVT_UI_API CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONT* font);
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                    BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, LPCSTR faceName);
    // Height in tenths of a point, as MFC takes it.
    BOOL CreatePointFont(int pointSize10, LPCSTR faceName, CDC* dc = nullptr);
    // Passes on GetObject's count, so 0 means that nothing was filled in.
    int GetLogFont(LOGFONT* font) const { return GetObject(sizeof(LOGFONT), font); }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    static CFont* FromHandle(HFONT font);
};

class QVT_UI_API CBitmap : public CGdiObject {
public:
    BOOL LoadBitmap(UINT id);
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
    // Fills in the bitmap's description, such as its size and colour depth; the pixels are not
    // copied into the caller's structure.
    int GetBitmap(BITMAP* bitmap) const { return GetObject(sizeof(BITMAP), bitmap); }
    CSize GetBitmapDimension() const;
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HBITMAP bitmap);
};

class QVT_UI_API CPalette : public CGdiObject {
public:
    BOOL CreatePalette(const LOGPALETTE* palette);
    operator HPALETTE() const { return static_cast<HPALETTE>(m_hObject); }
};

// A device context with its drawing calls. Most members forward to the global function of the same
// name with m_hDC in front, and the :: keeps them from calling themselves. The object must
// therefore hold a context before anything is drawn.
class QVT_UI_API CDC : public CObject {
public:
    HDC m_hDC = nullptr;
    CDC() = default;
    ~CDC() override;
    // Copying is ruled out because two objects with owned_ set would both delete the same context.
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }
    static CDC* FromHandle(HDC hdc);
    BOOL Attach(HDC hdc);
    HDC Detach();
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();

    // The typed overloads answer the object selected before. Keep it and select it back before the
    // new one is destroyed, because a GDI object must not be deleted while a context still uses
    // it.
    CGdiObject* SelectObject(CGdiObject* object);
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    // For raw handles. The caller gets a handle back, not a wrapper, and restores it through this
    // same overload.
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    CGdiObject* SelectStockObject(int index);
    CPalette* SelectPalette(CPalette* palette, BOOL forceBackground);
    // Acts on the palette now selected, so SelectPalette has to come first.
    UINT RealizePalette() { return ::RealizePalette(m_hDC); }
    CFont* GetCurrentFont() const;

    // Like the other setters here, it answers the previous setting, which a handler drawing on a
    // borrowed context can use to put things back.
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
    int SetMapMode(int mode) { return ::SetMapMode(m_hDC, mode); }
    int GetMapMode() const { return ::GetMapMode(m_hDC); }
    CPoint SetViewportOrg(int x, int y);
    // Converts the points in place according to the mapping mode and origins in force at the call,
    // so set those first.
    void DPtoLP(LPPOINT points, int count = 1) const { ::DPtoLP(m_hDC, points, count); }
    void DPtoLP(LPRECT rect) const;
    void LPtoDP(LPPOINT points, int count = 1) const { ::LPtoDP(m_hDC, points, count); }
    void LPtoDP(LPRECT rect) const;

    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(LPCRECT r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
    BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
    // A null brush is passed on as a null handle instead of being dereferenced. The explicit
    // HBRUSH cast picks one conversion, since a CBrush also converts to HGDIOBJ.
    void FillRect(LPCRECT r, CBrush* brush) {
        ::FillRect(m_hDC, r, brush ? static_cast<HBRUSH>(*brush) : nullptr);
    }
    void FillSolidRect(LPCRECT r, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FrameRect(LPCRECT r, CBrush* brush) {
        ::FrameRect(m_hDC, r, brush ? static_cast<HBRUSH>(*brush) : nullptr);
    }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop);
    BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh,
                    DWORD rop);
    BOOL PatBlt(int x, int y, int w, int h, DWORD rop) { return ::PatBlt(m_hDC, x, y, w, h, rop); }
    // Passes the length from the CString, so the drawing function does not have to search for the
    // end of the text.
    BOOL TextOut(int x, int y, const CString& text) {
        return ::TextOut(m_hDC, x, y, text, text.GetLength());
    }
    // The rectangle is not const: with DT_CALCRECT it is an output and receives the size the text
    // needs, while nothing is drawn.
    int DrawText(const CString& text, LPRECT rect, UINT format) {
        return ::DrawText(m_hDC, text, text.GetLength(), rect, format);
    }
    CSize GetTextExtent(const CString& text) const;
    BOOL GetTextMetrics(LPTEXTMETRIC tm) const { return ::GetTextMetrics(m_hDC, tm); }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    // Keep the number it answers and give it to RestoreDC to bring back the pens, colours and
    // origins of that moment. Restoring an outer state also discards the saves made after it, so
    // the pairs should nest.
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }

protected:
    bool owned_ = false;  // DeleteDC at destruction
};

// Device contexts for painting (WM_PAINT), for a window's client area, and for the window.
class QVT_UI_API CPaintDC : public CDC {
public:
    // Use it as a local in a WM_PAINT handler, so that construction and destruction bracket the
    // drawing as BeginPaint and EndPaint do.
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

private:
    // Kept as a handle, not as the CWnd pointer passed in, so the end of painting does not depend
    // on that object.
    HWND hwnd_;
};

class QVT_UI_API CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

private:
    HWND hwnd_;
};

class QVT_UI_API CWindowDC : public CClientDC {
public:
    // Adds no handling of its own: the context is obtained and given back by the CClientDC part.
    explicit CWindowDC(CWnd* wnd) : CClientDC(wnd) {}
};

// ---- Windows
// ---------------------------------------------------------------------------------------
class CScrollBar;
class CMenu;

// The object and its window have separate lives: constructing a CWnd makes no window, and m_hWnd
// stays null until one is created, attached or subclassed. A message enters at WindowProc, goes
// through the maps from the most derived class on, and ends in DefWindowProc if no handler took
// it. Commands and notifications pass the virtual OnCommand and OnNotify, which a class may
// override to act before or after the maps.
class QVT_UI_API CWnd : public CCmdTarget {
    DECLARE_MESSAGE_MAP()
public:
    HWND m_hWnd = nullptr;

    CWnd() = default;
    ~CWnd() override;
    // A window is tied to the address of its CWnd, so the object can be neither copied nor moved.
    // Hold windows as members or by pointer.
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Lets a CWnd be passed wherever an HWND is expected, and makes a test of the object itself a
    // test for an attached window.
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hwnd);
    // Finds an object that was really attached to the handle, without making up a temporary one,
    // so it can answer null where FromHandle gives an object.
    static CWnd* FromHandlePermanent(HWND hwnd);
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Subclassing: this object sees the window's messages first; what its maps leave goes
    // to the procedure the window had (DefWindowProc), as a subclassed window does.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, void* context = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    void SetWindowText(LPCSTR text);
    // The size counts the terminating NUL, so a buffer of 10 holds at most 9 characters and longer
    // text is cut.
    int GetWindowText(LPSTR buffer, int size) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    // May be a temporary object belonging to the window. Do not delete it or keep it beyond the
    // window's life.
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, LPSTR buffer, int size) const;
    int GetDlgItemText(int id, CString& text) const;
    // A child control's text read straight into memory that is wiped when it goes (what a
    // user types into a password edit); empty when there is no such control.
    qvt::win::SecretString GetDlgItemSecret(int id) const;
    // The value travels as UINT even when it is signed: -1 comes in as 4294967295 and is written
    // as "-1" while isSigned is TRUE. Pass FALSE for real unsigned values.
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    // A field that cannot be read as a number also answers 0; pass translated to tell that from a
    // typed 0. Signed results must be cast back to int.
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    // Treats first to last as one group, so the ids must be consecutive and belong to radio
    // buttons: the one named by check is set and the others are cleared.
    void CheckRadioButton(int first, int last, int check);
    int GetCheckedRadioButton(int first, int last);
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    // Converts dialog units to pixels in place, horizontally in quarters and vertically in eighths
    // of the base units. With base units of 8 x 16, for example, 50 x 14 units become 100 x 28
    // pixels.
    void MapDialogRect(LPRECT rect) const;
    void CenterWindow(CWnd* alternate = nullptr);

    CWnd* SetFocus();
    static CWnd* GetFocus();
    // Marks the area for a later WM_PAINT and returns without drawing. Follow it with UpdateWindow
    // when the change must be visible before a long operation.
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT rect = nullptr, void* region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_ERASE);
    // Turn redrawing off before filling a long list and on again afterwards; then invalidate the
    // control, as the changes made meanwhile were not painted.
    void SetRedraw(BOOL redraw = TRUE);
    // Pair each call with ReleaseDC on the same window. CClientDC does this by scope and suits
    // most code better.
    CDC* GetDC();
    CDC* GetWindowDC();
    int ReleaseDC(CDC* dc);
    void ShowScrollBar(UINT bar, BOOL show = TRUE);
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;
    CMenu* GetSystemMenu(BOOL revert) const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Returns before the message is handled, so a pointer in lParam must not refer to the caller's
    // locals. SendMessage waits for the answer and has no such limit.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
    virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);
    // Runs DoDataExchange once in the direction asked for: TRUE reads the controls into the
    // members, FALSE writes the members to the controls. On a FALSE answer the exchange stopped
    // partway, and members handled before the failing field may already be changed, so the caller
    // should give up its action.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // The procedure of the window: offers the message to the message maps, else to
    // DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The end of the line for messages no map took. For a subclassed window it goes on to
    // superProc_, so overrides should call the base for whatever they do not handle.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A notification of this control, handed back by its parent; TRUE when handled here.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // One function serves both directions, so anything beyond DDX and DDV calls must look at
    // m_bSaveAndValidate. Put a field's DDV call straight after its DDX call: Fail gives the focus
    // to the last prepared control, and another DDX in between would send the user to the wrong
    // field.
    virtual void DoDataExchange(CDataExchange* dx);
    virtual void PreSubclassWindow();
    // The last call for a window that is going away. An object that deletes itself does so here
    // and must not touch its members afterwards.
    virtual void PostNcDestroy();
    // TRUE means the message is used up and is not dispatched further.
    virtual BOOL PreTranslateMessage(MSG* msg);

    // Standard handlers: the message maps name them; the defaults do what Windows does.
    afx_msg void OnPaint();
    afx_msg void OnDestroy();
    afx_msg void OnClose();
    afx_msg BOOL OnEraseBkgnd(CDC* dc);
    // The brush is used after the handler has returned, so it must be a member or another lasting
    // object, not a local.
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focus);
    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnShowWindow(BOOL show, UINT status);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
    afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    afx_msg void OnVScroll(UINT code, UINT pos, CScrollBar* bar);

protected:
    // The message being handled, for Default().
    LRESULT Default();
    // Handlers get unpacked arguments and no longer see the raw message; these three keep it so
    // that Default() can pass on exactly what arrived.
    UINT currentMessage_ = 0;
    WPARAM currentWParam_ = 0;
    LPARAM currentLParam_ = 0;

private:
    // The procedure of a window this object subclassed, which DefWindowProc calls.
    WNDPROC superProc_ = nullptr;
};

// The state of one exchange pass: its direction, its dialog and the control being worked on. The
// DDX and DDV functions share it, which is how a failed check knows where to send the focus.
class QVT_UI_API CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    // TRUE while values go from the controls to the members and are checked, FALSE while they go
    // from the members to the controls.
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND PrepareCtrl(int id);
    // For controls with typed text: besides finding the control it marks it as an edit, which
    // PrepareCtrl does not. Call the one that fits before transferring the value.
    HWND PrepareEditCtrl(int id);
    // Shows nothing more, gives the focus back to the last prepared control and ends the
    // exchange: UpdateData answers FALSE.
    [[noreturn]] void Fail();

    // The control Fail returns to; it stays null until the first control is prepared.
    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

class QVT_UI_API CDialog : public CWnd {
    DECLARE_MESSAGE_MAP()
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(LPCSTR templateName, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    // A modeless dialog: its windows exist until DestroyWindow.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // The result becomes DoModal's return value. A dialog made with Create has no modal loop to
    // end and is closed with DestroyWindow.
    void EndDialog(int result);
    // Answer TRUE to let the first control take the focus, FALSE when the override has already set
    // it. Call the base first: controls bound by DDX_Control are attached only once its
    // UpdateData(FALSE) has run.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void NextDlgCtrl() const {}
    void GotoDlgCtrl(CWnd* control);
    void SetDefID(UINT id);
    DWORD GetDefID() const;
    // Reads m_nIDHelp, so giving a dialog another help context through that field changes this
    // answer as well.
    UINT GetTemplateId() const { return m_nIDHelp; }

    UINT m_nIDHelp = 0;  // the template id; also the default help context
    LPCSTR m_lpszTemplateName = nullptr;
    CWnd* m_pParentWnd = nullptr;

protected:
    HMODULE resourceModule_ = nullptr;
    // Has the shape ON_MESSAGE needs, while OnInitDialog stays an ordinary virtual without message
    // parameters.
    afx_msg LRESULT HandleInitDialog(WPARAM, LPARAM);
    // Leads the OK command to the virtual OnOK, so a derived dialog overrides OnOK and needs no
    // map entry. HandleCancel does the same for OnCancel.
    afx_msg void HandleOK() { OnOK(); }
    afx_msg void HandleCancel() { OnCancel(); }
    friend class CPropertySheet;
};

// ---- Controls
// -------------------------------------------------------------------------------------
class QVT_UI_API CStatic : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    // Answers the bitmap shown before. Ownership does not pass to the control: the caller still
    // frees the handles it made, after the control has stopped showing them.
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const;
    // Hides CWnd::SetIcon(icon, big): on a CStatic this sets the picture shown, and the window's
    // own icon needs the qualified name.
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
};

class QVT_UI_API CButton : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const;
    void SetCheck(int check);
    UINT GetState() const;
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT style, BOOL redraw = TRUE);
    HBITMAP SetBitmap(HBITMAP bitmap);
    HICON SetIcon(HICON icon);
};

class QVT_UI_API CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // The end is exclusive: in "hello", SetSel(1, 3) selects "el". SetSel(0, -1) selects the whole
    // text.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    // Replaces the selection with nothing, so text outside it stays. ReplaceSel's default applies,
    // and the deletion cannot be undone.
    void Clear() { ReplaceSel(""); }
    // Limits what the user can type; text set by the program may be longer. 0 stands for the
    // largest limit the control allows.
    void LimitText(int max = 0);
    void SetLimitText(UINT max) { LimitText(static_cast<int>(max)); }
    UINT GetLimitText() const;
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    int GetLineCount() const;
    int GetLine(int index, LPSTR buffer, int size) const;
    int LineLength(int line = -1) const;
    int LineIndex(int line = -1) const;
    BOOL GetModify() const;
    void SetModify(BOOL modified = TRUE);
};

class QVT_UI_API CComboBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCount() const;
    // -1 means that nothing is selected, so test for it before using the answer as an index.
    int GetCurSel() const;
    // -1 clears the selection. A change made by the program sends no CBN_SELCHANGE, so call the
    // handler's work yourself if other controls depend on it.
    int SetCurSel(int index);
    // A sorted box may put the text anywhere. Use the returned index for SetItemData rather than
    // assuming the entry came last.
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    // The entries behind it move down by one, so delete several from the highest index to the
    // lowest.
    int DeleteString(UINT index);
    void ResetContent();
    // Matches the beginning of an entry: "Ab" finds "Abc". The search starts behind startAfter and
    // wraps round, so -1 starts at the first entry. Use FindStringExact when the whole text must
    // agree.
    int FindString(int startAfter, LPCSTR text) const;
    int FindStringExact(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR text);
    // There is no size argument: the buffer must hold GetLBTextLen(index) + 1 characters. The
    // CString overload avoids the calculation.
    int GetLBText(int index, LPSTR buffer) const;
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    // A number or pointer kept beside the entry. The control does not free what a pointer refers
    // to, so the owner must do so before the entries go.
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    BOOL LimitText(int max);
    void ShowDropDown(BOOL show = TRUE);
};

class QVT_UI_API CListBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCount() const;
    // Meant for single-selection lists; with several selections use GetSelCount and GetSelItems.
    int GetCurSel() const;
    int SetCurSel(int index);
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int FindString(int startAfter, LPCSTR text) const;
    int FindStringExact(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR text);
    int GetText(int index, LPSTR buffer) const;
    void GetText(int index, CString& text) const;
    int GetTextLen(int index) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    // Several selections (LBS_MULTIPLESEL, LBS_EXTENDEDSEL): an entry's selection (-1: all),
    // the count and indexes of the selected entries.
    int GetSel(int index) const;
    // The index comes first and the state second, the reverse of the LB_SETSEL message's
    // parameters.
    int SetSel(int index, BOOL select = TRUE);
    int GetSelCount() const;
    // Writes at most max indexes into the caller's array and answers how many it wrote. Ask
    // GetSelCount first to size the array.
    int GetSelItems(int max, int* indexes) const;
    int GetHorizontalExtent() const;
    void SetHorizontalExtent(int extent);
};

// Adds nothing to CWnd; it gives the scroll handlers a type for their bar argument.
class QVT_UI_API CScrollBar : public CWnd {};

// The system menu of a window.
class QVT_UI_API CMenu : public CObject {
public:
    // Not freed with the object, since the class has no destructor of its own. A menu made here
    // lives until DestroyMenu is called or a window or parent menu takes it over.
    HMENU m_hMenu = nullptr;
    static CMenu* FromHandle(HMENU menu);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr) {
        return ::InsertMenu(m_hMenu, position, flags, id, text);
    }
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr) {
        return ::AppendMenu(m_hMenu, flags, id, text);
    }
    // The flags carry two things at once: whether item is a command id or a position, and the new
    // state.
    UINT EnableMenuItem(UINT item, UINT flags) { return ::EnableMenuItem(m_hMenu, item, flags); }
    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    UINT GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
    // Call it on an object that holds no menu, because Attach refuses a second handle. FALSE also
    // results when no menu could be created.
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL CreateMenu() { return Attach(::CreateMenu()); }
    // Refuses a null handle, and refuses to replace one already held, so a menu cannot be lost by
    // overwriting it. Detach first to reuse the object.
    BOOL Attach(HMENU menu) {
        if (m_hMenu || !menu) return FALSE;
        m_hMenu = menu;
        return TRUE;
    }
    HMENU Detach() {
        HMENU menu = m_hMenu;
        m_hMenu = nullptr;
        return menu;
    }
    // Detaches before destroying, so m_hMenu is null afterwards whatever the answer, and the
    // object can take a new menu.
    BOOL DestroyMenu() { return ::DestroyMenu(Detach()); }
    UINT CheckMenuItem(UINT item, UINT flags) { return ::CheckMenuItem(m_hMenu, item, flags); }
    // Takes a submenu out of this menu but leaves it alive for reuse, while DeleteMenu destroys it
    // along with the item.
    BOOL RemoveMenu(UINT item, UINT flags) { return ::RemoveMenu(m_hMenu, item, flags); }
    BOOL DeleteMenu(UINT item, UINT flags) { return ::DeleteMenu(m_hMenu, item, flags); }
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    CMenu* GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);
};

// ---- DDX / DDV
// --------------------------------------------------------------------------------------
QVT_UI_API void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The member's type selects the overload and so the conversion. For numbers, text that cannot be
// converted fails the exchange when saving.
QVT_UI_API void DDX_Text(CDataExchange* dx, int id, CString& value);
QVT_UI_API void DDX_Text(CDataExchange* dx, int id, int& value);
QVT_UI_API void DDX_Text(CDataExchange* dx, int id, UINT& value);
QVT_UI_API void DDX_Text(CDataExchange* dx, int id, long& value);
QVT_UI_API void DDX_Text(CDataExchange* dx, int id, double& value);
QVT_UI_API void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked button in the group that starts at id (-1 when none).
QVT_UI_API void DDX_Radio(CDataExchange* dx, int id, int& value);
// -1 stands for no selection in both directions, so initialize the member to -1 to start with
// nothing chosen.
QVT_UI_API void DDX_CBIndex(CDataExchange* dx, int id, int& index);
QVT_UI_API void DDX_CBString(CDataExchange* dx, int id, CString& value);
// Selects the entry whose whole text equals the value, where DDX_CBString accepts one that merely
// begins with it.
QVT_UI_API void DDX_CBStringExact(CDataExchange* dx, int id, CString& value);
QVT_UI_API void DDX_LBIndex(CDataExchange* dx, int id, int& index);
QVT_UI_API void DDX_LBString(CDataExchange* dx, int id, CString& value);
// Both bounds are allowed values: with 1 and 10, the values 1 and 10 pass and 11 fails. It checks
// the value given, so the DDX call that reads it must come first.
QVT_UI_API void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);
// A separate function because an UINT above 2147483647 would turn negative as an int and fail a
// correct range.
QVT_UI_API void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max);
QVT_UI_API void DDV_MaxChars(CDataExchange* dx, const CString& value, int max);

// ---- Application
// ------------------------------------------------------------------------------------
class QVT_UI_API CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;
    // FALSE tells the caller not to go on running the application.
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);
    virtual void HtmlHelp(DWORD_PTR data, UINT command = HH_HELP_CONTEXT);
    // A CString despite its prefix, so it keeps its own text and can be assigned freely.
    CString m_pszAppName;
    CString m_pszHelpFilePath;
    HINSTANCE m_hInstance = nullptr;
};

// Shows the wait cursor for its lifetime.
class QVT_UI_API CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();
};

// Can be null in a process without a CWinApp, so check before using it; AfxMessageBox falls back
// to the executable's name in that case.
QVT_UI_API CWinApp* AfxGetApp();
// The module whose resources dialogs and strings come from; null names the executable.
QVT_UI_API HINSTANCE AfxGetResourceHandle();
// Stays in force until the next call. Code that wants another module only for a while should use
// AFX_MANAGE_STATE, which restores the old one.
QVT_UI_API void AfxSetResourceHandle(HINSTANCE module);
QVT_UI_API HINSTANCE AfxGetInstanceHandle();

// Module state: AFX_MANAGE_STATE(AfxGetStaticModuleState()) at the top of a function makes
// the calling module the resource module until the function returns, so that dialogs,
// pages and strings made meanwhile come from that module's resources. Each module (shared
// object or executable) has its own state, since the inline function below is instantiated
// privately in each (hidden visibility).
struct AFX_MODULE_STATE {
    HMODULE module;
};
inline AFX_MODULE_STATE* AfxGetStaticModuleState() {
    // Filled once, at the first call. The function passes its own address because that lies inside
    // the module this instantiation belongs to, which identifies the module without any setup by
    // it.
    static AFX_MODULE_STATE state{
        qvt::win::ModuleFromAddress(reinterpret_cast<const void*>(&AfxGetStaticModuleState))};
    return &state;
}
// Switches the resource module for a scope and puts the old one back on leaving it, by return or
// by exception. Scopes nest: with A current, entering B and then C gives B back when C ends and A
// when B ends.
class AFX_MAINTAIN_STATE2 {
public:
    // The old handle is saved in the initializer list, before the body replaces it. The state is
    // dereferenced unchecked and must not be null.
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) : previous_(AfxGetResourceHandle()) {
        AfxSetResourceHandle(state->module);
    }
    ~AFX_MAINTAIN_STATE2() { AfxSetResourceHandle(previous_); }
    // A copy would restore the handle a second time, possibly after other code had changed it.
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

private:
    HINSTANCE previous_;
};
// Declares a named local, so the switch lasts to the end of the enclosing block; an unnamed
// temporary would be undone at once. The fixed name allows one use per block.
#define AFX_MANAGE_STATE(state) AFX_MAINTAIN_STATE2 afxManagedState_(state)
// A message box captioned with the application's name (the executable's name without one).
QVT_UI_API int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
// Takes the text from the string resources, so the right resource module must be current: in a
// shared object, put AFX_MANAGE_STATE before the call.
QVT_UI_API int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
