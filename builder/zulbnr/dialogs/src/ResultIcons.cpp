// The verification dialogs' result icons (ResultIcons.h).
#include "ResultIcons.h"

#include "dialogs/DialogResources.h"

namespace qvt::zulbnr {

HICON LoadResultIcon(UINT id) {
    return static_cast<HICON>(
        LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(id), IMAGE_ICON, 16, 16, 0));
}

void MakeResultImages(CImageList& images, int initial, int grow) {
    images.Create(16, 16, ILC_COLOR4, initial, grow);
    images.SetBkColor(GetSysColor(COLOR_WINDOW));
    // The position here becomes the image index: 0 tick, 1 cross, 2 question mark. The signer
    // list's Icon values rely on it.
    for (const UINT id : {IDI_RESULT_VALID, IDI_RESULT_INVALID, IDI_RESULT_UNKNOWN}) {
        HICON icon = LoadResultIcon(id);
        images.Add(icon);
        // The image list holds its own copy, so the loaded icon is destroyed here.
        if (icon != nullptr) DestroyIcon(icon);
    }
}

}  // namespace qvt::zulbnr
