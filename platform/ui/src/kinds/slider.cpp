// Sliders (trackbars): a range, the thumb's position, line and page sizes; a person moving
// the thumb tells the parent with WM_HSCROLL or WM_VSCROLL.
#include "../backend.h"
#include "range.h"

namespace qvt::ui::detail {

namespace {

// The line and page sizes are stored and handed back; no message here moves the thumb by them.
struct SliderState : RangeState {
    int line = 10;
    int page = 0;
};

LRESULT SliderMessage(HWND hwnd, Window& w, UINT message, WPARAM, LPARAM lParam, bool& handled) {
    auto& slider = *StateOf<SliderState>(w);
    // Stores a new size and returns the one it replaces, which is the answer of both size-setting
    // messages: a page of 20 set over 5 returns 5.
    const auto swap = [](int& field, LPARAM value) {
        const int previous = field;
        field = static_cast<int>(value);
        return previous;
    };
    switch (message) {
        case TBM_GETPOS:
            return slider.pos;
        case TBM_GETRANGEMIN:
            return slider.low;
        case TBM_GETRANGEMAX:
            return slider.high;
        case TBM_SETPOS:
            PlaceInRange(hwnd, slider, static_cast<int>(lParam));
            return 0;
        case TBM_SETRANGEMIN:
            // The message carries one end of the range, so the other is passed back as it stands.
            SetRangeEnds(hwnd, slider, static_cast<int>(lParam), slider.high);
            return 0;
        case TBM_SETRANGEMAX:
            SetRangeEnds(hwnd, slider, slider.low, static_cast<int>(lParam));
            return 0;
        case TBM_SETPAGESIZE:
            return swap(slider.page, lParam);
        case TBM_GETPAGESIZE:
            return slider.page;
        case TBM_SETLINESIZE:
            return swap(slider.line, lParam);
        case TBM_GETLINESIZE:
            return slider.line;
        default:
            // Marks the message as not answered by this kind; the 0 below is then no answer.
            handled = false;
            return 0;
    }
}

const KindRegistration kSlider{
    {Kind::Slider, {"msctls_trackbar32"}, MakeState<SliderState>, SliderMessage, SnapshotRange}};

}  // namespace

// Plays a thumb move in the order a handler relies on: the slider holds the new position before
// the parent hears of it.
void UserScroll(HWND slider, int pos) {
    SendMessage(slider, TBM_SETPOS, TRUE, pos);
    Window* c = Find(slider);
    if (!c) return;
    const UINT message = (c->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    // Copied now because the parent's handler may destroy the slider, after which `c` must not be
    // read.
    const HWND parent = c->parent;
    // Read back from the slider instead of reusing `pos`, so the parent hears the position really
    // held.
    const auto at = static_cast<WORD>(SendMessage(slider, TBM_GETPOS, 0, 0));
    SendMessage(parent, message, MAKEWPARAM(TB_THUMBPOSITION, at),
                reinterpret_cast<LPARAM>(slider));
    // The end of tracking is sent just when the slider outlived the first message.
    if (Find(slider))
        SendMessage(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(slider));
}

}  // namespace qvt::ui::detail
