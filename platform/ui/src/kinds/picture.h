// What buttons and statics share: the picture they show (a bitmap or an icon, not owned:
// their owner deletes it).
#pragma once

#include <QImage>

#include "../control_kind.h"
#include "ui/script.h"

namespace qvt::ui::detail {

struct PictureState : ControlState {
    HBITMAP bitmap = nullptr;
    HICON icon = nullptr;
};

// BM_SETIMAGE, BM_GETIMAGE, STM_SETIMAGE, STM_GETIMAGE, STM_SETICON and STM_GETICON; sets
// `handled` to false for other messages.
LRESULT PictureMessage(HWND hwnd, PictureState& picture, UINT message, WPARAM wParam, LPARAM lParam,
                       bool& handled);
// The picture, for snapshots.
void SnapshotPicture(const Window& w, WindowSnapshot& s);

// A copy of an image's pixels for a snapshot.
ImageCopy SnapshotImage(const QImage& image);

}  // namespace qvt::ui::detail
