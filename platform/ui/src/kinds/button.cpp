// Buttons: push buttons, check boxes (two or three states), radio buttons and group boxes.
// A check changes only here; a click of an automatic button checks it (a radio button
// unchecks the rest of its group) and tells the parent (BN_CLICKED). Buttons show pictures
// as statics do.
#include <algorithm>
#include <vector>

#include "picture.h"

namespace qvt::ui::detail {

namespace {

struct ButtonState : PictureState {
    int check = BST_UNCHECKED;
};

bool IsRadio(const Window& w) {
    const DWORD type = w.style & BS_TYPEMASK;
    return w.kind == Kind::Button && (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON);
}

// The radio buttons of the group that holds 'button': from the first sibling with
// WS_GROUP at or before it up to the next WS_GROUP.
std::vector<HWND> RadioGroup(HWND button) {
    Window* w = Find(button);
    Window* p = w ? Find(w->parent) : nullptr;
    if (!p) return {};
    auto it = std::find(p->children.begin(), p->children.end(), button);
    auto start = it;
    while (start != p->children.begin()) {
        Window* c = Find(*start);
        if (c && (c->style & WS_GROUP)) break;
        --start;
    }
    std::vector<HWND> group;
    for (auto i = start; i != p->children.end(); ++i) {
        Window* c = Find(*i);
        if (!c) continue;
        if (i != start && (c->style & WS_GROUP)) break;
        if (IsRadio(*c)) group.push_back(*i);
    }
    return group;
}

LRESULT ButtonMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                      bool& handled) {
    auto& button = *StateOf<ButtonState>(w);
    switch (message) {
        case BM_GETCHECK:
            return button.check;
        case BM_SETCHECK: {
            const int check = static_cast<int>(wParam);
            if (button.check != check) {
                button.check = check;
                NotifyChanged(hwnd, Change::State);
            }
            return 0;
        }
        case BM_SETSTYLE:
            // The button's own style bits; the window styles stay.
            w.style = (w.style & 0xFFFF0000u) | LOWORD(wParam);
            NotifyChanged(hwnd, Change::Style);
            return 0;
        case BM_CLICK: {
            const DWORD type = w.style & BS_TYPEMASK;
            if (type == BS_AUTOCHECKBOX)
                SendMessage(hwnd, BM_SETCHECK,
                            button.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
            if (type == BS_AUTO3STATE)
                SendMessage(hwnd, BM_SETCHECK, static_cast<WPARAM>((button.check + 1) % 3), 0);
            if (type == BS_AUTORADIOBUTTON)
                for (HWND other : RadioGroup(hwnd))
                    SendMessage(other, BM_SETCHECK, other == hwnd ? BST_CHECKED : BST_UNCHECKED, 0);
            CommandParent(hwnd, BN_CLICKED);
            return 0;
        }
        default:
            return PictureMessage(hwnd, button, message, wParam, lParam, handled);
    }
}

void SnapshotButton(const Window& w, WindowSnapshot& s) {
    s.check = StateOf<ButtonState>(w)->check;
    SnapshotPicture(w, s);
}

const KindRegistration kButton{
    {Kind::Button, {"Button"}, MakeState<ButtonState>, ButtonMessage, SnapshotButton}};

}  // namespace

}  // namespace qvt::ui::detail
