// Pen input of a tablet. A tablet driver (the stand-in tablet library) registers a sink for
// the window that opened a context, with the context's input extent; the views hand it pen
// samples in that extent: the scripted backend the samples a script names, the Qt backend
// the tablet events on the window's widget (x across from the left, y up from the bottom,
// scaled to the extent). A sample's button word is 1 while the pen touches, 0 while it hovers.
#pragma once

#include <functional>
#include <optional>

#include "ui/windef.h"

namespace qvt::ui {

struct TabletSample {
    DWORD buttons = 0;
    LONG x = 0;
    LONG y = 0;
};
using TabletSink = std::function<void(const TabletSample&)>;

// Registers the sink of a window (replacing any), or removes it with a null sink.
QVT_UI_API void SetTabletSink(HWND hwnd, SIZE extent, TabletSink sink);
// Hands a sample to the window's sink; false when the window has none.
QVT_UI_API bool SendTabletSample(HWND hwnd, const TabletSample& sample);
// The extent the window's sink takes samples in; false when the window has no sink.
QVT_UI_API bool TabletExtent(HWND hwnd, SIZE* extent);

// Whether a tablet is attached, for a tablet driver to answer by: under the Qt backend, when
// the window system gave Qt a stylus, an airbrush or a puck among its input devices; under
// the scripted backend always (a script's pen samples are a tablet's). What SetTabletAttached
// set decides instead, until it is set to nullopt.
QVT_UI_API bool TabletAttached();
QVT_UI_API void SetTabletAttached(std::optional<bool> attached);

}  // namespace qvt::ui
