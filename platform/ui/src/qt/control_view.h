// The Qt view of a control kind: how a window of the kind becomes a widget and how the
// widget follows the model. A kind's view file registers one ControlView with a
// ViewRegistration at namespace scope; what a person does with the widget becomes the same
// model operation the script player performs (backend.h).
#pragma once

#include <QWidget>

#include "../control_kind.h"

namespace qvt::ui::detail {

struct ControlView {
    Kind kind = Kind::Custom;
    // Makes the widget (Qt owns it, under `parent`).
    QWidget* (*create)(HWND hwnd, const Window& w, QWidget* parent) = nullptr;
    // Shows the window's state (the widget's signals are blocked meanwhile).
    void (*sync)(const Window& w, QWidget* widget) = nullptr;
};

struct ViewRegistration {
    ViewRegistration(ControlView view) { KindTable<ControlView>::Add(view); }
};

// The view of a kind, or null when the backend shows the kind itself.
inline const ControlView* FindControlView(Kind kind) { return KindTable<ControlView>::Find(kind); }

// Brings a window's widget up to date with the model (after a person acted on it).
void SyncView(HWND hwnd);

// An image of an image list (null when there is none at the index).
QImage ImageListImage(HIMAGELIST list, int index);

// Gives the widget the colours its parent answers to WM_CTLCOLOR... for the window.
void ApplyColors(HWND hwnd, QWidget* widget);

}  // namespace qvt::ui::detail
