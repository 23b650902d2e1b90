// What progress bars, sliders and spin buttons share: a range and a position inside it.
#pragma once

#include <algorithm>

#include "../control_kind.h"

namespace qvt::ui::detail {

struct RangeState : ControlState {
    int low = 0;
    int high = 100;
    int pos = 0;

    // The position moved inside the range (which may run either way).
    int Clamp(int value) const {
        return std::clamp(value, std::min(low, high), std::max(low, high));
    }
};

// Moves the position (kept inside the range) and tells the views; the old position back.
int PlaceInRange(HWND hwnd, RangeState& range, int pos);
// Sets both ends and keeps the position inside them.
void SetRangeEnds(HWND hwnd, RangeState& range, int low, int high);
// The position and the range, for snapshots.
void SnapshotRange(const Window& w, WindowSnapshot& s);

}  // namespace qvt::ui::detail
