// The test script, its player, the scripted backend, the records of what was shown, model
// snapshots and the choice of backend.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <deque>
#include <cstring>
#include <filesystem>
#include <optional>

#include "backend.h"
#include "control_kind.h"
#include "gdi_internal.h"
#include "kinds/picture.h"
#include "kinds/tree_view.h"
#include "ui/afxdlgs.h"
#include "ui/script.h"
#include "ui/tablet.h"
#include "win/registry.h"
#include "win/strings.h"

namespace qvt::ui {

// One script step as a plain record shared by all step types: type decides which of the other
// fields count, and the rest keep their defaults. Steps wait in State::actions until the player or
// a standard dialog takes them.
struct Script::Action {
    enum class Type {
        Click,
        Check,
        Type,
        SelectRow,
        DoubleClickRow,
        CheckRow,
        Pick,
        SelectTreeItem,
        Close,
        Help,
        ShowPage,
        Mouse,
        Scroll,
        Draw,
        Tablet,
        Inspect,
        Do,
        MessageBox,
        FileDialog,
        Folder,
        Color,
        Escape,
        Enter,
        Menu,
        WaitUntil
    };
    Type type = Type::Click;
    // The template id the step must meet, checked by DialogMatches; answers to standard dialogs
    // and menus leave it 0 because they are matched by type instead.
    UINT dialog = 0;
    int control = 0;
    std::string text;
    bool byText = false;
    // A row, a page or a scroll position, depending on type. For rows it counts only while byText
    // is false; the default -1 is turned down by NamedRow.
    int index = -1;
    // The wanted state for Check and CheckRow; for file, folder, colour and menu answers, true
    // means cancel.
    bool flag = false;
    bool ifEnabled = false;  // a click: passed over when the button is disabled or hidden
    bool proposed = false;   // a file dialog: answered with the name it proposes
    // A message box button's id, or Script::kReturnKey for the box's default button.
    int answer = 0;
    UINT message = 0;
    int x = 0;
    int y = 0;
    UINT keys = 0;
    COLORREF color = 0;
    std::function<void(const WindowSnapshot&)> probe;
    std::function<void(HWND)> action;
    std::function<bool(const WindowSnapshot&)> condition;
    bool whileWorking = false;  // may be taken from a message pump inside a handler

    // Builds the wording used by Pending and by failure messages, such as "click 5 in dialog 100".
    // A type without a case here would show up as "?".
    std::string Describe() const {
        auto where = [&] { return " in dialog " + std::to_string(dialog); };
        auto what = [&] { return byText ? "\"" + text + "\"" : std::to_string(index); };
        switch (type) {
            case Type::Click:
                return std::string(ifEnabled ? "click (if enabled) " : "click ") +
                       std::to_string(control) + where();
            case Type::Check:
                return std::string(flag ? "check " : "uncheck ") + std::to_string(control) +
                       where();
            // What is typed may be a password: descriptions give its length only.
            case Type::Type:
                return "type " + std::to_string(detail::CharacterCount(text)) +
                       " characters into " + std::to_string(control) + where();
            case Type::SelectRow:
                return "select row " + what() + " of " + std::to_string(control) + where();
            case Type::DoubleClickRow:
                return "double-click row " + what() + " of " + std::to_string(control) + where();
            case Type::CheckRow:
                return std::string(flag ? "check" : "uncheck") + " row " + what() + " of " +
                       std::to_string(control) + where();
            case Type::Pick:
                return "pick " + what() + " in " + std::to_string(control) + where();
            case Type::SelectTreeItem:
                return "select tree item \"" + text + "\" of " + std::to_string(control) + where();
            case Type::Close:
                return "close" + where();
            case Type::Escape:
                return "press Escape" + where();
            case Type::Enter:
                return "press Enter" + where();
            case Type::Help:
                return "help on " + std::to_string(control) + where();
            case Type::ShowPage:
                return "show page " + std::to_string(index) + where();
            case Type::Mouse:
                return "mouse message " + std::to_string(message) + " on " +
                       std::to_string(control) + where();
            case Type::Draw:
                return "draw \"" + text + "\" on " + std::to_string(control) + where();
            case Type::Tablet:
                return "tablet \"" + text + "\" on " + std::to_string(control) + where();
            case Type::Scroll:
                return "scroll " + std::to_string(control) + " to " + std::to_string(index) +
                       where();
            case Type::Inspect:
                return "inspect" + where();
            case Type::Do:
                return "run code" + where();
            case Type::WaitUntil:
                return "wait for posted messages" + where();
            case Type::MessageBox:
                return "answer " + std::to_string(answer) + " to the message box \"" + text + "\"";
            case Type::FileDialog:
                // The proposed name is known only when the dialog opens, so it cannot be shown
                // here.
                if (proposed) return "answer a file dialog with the name it proposes";
                return flag ? "cancel a file dialog" : "answer a file dialog with \"" + text + "\"";
            case Type::Folder:
                return flag ? "cancel the folder browser"
                            : "answer the folder browser with \"" + text + "\"";
            case Type::Color:
                return flag ? "cancel the colour dialog" : "answer the colour dialog";
            case Type::Menu:
                return flag ? "dismiss a popup menu" : "choose \"" + text + "\" in a popup menu";
        }
        return "?";
    }
};

// Steps are taken from the front of the queue. Once aborted is set, the player cancels further
// dialogs and takes no more steps, until Clear resets it.
struct Script::State {
    std::deque<Action> actions;
    bool aborted = false;
    // Counts modal runs that finished in an aborted script; Scripted::RunModal empties the queue
    // once it passes 1000.
    int abortedDialogs = 0;
};

// Gives the player below direct access to a script's state: it pops steps and sets the abort mark
// itself.
struct ScriptAccess {
    static Script::State& Of(Script& s) { return *s.state_; }
};

Script::Script() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr must see the full State to destroy it, and State is complete
// only from its definition above.
Script::~Script() = default;
void Script::Add(Action action) { state_->actions.push_back(std::move(action)); }
bool Script::Empty() const { return state_->actions.empty(); }
std::vector<std::string> Script::Pending() const {
    std::vector<std::string> out;
    for (const Action& a : state_->actions) out.push_back(a.Describe());
    return out;
}
// Lifting the abort mark matters as much as emptying the queue: with the mark left set, the next
// script's dialogs would be cancelled at once.
void Script::Clear() {
    state_->actions.clear();
    state_->aborted = false;
    state_->abortedDialogs = 0;
}

namespace {
using A = Script::Action;
using T = Script::Action::Type;
A Make(T type, UINT dialog, int control) {
    A a;
    a.type = type;
    a.dialog = dialog;
    a.control = control;
    return a;
}
}  // namespace

// The mark stays on this Steps object, since nothing here clears it; Steps::Add copies it to each
// step it queues afterwards, and earlier steps keep theirs.
Script::Steps& Script::Steps::WhileWorking() {
    whileWorking_ = true;
    return *this;
}
void Script::Steps::Add(Action action) {
    action.whileWorking = whileWorking_;
    script_.Add(std::move(action));
}
Script::Steps& Script::Steps::Click(int id) {
    Add(Make(T::Click, dialog_, id));
    return *this;
}
// Queues a plain click with a mark, so that Apply can pass over a hidden or disabled button but
// still fail on a missing one.
Script::Steps& Script::Steps::ClickIfEnabled(int id) {
    A a = Make(T::Click, dialog_, id);
    a.ifEnabled = true;
    Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::Check(int id, bool checked) {
    A a = Make(T::Check, dialog_, id);
    a.flag = checked;
    Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::Type(int id, std::string text) {
    A a = Make(T::Type, dialog_, id);
    a.text = std::move(text);
    Add(std::move(a));
    return *this;
}
// Each name gets two overloads, by index and by text. The text form sets byText, so even a row
// whose text is empty can be asked for.
#define QVT_INDEX_OR_TEXT(Name, TypeValue)                         \
    Script::Steps& Script::Steps::Name(int id, int index) {        \
        A a = Make(TypeValue, dialog_, id);                        \
        a.index = index;                                           \
        Add(std::move(a));                                         \
        return *this;                                              \
    }                                                              \
    Script::Steps& Script::Steps::Name(int id, std::string text) { \
        A a = Make(TypeValue, dialog_, id);                        \
        a.text = std::move(text);                                  \
        a.byText = true;                                           \
        Add(std::move(a));                                         \
        return *this;                                              \
    }
QVT_INDEX_OR_TEXT(SelectRow, T::SelectRow)
QVT_INDEX_OR_TEXT(DoubleClickRow, T::DoubleClickRow)
QVT_INDEX_OR_TEXT(Pick, T::Pick)
#undef QVT_INDEX_OR_TEXT
Script::Steps& Script::Steps::CheckRow(int id, int row, bool checked) {
    A a = Make(T::CheckRow, dialog_, id);
    a.index = row;
    a.flag = checked;
    script_.Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::CheckRow(int id, std::string text, bool checked) {
    A a = Make(T::CheckRow, dialog_, id);
    a.text = std::move(text);
    a.byText = true;
    a.flag = checked;
    script_.Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::SelectTreeItem(int id, std::string text) {
    A a = Make(T::SelectTreeItem, dialog_, id);
    a.text = std::move(text);
    a.byText = true;
    Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::Close() {
    Add(Make(T::Close, dialog_, 0));
    return *this;
}
Script::Steps& Script::Steps::Escape() {
    Add(Make(T::Escape, dialog_, 0));
    return *this;
}
Script::Steps& Script::Steps::Enter() {
    Add(Make(T::Enter, dialog_, 0));
    return *this;
}
Script::Steps& Script::Steps::Help(int id) {
    Add(Make(T::Help, dialog_, id));
    return *this;
}
// The wizard buttons are ordinary clicks on their known ids, so a hidden or disabled one fails the
// step like another button.
Script::Steps& Script::Steps::Next() { return Click(ID_WIZNEXT); }
Script::Steps& Script::Steps::Back() { return Click(ID_WIZBACK); }
Script::Steps& Script::Steps::Finish() { return Click(ID_WIZFINISH); }
Script::Steps& Script::Steps::ShowPage(int index) {
    A a = Make(T::ShowPage, dialog_, 0);
    a.index = index;
    Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::Mouse(int id, UINT message, int x, int y, UINT keys) {
    A a = Make(T::Mouse, dialog_, id);
    a.message = message;
    a.x = x;
    a.y = y;
    a.keys = keys;
    Add(std::move(a));
    return *this;
}
// The strokes stay text until the step is played, so a malformed list fails there, in
// ApplyToControl, and not at this call.
Script::Steps& Script::Steps::Draw(int id, std::string strokes) {
    A a = Make(T::Draw, dialog_, id);
    a.text = std::move(strokes);
    Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::Tablet(int id, std::string samples) {
    A a = Make(T::Tablet, dialog_, id);
    a.text = std::move(samples);
    Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::Scroll(int id, int pos) {
    A a = Make(T::Scroll, dialog_, id);
    a.index = pos;
    Add(std::move(a));
    return *this;
}
Script::Steps& Script::Steps::Inspect(std::function<void(const WindowSnapshot&)> probe) {
    A a = Make(T::Inspect, dialog_, 0);
    a.probe = std::move(probe);
    Add(std::move(a));
    return *this;
}
// The code gets the live window, while Inspect's probe gets a copy; it may therefore change or
// even end the dialog.
Script::Steps& Script::Steps::Do(std::function<void(HWND)> action) {
    A a = Make(T::Do, dialog_, 0);
    a.action = std::move(action);
    Add(std::move(a));
    return *this;
}
// The step holds the queue up until the condition is true, the dialog ends or posts stop coming.
Script::Steps& Script::Steps::WaitUntil(std::function<bool(const WindowSnapshot&)> condition) {
    A a = Make(T::WaitUntil, dialog_, 0);
    a.condition = std::move(condition);
    Add(std::move(a));
    return *this;
}

// The text must equal the box's text exactly; a difference fails the run in ScriptedMessageBox.
void Script::ExpectMessageBox(std::string text, int answer) {
    A a = Make(T::MessageBox, 0, 0);
    a.text = std::move(text);
    a.answer = answer;
    Add(std::move(a));
}
void Script::AnswerFileDialog(std::string path) {
    A a = Make(T::FileDialog, 0, 0);
    a.text = std::move(path);
    Add(std::move(a));
}
// Several paths travel in one text with a NUL between them and none at the end, since a path
// cannot contain one; ScriptedFileDialog splits them again.
void Script::AnswerFileDialog(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        if (!text.empty()) text.push_back('\0');
        text += path;
    }
    AnswerFileDialog(std::move(text));
}
void Script::AnswerFileDialogAsProposed() {
    A a = Make(T::FileDialog, 0, 0);
    a.proposed = true;
    Add(std::move(a));
}
void Script::CancelFileDialog() {
    A a = Make(T::FileDialog, 0, 0);
    a.flag = true;
    Add(std::move(a));
}
void Script::AnswerFolderBrowser(std::string path) {
    A a = Make(T::Folder, 0, 0);
    a.text = std::move(path);
    Add(std::move(a));
}
void Script::CancelFolderBrowser() {
    A a = Make(T::Folder, 0, 0);
    a.flag = true;
    Add(std::move(a));
}
// Joins the levels with '/': {"Sign", "With Policy"} becomes "Sign/With Policy". FindMenuItem
// splits at each '/', so a part must not contain one itself.
void Script::ChooseMenuItem(const std::vector<std::string>& path) {
    A a = Make(T::Menu, 0, 0);
    for (const std::string& part : path) a.text += (a.text.empty() ? "" : "/") + part;
    Add(std::move(a));
}
void Script::DismissMenu() {
    A a = Make(T::Menu, 0, 0);
    a.flag = true;
    Add(std::move(a));
}
void Script::AnswerColorDialog(COLORREF color) {
    A a = Make(T::Color, 0, 0);
    a.color = color;
    Add(std::move(a));
}
void Script::CancelColorDialog() {
    A a = Make(T::Color, 0, 0);
    a.flag = true;
    Add(std::move(a));
}

// The one script the player reads, made on first use. It lives as long as the process, so steps
// left over from one run stay until Clear.
Script& TestScript() {
    static Script script;
    return script;
}

namespace {

std::function<void(const std::string&)>& FailureHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

struct Records {
    std::vector<ShownMessageBox> messageBoxes;
    std::vector<ShownFileDialog> fileDialogs;
    std::vector<ClosedDialog> closedDialogs;
};
Records& TheRecords() {
    static Records records;
    return records;
}

}  // namespace

// An empty handler brings back the default of ReportFailure, which writes to stderr.
void SetFailureHandler(std::function<void(const std::string&)> handler) {
    FailureHandler() = std::move(handler);
}
// These return the live lists, not copies: they grow as dialogs are shown, and references to their
// elements do not outlast growth or ClearRecords.
const std::vector<ShownMessageBox>& ShownMessageBoxes() { return TheRecords().messageBoxes; }
const std::vector<ShownFileDialog>& ShownFileDialogs() { return TheRecords().fileDialogs; }
const std::vector<ClosedDialog>& ClosedDialogs() { return TheRecords().closedDialogs; }
void ClearRecords() { TheRecords() = Records{}; }

// ---- Snapshots
// -------------------------------------------------------------------------------------------

ImageCopy detail::SnapshotImage(const QImage& source) {
    ImageCopy copy;
    if (source.isNull()) return copy;
    // The copy is packed without row padding, so pixel (x, y) is at y * width + x: in an image 10
    // wide, (3, 2) is entry 23. A null image gives the empty copy.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    copy.width = image.width();
    copy.height = image.height();
    copy.pixels.resize(static_cast<size_t>(copy.width) * copy.height);
    for (int y = 0; y < copy.height; ++y)
        for (int x = 0; x < copy.width; ++x)
            copy.pixels[static_cast<size_t>(y) * copy.width + x] = image.pixel(x, y);
    return copy;
}

// Copies a window and, by recursion, its children into plain values that stay readable after the
// window is gone. An unknown handle gives a default snapshot.
WindowSnapshot TakeSnapshot(HWND hwnd) {
    using namespace detail;
    WindowSnapshot s;
    Window* w = Find(hwnd);
    if (!w) return s;
    s.className = w->className;
    s.id = w->id;
    s.templateId = w->templateId;
    s.style = w->style;
    s.text = ShownText(*w);
    s.enabled = !(w->style & WS_DISABLED);
    s.visible = (w->style & WS_VISIBLE) != 0;
    s.focused = GetFocus() == hwnd;
    s.rect = w->rect;
    // The kind adds what is special to it; a kind without a snapshot function leaves the common
    // fields only.
    if (const ControlKind* kind = FindControlKind(w->kind); kind && kind->snapshot)
        kind->snapshot(*w, s);
    // Pixels are copied for a window that was drawn on and for a dialog that has a surface;
    // otherwise the snapshot's surface stays empty.
    if (w->drawnOn || (w->kind == Kind::Dialog && !w->surface.isNull()))
        s.surface = SnapshotImage(w->surface);
    if (w->kind != Kind::Dialog || w->parent == nullptr || true) {
        const ControlColors colors = ColorsOf(hwnd);
        s.textColor = colors.text;
        s.backgroundColor = colors.background;
    }
    // The window is looked up again before its children are read, in case the calls above removed
    // it; the snapshot then goes back without children.
    if ((w = Find(hwnd)) == nullptr) return s;
    // The loop runs over a copy of the list, so a change to the window's children during a nested
    // snapshot cannot invalidate it.
    for (HWND child : std::vector<HWND>(w->children)) s.children.push_back(TakeSnapshot(child));
    return s;
}

// Searches direct children first, then visible ones in depth, then hidden ones. Children with a
// template id do not match themselves, only what is in them. The pointer leads into this snapshot
// and lives no longer than it.
const WindowSnapshot* WindowSnapshot::Find(int controlId) const {
    for (const WindowSnapshot& c : children)
        if (c.id == controlId && c.templateId == 0) return &c;
    // Visible pages first, so a sheet finds the active page's controls.
    for (const WindowSnapshot& c : children)
        if (c.visible)
            if (const WindowSnapshot* found = c.Find(controlId)) return found;
    // Controls of hidden pages are still found, but only when no visible branch has the id.
    for (const WindowSnapshot& c : children)
        if (!c.visible)
            if (const WindowSnapshot* found = c.Find(controlId)) return found;
    return nullptr;
}

// Gives a shared empty snapshot for a missing control, so calls can be chained without a null
// check; Find tells a missing control from an empty one.
const WindowSnapshot& WindowSnapshot::Control(int controlId) const {
    static const WindowSnapshot none;
    const WindowSnapshot* found = Find(controlId);
    return found ? *found : none;
}

// With several rows selected, the first one is given; -1 means none.
int WindowSnapshot::SelectedRow() const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].state & LVIS_SELECTED) return static_cast<int>(i);
    return -1;
}

}  // namespace qvt::ui

// ---- The player
// ----------------------------------------------------------------------------------------------

namespace qvt::ui::detail {

namespace {

Script::State& ScriptState() { return ScriptAccess::Of(TestScript()); }

// A property sheet shows two templates at once, its own and the active page's, so steps may name
// either.
bool DialogMatches(HWND dialog, UINT templateId) {
    Window* w = Find(dialog);
    if (!w) return false;
    if (w->templateId == templateId) return true;
    Window* page = Find(w->activePage);
    return page && page->templateId == templateId;
}

// The same id may occur on several pages, so the active page comes first, then the dialog's own
// controls without its child dialogs, then what FindChild finds from the dialog.
HWND Target(HWND dialog, int id) {
    Window* w = Find(dialog);
    if (!w) return nullptr;
    if (w->activePage)
        if (Window* c = FindChild(w->activePage, id)) return c->handle;
    for (HWND child : w->children)
        if (Window* c = Find(child); c && c->id == id && c->kind != Kind::Dialog) return child;
    if (Window* c = FindChild(dialog, id)) return c->handle;
    return nullptr;
}

std::string ControlName(int id, HWND dialog) {
    return "control " + std::to_string(id) + " of " + Describe(dialog);
}

// The checks a person meets: a control must exist, be visible and enabled.
bool Usable(HWND dialog, HWND control, int id, std::string& error) {
    if (!control) {
        error = ControlName(id, dialog) + " does not exist";
        return false;
    }
    if (!IsWindowVisible(control)) {
        error = ControlName(id, dialog) + " is hidden";
        return false;
    }
    // Climbs from the control to the dialog and tests the dialog too: a control that is itself
    // enabled still cannot be used inside a disabled parent.
    for (Window* w = Find(control); w; w = Find(w->parent)) {
        if (w->style & WS_DISABLED) {
            error = ControlName(id, dialog) + " is disabled";
            return false;
        }
        if (w->handle == dialog) break;
    }
    return true;
}

}  // namespace

void UserClick(HWND control) {
    Window* c = Find(control);
    if (!c) return;
    SetFocus(control);
    // Moving the focus sends messages whose handlers may destroy the control, so it is looked up
    // again before use.
    if (!Find(control)) return;
    // BM_CLICK is a button message; a static's click reaches the parent as STN_CLICKED instead.
    if (c->kind == Kind::Static)
        CommandParent(control, STN_CLICKED);
    else
        SendMessage(control, BM_CLICK, 0, 0);
}

void UserTypeText(HWND control, std::string_view typed) {
    Window* c = Find(control);
    if (!c) return;
    // What is typed may be a password: it is put together in a secret.
    const bool upper = c->kind == Kind::Edit && (c->style & ES_UPPERCASE);
    const bool lower = c->kind == Kind::Edit && (c->style & ES_LOWERCASE);
    // Typing past the limit is dropped silently: with a limit of 3, "12345" becomes "123". Zero or
    // less means no limit, and the count is in bytes.
    const auto limit = static_cast<LONG>(SendMessage(control, EM_GETLIMITTEXT, 0, 0));
    qvt::win::SecretString text;
    for (char ch : typed) {
        if (limit > 0 && static_cast<LONG>(text.size()) >= limit) break;
        if (upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        text.push_back(ch);
    }
    SetFocus(control);
    if ((c = Find(control)) == nullptr) return;
    // Compared after the focus change, whose handlers may alter the text, and before WM_SETTEXT,
    // which replaces the old text.
    const bool changed = TextOf(*c) != text.view();
    const bool combo = c->kind == Kind::ComboBox;
    // A combo box's typed text is none of its entries; the text replaces what was there
    // (a rich edit's formats with it), and the caret stands after it.
    if (combo) SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SendMessage(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessage(control, EM_SETSEL, text.size(), static_cast<LPARAM>(text.size()));
    // WM_SETTEXT clears an edit control's modified flag, so the flag is raised after it, as real
    // typing would do.
    if (changed) SendMessage(control, EM_SETMODIFY, TRUE, 0);
    // Typing the text already there tells the parent nothing; otherwise it hears of the update
    // first and the change second, the order Windows uses.
    if (!changed || !Find(control)) return;
    if (combo) {
        CommandParent(control, CBN_EDITUPDATE);
        CommandParent(control, CBN_EDITCHANGE);
    } else {
        CommandParent(control, EN_UPDATE);
        CommandParent(control, EN_CHANGE);
    }
}

// Stands for a person's click on a row, from the script as well as from the Qt tab bar. Kinds
// other than list view, tab and list box are handled as a combo box, so callers must pass a
// control that has rows.
void UserSelectRow(HWND control, int row, bool doubleClick) {
    Window* c = Find(control);
    if (!c) return;
    SetFocus(control);
    if ((c = Find(control)) == nullptr) return;
    if (c->kind == Kind::ListView) {
        SetListItemState(control, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        NMITEMACTIVATE nm{};
        // A double click in Windows brings a single click's notification first. The parent may
        // close the list on that one, hence the lookup before the second.
        nm.hdr.code = NM_CLICK;
        nm.iItem = row;
        NotifyParent(control, nm.hdr);
        if (doubleClick && Find(control)) {
            nm.hdr.code = NM_DBLCLK;
            NotifyParent(control, nm.hdr);
        }
        return;
    }
    if (c->kind == Kind::Tab) {
        // A property sheet's own tab strip turns its pages; another tab control notifies.
        Window* parent = Find(c->parent);
        if (parent && dynamic_cast<CPropertySheet*>(parent->object))
            UserShowPage(c->parent, row);
        else
            SelectTab(control, row);
        return;
    }
    const bool list = c->kind == Kind::ListBox;
    // In these lists a click flips the row: a selected one is cleared, and the other rows stay as
    // they are. LB_SETSEL takes the state first and the row second.
    if (list && (c->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0) {
        const bool selected = SendMessage(control, LB_GETSEL, static_cast<WPARAM>(row), 0) > 0;
        SendMessage(control, LB_SETSEL, selected ? FALSE : TRUE, static_cast<LPARAM>(row));
    } else {
        SendMessage(control, list ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    }
    // The selection messages do not notify the parent when code sends them, so the notifications
    // are sent here by hand.
    if ((c = Find(control)) == nullptr) return;
    if (list) {
        CommandParent(control, LBN_SELCHANGE);
        if (doubleClick && Find(control)) CommandParent(control, LBN_DBLCLK);
    } else {
        // A drop-down list closes once the entry is picked.
        const bool dropDown = (c->style & 0x3) != CBS_SIMPLE;
        // dropDown was read beforehand because this handler may destroy the control and leave c
        // dangling; the later notifications go out only while the control exists.
        CommandParent(control, CBN_SELCHANGE);
        if (Find(control)) CommandParent(control, CBN_SELENDOK);
        if (dropDown && Find(control)) CommandParent(control, CBN_CLOSEUP);
    }
}

void UserCheckRow(HWND list, int row, bool checked) {
    SetFocus(list);
    if (!Find(list)) return;
    // State images are numbered from 1: 1 is the empty box and 2 the ticked one, while 0 would
    // show no box. The mask limits the change to those bits.
    SetListItemState(list, row, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}

void UserSelectTreeItem(HWND tree, HTREEITEM item) {
    SetFocus(tree);
    // TVC_BYMOUSE is the cause Windows reports for a mouse selection, so handlers that look at the
    // cause see a person's choice.
    SelectTreeItem(tree, item, TVC_BYMOUSE);
}

// True means that the sheet and the page exist; what SetActivePage made of the request is not part
// of the answer.
bool UserShowPage(HWND sheetWindow, int index) {
    Window* w = Find(sheetWindow);
    auto* sheet = w ? dynamic_cast<CPropertySheet*>(w->object) : nullptr;
    if (!sheet || index < 0 || index >= sheet->GetPageCount()) return false;
    sheet->SetActivePage(index);
    return true;
}

namespace {

// The texts of the rows a person picks from, as the kind's snapshot lists them: list view
// rows, or entries.
std::vector<std::string> RowTexts(const Window& w) {
    std::vector<std::string> rows;
    if (const ControlKind* kind = FindControlKind(w.kind); kind && kind->snapshot) {
        WindowSnapshot s;
        kind->snapshot(w, s);
        // Row i of the control must be entry i here, so an item without cells still takes up a
        // place, as empty text.
        for (const ItemSnapshot& item : s.items)
            rows.push_back(item.cells.empty() ? std::string() : item.cells[0]);
        if (rows.empty()) rows = std::move(s.entries);
    }
    return rows;
}

// Delivers what other threads post until the condition holds; a silence this long is a
// worker that has stopped reporting.
constexpr std::chrono::seconds kPostSilence{10};

// Returns true also when the dialog has ended, as there is nothing left to wait for. The condition
// is tested after each round of delivered messages, on a fresh snapshot.
bool WaitForPosts(HWND dialog, const std::function<bool(const WindowSnapshot&)>& condition,
                  std::string& error) {
    for (;;) {
        PumpMessages();
        Window* w = Find(dialog);
        if (!w || w->ended || condition(TakeSnapshot(dialog))) return true;
        // The limit applies to each silence, not to the whole wait: a worker that posts every 9
        // seconds can go on as long as it needs, while one quiet for 10 fails the step.
        if (!WaitForPostedMessage(kPostSilence)) {
            error = "nothing was posted to " + Describe(dialog) + " for " +
                    std::to_string(kPostSilence.count()) + " s";
            return false;
        }
    }
}

// Enter presses the default push button (of the active page, else of the dialog), or IDOK.
void PressEnter(HWND dialog) {
    // Finds the first visible default button among the direct children of the page or dialog; 0
    // stands for none.
    auto defaultButton = [](HWND scope) {
        if (Window* s = Find(scope))
            for (HWND child : s->children)
                if (Window* c = Find(child); c && c->kind == Kind::Button &&
                                             (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
                                             (c->style & WS_VISIBLE))
                    return c->id;
        return 0;
    };
    int id = defaultButton(Find(dialog)->activePage);
    if (id == 0) id = defaultButton(dialog);
    // As in Windows, IDOK is sent even when the dialog has no such button; the button handle in
    // the message is then null.
    if (id == 0) id = IDOK;
    HWND button = Target(dialog, id);
    if (button && !IsWindowEnabled(button)) return;  // a disabled default button ignores Enter
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                reinterpret_cast<LPARAM>(button));
}

// The actions on the dialog itself: true or false when it was one (its outcome), nothing
// when the action names a control.
std::optional<bool> ApplyToDialog(HWND dialog, const Script::Action& a, std::string& error) {
    // An empty result sends Apply on to look for a control, so a new type that acts on the dialog
    // needs its case here.
    switch (a.type) {
        case T::Inspect:
            a.probe(TakeSnapshot(dialog));
            return true;
        case T::Do:
            a.action(dialog);
            return true;
        case T::WaitUntil:
            return WaitForPosts(dialog, a.condition, error);
        case T::Close:
            // Goes the way of the title bar's close button, so the dialog's own handler can still
            // refuse.
            SendMessage(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            return true;
        case T::Escape:
            // Escape is Cancel, whether or not the dialog shows a Cancel button.
            SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                        reinterpret_cast<LPARAM>(Target(dialog, IDCANCEL)));
            return true;
        case T::Enter:
            PressEnter(dialog);
            return true;
        case T::ShowPage:
            if (UserShowPage(dialog, a.index)) return true;
            error = Describe(dialog) + " is not a property sheet with a page " +
                    std::to_string(a.index);
            return false;
        case T::Help:
            // Help without a control id is asked of the dialog itself; with one it is left to
            // ApplyToControl.
            if (a.control != 0) return std::nullopt;
            {
                HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, 0, dialog, 0, POINT{0, 0}};
                SendMessage(dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            }
            return true;
        default:
            return std::nullopt;
    }
}

// What a control must be for an action: the error when it is not.
std::optional<std::string> Unfit(const Window& c, const Script::Action& a) {
    // BS_TYPEMASK has its meaning for buttons only; the Check case looks at the kind before it
    // uses the value.
    const DWORD type = c.style & BS_TYPEMASK;
    switch (a.type) {
        case T::Click:
            // A static reports clicks only with SS_NOTIFY, so without that style there is nothing
            // a click could do.
            if (c.kind != Kind::Button && !(c.kind == Kind::Static && (c.style & SS_NOTIFY)))
                return "is not a button";
            return std::nullopt;
        case T::Check:
            if (c.kind != Kind::Button || type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ||
                type == BS_GROUPBOX)
                return "is not a check box or radio button";
            return std::nullopt;
        case T::Type: {
            // The two lowest style bits tell the combo box types apart, and the pure drop-down
            // list has no field to type into.
            const bool editable = c.kind == Kind::Edit || c.kind == Kind::RichEdit ||
                                  (c.kind == Kind::ComboBox && (c.style & 0x3) != CBS_DROPDOWNLIST);
            if (!editable) return "takes no typing";
            // Combo boxes are left out because their styles use the same bit for something else.
            if (c.style & ES_READONLY && c.kind != Kind::ComboBox) return "is read-only";
            if (c.kind == Kind::Edit && (c.style & ES_NUMBER) &&
                a.text.find_first_not_of("0123456789") != std::string::npos)
                return "takes digits only";
            return std::nullopt;
        }
        case T::SelectTreeItem:
            if (c.kind != Kind::TreeView) return "is not a tree";
            return std::nullopt;
        case T::Scroll:
            if (c.kind != Kind::Slider) return "is not a slider";
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Checks or unchecks a box as a person does: by clicking it when it shows otherwise.
bool SetCheck(HWND control, const Window& c, const Script::Action& a, std::string& error) {
    const DWORD type = c.style & BS_TYPEMASK;
    // A box already in the wanted state is not clicked, so no notification goes out. The third,
    // indeterminate state counts as unchecked.
    if ((SendMessage(control, BM_GETCHECK, 0, 0) == BST_CHECKED) == a.flag) return true;
    // A click cannot clear a radio button, so asking for that is reported as an error instead of
    // being a click without effect.
    if (!a.flag && (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON)) {
        error = "is a radio button: choose another one to clear it";
        return false;
    }
    UserClick(control);
    return true;
}

// The row an action names by its index or its text; -1 (and the error) when there is none.
int NamedRow(const Window& c, const Script::Action& a, std::string& error) {
    const std::vector<std::string> rows = RowTexts(c);
    const auto found = std::find(rows.begin(), rows.end(), a.text);
    // Of rows with equal text the first is taken: "B" in A, B, B gives 1. Index steps pass the
    // same bounds check, so callers get -1 or a valid row.
    const int row = !a.byText             ? a.index
                    : found == rows.end() ? -1
                                          : static_cast<int>(found - rows.begin());
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        error = "has no row " + (a.byText ? "\"" + a.text + "\"" : std::to_string(a.index));
        return -1;
    }
    return row;
}

// Checks or clears the box of a list view's row, as a person clicks it.
bool CheckRow(HWND control, const Window& c, const Script::Action& a, std::string& error) {
    if (c.kind != Kind::ListView ||
        !(SendMessage(control, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES)) {
        error = "has no check boxes";
        return false;
    }
    const int row = NamedRow(c, a, error);
    if (row < 0) return false;
    UserCheckRow(control, row, a.flag);
    return true;
}

// Selects (or double-clicks) a row given by its index or its text.
bool PickRow(HWND control, const Window& c, const Script::Action& a, std::string& error) {
    const int row = NamedRow(c, a, error);
    if (row < 0) return false;
    if (c.kind != Kind::ListView && c.kind != Kind::ListBox && c.kind != Kind::ComboBox &&
        c.kind != Kind::Tab) {
        error = "has no rows";
        return false;
    }
    UserSelectRow(control, row, a.type == T::DoubleClickRow);
    return true;
}

// The actions on one control of the dialog; `error` says what the control lacks.
bool ApplyToControl(HWND control, const Window& c, const Script::Action& a, std::string& error) {
    // Errors from here on are fragments such as "is not a button"; Apply puts the control's name
    // before them.
    if (std::optional<std::string> unfit = Unfit(c, a)) {
        error = *unfit;
        return false;
    }
    switch (a.type) {
        case T::Click:
            UserClick(control);
            return true;
        case T::Check:
            return SetCheck(control, c, a, error);
        case T::Type:
            UserTypeText(control, a.text);
            return true;
        case T::SelectRow:
        case T::DoubleClickRow:
        case T::Pick:
            return PickRow(control, c, a, error);
        case T::CheckRow:
            return CheckRow(control, c, a, error);
        case T::SelectTreeItem:
            if (HTREEITEM item = FindTreeItem(control, a.text)) {
                UserSelectTreeItem(control, item);
                return true;
            }
            error = "has no item \"" + a.text + "\"";
            return false;
        case T::Help: {
            // Carries the control's id and help id, where the dialog's own help request has zeros.
            HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, a.control,
                          control,          c.helpId,        POINT{0, 0}};
            SendMessage(control, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            return true;
        }
        case T::Mouse:
            // The casts keep negative positions: -5 travels as 0xFFFB and reads back as -5 when
            // the word is taken as signed.
            SendMessage(control, a.message, a.keys,
                        MAKELPARAM(static_cast<WORD>(a.x), static_cast<WORD>(a.y)));
            return true;
        case T::Scroll:
            UserScroll(control, a.index);
            return true;
        case T::Draw: {
            const std::optional<std::vector<std::vector<POINT>>> strokes = ParseStrokes(a.text);
            if (!strokes) {
                error = "cannot take the strokes \"" + a.text + "\"";
                return false;
            }
            UserDraw(control, *strokes);
            return true;
        }
        case T::Tablet: {
            const std::optional<std::vector<TabletSample>> samples = ParseTabletSamples(a.text);
            if (!samples) {
                error = "cannot take the tablet samples \"" + a.text + "\"";
                return false;
            }
            for (const TabletSample& sample : *samples) {
                // Samples go out one by one, so those before a refused one have already reached
                // the control.
                if (!SendTabletSample(control, sample)) {
                    error = "has no tablet context";
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
    }
}

// Runs one step and says whether it worked; on false, error holds the reason where there is one.
// Steps on the dialog come first because they name no control to look for.
bool Apply(HWND dialog, const Script::Action& a, std::string& error) {
    if (std::optional<bool> done = ApplyToDialog(dialog, a, error)) return *done;
    HWND control = Target(dialog, a.control);
    // A button that is there but disabled or hidden is passed over by a click if enabled.
    if (a.type == T::Click && a.ifEnabled && control != nullptr) {
        // The mark forgives a button's state, not its kind: a click on something that is no button
        // fails even here. A missing control skips this block and is reported below.
        if (std::optional<std::string> unfit = Unfit(*Find(control), a)) {
            error = ControlName(a.control, dialog) + " " + *unfit;
            return false;
        }
        std::string unusable;
        if (!Usable(dialog, control, a.control, unusable)) return true;
    }
    if (!Usable(dialog, control, a.control, error)) return false;
    if (ApplyToControl(control, *Find(control), a, error)) return true;
    if (!error.empty()) error = ControlName(a.control, dialog) + " " + error;
    return false;
}

void Fail(const std::string& message) {
    Script::State& state = ScriptState();
    // The mark is set before the report, so it holds even if the failure handler throws.
    state.aborted = true;
    ReportFailure(message);
}

// The types left out answer standard dialogs, boxes and menus through TakeAnswer; when a waiting
// dialog meets one of them, that is a mismatch.
bool IsDialogAction(T type) {
    return type != T::MessageBox && type != T::FileDialog && type != T::Folder &&
           type != T::Color && type != T::Menu;
}

}  // namespace

namespace {

// "<a>,<b>[,<c>]": the numbers of one item; empty when it is not `count` integers.
std::optional<std::vector<long long>> ParseNumbers(std::string_view item, size_t count) {
    std::vector<long long> numbers;
    while (!item.empty()) {
        const size_t comma = item.find(',');
        const std::string_view part = item.substr(0, comma);
        long long value = 0;
        // from_chars takes no leading blanks or plus sign, and end must reach the end of the part,
        // so "12x" is refused, as are numbers too large for long long.
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size() || part.empty())
            return std::nullopt;
        numbers.push_back(value);
        if (comma == std::string_view::npos) break;
        item.remove_prefix(comma + 1);
        // Without this, "1,2," would pass as two numbers, because the loop would end on the empty
        // rest.
        if (item.empty()) return std::nullopt;
    }
    if (numbers.size() != count) return std::nullopt;
    return numbers;
}

// The items of a text separated by blanks.
std::vector<std::string_view> Items(std::string_view text) {
    // The items are views into the text and must not outlive it. Blanks at either end and repeated
    // blanks give no empty items.
    std::vector<std::string_view> items;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at > start) items.push_back(text.substr(start, at - start));
    }
    return items;
}

// Mouse messages carry each coordinate in a signed 16-bit half of lParam, whose largest value is
// 32767.
constexpr long long kCoordinateLimit = 32767;
// Sample positions are cast to the 32-bit LONG, so larger ones are refused before the cast.
constexpr long long kSampleLimit = 0x7FFFFFFF;

}  // namespace

// Strokes are separated by ';' and points by blanks: "1,2 3,4;5,6" gives a stroke of two points
// and one of a single point. One bad point refuses the whole text.
std::optional<std::vector<std::vector<POINT>>> ParseStrokes(std::string_view text) {
    std::vector<std::vector<POINT>> strokes;
    while (true) {
        const size_t semicolon = text.find(';');
        std::vector<POINT> stroke;
        for (std::string_view item : Items(text.substr(0, semicolon))) {
            const std::optional<std::vector<long long>> xy = ParseNumbers(item, 2);
            if (!xy || std::abs((*xy)[0]) > kCoordinateLimit ||
                std::abs((*xy)[1]) > kCoordinateLimit)
                return std::nullopt;
            stroke.push_back(POINT{static_cast<LONG>((*xy)[0]), static_cast<LONG>((*xy)[1])});
        }
        // UserDraw reads the first and last point without a check, so a stroke must have at least
        // one. This also refuses an empty text and a ';' at the end.
        if (stroke.empty()) return std::nullopt;
        strokes.push_back(std::move(stroke));
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    return strokes;
}

std::optional<std::vector<TabletSample>> ParseTabletSamples(std::string_view text) {
    std::vector<TabletSample> samples;
    for (std::string_view item : Items(text)) {
        const std::optional<std::vector<long long>> values = ParseNumbers(item, 3);
        // The third number must fit an unsigned 32-bit DWORD, so negative ones are refused and
        // ones up to 4294967295 pass.
        if (!values || (*values)[2] < 0 || (*values)[2] > 0xFFFFFFFFLL ||
            std::abs((*values)[0]) > kSampleLimit || std::abs((*values)[1]) > kSampleLimit)
            return std::nullopt;
        // The written order differs from the struct's: "10,20,512" becomes {512, 10, 20}.
        samples.push_back(TabletSample{static_cast<DWORD>((*values)[2]),
                                       static_cast<LONG>((*values)[0]),
                                       static_cast<LONG>((*values)[1])});
    }
    if (samples.empty()) return std::nullopt;
    return samples;
}

// Each stroke is a press at its first point, a move for each later point and a release at the
// last. A stroke of one point is a click in place. The release carries no MK_LBUTTON, since the
// button is up by then.
void UserDraw(HWND control, const std::vector<std::vector<POINT>>& strokes) {
    const auto at = [](const POINT& p) {
        return static_cast<LPARAM>(MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
    };
    for (const std::vector<POINT>& stroke : strokes) {
        SendMessage(control, WM_LBUTTONDOWN, MK_LBUTTON, at(stroke.front()));
        for (size_t i = 1; i < stroke.size(); ++i)
            SendMessage(control, WM_MOUSEMOVE, MK_LBUTTON, at(stroke[i]));
        SendMessage(control, WM_LBUTTONUP, 0, at(stroke.back()));
    }
}

void ReportFailure(const std::string& message) {
    if (auto& handler = FailureHandler())
        handler(message);
    else
        std::fprintf(stderr, "qvt ui: %s\n", message.c_str());
}

// Installed answer rules count as actions, since they can fill an empty queue when a dialog asks.
bool ScriptHasActions() { return !ScriptState().actions.empty() || AnswerRulesInstalled(); }
bool ScriptAborted() { return ScriptState().aborted; }

// Plays at most one step, on the innermost modal dialog, while a handler is still running a
// message pump. True means that a step was taken, even if it failed.
bool PlayWhileWorking() {
    if (!InsideMessagePump() || ModalStack().empty()) return false;
    const HWND dialog = ModalStack().back();
    Script::State& state = ScriptState();
    if (state.aborted || state.actions.empty()) return false;
    const Script::Action& next = state.actions.front();
    // A step that lacks the mark, names another dialog or answers a standard dialog stays at the
    // front for the modal loop or TakeAnswer.
    if (!next.whileWorking || !IsDialogAction(next.type) || !DialogMatches(dialog, next.dialog)) {
        return false;
    }
    // Taken off the queue before it runs, because its handlers may open boxes or dialogs that look
    // for their own answer at the front.
    Script::Action action = std::move(state.actions.front());
    state.actions.pop_front();
    std::string error;
    // The dialog is not ended here, in the middle of a handler; PlayNextAction sees the abort mark
    // on its next turn and cancels it.
    if (!Apply(dialog, action, error)) Fail("cannot " + action.Describe() + ": " + error);
    return true;
}

// Outside a pump the next step may play whatever it is; inside a handler's pump only a marked step
// may, since the handler has not returned yet.
bool NextActionMayPlay() {
    if (!InsideMessagePump()) return true;
    const Script::State& state = ScriptState();
    return !state.actions.empty() && state.actions.front().whileWorking;
}

// How often a rule's last list is played on one dialog that still waits for input.
constexpr int kLastListPlays = 10;

// One turn of a modal loop: Played means the dialog still waits and wants another turn, Ended that
// it is finished, Failed that the run is aborted and the dialog is to close with Cancel.
PlayResult PlayNextAction(HWND dialog) {
    // Posted messages go first: they may end the dialog or change what the next step meets.
    PumpMessages();
    Window* w = Find(dialog);
    if (!w || w->ended) return PlayResult::Ended;
    Script::State& state = ScriptState();
    if (state.aborted) {
        // After a failure the dialogs that still open are cancelled one after another, so that the
        // code that opened them can return.
        EndDialog(dialog, IDCANCEL);
        return PlayResult::Failed;
    }
    if (state.actions.empty()) {
        // The answer rules, for the active page of a property sheet first.
        Window* page = Find(w->activePage);
        const std::string caption = w->text;
        RulePlay play;
        RuledAnswer ruled =
            page ? QueueRuledDialogActions(page->templateId, caption, &play) : RuledAnswer::None;
        // The sheet's own template is asked only when no rule answers for the page.
        if (ruled == RuledAnswer::None)
            ruled = QueueRuledDialogActions(w->templateId, caption, &play);
        if (ruled == RuledAnswer::Queued) {
            // A rule whose last list leaves its dialog waiting would be played on it without
            // end (each time at the cost of its actions): after a few plays the run fails.
            w->lastListPlays = play.lastList && play.rule == w->lastListRule ? w->lastListPlays + 1
                               : play.lastList                               ? 1
                                                                             : 0;
            // Remembering the rule lets the count grow only for the same rule's last list: another
            // rule's last list starts again at 1, and a list that is not the last sets 0.
            w->lastListRule = play.rule;
            // With a limit of 10, counts 1 to 10 are played; the eleventh list, already queued, is
            // dropped by the clear below.
            if (w->lastListPlays > kLastListPlays) {
                Fail("the rule of " + play.rule + " was played " + std::to_string(kLastListPlays) +
                     " times on " + Describe(dialog) +
                     ", which still waits for input: it is not played again");
                state.actions.clear();
                ruled = RuledAnswer::Failed;
            }
        }
        if (ruled != RuledAnswer::Queued) {
            if (ruled == RuledAnswer::None)
                Fail("no answer for " + Describe(dialog) +
                     ", which waits for input: the script has no more actions and no rule "
                     "answers its template");
            // Needed for a rule lookup that returned Failed, which does not pass through the Fail
            // call above.
            state.aborted = true;
            EndDialog(dialog, IDCANCEL);
            return PlayResult::Failed;
        }
    }
    // Only copied at first, so that on a mismatch the step stays in the queue and Pending still
    // names it.
    Script::Action action = state.actions.front();
    if (!IsDialogAction(action.type) || !DialogMatches(dialog, action.dialog)) {
        Fail("unexpected " + Describe(dialog) +
             "; the script's next action is: " + action.Describe());
        EndDialog(dialog, IDCANCEL);
        return PlayResult::Failed;
    }
    // Removed before it is applied, since a dialog opened by its handler runs this function again
    // and must find the next step.
    state.actions.pop_front();
    std::string error;
    if (!Apply(dialog, action, error)) {
        Fail("cannot " + action.Describe() + ": " + error);
        // The step may have destroyed the dialog before it failed.
        if (Find(dialog)) EndDialog(dialog, IDCANCEL);
        return PlayResult::Failed;
    }
    PumpMessages();
    // The step and the messages just delivered may have removed the window, so it is looked up
    // anew and w is not used.
    return Find(dialog) && !Find(dialog)->ended ? PlayResult::Played : PlayResult::Ended;
}

namespace {

// The buttons of a message box type, as the ids it can answer.
std::vector<int> Answers(UINT type) { return ::MessageBoxButtons(type); }

// A button's name as its box shows it.
const char* ButtonName(int id) {
    switch (id) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "Abort";
        case IDRETRY:
            return "Retry";
        case IDIGNORE:
            return "Ignore";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        default:
            return "?";
    }
}

// How a box answers when it cannot be shown: Cancel, No, or its only button.
int Dismissal(UINT type) {
    const std::vector<int> answers = Answers(type);
    for (int preferred : {IDCANCEL, IDNO, IDOK})
        if (std::find(answers.begin(), answers.end(), preferred) != answers.end()) return preferred;
    // Of the button sets, only Abort, Retry, Ignore has none of the three, so it is dismissed with
    // Ignore.
    return answers.back();
}

// The next action, which must answer the standard dialog or box `what` (`key`: a message
// box's text, a file dialog's or folder browser's title); the answer rules answer when the
// script has nothing.
std::optional<Script::Action> TakeAnswer(T type, const std::string& what,
                                         const std::string& key = {}) {
    Script::State& state = ScriptState();
    // An aborted run gives no answer and reports nothing here, so boxes that follow a failure add
    // no reports of their own.
    if (state.aborted) return std::nullopt;
    if (state.actions.empty() || state.actions.front().type != type) {
        // The rules answer what the script does not; an answer they give comes before the
        // dialog actions still queued (a colour dialog opened in the middle of a rule's list).
        std::deque<Script::Action> queued;
        // The queue is set aside so that what the rules add is alone in it; that shows whether
        // they answered and puts their answer in front.
        queued.swap(state.actions);
        if (type == T::MessageBox) QueueRuledMessageBox(key);
        if (type == T::Color) QueueRuledColor();
        // Only a path rule can fail the run at this point. No rule is asked for menus, which need
        // a step of the script.
        const bool failed = (type == T::FileDialog || type == T::Folder) &&
                            QueueRuledPath(type == T::Folder, key) == RuledAnswer::Failed;
        // When the rules added nothing, the old queue comes back unchanged. Otherwise a queue of
        // A, B and a rule's R becomes R, A, B.
        if (state.actions.empty()) {
            queued.swap(state.actions);
        } else {
            for (Script::Action& action : queued) state.actions.push_back(std::move(action));
        }
        if (failed) {
            state.aborted = true;
            return std::nullopt;
        }
    }
    if (state.actions.empty()) {
        Fail("no answer for " + what + ": the script has no more actions and no rule answers it");
        return std::nullopt;
    }
    Script::Action action = state.actions.front();
    // The step that does not fit is left in the queue, and the message names both sides of the
    // mismatch.
    if (action.type != type) {
        Fail("unexpected " + what + "; the script's next action is: " + action.Describe());
        return std::nullopt;
    }
    state.actions.pop_front();
    return action;
}

}  // namespace

// An answer must be found by TakeAnswer, have the box's text and name a button the box has. When
// one of these fails, the run is aborted and the box gets its dismissal.
int ScriptedMessageBox(HWND, const std::string& text, const std::string& caption, UINT type) {
    // A box is answered by its button's id: the description names them for the rule to write.
    std::string buttons;
    for (const int id : Answers(type)) {
        buttons += (buttons.empty() ? "" : ", ") + std::to_string(id) + " " + ButtonName(id);
    }
    const std::string what =
        "message box \"" + caption + "\": \"" + text + "\" (buttons " + buttons + ")";
    // A box shown after the run failed follows from the failure's Cancel, not from a person's
    // answer: the transcript leaves it out.
    const bool afterFailure = ScriptState().aborted;
    std::optional<Script::Action> action = TakeAnswer(T::MessageBox, what, text);
    // Each path needs a button to return, so the dismissal is set first and replaced only by a
    // valid answer.
    int answer = Dismissal(type);
    if (action) {
        if (action->text != text) {
            Fail("unexpected " + what + "; the script expected the message box \"" + action->text +
                 "\"");
        } else if (action->answer == Script::kReturnKey) {
            answer = ::MessageBoxDefaultButton(type);
        } else {
            const std::vector<int> answers = Answers(type);
            if (std::find(answers.begin(), answers.end(), action->answer) == answers.end())
                Fail(what + " has no button " + std::to_string(action->answer));
            else
                answer = action->answer;
        }
    }
    // afterFailure was read before TakeAnswer, so the very box that makes the run fail is still in
    // the transcript; later ones go to the records only.
    if (afterFailure) {
        TheRecords().messageBoxes.push_back(ShownMessageBox{caption, text, type, answer});
    } else {
        RecordMessageBox(caption, text, type, answer);
    }
    return answer;
}

// ScriptedFileDialog shows this as a message box, so a script must expect exactly this text.
std::string OverwriteQuestion(const std::string& path) {
    return path + " already exists. Do you want to replace it?";
}

// Finds the answer, completes and checks each path, records the outcome and may ask about
// overwriting. No value means cancelled, whether by the script, by a failed check or by a No.
std::optional<std::string> ScriptedFileDialog(const FileDialogRequest& request) {
    const std::string what =
        std::string(request.open ? "open" : "save") + " file dialog \"" + request.title + "\"";
    std::optional<Script::Action> action = TakeAnswer(T::FileDialog, what, request.title);
    std::optional<std::string> answer;
    if (action && action->proposed) {
        // The name the dialog proposes, in the folder it opens in.
        const std::filesystem::path name(request.fileName);
        if (request.fileName.empty()) {
            Fail(what + " proposes no file name to answer with");
            // Dropping the action makes the rest run as for a cancelled dialog.
            action.reset();
        } else {
            // "a.txt" with the initial folder "/tmp" gives "/tmp/a.txt"; an absolute name, or one
            // without an initial folder, stays as proposed.
            action->text = name.is_absolute() || request.initialDirectory.empty()
                               ? name.string()
                               : (std::filesystem::path(request.initialDirectory) / name).string();
        }
    }
    if (action && !action->flag) {
        // Several paths come separated by NULs; each is checked as the dialog checks it.
        std::vector<std::string> paths;
        // The part is stored before the end is tested, so a text without a NUL gives exactly one
        // path.
        for (size_t at = 0;;) {
            const size_t end = action->text.find('\0', at);
            paths.push_back(
                action->text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        bool ok = true;
        // Several paths need both an open dialog and OFN_ALLOWMULTISELECT; a save dialog takes one
        // path whatever its flags.
        if (paths.size() > 1 && (!request.open || (request.flags & OFN_ALLOWMULTISELECT) == 0)) {
            Fail(what + ": several files were answered, and the dialog takes one only");
            ok = false;
        }
        std::string joined;
        for (std::string& path : paths) {
            if (!ok) break;
            const std::filesystem::path p(path);
            // "report" with the extension "txt" becomes "report.txt", while "report.pdf" stays.
            // This comes before the checks so that they test the name the caller will get.
            if (!request.defaultExtension.empty() && !p.has_extension())
                path.append(".").append(request.defaultExtension);
            std::error_code ec;
            // The error_code forms do not throw: a path that cannot be examined counts as missing.
            // A bare file name has no folder to look for and passes the second test.
            if ((request.flags & OFN_FILEMUSTEXIST) && !std::filesystem::exists(path, ec)) {
                Fail(std::string(what).append(": \"").append(path).append(
                    "\" does not exist, and the dialog takes existing files only"));
                ok = false;
            } else if ((request.flags & OFN_PATHMUSTEXIST) &&
                       std::filesystem::path(path).has_parent_path() &&
                       !std::filesystem::is_directory(std::filesystem::path(path).parent_path(),
                                                      ec)) {
                Fail(std::string(what)
                         .append(": the folder of \"")
                         .append(path)
                         .append("\" does not exist"));
                ok = false;
            }
            if (!joined.empty()) joined.push_back('\0');
            joined += path;
        }
        // The answer is set only after each path has passed, so one bad path cancels the whole
        // selection.
        if (ok) answer = std::move(joined);
    }
    // Recorded before the overwrite question, so the record keeps the chosen path even when a No
    // then cancels the dialog.
    RecordFileDialog(request, answer);
    // A file that is there is replaced only when the user says Yes to it: No, or no answer,
    // keeps it (the dialog is then cancelled, as a script cannot choose again).
    if (answer && !request.open && (request.flags & OFN_OVERWRITEPROMPT) != 0) {
        std::error_code ec;
        // Only save dialogs come here, and they hold a single path, so the answer can be tested as
        // it is.
        if (std::filesystem::exists(*answer, ec) &&
            ScriptedMessageBox(request.owner, OverwriteQuestion(*answer), request.title,
                               MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
            answer.reset();
        }
    }
    return answer;
}

std::optional<std::string> ScriptedFolder(const std::string& title) {
    std::optional<Script::Action> action =
        TakeAnswer(T::Folder, "folder browser \"" + title + "\"", title);
    if (!action || action->flag) return std::nullopt;
    return action->text;
}

namespace {

// A menu item's text as a person reads it: without '&' marks and the shortcut after a tab.
std::string MenuText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && text[i] != '\t'; ++i) {
        // The character after a mark is taken as it stands: "&Sign" gives "Sign", "A && B" gives
        // "A & B", and a mark at the very end is kept.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

// The enabled item at the end of the path of texts ("Sign/With Policy"), or 0.
UINT_PTR FindMenuItem(const std::vector<MenuEntry>& items, const std::string& path) {
    // Takes one level per call: "Sign/With Policy" looks for a popup "Sign" here and for "With
    // Policy" among its children.
    const size_t slash = path.find('/');
    const std::string first = path.substr(0, slash);
    for (const MenuEntry& e : items) {
        // Grey or disabled items are passed over, as a person cannot choose them, so they end as
        // not found.
        if ((e.flags & MF_SEPARATOR) || (e.flags & (MF_GRAYED | MF_DISABLED)) ||
            MenuText(e.text) != first)
            continue;
        // A popup only opens its children and has no command, so a path that ends on one gives 0.
        if (slash == std::string::npos) return (e.flags & MF_POPUP) ? 0 : e.id;
        if (e.flags & MF_POPUP) return FindMenuItem(e.children, path.substr(slash + 1));
    }
    return 0;
}

// Lists the items for failure messages, with a submenu in parentheses after its popup, as in
// "Open", "Sign" ("With Policy"). Disabled items are listed too.
std::string MenuTexts(const std::vector<MenuEntry>& items) {
    std::string out;
    for (const MenuEntry& e : items) {
        if (e.flags & MF_SEPARATOR) continue;
        out += (out.empty() ? "\"" : ", \"") + MenuText(e.text) + "\"";
        if (e.flags & MF_POPUP) out += " (" + MenuTexts(e.children) + ")";
    }
    return out;
}

}  // namespace

UINT_PTR ScriptedMenu(const MenuRequest& request) {
    const std::string what = "popup menu of " + MenuTexts(request.items);
    std::optional<Script::Action> action = TakeAnswer(T::Menu, what);
    // 0 is the answer of a dismissed menu and also that of a failure; only the failure is
    // reported.
    if (!action || action->flag) return 0;
    const UINT_PTR id = FindMenuItem(request.items, action->text);
    if (id == 0) Fail("the " + what + " has no enabled item \"" + action->text + "\"");
    return id;
}

std::optional<COLORREF> ScriptedColor() {
    std::optional<Script::Action> action = TakeAnswer(T::Color, "colour dialog");
    if (!action || action->flag) return std::nullopt;
    return action->color;
}

void RecordMessageBox(const std::string& caption, const std::string& text, UINT type, int answer) {
    TheRecords().messageBoxes.push_back(ShownMessageBox{caption, text, type, answer});
    TranscribeMessageBox(caption, text);
}

void RecordFileDialog(const FileDialogRequest& request, const std::optional<std::string>& answer) {
    // A cancelled dialog is stored with an empty answer.
    TheRecords().fileDialogs.push_back(
        ShownFileDialog{request.open, request.title, request.filter, request.defaultExtension,
                        request.initialDirectory, request.fileName, request.flags,
                        answer.value_or(""), request.okText});
}

// Must be called while the window still exists, because the record holds a full snapshot of it;
// once the window is gone the call does nothing.
void RecordClosedDialog(HWND dialog, INT_PTR result) {
    Window* w = Find(dialog);
    if (!w) return;
    TheRecords().closedDialogs.push_back(ClosedDialog{w->templateId, result, TakeSnapshot(dialog)});
    TranscribeClosedDialog(TheRecords().closedDialogs.back().snapshot);
}

// ---- The scripted backend
// -------------------------------------------------------------------------------------

namespace {

// Runs dialogs without showing them: a modal loop becomes steps played one after another, and
// standard dialogs go to the functions above.
class Scripted : public Backend {
public:
    void RunModal(HWND dialog) override {
        int guard = 0;
        while (PlayNextAction(dialog) == PlayResult::Played) {
            // A script cannot be longer than this; a loop this long is a dialog that keeps
            // asking.
            if (++guard > 100000) {
                // The loop is not left here: the next PlayNextAction meets an aborted run or an
                // ended dialog, and either result stops it.
                Fail(Describe(dialog) + " did not end");
                EndDialog(dialog, IDCANCEL);
            }
        }
        if (ScriptState().aborted && ++ScriptState().abortedDialogs > 1000)
            ScriptState().actions.clear();
    }
    int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT type) override {
        return ScriptedMessageBox(owner, text, caption, type);
    }
    std::optional<std::string> FileDialog(const FileDialogRequest& request) override {
        return ScriptedFileDialog(request);
    }
    std::optional<std::string> BrowseFolder(HWND, const std::string& title) override {
        return ScriptedFolder(title);
    }
    std::optional<COLORREF> ChooseColor(HWND, COLORREF) override { return ScriptedColor(); }
    void CursorChanged(bool) override {}
    // Here the steps marked by WhileWorking get their turn: code that waits inside a handler, such
    // as WaitDispatchingMessages, calls this between its waits.
    void DispatchPending() override { PlayWhileWorking(); }
    UINT_PTR TrackMenu(const MenuRequest& request) override { return ScriptedMenu(request); }
    // WinHelp, HtmlHelp and ShellExecute ask this: with false they record the call and open no
    // viewer.
    bool ShowsRealWindows() const override { return false; }
};

std::optional<BackendKind>& ChosenBackend() {
    static std::optional<BackendKind> chosen;
    return chosen;
}

}  // namespace

Backend& ScriptedBackend() {
    static Scripted backend;
    return backend;
}

// The kind is worked out anew on each call, so a change by SetBackend takes effect at the next
// one; a reference kept from before would miss it.
Backend& ActiveBackend() {
    return CurrentBackend() == BackendKind::Qt ? QtBackend() : ScriptedBackend();
}

}  // namespace qvt::ui::detail

namespace qvt::ui {

void SetBackend(BackendKind kind) { detail::ChosenBackend() = kind; }
void ClearBackend() { detail::ChosenBackend().reset(); }

namespace {

// An unknown name gives no value, which lets CurrentBackend go on to its next source.
std::optional<BackendKind> BackendNamed(const std::string& name) {
    if (qvt::win::EqualsNoCase(name, "qt")) return BackendKind::Qt;
    if (qvt::win::EqualsNoCase(name, "scripted")) return BackendKind::Scripted;
    return std::nullopt;
}

// The "Backend" text of the user's dialog settings, when there is one.
std::optional<BackendKind> RegistryBackend() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\Quenda QVT\\Dialogs", 0,
                     KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char text[32] = {};
    DWORD type = 0;
    // One byte is held back so that the zero-filled buffer still ends in a NUL when the stored
    // text has none. Longer texts fail the query and count as no setting.
    DWORD size = sizeof text - 1;
    const LONG status =
        RegQueryValueEx(key, "Backend", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    // Closed before the status is looked at, so that both outcomes release the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The stored size may include the closing NUL; strnlen keeps it from becoming part of the
    // name.
    return BackendNamed(std::string(text, strnlen(text, size)));
}

}  // namespace

// The first source with a usable name decides: SetBackend, then QVT_UI_BACKEND, then the registry,
// then whether a display is there. A misspelt setting is passed over without a message.
BackendKind CurrentBackend() {
    if (detail::ChosenBackend()) return *detail::ChosenBackend();
    if (const char* setting = std::getenv("QVT_UI_BACKEND"))
        if (auto kind = BackendNamed(setting)) return *kind;
    if (auto kind = RegistryBackend()) return *kind;
    // Only the presence of a variable is tested, so one that is set but empty counts as a display.
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ? BackendKind::Qt
                                                                    : BackendKind::Scripted;
}

}  // namespace qvt::ui

// The order is that of the buttons from left to right, which MessageBoxDefaultButton depends on.
// Types not listed here get a single OK.
std::vector<int> MessageBoxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

int MessageBoxDefaultButton(UINT type) {
    const std::vector<int> buttons = MessageBoxButtons(type);
    // Each MB_DEFBUTTON step is 0x100, so the shift gives an index: MB_DEFBUTTON2 gives 1, which
    // is No on a Yes/No box.
    const size_t n = (type & MB_DEFMASK) >> 8;
    // A default beyond the last button, such as the third of a Yes/No box, falls back to the
    // first.
    return n < buttons.size() ? buttons[n] : buttons.front();
}
