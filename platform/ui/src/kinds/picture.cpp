// Pictures of buttons and statics, and statics as a kind: a static answers only the
// picture messages (its text, frame and surface are what every window has).
#include "picture.h"

#include "../gdi_internal.h"

namespace qvt::ui::detail {

LRESULT PictureMessage(HWND hwnd, PictureState& picture, UINT message, WPARAM wParam, LPARAM lParam,
                       bool& handled) {
    // Handles of either type go through this one lambda. It returns the old handle because the
    // picture isn't owned here: the caller needs it back to delete it.
    const auto swap = [hwnd](auto& field, auto value) {
        const auto previous = reinterpret_cast<LRESULT>(field);
        field = value;
        NotifyChanged(hwnd, Change::Image);
        return previous;
    };
    switch (message) {
        case BM_SETIMAGE:
        case STM_SETIMAGE:
            // The bitmap and the icon have separate fields, and setting one leaves the other. For
            // any other image type nothing is stored, the views are still told, and the answer is
            // 0.
            if (wParam == IMAGE_BITMAP)
                return swap(picture.bitmap, reinterpret_cast<HBITMAP>(lParam));
            if (wParam == IMAGE_ICON) return swap(picture.icon, reinterpret_cast<HICON>(lParam));
            NotifyChanged(hwnd, Change::Image);
            return 0;
        case BM_GETIMAGE:
        case STM_GETIMAGE:
            // Any type but IMAGE_BITMAP is answered with the icon.
            return wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(picture.bitmap)
                                          : reinterpret_cast<LRESULT>(picture.icon);
        case STM_SETICON:
            // This message carries the icon in wParam, where the SETIMAGE messages carry the type.
            return swap(picture.icon, reinterpret_cast<HICON>(wParam));
        case STM_GETICON:
            return reinterpret_cast<LRESULT>(picture.icon);
        default:
            handled = false;
            return 0;
    }
}

void SnapshotPicture(const Window& w, WindowSnapshot& s) {
    const auto* picture = StateOf<PictureState>(w);
    if (!picture) return;
    // The bitmap goes first; the icon shows only when FindBitmap knows no bitmap for the handle.
    // With neither, the snapshot's image is left untouched.
    if (BitmapObject* b = FindBitmap(picture->bitmap))
        s.image = SnapshotImage(b->image);
    else if (picture->icon)
        s.image = SnapshotImage(IconToImage(picture->icon));
}

namespace {

LRESULT StaticMessage(HWND hwnd, Window& w, UINT message, WPARAM wParam, LPARAM lParam,
                      bool& handled) {
    return PictureMessage(hwnd, *StateOf<PictureState>(w), message, wParam, lParam, handled);
}

const KindRegistration kStatic{
    {Kind::Static, {"Static"}, MakeState<PictureState>, StaticMessage, SnapshotPicture}};

}  // namespace

}  // namespace qvt::ui::detail
