// ActiveX controls in dialogs: a template control whose class is a CLSID in braces
// ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") is created through the component runtime when
// the dialog is made (the class must be registered), drawn into the control's window in
// both views, and given the focus, keyboard and mouse messages of its window. It is closed
// with its window.
#pragma once

#include "com/unknown.h"
#include "ui/windef.h"

// The control embedded in a dialog's control window (borrowed: AddRef to keep it), or null
// when the window holds none.
QVT_UI_API IUnknown* GetHostedControl(HWND control);
