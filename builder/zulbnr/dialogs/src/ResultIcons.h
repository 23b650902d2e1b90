// The verification dialogs' result icons: the green tick (valid), the red cross (invalid) and
// the blue question mark (undetermined), 16 x 16, from the control's resources.
#pragma once

#include "ui/afxcmn.h"

namespace qvt::zulbnr {

// One result icon, the caller's to destroy; null when the resource is missing.
HICON LoadResultIcon(UINT id);
// Builds `images` (16 x 16, 4-bit colour, the window colour behind) with the three icons in
// the order tick, cross, question mark.
void MakeResultImages(CImageList& images, int initial, int grow);

}  // namespace qvt::zulbnr
