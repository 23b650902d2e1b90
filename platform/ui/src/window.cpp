// The window table, the Win32 user calls over it, dialogs built from templates, message
// delivery, painting and the idle loop.
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <deque>

#include "backend.h"
#include "control_kind.h"
#include "gdi_internal.h"
#include "hosted_control.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxwin.h"
#include "win/strings.h"

namespace qvt::ui::detail {

namespace {

std::vector<ModelObserver*>& Observers() {
    static std::vector<ModelObserver*> observers;
    return observers;
}

HWND g_focus = nullptr;
HWND g_active = nullptr;

struct PostedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Atomic because PostMessage reads it on whatever thread posts, while SetPostHook may be replacing
// it.
std::atomic<void (*)()> g_postHook{nullptr};

// Posted messages may come from worker threads: the queue is the one part of the model they
// touch, under its lock; everything else stays on the user-interface thread.
struct PostQueue {
    std::mutex lock;
    std::condition_variable posted;
    std::deque<PostedMessage> messages;
};
PostQueue& Posted() {
    static PostQueue queue;
    return queue;
}

// The thread that made the first window: the user-interface thread.
std::atomic<std::thread::id> g_uiThread{};
// Before the first window exists the stored id is the default one and every thread counts as the
// user-interface thread; NewWindow fills it in.
bool OnUiThread() {
    const std::thread::id ui = g_uiThread.load();
    return ui == std::thread::id() || ui == std::this_thread::get_id();
}

// Window surfaces for device contexts.
class WindowSurfaces : public SurfaceProvider {
public:
    // The surface is made on first use and remade when the client size changes. The pointer leads
    // into the Window itself, so it must not be kept past the window's destruction.
    QImage* Surface(HWND hwnd) override {
        Window* w = Find(hwnd);
        if (!w) return nullptr;
        const RECT client = ClientRectOf(*w);
        // A client area can shrink to 0, and a QImage with a zero side is a null image that cannot
        // be painted on, so each side is at least 1.
        const int width = std::max<LONG>(1, client.right);
        const int height = std::max<LONG>(1, client.bottom);
        if (w->surface.width() != width || w->surface.height() != height) {
            QImage fresh(width, height, QImage::Format_RGB32);
            fresh.fill(ToQColor(GetSysColor(w->kind == Kind::Edit || w->kind == Kind::ListView ||
                                                    w->kind == Kind::TreeView
                                                ? COLOR_WINDOW
                                                : COLOR_BTNFACE)));
            // The old picture is carried over at the top left, so a resize keeps what was drawn;
            // the newly gained area shows the background fill.
            if (!w->surface.isNull()) {
                QPainter painter(&fresh);
                painter.drawImage(0, 0, w->surface);
            }
            w->surface = std::move(fresh);
        }
        return &w->surface;
    }
    void Changed(HWND hwnd) override {
        if (Window* w = Find(hwnd)) {
            w->drawnOn = true;
            NotifyChanged(hwnd, Change::Surface);
        }
    }
};

WindowSurfaces& Surfaces() {
    static WindowSurfaces surfaces;
    return surfaces;
}

struct SurfaceRegistration {
    SurfaceRegistration() { SetSurfaceProvider(&Surfaces()); }
};
// Constructed during static initialization, which installs the provider before main runs.
// Surfaces() is a function-local static, so it is ready whenever this constructor asks for it.
SurfaceRegistration g_registration;

// The frame around a window's client area: caption and borders.
RECT Frame(const Window& w) {
    // The caption, dialog frame and plain border exclude one another, in that order; edges and
    // scroll bars then add to the result. A bordered child with WS_EX_CLIENTEDGE gets 1 + 2 = 3
    // pixels on each side.
    RECT f{0, 0, 0, 0};
    auto add = [&f](int n) {
        f.left += n;
        f.top += n;
        f.right += n;
        f.bottom += n;
    };
    const bool topLevel = !(w.style & WS_CHILD);
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the comparison demands both; a
    // plain nonzero test would take any bordered window for a captioned one.
    if (topLevel && (w.style & WS_CAPTION) == WS_CAPTION) {
        add(3);
        f.top += GetSystemMetrics(SM_CYCAPTION);
    } else if (w.style & WS_DLGFRAME || (w.exStyle & WS_EX_DLGMODALFRAME)) {
        add(3);
    } else if (w.style & WS_BORDER) {
        add(1);
    }
    if (w.exStyle & WS_EX_CLIENTEDGE) add(2);
    if (w.exStyle & WS_EX_STATICEDGE) add(1);
    if (w.kind == Kind::Static && (w.style & SS_SUNKEN)) add(1);
    if (w.style & WS_VSCROLL) f.right += GetSystemMetrics(SM_CXVSCROLL);
    if (w.style & WS_HSCROLL) f.bottom += GetSystemMetrics(SM_CYHSCROLL);
    return f;
}

// The procedure of a window that is not subclassed. An attached CWnd gets the message first and
// decides itself whether the default handling runs.
LRESULT ModelWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (CWnd* object = w->object) return object->WindowProc(message, wParam, lParam);
    return ::DefWindowProc(hwnd, message, wParam, lParam);
}

// Copies at most size - 1 bytes and always terminates what it writes: "Hello" into a buffer of 4
// gives "Hel" and copied = 3. With no buffer or no room nothing is written and copied is 0.
void CopyText(std::string_view text, LPSTR buffer, int size, int& copied) {
    copied = 0;
    if (!buffer || size <= 0) return;
    copied = std::min(static_cast<int>(text.size()), size - 1);
    std::memcpy(buffer, text.data(), static_cast<size_t>(copied));
    buffer[copied] = '\0';
}

HFONT TemplateFont(const qvt::res::DialogTemplate& t) {
    if (!t.fontName || !*t.fontName) return nullptr;
    LOGFONT lf{};
    // Points become pixels at 96 per inch, and the negative sign asks for character height rather
    // than cell height. A size of 0 counts as 8 points: 8 * 96 / 72 is 10.67, which MulDiv rounds
    // to 11, so lfHeight is -11.
    lf.lfHeight = -MulDiv(t.fontSize == 0 ? 8 : t.fontSize, 96, 72);
    lf.lfWeight = t.fontWeight == 0 ? FW_NORMAL : t.fontWeight;
    lf.lfItalic = t.fontItalic ? 1 : 0;
    // strncpy does not terminate a name that fills the limit; the last byte stays zero because lf
    // was zeroed above.
    std::strncpy(lf.lfFaceName, t.fontName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

// The right and bottom edges are converted as positions, not as a rounded width added to a rounded
// left edge. Two controls that touch in dialog units therefore still touch in pixels.
RECT DialogUnitsToPixels(int x, int y, int cx, int cy) {
    return RECT{MulDiv(x, kDialogBaseUnitX, 4), MulDiv(y, kDialogBaseUnitY, 8),
                MulDiv(x + cx, kDialogBaseUnitX, 4), MulDiv(y + cy, kDialogBaseUnitY, 8)};
}

}  // namespace

HBITMAP LoadResourceBitmap(HMODULE module, UINT id);
HICON LoadResourceIcon(HMODULE module, UINT id, int cx, int cy);

// PumpMessages paints the windows on this stack and what lies below them; DestroyWindowTree takes
// a window off it, wherever in the stack it is.
std::vector<HWND>& ModalStack() {
    static std::vector<HWND> stack;
    return stack;
}

HandleTable<Window>& Windows() {
    static HandleTable<Window> table;
    return table;
}

// The way from a handle to its Window, null for the null handle. A message handler can destroy
// windows, so code that sends a message and then goes on with the window looks it up again instead
// of trusting the old pointer.
Window* Find(HWND hwnd) { return hwnd ? Windows().Find(hwnd) : nullptr; }

// Searches the direct children first and only then goes deeper, so a near control wins over a
// nested one with the same id. It does not descend into child dialogs, whose control ids are their
// own and may repeat those of the parent.
Window* FindChild(HWND parent, int id) {
    Window* p = Find(parent);
    if (!p) return nullptr;
    for (HWND child : p->children)
        if (Window* c = Find(child); c && c->id == id) return c;
    for (HWND child : p->children)
        if (Window* c = Find(child); c && c->kind != Kind::Dialog)
            if (Window* found = FindChild(child, id)) return found;
    return nullptr;
}

// A class that is neither the dialog class nor registered still yields a window, of kind Custom;
// there is no failure result.
Kind KindOfClass(const std::string& className) {
    if (qvt::win::EqualsNoCase(className, WC_DIALOG)) return Kind::Dialog;
    if (const ControlKind* registered = FindControlKindOfClass(className)) return registered->kind;
    return Kind::Custom;
}

// The client area in coordinates relative to the window's own top left corner. When the frame is
// larger than the window, the maximum keeps the area empty instead of negative. A 100 by 40 window
// with a frame of 3 gives 3, 3, 97, 37.
RECT ClientAreaInWindow(const Window& w) {
    const RECT f = Frame(w);
    const LONG width = w.rect.right - w.rect.left;
    const LONG height = w.rect.bottom - w.rect.top;
    return RECT{f.left, f.top, std::max(f.left, width - f.right),
                std::max(f.top, height - f.bottom)};
}

RECT ClientRectOf(const Window& w) {
    const RECT area = ClientAreaInWindow(w);
    return RECT{0, 0, area.right - area.left, area.bottom - area.top};
}

bool IsPassword(const Window& w) { return w.kind == Kind::Edit && (w.style & ES_PASSWORD) != 0; }

// The text of a password edit lives in secret, that of other windows in text. Go through TextOf,
// SetTextOf and ReplaceTextOf to reach the right one. The view points into the window and is good
// only until its text changes.
std::string_view TextOf(const Window& w) {
    return IsPassword(w) ? w.secret.view() : std::string_view(w.text);
}

void SetTextOf(Window& w, std::string_view text) {
    if (IsPassword(w))
        w.secret.assign(text);
    else
        w.text.assign(text);
}

// Position and count are byte offsets and are clamped to the text. In "abc", position 1 with count
// 9 replaces "bc", and position 10 appends.
void ReplaceTextOf(Window& w, size_t position, size_t count, std::string_view text) {
    const size_t length = TextOf(w).size();
    position = std::min(position, length);
    count = std::min(count, length - position);
    if (IsPassword(w)) {
        w.secret.erase(position, count);
        w.secret.insert(position, text);
    } else {
        w.text.replace(position, count, text);
    }
}

// What may be displayed or reported: the real text of a password never leaves through here, only
// its length in characters.
std::string ShownText(const Window& w) {
    if (!IsPassword(w)) return w.text;
    return std::string(CharacterCount(w.secret.view()), '*');  // one mark per character
}

// Counts the bytes that are not UTF-8 continuation bytes, which have the bit pattern 10xxxxxx. An
// accented letter stored as C3 A9 thus counts once.
size_t CharacterCount(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// To be called after a style change, since ES_PASSWORD decides where TextOf looks. Without the
// move, an edit that gains or loses the bit would seem to lose its text. The emptied field is
// cleared so the text is held in one place.
void KeepTextWhereStyleSays(Window& w) {
    if (IsPassword(w) && !w.text.empty()) {
        w.secret.assign(w.text);
        w.text.clear();
    } else if (!IsPassword(w) && !w.secret.empty()) {
        w.text.assign(w.secret.view());
        w.secret.clear();
    }
}

// Climbs from a child to the first window that is not a child, or to the last one whose parent
// cannot be found, and returns that window's text.
std::string Caption(HWND hwnd) {
    Window* w = Find(hwnd);
    while (w && (w->style & WS_CHILD) && Find(w->parent)) w = Find(w->parent);
    return w ? w->text : std::string();
}

// Builds one line for messages, such as: dialog "Options" (template 120) on page 121 showing
// "Name", "OK". Texts come from ShownText, so passwords appear as asterisks.
std::string Describe(HWND dialog) {
    Window* w = Find(dialog);
    if (!w) return "(no window)";
    std::string out = "dialog \"" + Caption(dialog) + "\"";
    if (w->templateId) out += " (template " + std::to_string(w->templateId) + ")";
    if (w->activePage)
        if (Window* page = Find(w->activePage))
            out += " on page " + std::to_string(page->templateId);
    std::string texts;
    std::function<void(const Window&)> collect = [&](const Window& parent) {
        for (HWND child : parent.children) {
            Window* c = Find(child);
            // Skipping a hidden child also skips everything inside it, since the recursion comes
            // later in this loop.
            if (!c || !(c->style & WS_VISIBLE)) continue;
            if (const std::string shown = ShownText(*c); !shown.empty())
                texts += (texts.empty() ? "" : ", ") + ("\"" + shown + "\"");
            collect(*c);
        }
    };
    collect(*w);
    if (!texts.empty()) out += " showing " + texts;
    return out;
}

void AddObserver(ModelObserver* observer) { Observers().push_back(observer); }
// Removes every entry of this observer, so one that was added twice is gone after one call.
void RemoveObserver(ModelObserver* observer) {
    auto& list = Observers();
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}
void NotifyChanged(HWND hwnd, Change change) {
    // The loop runs over a copy, so an observer may add or remove observers while it is being
    // told.
    for (ModelObserver* observer : std::vector<ModelObserver*>(Observers()))
        observer->WindowChanged(hwnd, change);
}

// Fills in the sender's handle and id; the caller sets the notification code and any fields that
// follow the header. The result is the parent's answer, or 0 when there is no parent to ask.
LRESULT NotifyParent(HWND control, NMHDR& header) {
    Window* w = Find(control);
    if (!w || !w->parent) return 0;
    header.hwndFrom = control;
    // Going through UINT keeps a negative id from being sign-extended: -1 becomes 0xFFFFFFFF on
    // 64-bit builds too.
    header.idFrom = static_cast<UINT_PTR>(static_cast<UINT>(w->id));
    return SendMessage(w->parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// The id goes in the low word and the code in the high word, so just the low 16 bits of the id
// reach the parent; an id of -1 arrives as 0xFFFF. The control's handle travels in lParam.
void CommandParent(HWND control, UINT code) {
    Window* w = Find(control);
    if (!w || !w->parent) return;
    SendMessage(w->parent, WM_COMMAND,
                MAKEWPARAM(static_cast<WORD>(w->id), static_cast<WORD>(code)),
                reinterpret_cast<LPARAM>(control));
}

// Paints a window and then its children, parents first so that children end up on top. A hidden
// window ends the walk for its whole subtree and keeps its invalid flag until it is shown.
void PaintIfInvalid(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || !(w->style & WS_VISIBLE)) return;
    if (w->invalid) {
        // Cleared before any message goes out, so that painting which invalidates the window again
        // can leave the flag set for the next pass.
        w->invalid = false;
        // A plain control without an object has no paint handler to call here; its flag is cleared
        // and nothing is sent.
        if (w->kind == Kind::Dialog || w->object) {
            HDC dc = NewWindowDC(hwnd);
            if (w->kind == Kind::Dialog)
                SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            DeleteDC(dc);
            SendMessage(hwnd, WM_PAINT, 0, 0);
        }
    }
    // The paint handlers may have destroyed the window, and the children are copied because
    // painting one may change the list.
    if ((w = Find(hwnd)) == nullptr) return;
    for (HWND child : std::vector<HWND>(w->children)) PaintIfInvalid(child);
}

void SetPostHook(void (*hook)()) { g_postHook = hook; }

namespace {
// A depth rather than a flag, so that a nested PumpScope does not end the outer one. Each thread
// has its own count.
thread_local int g_pumpDepth = 0;
}  // namespace

PumpScope::PumpScope() { ++g_pumpDepth; }
PumpScope::~PumpScope() { --g_pumpDepth; }
bool InsideMessagePump() { return g_pumpDepth > 0; }

// Delivers messages until the queue is empty, including those that handlers post meanwhile, and
// paints only afterwards, so several invalidations lead to one paint. A handler that posts to
// itself every time would keep this loop from ending.
void PumpMessages() {
    PostQueue& queue = Posted();
    for (;;) {
        PostedMessage m{};
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            if (queue.messages.empty()) break;
            m = queue.messages.front();
            queue.messages.pop_front();
        }
        // The window may have been destroyed between posting and delivery; its messages are
        // dropped here.
        if (Find(m.hwnd)) SendMessage(m.hwnd, m.message, m.wParam, m.lParam);
    }
    for (HWND hwnd : std::vector<HWND>(ModalStack())) PaintIfInvalid(hwnd);
}

// Only waits and leaves the message in the queue for PumpMessages or PeekMessage. The predicate
// covers messages posted before the wait began as well as spurious wake-ups. False means the bound
// passed with the queue still empty.
bool WaitForPostedMessage(std::chrono::milliseconds bound) {
    PostQueue& queue = Posted();
    std::unique_lock<std::mutex> hold(queue.lock);
    return queue.posted.wait_for(hold, bound, [&] { return !queue.messages.empty(); });
}

// Asks for a control's colors the Win32 way: a WM_CTLCOLOR message goes to the parent, which sets
// the text color on the device context and returns a background brush. A dialog, or a control
// without a parent, is asked itself. An unknown window gets the system defaults.
ControlColors ColorsOf(HWND control) {
    Window* w = Find(control);
    ControlColors colors{GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNFACE)};
    if (!w) return colors;
    UINT message = WM_CTLCOLORSTATIC;
    HWND target = w->parent;
    switch (w->kind) {
        case Kind::Dialog:
            message = WM_CTLCOLORDLG;
            target = control;
            break;
        case Kind::Edit:
        case Kind::ComboBox:
            // A read-only or disabled edit or combo box asks as a static does, and so gets the
            // face color instead of the window color unless a handler says otherwise.
            message = (w->style & ES_READONLY) || (w->style & WS_DISABLED) ? WM_CTLCOLORSTATIC
                                                                           : WM_CTLCOLOREDIT;
            break;
        case Kind::ListBox:
            message = WM_CTLCOLORLISTBOX;
            break;
        case Kind::Button: {
            const DWORD type = w->style & BS_TYPEMASK;
            // Only real push buttons ask as buttons; check boxes, radio buttons and group boxes
            // ask as statics.
            message = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ? WM_CTLCOLORBTN
                                                                        : WM_CTLCOLORSTATIC;
            break;
        }
        default:
            break;
    }
    if (!target) target = control;
    // This device context belongs to no window. It just carries the text color to the handler and
    // back.
    HDC dc = NewWindowDC(nullptr);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    auto brush = reinterpret_cast<HBRUSH>(SendMessage(target, message, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(control)));
    LOGBRUSH lb{};
    // A null answer, or a handle GetObject cannot describe as a brush, leaves the button face
    // color in place.
    if (brush && GetObject(brush, sizeof lb, &lb) == static_cast<int>(sizeof lb))
        colors.background = lb.lbColor;
    colors.text = GetTextColor(dc);
    DeleteDC(dc);
    return colors;
}

// Enters a window in the table and in its parent's children, without sending it any message;
// CreateWindowEx adds WM_CREATE itself. A pop-up with an owner is listed among the owner's
// children too, so DestroyWindowTree takes it down with the owner.
HWND NewWindow(Kind kind, const std::string& className, const std::string& text, DWORD style,
               DWORD exStyle, RECT rect, HWND parent, int id) {
    std::thread::id none{};
    // Succeeds only while the id is still the default one, so later windows do not change which
    // thread is the user-interface thread.
    g_uiThread.compare_exchange_strong(none, std::this_thread::get_id());
    auto window = std::make_unique<Window>();
    window->kind = kind;
    window->className = className;
    window->style = style;
    window->exStyle = exStyle;
    window->rect = rect;
    window->parent = parent;
    window->id = id;
    // Has to follow kind and style, which decide whether the text goes to text or to secret.
    SetTextOf(*window, text);
    if (const ControlKind* registered = FindControlKind(kind); registered && registered->makeState)
        window->state = registered->makeState();
    // The table takes ownership in the next step; the object itself does not move, so this pointer
    // stays good for writing the handle back.
    Window* raw = window.get();
    HWND hwnd = ToHandle<HWND>(Windows().Add(std::move(window)));
    raw->handle = hwnd;
    if (Window* p = Find(parent)) {
        p->children.push_back(hwnd);
        NotifyChanged(parent, Change::Children);
    }
    return hwnd;
}

namespace {

// One control of a dialog template, with the picture a picture static names.
void CreateTemplateControl(HMODULE module, HWND dialog, const qvt::res::DialogControl& c) {
    std::string className = c.windowClass ? c.windowClass : "Static";
    Kind kind = KindOfClass(className);
    // Templates may spell a class in any case. Storing one spelling lets GetClassName answer the
    // same for "EDIT" and "edit".
    for (const char* canonical : {"Button", "Edit", "Static", "ComboBox", "ListBox"})
        if (qvt::win::EqualsNoCase(className, canonical)) className = canonical;
    const RECT r = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
    HWND control = NewWindow(kind, className, c.text ? c.text : "", c.style | WS_CHILD, c.exStyle,
                             r, dialog, c.id);
    Window* cw = Find(control);
    cw->helpId = c.helpId;
    // Only a class that no registered kind claims can be a hosted control.
    if (kind == Kind::Custom && IsHostedControlClass(className))
        AttachHostedControl(control, className);
    if (kind != Kind::Static || c.textResource == 0) return;
    const DWORD type = c.style & SS_TYPEMASK;
    if (type == SS_BITMAP) {
        HBITMAP bitmap = LoadResourceBitmap(module, static_cast<UINT>(c.textResource));
        if (!bitmap) return;
        // The window owns the picture from here on, and DestroyWindowTree frees it. It is recorded
        // before the message that shows it.
        cw->ownedBitmaps.push_back(bitmap);
        SendMessage(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    } else if (type == SS_ICON) {
        HICON icon = LoadResourceIcon(module, static_cast<UINT>(c.textResource), 32, 32);
        if (!icon) return;
        cw->ownedIcons.push_back(icon);
        SendMessage(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
}

// An initial entry of a combo or list box (DLGINIT). Scripts number the messages the 16-bit
// way (0x0403 combo, 0x0401 list) or the 32-bit way; others are not sent.
void SendTemplateInit(HWND dialog, const qvt::res::DialogInit& init) {
    HWND control = nullptr;
    if (Window* w = Find(dialog))
        for (HWND child : w->children)
            if (Window* c = Find(child); c && c->id == init.controlId) control = child;
    // Both numberings end up as the same message. A value that matches neither leaves 0, and the
    // entry is skipped.
    UINT message = 0;
    if (init.message == 0x0403 || init.message == CB_ADDSTRING) message = CB_ADDSTRING;
    if (init.message == 0x0401 || init.message == LB_ADDSTRING) message = LB_ADDSTRING;
    if (control && message) SendMessage(control, message, 0, reinterpret_cast<LPARAM>(init.text));
}

}  // namespace

// Builds the dialog and its controls but leaves it hidden, and sends no WM_INITDIALOG. Returns
// null, with the last error set, when the module has no such template. The caller keeps ownership
// of object, which is only linked to the window.
HWND CreateDialogWindow(HMODULE module, UINT templateId, HWND parent, CWnd* object, bool child) {
    const qvt::res::DialogTemplate* t = qvt::res::FindDialog(module, templateId);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    RECT client = DialogUnitsToPixels(0, 0, t->cx, t->cy);
    DWORD style = t->style;
    // A page inside another dialog loses its caption and frame bits. This comes before the frame
    // is measured, so the page does not reserve room for a caption it lacks.
    if (child) style = (style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)) | WS_CHILD;
    // The template gives the size of the client area, so the frame is measured on a throwaway
    // Window and added. A client of 300 by 200 pixels with a caption and no edge styles becomes
    // 306 wide, and 206 plus the caption height tall.
    Window probe;
    probe.style = style;
    probe.exStyle = t->exStyle;
    probe.kind = Kind::Dialog;
    const RECT frame = Frame(probe);
    const LONG width = client.right + frame.left + frame.right;
    const LONG height = client.bottom + frame.top + frame.bottom;
    RECT rect{0, 0, width, height};
    // A top-level dialog is centered on the screen; a child starts at 0, 0 of its parent and is
    // left for the caller to place.
    if (!child) {
        const LONG x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        const LONG y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        rect = RECT{x, y, x + width, y + height};
    }
    HWND dialog = NewWindow(Kind::Dialog, "#32770", t->caption ? t->caption : "",
                            style & ~WS_VISIBLE, t->exStyle, rect, parent, 0);
    Window* w = Find(dialog);
    w->templateId = templateId;
    w->helpId = t->helpId;
    w->font = TemplateFont(*t);
    // Only a font made here is deleted with the window; one set later through WM_SETFONT replaces
    // the handle.
    w->ownsFont = w->font != nullptr;
    // Linked before the controls are made, so that anything they send to the dialog during
    // creation already reaches the object.
    if (object) {
        w->object = object;
        object->m_hWnd = dialog;
    }
    for (const qvt::res::DialogControl& c : t->Controls()) CreateTemplateControl(module, dialog, c);
    // Runs after all controls exist, because the entries name their control by id.
    for (const qvt::res::DialogInit& init : t->Init()) SendTemplateInit(dialog, init);
    return dialog;
}

// Takes a window down in a fixed order: WM_DESTROY while everything below it still exists, then
// the children, then the object, then the handles it owns, and the table entry last. Any of the
// calls may run handlers that remove windows, hence the repeated lookups.
void DestroyWindowTree(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || w->destroying) return;
    // Stops a second round when a handler calls DestroyWindow on the window that is already going.
    w->destroying = true;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    if ((w = Find(hwnd)) == nullptr) return;
    // The copy is needed because each child takes itself out of this list as it goes.
    for (HWND child : std::vector<HWND>(w->children)) DestroyWindowTree(child);
    if ((w = Find(hwnd)) == nullptr) return;
    if (g_focus == hwnd) g_focus = nullptr;
    if (g_active == hwnd) g_active = nullptr;
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), hwnd), stack.end());
    CWnd* object = w->object;
    // Both links are cut before PostNcDestroy, in which an object commonly deletes itself. Later
    // messages to the handle then go to DefWindowProc instead of a dead object.
    w->object = nullptr;
    if (object) {
        object->m_hWnd = nullptr;
        object->PostNcDestroy();
    }
    if ((w = Find(hwnd)) == nullptr) return;
    if (Window* p = Find(w->parent)) {
        p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd),
                          p->children.end());
        if (p->activePage == hwnd) p->activePage = nullptr;
    }
    for (HBITMAP b : w->ownedBitmaps)
        if (b) DeleteObject(b);
    if (w->ownsFont) DeleteObject(w->font);
    for (HICON i : w->ownedIcons) DestroyIcon(i);
    // Observers hear of it while the handle can still be looked up, so they can read the window
    // one last time.
    for (ModelObserver* observer : std::vector<ModelObserver*>(Observers()))
        observer->WindowDestroyed(hwnd);
    // A wrapper that does not own the window is left with a null handle rather than a stale one.
    if (w->temporary) w->temporary->m_hWnd = nullptr;
    Windows().Remove(hwnd);
}

void SetActiveWindowHandle(HWND hwnd) { g_active = hwnd; }

}  // namespace qvt::ui::detail

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Windows
// ---------------------------------------------------------------------------------------

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menuOrId, HINSTANCE, LPVOID) {
    // Fails only without a class name or with a parent that does not exist; an unknown class still
    // makes a window of kind Custom.
    if (!className) return nullptr;
    if (parent && !Find(parent)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string name = className;
    // The menu argument holds the control id only for a child window; for others the id is 0.
    const int id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<UINT_PTR>(menuOrId)) : 0;
    HWND hwnd = NewWindow(KindOfClass(name), name, windowName ? windowName : "", style, exStyle,
                          RECT{x, y, x + width, y + height}, parent, id);
    SendMessage(hwnd, WM_CREATE, 0, 0);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    if (!Find(hwnd)) return FALSE;
    DestroyWindowTree(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->parent : nullptr;
}

// Null stands for the screen, which MapWindowPoints and GetDC also accept as such.
HWND GetDesktopWindow() { return nullptr; }
HWND GetActiveWindow() { return g_active; }

int GetClassName(HWND hwnd, LPSTR buffer, int size) {
    Window* w = Find(hwnd);
    int copied = 0;
    if (w) CopyText(w->className, buffer, size, copied);
    return copied;
}

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
    // Goes through a message, so that a subclass procedure or the attached object sees the change
    // before the model stores it.
    return Find(hwnd)
               ? static_cast<BOOL>(SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)))
               : FALSE;
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
    return static_cast<int>(
        SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) {
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Returns whether the window was disabled before, not whether the call worked. Observers and
// WM_ENABLE are served only on a real change, so repeating a call is cheap.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (wasDisabled != !enable) {
        NotifyChanged(hwnd, Change::State);
        SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Returns whether the window was visible before. Every command except SW_HIDE shows the window,
// minimizing included; being minimized is a separate flag that IsIconic reads.
BOOL ShowWindow(HWND hwnd, int command) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    const bool show = command != SW_HIDE;
    if (show)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~WS_VISIBLE;
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) w->minimized = true;
    if (command == SW_RESTORE || command == SW_SHOWNORMAL) w->minimized = false;
    // A change either way marks the window invalid, so that a window shown again is painted afresh
    // on the next pass.
    if (wasVisible != static_cast<BOOL>(show)) {
        w->invalid = true;
        NotifyChanged(hwnd, Change::State);
        SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
    // A child is visible only if its ancestors are too, up to and including the first window that
    // is not a child. The owner of a pop-up does not count.
    for (Window* w = Find(hwnd); w; w = Find(w->parent)) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!(w->style & WS_CHILD)) return TRUE;
    }
    return Find(hwnd) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && w->minimized ? TRUE : FALSE;
}

// The z-order argument is ignored. The move is applied first and the size is then measured from
// the new corner: 10, 10, 110, 60 sent to 20, 20 with size 50 by 30 ends as 20, 20, 70, 50.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        const LONG width = r.right - r.left;
        const LONG height = r.bottom - r.top;
        r = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(0, cx);
        r.bottom = r.top + std::max(0, cy);
    }
    const bool resized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                         (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    // Stored before the calls below, so that handlers and observers already see the new rectangle.
    w->rect = r;
    w->invalid = true;
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    NotifyChanged(hwnd, Change::Geometry);
    // WM_SIZE is sent only when the outer size changed, not for a mere move, and it carries the
    // client size.
    if (resized) {
        const RECT client = ClientRectOf(*w);
        SendMessage(hwnd, WM_SIZE, 0,
                    MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    }
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    Window* w = Find(hwnd);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    // A child's rectangle is stored relative to its parent's client area, a top-level one in
    // screen coordinates; only the child needs the shift.
    if (w->parent && (w->style & WS_CHILD)) {
        POINT origin{0, 0};
        ClientToScreen(w->parent, &origin);
        OffsetRect(rect, origin.x, origin.y);
    }
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    Window* w = Find(hwnd);
    if (!w || !rect) return FALSE;
    *rect = ClientRectOf(*w);
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    Window* w = Find(hwnd);
    if (!w || !point) return FALSE;
    // Adds the window's corner and its frame at each level and stops after the first window that
    // is not a child. For a borderless child at 10, 20 in a dialog at 100, 50 with a 1-pixel
    // border, the point 0, 0 becomes 111, 71.
    for (; w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr) {
        const RECT area = ClientAreaInWindow(*w);
        point->x += w->rect.left + area.left;
        point->y += w->rect.top + area.top;
    }
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    if (!point) return FALSE;
    // Coordinates differ only by a shift, so the screen position of the client origin is enough to
    // undo it.
    POINT origin{0, 0};
    if (!ClientToScreen(hwnd, &origin)) return FALSE;
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

// A null window means the screen and shifts nothing. From a borderless child at 10, 20 to its
// parent, each point gains 10, 20, and the same shift is returned packed, x in the low word.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    POINT a{0, 0};
    POINT b{0, 0};
    if (from) ClientToScreen(from, &a);
    if (to) ClientToScreen(to, &b);
    for (UINT i = 0; i < count; ++i) {
        points[i].x += a.x - b.x;
        points[i].y += a.y - b.y;
    }
    return MAKELONG(static_cast<WORD>(a.x - b.x), static_cast<WORD>(a.y - b.y));
}

// The dialog is not consulted, because the base units are the same for all dialogs here. Edges are
// converted separately, as in DialogUnitsToPixels.
BOOL MapDialogRect(HWND, LPRECT rect) {
    if (!rect) return FALSE;
    *rect =
        RECT{MulDiv(rect->left, kDialogBaseUnitX, 4), MulDiv(rect->top, kDialogBaseUnitY, 8),
             MulDiv(rect->right, kDialogBaseUnitX, 4), MulDiv(rect->bottom, kDialogBaseUnitY, 8)};
    return TRUE;
}

LONG GetDialogBaseUnits() {
    return static_cast<LONG>(MAKELONG(kDialogBaseUnitX, kDialogBaseUnitY));
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (index) {
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->exStyle);
        case GWL_ID:
            return w->id;
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_WNDPROC:
            // An untouched window reports ModelWindowProc, so a subclass always gets a procedure
            // it can hand to CallWindowProc for the messages it does not take.
            return reinterpret_cast<LONG_PTR>(w->subclassProc ? w->subclassProc : &ModelWindowProc);
        default:
            return 0;
    }
}

// Returns the old value, so 0 may mean either a failure or an old value of 0.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    const LONG_PTR previous = GetWindowLongPtr(hwnd, index);
    switch (index) {
        case GWL_STYLE:
            w->style = static_cast<DWORD>(value);
            // The new style may have switched ES_PASSWORD, so the text is moved before observers
            // read it.
            KeepTextWhereStyleSays(*w);
            NotifyChanged(hwnd, Change::Style);
            break;
        case GWL_EXSTYLE:
            w->exStyle = static_cast<DWORD>(value);
            NotifyChanged(hwnd, Change::Style);
            break;
        case GWL_ID:
            w->id = static_cast<int>(value);
            break;
        case GWLP_USERDATA:
            w->userData = value;
            break;
        case GWLP_WNDPROC: {
            auto proc = reinterpret_cast<WNDPROC>(value);
            // Putting the model's own procedure back counts as ending the subclass, which returns
            // the field to null.
            w->subclassProc = proc == &ModelWindowProc ? nullptr : proc;
            break;
        }
        default:
            return 0;
    }
    return previous;
}

LONG GetWindowLong(HWND hwnd, int index) {
    return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}
LONG SetWindowLong(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
}

// Calls the handler directly and returns its answer. A subclass procedure comes first, then the
// attached object, then DefWindowProc, where the control's kind answers before the common cases. A
// window that does not exist yields 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (w->subclassProc) return w->subclassProc(hwnd, message, wParam, lParam);
    return ModelWindowProc(hwnd, message, wParam, lParam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A worker thread cannot look into the model: a message for a window that is gone is
    // dropped when it is delivered.
    if (OnUiThread() && !Find(hwnd)) return FALSE;
    PostQueue& queue = Posted();
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.messages.push_back(PostedMessage{hwnd, message, wParam, lParam});
    }
    queue.posted.notify_all();
    // Called after the lock is released, on the posting thread, so a hook may itself look at the
    // queue without blocking on it.
    if (auto hook = g_postHook.load()) hook();
    return TRUE;
}

// Finds the oldest message, for one window or, with a null handle, for any. The message range is
// ignored, and time and cursor position are always 0.
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT, UINT, UINT remove) {
    if (msg == nullptr) return FALSE;
    {
        const PumpScope pumping;
        ActiveBackend().DispatchPending();
    }
    PostQueue& queue = Posted();
    std::lock_guard<std::mutex> hold(queue.lock);
    const auto found =
        std::find_if(queue.messages.begin(), queue.messages.end(),
                     [&](const PostedMessage& m) { return hwnd == nullptr || m.hwnd == hwnd; });
    if (found == queue.messages.end()) return FALSE;
    *msg = MSG{found->hwnd, found->message, found->wParam, found->lParam, 0, POINT{0, 0}};
    if ((remove & PM_REMOVE) != 0) queue.messages.erase(found);
    return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
    if (msg == nullptr || !Find(msg->hwnd)) return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Returns the window that had the focus, or null without any change when the new one does not
// exist. A null handle just takes the focus away.
HWND SetFocus(HWND hwnd) {
    HWND previous = g_focus;
    if (hwnd == previous) return previous;
    if (hwnd && !Find(hwnd)) return nullptr;
    // Set before the messages go out, so a handler that calls GetFocus sees the new owner.
    g_focus = hwnd;
    // Edits and combo boxes also tell their parent. The control is looked up again, as the focus
    // message sent just before may have destroyed it.
    auto focusNote = [](HWND control, bool gained) {
        Window* c = Find(control);
        if (!c) return;
        if (c->kind == Kind::Edit) CommandParent(control, gained ? EN_SETFOCUS : EN_KILLFOCUS);
        if (c->kind == Kind::ComboBox)
            CommandParent(control, gained ? CBN_SETFOCUS : CBN_KILLFOCUS);
    };
    if (previous && Find(previous)) {
        SendMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
        focusNote(previous, false);
        NotifyChanged(previous, Change::State);
    }
    if (hwnd) {
        SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
        focusNote(hwnd, true);
        NotifyChanged(hwnd, Change::State);
    }
    return previous;
}

HWND GetFocus() { return Find(g_focus) ? g_focus : nullptr; }

// The rectangle is not kept: invalidity is one flag for the whole window, and the next paint
// covers all of it.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    w->invalid = true;
    NotifyChanged(hwnd, Change::Surface);
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!Find(hwnd)) return FALSE;
    PaintIfInvalid(hwnd);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
    // Invalidation comes first, so that both flags together repaint at once.
    if (flags & RDW_INVALIDATE) InvalidateRect(hwnd, rect, TRUE);
    if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
    return Find(hwnd) ? TRUE : FALSE;
}

HDC GetDC(HWND hwnd) {
    if (hwnd && !Find(hwnd)) return nullptr;
    return NewWindowDC(hwnd);
}

HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

// GetDC makes a new device context on each call, so releasing means deleting it.
int ReleaseDC(HWND, HDC hdc) { return DeleteDC(hdc) ? 1 : 0; }

// Reports the whole client area as the part to paint and marks the window as painted. The device
// context made here is deleted by EndPaint, so the two calls belong together.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    Window* w = Find(hwnd);
    if (!w || !paint) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->hdc = NewWindowDC(hwnd);
    paint->rcPaint = ClientRectOf(*w);
    w->invalid = false;
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) { return paint && DeleteDC(paint->hdc); }

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // These flags are separate from the WS_HSCROLL and WS_VSCROLL style bits, which are what Frame
    // measures, so the client area keeps its size.
    if (bar == static_cast<int>(SB_HORZ) || bar == static_cast<int>(SB_BOTH))
        w->showHScroll = show != FALSE;
    if (bar == static_cast<int>(SB_VERT) || bar == static_cast<int>(SB_BOTH))
        w->showVScroll = show != FALSE;
    NotifyChanged(hwnd, Change::Style);
    return TRUE;
}

// ---- Dialogs
// ---------------------------------------------------------------------------------------

HWND GetDlgItem(HWND dialog, int id) {
    Window* p = Find(dialog);
    if (!p) return nullptr;
    for (HWND child : p->children)
        if (Window* c = Find(child); c && c->id == id) return child;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->id : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
    return SetWindowText(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
    // For a missing control nothing would be written, so the buffer is emptied first and the
    // caller does not read old contents.
    if (buffer && size > 0) buffer[0] = '\0';
    return static_cast<UINT>(GetWindowText(GetDlgItem(dialog, id), buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits read differently: 0xFFFFFFFF is written as "-1" when signed and as
    // "4294967295" when not.
    const std::string text =
        isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemText(dialog, id, text.c_str());
}

// Accepts blanks, digits and blanks, with a leading minus only when signed. Anything else, such as
// "12a" or an empty field, returns 0 with translated FALSE, which is the only way to tell it from
// a real 0.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) *translated = FALSE;
    Window* w = Find(GetDlgItem(dialog, id));
    if (!w) return 0;
    std::string text(TextOf(*w));
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return 0;
    text = text.substr(begin);
    bool negative = false;
    size_t i = 0;
    if (isSigned && !text.empty() && text[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after every digit, so the 64-bit value cannot overflow however long the text is.
        // The signed limit is 0x80000000 because -2147483648 is valid; the positive case is
        // narrowed after the loop.
        if (value > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
    }
    if (text.find_first_not_of(" \t", i) != std::string::npos) return 0;
    if (isSigned && !negative && value > 0x7FFFFFFF) return 0;
    if (translated) *translated = TRUE;
    // A negative result is returned as its 32-bit pattern: "-5" gives 0xFFFFFFFB, which the caller
    // casts back to int.
    return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) return FALSE;
    SendMessage(button, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendMessage(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0));
}

// Checks one button and clears the others whose ids lie in first to last, both included. If check
// is outside that range, the whole group ends up cleared.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    Window* p = Find(dialog);
    if (!p) return FALSE;
    for (HWND child : p->children)
        if (Window* c = Find(child); c && c->id >= first && c->id <= last)
            SendMessage(child, BM_SETCHECK, c->id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

// Only records the result and marks the dialog as ended; the window still exists afterwards and is
// destroyed elsewhere.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window* w = Find(dialog);
    if (!w) return FALSE;
    w->ended = true;
    w->result = result;
    NotifyChanged(dialog, Change::State);
    return TRUE;
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    const std::string t = text ? text : "";
    const std::string c = caption ? caption : "Error";
    return ActiveBackend().MessageBox(owner, t, c, type);
}

BOOL MessageBeep(UINT) { return TRUE; }

// ---- The default window procedure
// ------------------------------------------------------------------------

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // The control's kind answers first; a kind may act on a message every window answers
    // (a rich edit drops its formats on WM_SETTEXT) and leave the rest to what follows.
    bool handled = false;
    const LRESULT answer = ControlDefault(hwnd, *w, message, wParam, lParam, handled);
    if (handled) return answer;
    // The kind's handler may have sent messages that destroyed the window.
    if ((w = Find(hwnd)) == nullptr) return 0;
    switch (message) {
        case WM_SETTEXT: {
            // A null pointer sets an empty text. Observers hear only of a text that differs, so
            // setting the same text again causes no change notice.
            const std::string_view text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            if (TextOf(*w) != text) {
                SetTextOf(*w, text);
                NotifyChanged(hwnd, Change::Text);
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            int copied = 0;
            CopyText(TextOf(*w), reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam), copied);
            return copied;
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(TextOf(*w).size());
        case WM_SETFONT:
            w->font = reinterpret_cast<HFONT>(wParam);
            NotifyChanged(hwnd, Change::Style);
            return 0;
        case WM_GETFONT: {
            // A control without a font of its own reports its parent's, which is how controls of a
            // template share the dialog's font.
            if (w->font) return reinterpret_cast<LRESULT>(w->font);
            Window* p = Find(w->parent);
            return p ? reinterpret_cast<LRESULT>(p->font) : 0;
        }
        case WM_CLOSE:
            // Closing a dialog acts as pressing Cancel, so the dialog's own handler decides
            // whether it goes away. The command is sent even if there is no Cancel button; lParam
            // is then null. Other windows are destroyed at once.
            if (w->kind == Kind::Dialog) {
                SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
            } else {
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command for itself, so they are masked off
            // before comparing.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(hwnd, WM_CLOSE, 0, 0);
            if ((wParam & 0xFFF0) == SC_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
            if ((wParam & 0xFFF0) == SC_RESTORE) ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case WM_HELP:
            // Help goes up to the parent until someone takes it.
            if ((w->style & WS_CHILD) && w->parent)
                return SendMessage(w->parent, WM_HELP, wParam, lParam);
            return TRUE;
        case WM_ERASEBKGND: {
            auto hdc = reinterpret_cast<HDC>(wParam);
            // For a dialog this sends WM_CTLCOLORDLG back to the dialog, which lets its handler
            // choose the background.
            const ControlColors colors = ColorsOf(hwnd);
            HBRUSH brush = CreateSolidBrush(colors.background);
            RECT client = ClientRectOf(*w);
            FillRect(hdc, &client, brush);
            DeleteObject(brush);
            return TRUE;
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX: {
            auto hdc = reinterpret_cast<HDC>(wParam);
            // Unless a handler steps in, edits and list boxes get the window color and all other
            // kinds the button face color. The brush belongs to the system, so the receiver must
            // not delete it.
            const bool window = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
            SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(hdc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(
                GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
        }
        case WM_QUERYNEWPALETTE:
            return FALSE;
        default:
            break;
    }
    return 0;
}
