// The backends: what runs a modal loop and shows the standard dialogs. The scripted backend
// answers from the test script; the Qt backend shows widgets and, when a script is queued,
// plays it into them.
#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "ui/tablet.h"

namespace qvt::ui {
struct WindowSnapshot;
}

namespace qvt::ui::detail {

struct FileDialogRequest {
    bool open = true;
    HWND owner = nullptr;
    std::string title;
    std::string filter;  // MFC form: "Name|*.a;*.b|...|"
    std::string defaultExtension;
    std::string initialDirectory;
    std::string fileName;
    DWORD flags = 0;
    std::string okText;  // empty: the dialog's own
};

// A popup menu as the backends show it.
struct MenuEntry {
    UINT_PTR id = 0;
    std::string text;
    UINT flags = 0;
    std::vector<MenuEntry> children;  // a submenu's items
};
struct MenuRequest {
    HWND owner = nullptr;
    POINT at{0, 0};
    std::vector<MenuEntry> items;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Runs until the dialog has ended (Window::ended).
    virtual void RunModal(HWND dialog) = 0;
    // A modeless dialog was made and started; it lives until it is destroyed, taking input
    // whenever a message loop turns (a modal dialog's among them).
    virtual void ShowModeless(HWND) {}
    virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;
    // The chosen path, or nothing when cancelled.
    // The chosen path; with OFN_ALLOWMULTISELECT several full paths, separated by NULs.
    virtual std::optional<std::string> FileDialog(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> BrowseFolder(HWND owner, const std::string& title) = 0;
    virtual std::optional<COLORREF> ChooseColor(HWND owner, COLORREF initial) = 0;
    // The id of the item chosen in a popup menu, 0 when dismissed.
    virtual UINT_PTR TrackMenu(const MenuRequest& request) = 0;
    // The process's cursor changed (the wait cursor shown or gone).
    virtual void CursorChanged(bool wait) = 0;
    // Whether a person sees real windows (help and documents then open in viewers).
    virtual bool ShowsRealWindows() const = 0;
    // A picture was put on the clipboard (the desktop's clipboard takes it too).
    virtual void ClipboardImage(const QImage&) {}
    // A text (UTF-8) was put on the clipboard.
    virtual void ClipboardText(const std::string&) {}
    // Handles the window events that are waiting, without blocking.
    virtual void DispatchPending() {}
};

Backend& ActiveBackend();
Backend& ScriptedBackend();
Backend& QtBackend();

// ---- What a person does, as model operations (the script player and the Qt view) --------------
// Each moves the focus to the control and sends what Windows sends for the action.
void UserClick(HWND control);
void UserTypeText(HWND control, std::string_view text);
void UserSelectRow(HWND control, int row, bool doubleClick);  // list views, list boxes, combos
void UserCheckRow(HWND list, int row, bool checked);          // the check box of a list view's row
void UserSelectTreeItem(HWND tree, HTREEITEM item);
void UserScroll(HWND slider, int pos);
// Strokes drawn with the left button (press, moves, release), in client pixels.
void UserDraw(HWND control, const std::vector<std::vector<POINT>>& strokes);
// The texts of the draw and tablet actions (ui/script.h); empty when a text is not one.
std::optional<std::vector<std::vector<POINT>>> ParseStrokes(std::string_view text);
std::optional<std::vector<TabletSample>> ParseTabletSamples(std::string_view text);
void UserSpin(HWND spin, int pos);  // the arrows of a spin button
bool UserShowPage(HWND sheet, int index);

// ---- The script player, shared by both backends
// ----------------------------------------------------
enum class PlayResult { Played, Ended, Failed };
// Takes the next action for a dialog that waits for input and performs it. Ended when the
// dialog has ended; Failed after reporting a mismatch (the dialog is then ended).
PlayResult PlayNextAction(HWND dialog);
// Whether the script has anything queued (the Qt backend then plays it).
bool ScriptHasActions();
// True once a failure was reported: every further dialog ends at once.
bool ScriptAborted();
void ReportFailure(const std::string& message);

// Scripted answers for the standard dialogs (used by both backends while a script runs).
int ScriptedMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
// The question a save dialog asks (OFN_OVERWRITEPROMPT) before it answers a file that is there.
std::string OverwriteQuestion(const std::string& path);
std::optional<std::string> ScriptedFileDialog(const FileDialogRequest& request);
std::optional<std::string> ScriptedFolder(const std::string& title);
std::optional<COLORREF> ScriptedColor();
UINT_PTR ScriptedMenu(const MenuRequest& request);

void RecordMessageBox(const std::string& caption, const std::string& text, UINT type, int answer);

// Answer rules (ui/answers.h), consulted when the script has nothing for what waits: each
// queues into the script what the rules answer. Failed: a rule applies but cannot be
// played (the failure is reported).
enum class RuledAnswer { None, Queued, Failed };
bool AnswerRulesInstalled();
// A dialog's rule is chosen by its template and caption, a path's by the dialog's title.
// `play`, when given, says which rule answered and whether the list it played is its last.
struct RulePlay {
    bool lastList = false;
    std::string rule;  // "dialog 130", "dialog 130 \"Result\""
};
RuledAnswer QueueRuledDialogActions(UINT templateId, const std::string& caption,
                                    RulePlay* play = nullptr);
bool QueueRuledMessageBox(const std::string& text);
RuledAnswer QueueRuledPath(bool folder, const std::string& title);
// Queues the colour dialog's answer from the rules; false when they have none.
bool QueueRuledColor();
// The transcript's lines, when it is on.
void TranscribeMessageBox(const std::string& caption, const std::string& text);
void TranscribeClosedDialog(const WindowSnapshot& dialog);
void RecordFileDialog(const FileDialogRequest& request, const std::optional<std::string>& answer);
void RecordClosedDialog(HWND dialog, INT_PTR result);

}  // namespace qvt::ui::detail
