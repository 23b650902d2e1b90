// Progress bars: a range, a position kept inside it, and a step.
#include "range.h"

namespace qvt::ui::detail {

namespace {

// The step lives here and not in RangeState, because the other controls with a range don't share
// it.
struct ProgressState : RangeState {
    int step = 10;
};

LRESULT ProgressMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                        bool& handled) {
    auto& bar = *StateOf<ProgressState>(w);
    // The old range as one value, low end in the low word. Each end is cut to 16 bits: 0 and 100
    // give 0x00640000.
    const auto packed = [](int low, int high) {
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(low), static_cast<WORD>(high)));
    };
    switch (message) {
        case PBM_GETPOS:
            return bar.pos;
        case PBM_SETPOS:
            return PlaceInRange(hwnd, bar, static_cast<int>(wParam));
        case PBM_DELTAPOS:
            // The cast makes a negative delta work; a position that would leave the range stops at
            // its end.
            return PlaceInRange(hwnd, bar, bar.pos + static_cast<int>(wParam));
        case PBM_SETRANGE:
        case PBM_SETRANGE32: {
            // Must be taken before SetRangeEnds overwrites both ends. The 32-bit message answers
            // in the same packed form.
            const LRESULT previous = packed(bar.low, bar.high);
            if (message == PBM_SETRANGE)
                SetRangeEnds(hwnd, bar, LOWORD(lParam), HIWORD(lParam));
            else
                SetRangeEnds(hwnd, bar, static_cast<int>(wParam), static_cast<int>(lParam));
            return previous;
        }
        case PBM_GETRANGE:
            // The structure is optional; wParam alone picks which end is returned, nonzero for the
            // low one.
            if (auto* range = reinterpret_cast<PBRANGE*>(lParam))
                *range = PBRANGE{bar.low, bar.high};
            return wParam ? bar.low : bar.high;
        case PBM_SETSTEP: {
            const int previous = bar.step;
            bar.step = static_cast<int>(wParam);
            return previous;
        }
        case PBM_STEPIT: {
            // Stepping past the end starts again at the beginning, as the control does.
            int next = bar.pos + bar.step;
            // The overshoot is carried over: in 0 to 100, position 95 with step 10 reaches 105 and
            // becomes 5. Landing exactly on 100 stays there. PlaceInRange clamps whatever is still
            // outside.
            if (next > bar.high) next = bar.low + (next - bar.high);
            return PlaceInRange(hwnd, bar, next);
        }
        default:
            handled = false;
            return 0;
    }
}

const KindRegistration kProgress{{Kind::Progress,
                                  {"msctls_progress32"},
                                  MakeState<ProgressState>,
                                  ProgressMessage,
                                  SnapshotRange}};

}  // namespace

}  // namespace qvt::ui::detail
