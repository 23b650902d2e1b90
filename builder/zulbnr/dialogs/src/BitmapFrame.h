// A bitmap file painted into a frame control of a dialog, scaled to the frame.
#pragma once

#include "ui/afxwin.h"

namespace qvt::zulbnr {

// Loads the file as a bitmap of the frame's client size, fills the client area white and
// copies the bitmap onto it. Nothing when the name is empty or the file is not a bitmap.
void PaintBitmapFileScaled(CWnd* frame, const char* bitmapFile);

}  // namespace qvt::zulbnr
