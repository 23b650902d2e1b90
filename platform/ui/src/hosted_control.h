// Template controls whose class is a CLSID: an ActiveX control embedded in the dialog.
#pragma once

#include <string_view>

#include "com/dispatch.h"
#include "ui/windef.h"

namespace qvt::ui {

// Whether a template control's class names a CLSID ("{XXXXXXXX-...}").
bool IsHostedControlClass(std::string_view className);
// Creates the control of that class for the window `control` (the dialog's child of the
// template's size) and draws it; false when the class cannot be created (the window then
// stays an empty custom control).
bool AttachHostedControl(HWND control, std::string_view classText);

}  // namespace qvt::ui
