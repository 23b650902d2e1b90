// CDialog: modal and modeless dialogs from templates, and the modal loop.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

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

// ---- CDialog
// --------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
ON_COMMAND(IDOK, HandleOK)
ON_COMMAND(IDCANCEL, HandleCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_pParentWnd(parent), resourceModule_(AfxGetResourceHandle()) {}

CDialog::CDialog(LPCSTR templateName, CWnd* parent)
    : m_lpszTemplateName(templateName),
      m_pParentWnd(parent),
      resourceModule_(AfxGetResourceHandle()) {
    // A name whose bits above the low 16 are all zero is not a pointer but an integer id packed by
    // MAKEINTRESOURCE, so it must not be read as a string. DoModal makes the same distinction.
    if (templateName && (reinterpret_cast<uintptr_t>(templateName) >> 16) == 0)
        m_nIDHelp = static_cast<UINT>(reinterpret_cast<uintptr_t>(templateName));
}

CDialog::~CDialog() = default;

// The result travels back through WM_INITDIALOG to StartDialog, where nonzero means that the
// default control gets the focus.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    // Copies the member values into the controls, so an override should set its members before
    // calling this base method.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // When validation fails the dialog stays open, so the user can correct the entry.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control) ::SetFocus(control->m_hWnd);
}

void CDialog::SetDefID(UINT id) {
    Window* w = Find(m_hWnd);
    if (!w) return;
    // Walks over a copy of the child list, because the style messages sent in the loop may run
    // code that changes the original.
    for (HWND child : std::vector<HWND>(w->children))
        if (Window* c = Find(child); c && c->kind == Kind::Button) {
            const DWORD type = c->style & BS_TYPEMASK;
            if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) continue;
            // Replaces only the type bits and keeps the other styles. Every push button is
            // rewritten, so the former default loses its mark and at most the buttons with this id
            // carry it.
            const DWORD style = (c->style & ~BS_TYPEMASK) |
                                (c->id == static_cast<int>(id) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            ::SendMessage(child, BM_SETSTYLE, LOWORD(style), TRUE);
        }
}

DWORD CDialog::GetDefID() const {
    Window* w = Find(m_hWnd);
    if (w)
        for (HWND child : w->children)
            if (Window* c = Find(child);
                c && c->kind == Kind::Button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                return MAKELONG(static_cast<WORD>(c->id), 0x534B);
    return 0;
}

namespace qvt::ui::detail {

// Takes the first direct child, in child order, that is a tab stop, visible and enabled; it does
// not look inside nested windows.
HWND FirstTabStop(HWND dialog) {
    if (Window* w = Find(dialog))
        for (HWND child : w->children)
            if (Window* c = Find(child); c && (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) &&
                                         !(c->style & WS_DISABLED))
                return child;
    return nullptr;
}

// Climbs the parent links from the window, so a dialog also counts as being within itself.
bool WithinWindow(HWND dialog, HWND window) {
    for (const Window* w = Find(window); w; w = Find(w->parent))
        if (w->handle == dialog) return true;
    return false;
}

// Shows a dialog window that has been made: WM_INITDIALOG, then visible, then focus.
void StartDialog(HWND dialog) {
    HWND firstTab = FirstTabStop(dialog);
    const LRESULT focusDefault =
        SendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), 0);
    // The WM_INITDIALOG handler may have destroyed the dialog, and possibly the first control too,
    // which is why both are looked up again before use.
    if (!Find(dialog)) return;
    ShowWindow(dialog, SW_SHOW);
    if (focusDefault && firstTab && Find(firstTab)) ::SetFocus(firstTab);
}

// Runs an existing dialog window until it ends, destroys it and returns its result, or -1 if the
// window is unknown or vanished on the way.
INT_PTR RunModalLoop(HWND dialog) {
    Window* w = Find(dialog);
    if (!w) return -1;
    w->modal = true;
    HWND previousActive = GetActiveWindow();
    // Pushed before StartDialog, so a dialog opened from the WM_INITDIALOG handler lands above
    // this one on the stack.
    ModalStack().push_back(dialog);
    SetActiveWindowHandle(dialog);
    StartDialog(dialog);
    // The pointer is fetched anew because the handlers may have destroyed the window. If
    // OnInitDialog already called EndDialog, the loop is skipped and that result is used.
    if ((w = Find(dialog)) != nullptr && !w->ended) {
        if (ScriptAborted())
            EndDialog(dialog, IDCANCEL);
        else
            ActiveBackend().RunModal(dialog);
    }
    INT_PTR result = -1;
    if ((w = Find(dialog)) != nullptr) {
        // Read before DestroyWindowTree, which ends the life of the window holding it.
        result = w->result;
        RecordClosedDialog(dialog, result);
        DestroyWindowTree(dialog);
    }
    auto& stack = ModalStack();
    // Removes by handle rather than popping the top, so the entry goes even if it is not the last
    // one.
    stack.erase(std::remove(stack.begin(), stack.end(), dialog), stack.end());
    // Activation returns to the window active before; if that has gone meanwhile, the next modal
    // dialog on the stack takes over, or none.
    SetActiveWindowHandle(Find(previousActive) ? previousActive
                                               : (stack.empty() ? nullptr : stack.back()));
    return result;
}

}  // namespace qvt::ui::detail

INT_PTR CDialog::DoModal() {
    // An object that already has a window cannot be run a second time; -1 is also the result when
    // the template is missing.
    if (m_hWnd) return -1;
    // Without a parent object the currently active window becomes the parent, whereas Create
    // passes none in that case.
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : GetActiveWindow();
    HWND dialog = nullptr;
    if (m_lpszTemplateName && (reinterpret_cast<uintptr_t>(m_lpszTemplateName) >> 16) != 0) {
        const qvt::res::DialogTemplate* t =
            qvt::res::FindDialog(resourceModule_, std::string_view(m_lpszTemplateName));
        if (t) dialog = CreateDialogWindow(resourceModule_, t->id, parent, this, false);
    } else {
        dialog = CreateDialogWindow(resourceModule_, m_nIDHelp, parent, this, false);
    }
    if (!dialog) {
        ReportFailure("dialog template " + std::to_string(m_nIDHelp) +
                      " not found in its module's resources");
        return -1;
    }
    return RunModalLoop(dialog);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (m_hWnd) return FALSE;
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    HWND dialog = CreateDialogWindow(resourceModule_, templateId, parent ? parent->m_hWnd : nullptr,
                                     this, false);
    if (!dialog) return FALSE;
    StartDialog(dialog);
    // Skipped when the dialog was closed during its own initialisation.
    if (Find(dialog)) ActiveBackend().ShowModeless(dialog);
    return TRUE;
}
