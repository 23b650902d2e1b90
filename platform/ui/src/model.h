// The control model: every window of the process with its whole state. The MFC-style
// classes, the Win32 calls, the script player and the Qt view all read and change windows
// here and nowhere else.
//
// Windows are owned by the table; a window's children are listed by handle. A window may
// have an attached object (the CWnd that handles its messages; not owned) and a temporary
// object (made by CWnd::FromHandle when nothing is attached; owned by the window).
// User-interface thread only.
#pragma once

#include <QImage>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handle_table.h"
#include "ui/commctrl.h"
#include "ui/user.h"
#include "win/secret.h"
#include "win/strings.h"

class CWnd;

namespace qvt::ui::detail {

enum class Kind {
    Dialog,
    Button,
    Edit,
    Static,
    ComboBox,
    ListBox,
    ListView,
    TreeView,
    Progress,
    Slider,
    Spin,
    RichEdit,
    Tab,
    Custom
};

struct MenuItem {
    UINT_PTR id = 0;
    std::string text;
    UINT flags = 0;
};

// What a kind of control keeps for one window beyond what every window has (see
// control_kind.h); each kind derives its own.
struct ControlState {
    virtual ~ControlState() = default;
};

// What a view is told when a window changes.
enum class Change { Text, State, Geometry, Items, Image, Surface, Style, Children };

struct Window {
    HWND handle = nullptr;
    HWND parent = nullptr;
    std::vector<HWND> children;
    Kind kind = Kind::Custom;
    std::string className;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;               // what the window shows; empty for a password edit
    qvt::win::SecretString secret;  // a password edit's text (see IsPassword)
    RECT rect{};  // the window rectangle, in the parent's client coordinates (top level: screen)
    HFONT font = nullptr;
    DWORD helpId = 0;

    WNDPROC subclassProc = nullptr;  // set through SetWindowLongPtr(GWLP_WNDPROC)
    LONG_PTR userData = 0;
    CWnd* object = nullptr;
    std::unique_ptr<CWnd> temporary;
    std::unique_ptr<ControlState> state;  // the kind's own state, when its kind keeps one

    // Scroll bars shown with ShowScrollBar (besides those the style asks for).
    bool showHScroll = false;
    bool showVScroll = false;

    // Top-level windows and dialogs.
    UINT templateId = 0;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND focus = nullptr;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    std::vector<MenuItem> systemMenu;
    bool systemMenuMade = false;
    bool minimized = false;
    HWND activePage = nullptr;  // property sheets: the page shown
    // The answer rule last played on the dialog, and how often in a row its last list was.
    std::string lastListRule;
    int lastListPlays = 0;
    bool ownsFont = false;              // the template's font, made for this dialog
    std::vector<HBITMAP> ownedBitmaps;  // pictures loaded from the template
    std::vector<HICON> ownedIcons;

    // Painting: the client area's image, and whether it needs a WM_PAINT.
    QImage surface;
    bool invalid = true;
    bool drawnOn = false;  // something painted into the surface (the views show it)
    bool destroying = false;
};

HandleTable<Window>& Windows();
// The modal dialogs running, innermost last.
std::vector<HWND>& ModalStack();
void SetActiveWindowHandle(HWND hwnd);
Window* Find(HWND hwnd);
Window* FindChild(HWND parent, int id);  // searches children and their descendants
Kind KindOfClass(const std::string& className);

// Window texts. A password edit (an edit with ES_PASSWORD) keeps its text in `secret`, which
// wipes it when let go; only the owner reads it back (WM_GETTEXT). Snapshots, failure texts
// and descriptions use ShownText, which shows one '*' per character instead.
bool IsPassword(const Window& w);
std::string_view TextOf(const Window& w);
void SetTextOf(Window& w, std::string_view text);
// Replaces `count` bytes at `position` (both clamped to the text).
void ReplaceTextOf(Window& w, size_t position, size_t count, std::string_view text);
std::string ShownText(const Window& w);
// The characters of a UTF-8 text (continuation bytes are not counted).
size_t CharacterCount(std::string_view text);
// Moves the text between `text` and `secret` after a style change made the window a
// password edit or took that away.
void KeepTextWhereStyleSays(Window& w);
RECT ClientRectOf(const Window& w);        // client coordinates: origin 0,0
RECT ClientAreaInWindow(const Window& w);  // the client area inside the window rectangle
std::string Caption(HWND hwnd);            // the caption of the top-level window of hwnd
std::string Describe(HWND dialog);         // caption, template and texts, for failure messages

// Observer of the model: the backend that shows windows.
class ModelObserver {
public:
    virtual ~ModelObserver() = default;
    virtual void WindowChanged(HWND hwnd, Change change) = 0;
    virtual void WindowDestroyed(HWND hwnd) = 0;
};
void AddObserver(ModelObserver* observer);
void RemoveObserver(ModelObserver* observer);
void NotifyChanged(HWND hwnd, Change change);

// Sends a notification (WM_NOTIFY) or command (WM_COMMAND) from a control to its parent.
LRESULT NotifyParent(HWND control, NMHDR& header);
void CommandParent(HWND control, UINT code);

// Painting: runs WM_PAINT for windows that need it (the window and its descendants).
void PaintIfInvalid(HWND hwnd);
// Delivers posted messages and paints, as an idle message loop does.
void PumpMessages();
// Called when a message is posted (from any thread), so that a backend with its own event
// loop can pump; the hook must be safe to call from any thread.
void SetPostHook(void (*hook)());
// Waits until a message is queued (false when the bound passes first).
bool WaitForPostedMessage(std::chrono::milliseconds bound);
// PeekMessage's turn of the backend: while one lasts on the thread, only script actions
// marked to be taken while the dialog works are played.
class PumpScope {
public:
    PumpScope();
    ~PumpScope();
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;
};
bool InsideMessagePump();
// Plays the script's next action when PeekMessage's turn is on and the action is marked to be
// taken while the active modal dialog works; answers whether it played one.
bool PlayWhileWorking();
// Whether the script's next action may be played now: always, except during PeekMessage's
// turn, when only an action marked to be taken while the dialog works may.
bool NextActionMayPlay();

// Colours of a control as its parent answers WM_CTLCOLOR...: text, background.
struct ControlColors {
    COLORREF text;
    COLORREF background;
};
ControlColors ColorsOf(HWND control);

// List view and tree view operations shared by CListCtrl, CTreeCtrl, the script and views.
// A state change notifies the parent (LVN_ITEMCHANGING, LVN_ITEMCHANGED) with the old and
// new states; selection and focus change separately, each with its own notification.
bool SetListItemState(HWND list, int index, UINT state, UINT mask);
bool SelectTreeItem(HWND tree, HTREEITEM item, UINT action);
// A tab chosen as a person chooses it: TCN_SELCHANGING (which may refuse), then TCN_SELCHANGE.
bool SelectTab(HWND tab, int index);

// A current item's index after an insertion at `at` (it moves up when at or after it) and
// after the removal of the item at `removed` (cleared when it was that item, moved down when
// it came after); -1 is none. Entries, tabs and list views keep their current item so.
inline int AfterInsertion(int current, int at) { return current >= at ? current + 1 : current; }
inline int AfterRemoval(int current, int removed) {
    return current == removed ? -1 : current > removed ? current - 1 : current;
}

// Where `text` goes among `items` kept in order of their texts (`textOf`), case ignored.
template <class Items, class TextOfItem>
int SortedPosition(const Items& items, TextOfItem textOf, const std::string& text,
                   bool descending) {
    const auto n = static_cast<int>(items.size());
    for (int i = 0; i < n; ++i) {
        const int c = qvt::win::CompareNoCase(text, textOf(items[static_cast<size_t>(i)]));
        if (descending ? c > 0 : c < 0) return i;
    }
    return n;
}

// Removes the item at `index` of `items` (all of them for -1), keeps `current` on its item
// and tells the views.
template <class Items>
void RemoveItems(HWND hwnd, Items& items, int& current, int index) {
    if (index < 0) {
        items.clear();
        current = -1;
    } else {
        items.erase(items.begin() + index);
        current = AfterRemoval(current, index);
    }
    NotifyChanged(hwnd, Change::Items);
}

// A window of the model (no messages sent).
HWND NewWindow(Kind kind, const std::string& className, const std::string& text, DWORD style,
               DWORD exStyle, RECT rect, HWND parent, int id);
// Dialogs from templates.
HWND CreateDialogWindow(HMODULE module, UINT templateId, HWND parent, CWnd* object, bool child);
void DestroyWindowTree(HWND hwnd);
// The dialog's first control that takes the focus with Tab (shown, enabled, WS_TABSTOP); null
// when it has none.
HWND FirstTabStop(HWND dialog);
// Whether the window is the dialog or one of its windows, at any depth.
bool WithinWindow(HWND dialog, HWND window);

// Sends WM_INITDIALOG, shows the dialog and gives the focus to its first control.
void StartDialog(HWND dialog);
// Runs a made dialog modally (start, backend loop, record, destroy); the EndDialog value.
INT_PTR RunModalLoop(HWND dialog);

}  // namespace qvt::ui::detail
