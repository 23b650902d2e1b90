// Spin buttons (up-down controls): a range, a position, and a buddy window that shows the
// position as a number when the style asks for it (UDS_SETBUDDYINT).
#include <string>

#include "../backend.h"
#include "range.h"

namespace qvt::ui::detail {

namespace {

// The buddy is kept as a bare handle: the spin button writes to that window but does not own it.
struct SpinState : RangeState {
    HWND buddy = nullptr;
};

// Called after UDM_SETPOS32 alone, so naming a buddy writes no number until a position is next
// set.
void ShowInBuddy(const Window& w, const SpinState& spin) {
    if ((w.style & UDS_SETBUDDYINT) && spin.buddy)
        SetWindowText(spin.buddy, std::to_string(spin.pos).c_str());
}

LRESULT SpinMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                    bool& handled) {
    auto& spin = *StateOf<SpinState>(w);
    switch (message) {
        case UDM_SETBUDDY: {
            HWND previous = spin.buddy;
            // A null handle takes the buddy away; the earlier one goes back to the caller.
            spin.buddy = reinterpret_cast<HWND>(wParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(spin.buddy);
        case UDM_SETRANGE32:
            SetRangeEnds(hwnd, spin, static_cast<int>(wParam), static_cast<int>(lParam));
            return 0;
        case UDM_GETRANGE32:
            // Either pointer may be null, so a caller can ask for one end of the range.
            if (auto* low = reinterpret_cast<int*>(wParam)) *low = spin.low;
            if (auto* high = reinterpret_cast<int*>(lParam)) *high = spin.high;
            return 0;
        case UDM_SETPOS32: {
            const int previous = PlaceInRange(hwnd, spin, static_cast<int>(lParam));
            // Runs after the position is placed and shows `spin.pos`, so the buddy agrees with the
            // stored position and not with the raw request.
            ShowInBuddy(w, spin);
            return previous;
        }
        case UDM_GETPOS32:
            return spin.pos;
        default:
            handled = false;
            return 0;
    }
}

const KindRegistration kSpin{
    {Kind::Spin, {"msctls_updown32"}, MakeState<SpinState>, SpinMessage, SnapshotRange}};

}  // namespace

// Sets the position through the message, which also updates the buddy, and then tells the parent;
// a WM_VSCROLL handler therefore finds both up to date.
void UserSpin(HWND spin, int pos) {
    SendMessage(spin, UDM_SETPOS32, 0, pos);
    // Looked up after the message, since writing to the buddy can run other handlers that destroy
    // the spin button.
    Window* s = Find(spin);
    if (!s) return;
    // The message has 16 bits for the position, so -1 travels as 65535 and reads as -1 again when
    // taken as a signed short.
    const auto at = static_cast<WORD>(SendMessage(spin, UDM_GETPOS32, 0, 0));
    SendMessage(s->parent, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, at),
                reinterpret_cast<LPARAM>(spin));
}

}  // namespace qvt::ui::detail
