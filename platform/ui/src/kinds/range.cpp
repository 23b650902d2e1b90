/*
 * Keeps a position between two ends: moves and new ends both pass through PlaceInRange, which
 * clamps and tells the views, and SnapshotRange reports the outcome.
 */
#include "range.h"

#include "ui/script.h"

namespace qvt::ui::detail {

int PlaceInRange(HWND hwnd, RangeState& range, int pos) {
    const int previous = range.pos;
    range.pos = range.Clamp(pos);
    NotifyChanged(hwnd, Change::State);
    return previous;
}

void SetRangeEnds(HWND hwnd, RangeState& range, int low, int high) {
    range.low = low;
    range.high = high;
    // Placing the old position again fits it to the new ends: 80 becomes 50 when the range shrinks
    // to 0 to 50.
    PlaceInRange(hwnd, range, range.pos);
}

void SnapshotRange(const Window& w, WindowSnapshot& s) {
    if (const auto* range = StateOf<RangeState>(w)) {
        s.pos = range->pos;
        s.rangeMin = range->low;
        s.rangeMax = range->high;
    }
}

}  // namespace qvt::ui::detail
