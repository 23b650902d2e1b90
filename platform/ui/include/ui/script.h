// Driving dialogs without a person: the backend choice, the script of user actions that
// tests queue, the records of what was shown, and snapshots of the control model.
//
// Backends: Scripted (the model alone; no windows) or Qt (real widgets mirroring the model).
// The choice comes from SetBackend, else from the environment variable QVT_UI_BACKEND
// ("scripted" or "qt"), else from the registry value "Backend" (the same texts) of
// HKEY_CURRENT_USER\Software\Quenda Technologies\Quenda QVT\Dialogs, else Qt when a
// display exists (DISPLAY or WAYLAND_DISPLAY) and Scripted otherwise. Other texts are
// ignored. ClearBackend forgets a SetBackend choice.
//
// Scripts: actions are queued in the order the user would act and consumed by the modal
// loops of both backends. An action names the dialog it is for by template id (for a
// property sheet: the template of its active page). A modal loop that needs input takes the
// next action; when there is none, or it is for another dialog or a message box, the run
// fails with the window's caption and texts and the dialog ends with IDCANCEL. A message
// box must be expected with its exact text; file dialogs, the folder browser and the
// colour dialog take the next answer. After a failure every further dialog ends at once,
// so a failing test cannot hang. Failures go to the failure handler (the test framework's
// in tests; standard error otherwise). Actions left in the script at the end of a test are
// a failure too (see ui/testing/scripted_test.h).
//
// With the Qt backend and a non-empty script, the script is played into the real widgets'
// model in the widgets' own event loop; with an empty script, a person answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/windef.h"

namespace qvt::ui {

enum class BackendKind { Scripted, Qt };
QVT_UI_API void SetBackend(BackendKind kind);
QVT_UI_API void ClearBackend();
QVT_UI_API BackendKind CurrentBackend();

// Whether the wait cursor is shown now (a CWaitCursor alive, or SetCursor(IDC_WAIT)).
QVT_UI_API bool WaitCursorShown();

// A copy of an image (pixels 0xAARRGGBB, rows top first).
struct ImageCopy {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    bool Empty() const { return width == 0 || height == 0; }
    uint32_t At(int x, int y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
};

struct ItemSnapshot {
    std::vector<std::string> cells;
    LPARAM data = 0;
    int image = -1;
    UINT state = 0;
};

struct TreeItemSnapshot {
    std::string text;
    int depth = 0;
    int image = 0;
    int selectedImage = 0;
    LPARAM data = 0;
    bool selected = false;
    bool expanded = false;
};

// The state of a window and its descendants at one moment.
struct QVT_UI_API WindowSnapshot {
    std::string className;
    int id = 0;
    UINT templateId = 0;
    DWORD style = 0;
    std::string text;
    bool enabled = false;
    bool visible = false;
    bool focused = false;
    int check = 0;
    RECT rect{};                       // in the parent's client coordinates, pixels
    std::vector<std::string> entries;  // combo and list boxes
    int curSel = -1;
    std::vector<int> selectedEntries;  // list boxes of several selections, in list order
    std::vector<std::string> columns;  // list views
    std::vector<ItemSnapshot> items;
    std::vector<TreeItemSnapshot> treeItems;  // depth first
    int pos = 0;
    int rangeMin = 0;
    int rangeMax = 0;
    ImageCopy image;    // the bitmap or icon a static or button shows
    ImageCopy surface;  // what was painted into the window, when anything was
    COLORREF textColor = 0;
    COLORREF backgroundColor = 0;
    std::vector<WindowSnapshot> children;

    // The first descendant with this control id (depth first), or null.
    const WindowSnapshot* Find(int controlId) const;
    // As Find, but an empty snapshot (id 0, not visible) when there is none.
    const WindowSnapshot& Control(int controlId) const;
    int SelectedRow() const;  // list views: the first selected item, -1 when none
};

QVT_UI_API WindowSnapshot TakeSnapshot(HWND hwnd);

class QVT_UI_API Script {
public:
    // The queued actions and the player's state (defined by the library).
    struct Action;
    struct State;

    // The actions on one dialog; each returns the same object, so they chain.
    class QVT_UI_API Steps {
    public:
        Steps(Script& script, UINT dialogId) : script_(script), dialog_(dialogId) {}
        // The actions queued after this one through the same object are taken while the
        // dialog works, from the message pump of its long handler (PeekMessage, ui/user.h),
        // as a person clicks Stop while a list is processed; without a pump they wait for the
        // dialog's idle loop as any action does.
        Steps& WhileWorking();
        Steps& Click(int controlId);
        // Clicks a button when it is enabled and shown; passes over it when not (a control
        // that is not there, or not a button, still fails).
        Steps& ClickIfEnabled(int controlId);
        Steps& Check(int controlId, bool checked = true);
        Steps& Type(int controlId, std::string text);
        // List views and list boxes: by row index or by the text of the row's first cell. In a
        // list box of several selections the click toggles the row's selection.
        Steps& SelectRow(int controlId, int row);
        Steps& SelectRow(int controlId, std::string text);
        Steps& DoubleClickRow(int controlId, int row);
        Steps& DoubleClickRow(int controlId, std::string text);
        // List views with check boxes: checks or clears the box of a row (by index or text).
        Steps& CheckRow(int controlId, int row, bool checked = true);
        Steps& CheckRow(int controlId, std::string text, bool checked = true);
        // Combo boxes: by entry index or entry text (CBN_SELCHANGE, CBN_SELENDOK, and
        // CBN_CLOSEUP for a drop-down one).
        Steps& Pick(int controlId, int index);
        Steps& Pick(int controlId, std::string text);
        Steps& SelectTreeItem(int controlId, std::string text);
        Steps& Close();                  // the caption's close box
        Steps& Escape();                 // the Escape key: IDCANCEL
        Steps& Enter();                  // the Enter key: the default button
        Steps& Help(int controlId = 0);  // F1 on a control (0: the dialog)
        Steps& Next();
        Steps& Back();
        Steps& Finish();
        Steps& ShowPage(int index);  // a property sheet's tab
        Steps& Mouse(int controlId, UINT message, int x, int y, UINT keys = 0);
        Steps& Scroll(int controlId, int pos);
        // Strokes drawn with the left button, in the control's client pixels:
        // "<x>,<y> <x>,<y> ...; <x>,<y> ..." (each stroke a press at its first point, a move
        // to each further point with the button held, and a release at its last point).
        Steps& Draw(int controlId, std::string strokes);
        // Pen samples for the control's tablet sink (ui/tablet.h), in its extent:
        // "<x>,<y>,<buttons> <x>,<y>,<buttons> ...".
        Steps& Tablet(int controlId, std::string samples);
        // Runs a check on the live dialog (its snapshot) at this point of the script.
        Steps& Inspect(std::function<void(const WindowSnapshot&)> probe);
        // Runs code on the live dialog's window at this point of the script.
        Steps& Do(std::function<void(HWND)> action);
        // Delivers messages that other threads post until the condition holds on the dialog's
        // snapshot (or the dialog ends); fails when nothing is posted for ten seconds.
        Steps& WaitUntil(std::function<bool(const WindowSnapshot&)> condition);

    private:
        void Add(Action action);

        Script& script_;
        UINT dialog_;
        bool whileWorking_ = false;
    };

    Steps On(UINT dialogId) { return Steps(*this, dialogId); }
    // The answer is a button's id, or kReturnKey: the box's default button.
    void ExpectMessageBox(std::string text, int answer);
    static constexpr int kReturnKey = -1;
    void AnswerFileDialog(std::string path);
    // Several files chosen at once (a dialog that allows several): full paths of one folder.
    void AnswerFileDialog(const std::vector<std::string>& paths);
    // The name the dialog proposes (its file name, in the folder it opens in), checked and
    // asked about as an answered path is.
    void AnswerFileDialogAsProposed();
    void CancelFileDialog();
    void AnswerFolderBrowser(std::string path);
    void CancelFolderBrowser();
    // The next popup menu: the item reached through the texts given (submenus first; '&'
    // marks and what follows a tab are not compared), or none.
    void ChooseMenuItem(const std::vector<std::string>& path);
    void DismissMenu();
    void AnswerColorDialog(COLORREF color);
    void CancelColorDialog();

    bool Empty() const;
    // Descriptions of the actions not yet taken.
    std::vector<std::string> Pending() const;
    // Forgets the queued actions and the failure state.
    void Clear();

    void Add(Action action);
    Script();
    ~Script();

private:
    friend struct ScriptAccess;
    std::unique_ptr<State> state_;
};

// The one script of the process.
QVT_UI_API Script& TestScript();
QVT_UI_API void SetFailureHandler(std::function<void(const std::string&)> handler);

// ---- Records of what was shown
// ------------------------------------------------------------------------
struct ShownMessageBox {
    std::string caption;
    std::string text;
    UINT type = 0;
    int answer = 0;
};
struct ShownFileDialog {
    bool open = true;
    std::string title;
    std::string filter;  // MFC form: "Name|*.ext|...|"
    std::string defaultExtension;
    std::string initialDirectory;
    std::string fileName;
    DWORD flags = 0;
    std::string answer;  // empty when cancelled; several paths are separated by NULs
    std::string okText;  // the OK button's text the caller gave; empty for the dialog's own
};
struct ClosedDialog {
    UINT templateId = 0;
    INT_PTR result = 0;
    WindowSnapshot snapshot;  // as it was when it closed
};
QVT_UI_API const std::vector<ShownMessageBox>& ShownMessageBoxes();
QVT_UI_API const std::vector<ShownFileDialog>& ShownFileDialogs();
QVT_UI_API const std::vector<ClosedDialog>& ClosedDialogs();
QVT_UI_API void ClearRecords();

// Saves the Qt view of a live window as a PNG (Qt backend only); false otherwise.
QVT_UI_API bool SaveScreenshot(HWND hwnd, const std::string& pngPath);

}  // namespace qvt::ui
