// The Qt views of progress bars, sliders and spin buttons.
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>

#include "../backend.h"
#include "control_view.h"

namespace qvt::ui::detail {

namespace {

// A momentary copy of a control's limits and position. The functions below ask the window again on
// each call, so nothing here has to be kept in step with the model.
struct Range {
    int low = 0;
    int high = 0;
    int pos = 0;
};

// The window's range as its messages answer it.
Range ProgressRange(HWND hwnd) {
    PBRANGE r{0, 0};
    SendMessage(hwnd, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
    return Range{r.iLow, r.iHigh, static_cast<int>(SendMessage(hwnd, PBM_GETPOS, 0, 0))};
}
Range SliderRange(HWND hwnd) {
    return Range{static_cast<int>(SendMessage(hwnd, TBM_GETRANGEMIN, 0, 0)),
                 static_cast<int>(SendMessage(hwnd, TBM_GETRANGEMAX, 0, 0)),
                 static_cast<int>(SendMessage(hwnd, TBM_GETPOS, 0, 0))};
}
Range SpinRange(HWND hwnd) {
    // One return value cannot carry two 32-bit limits, so UDM_GETRANGE32 writes them through the
    // two pointers.
    Range r;
    SendMessage(hwnd, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&r.low),
                reinterpret_cast<LPARAM>(&r.high));
    r.pos = static_cast<int>(SendMessage(hwnd, UDM_GETPOS32, 0, 0));
    return r;
}

const ViewRegistration kProgress{ControlView{
    Kind::Progress,
    [](HWND, const Window&, QWidget* parent) -> QWidget* { return new QProgressBar(parent); },
    [](const Window& w, QWidget* widget) {
        const Range r = ProgressRange(w.handle);
        auto* bar = static_cast<QProgressBar*>(widget);
        // The range goes first: QProgressBar ignores a value outside its current range, so a new
        // position could be lost against the old limits.
        bar->setRange(r.low, r.high);
        bar->setValue(r.pos);
        bar->setTextVisible(false);
    }}};

const ViewRegistration kSlider{ControlView{
    Kind::Slider,
    [](HWND hwnd, const Window& w, QWidget* parent) -> QWidget* {
        auto* slider = new QSlider((w.style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
        // The handler keeps the handle, not the Window, and has the slider as its context, so the
        // connection ends with the widget.
        QObject::connect(slider, &QSlider::valueChanged, slider,
                         [hwnd](int value) { UserScroll(hwnd, value); });
        return slider;
    },
    [](const Window& w, QWidget* widget) {
        const Range r = SliderRange(w.handle);
        auto* slider = static_cast<QSlider*>(widget);
        // QSlider clamps a value to its current range, so the limits must be in place before the
        // position.
        slider->setRange(r.low, r.high);
        slider->setValue(r.pos);
    }}};

// A spin button is a vertical bar whose top is the larger value.
const ViewRegistration kSpin{
    ControlView{Kind::Spin,
                [](HWND hwnd, const Window&, QWidget* parent) -> QWidget* {
                    auto* bar = new QScrollBar(Qt::Vertical, parent);
                    QObject::connect(bar, &QScrollBar::valueChanged, bar, [hwnd](int value) {
                        const Range r = SpinRange(hwnd);
                        // Mirrors the bar's value within the range, which is read anew since it
                        // may have changed: with 10 to 20, a bar at 12 means 20 - (12 - 10) = 18.
                        UserSpin(hwnd, r.high - (value - r.low));
                    });
                    return bar;
                },
                [](const Window& w, QWidget* widget) {
                    const Range r = SpinRange(w.handle);
                    auto* bar = static_cast<QScrollBar*>(widget);
                    bar->setRange(r.low, r.high);
                    // The same mirroring is its own inverse: position 18 in 10 to 20 puts the bar
                    // back at 12.
                    bar->setValue(r.high - (r.pos - r.low));
                }}};

}  // namespace

}  // namespace qvt::ui::detail
