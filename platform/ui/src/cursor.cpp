// The cursor: the standard cursors, the process's current one, and the counted wait cursor
// of CCmdTarget and CWaitCursor. Both backends are told when the wait cursor comes and goes.
#include <QImage>
#include <map>

#include "backend.h"
#include "gdi_internal.h"
#include "res/resources.h"
#include "ui/afxwin.h"
#include "ui/script.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

namespace {

// Standard cursors are made once and never destroyed; their pictures are not drawn.
HCURSOR StandardCursor(UINT id) {
    static std::map<UINT, HCURSOR> cursors;
    auto& slot = cursors[id];
    if (!slot) {
        QImage color(32, 32, QImage::Format_RGB32);
        color.fill(Qt::black);
        QImage mask(32, 32, QImage::Format_RGB32);
        mask.fill(Qt::white);
        slot = NewIcon(color, mask);
    }
    return slot;
}

struct CursorState {
    HCURSOR current = nullptr;
    int waitDepth = 0;
    HCURSOR beforeWait = nullptr;
};
CursorState& State() {
    static CursorState state;
    return state;
}

bool IsWait(HCURSOR cursor) { return cursor && cursor == StandardCursor(32514); }

void Show(HCURSOR cursor) {
    const bool wasWait = IsWait(State().current);
    State().current = cursor;
    if (IsWait(cursor) != wasWait) ActiveBackend().CursorChanged(IsWait(cursor));
}

}  // namespace

HCURSOR LoadCursor(HINSTANCE module, LPCSTR name) {
    const auto id = reinterpret_cast<uintptr_t>(name);
    if (module || id == 0 || (id >> 16) != 0) return nullptr;  // only the standard cursors
    switch (id) {
        case 32512:
        case 32513:
        case 32514:
        case 32650:
            return StandardCursor(static_cast<UINT>(id));
        default:
            return nullptr;
    }
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = State().current;
    Show(cursor);
    return previous;
}

HCURSOR GetCursor() { return State().current; }

void CCmdTarget::BeginWaitCursor() {
    if (State().waitDepth++ == 0) State().beforeWait = State().current;
    Show(LoadCursor(nullptr, IDC_WAIT));
}

void CCmdTarget::EndWaitCursor() {
    if (State().waitDepth == 0) return;
    if (--State().waitDepth == 0)
        Show(State().beforeWait ? State().beforeWait : LoadCursor(nullptr, IDC_ARROW));
}

// After something (a message box) changed the cursor while the wait cursor should show.
void CCmdTarget::RestoreWaitCursor() {
    if (State().waitDepth > 0) Show(LoadCursor(nullptr, IDC_WAIT));
}

CWaitCursor::CWaitCursor() { CCmdTarget().BeginWaitCursor(); }
CWaitCursor::~CWaitCursor() { CCmdTarget().EndWaitCursor(); }
void CWaitCursor::Restore() { CCmdTarget().RestoreWaitCursor(); }

bool qvt::ui::WaitCursorShown() { return IsWait(State().current); }
