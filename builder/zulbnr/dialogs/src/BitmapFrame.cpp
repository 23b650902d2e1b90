// A bitmap file painted into a frame control (BitmapFrame.h).
#include "BitmapFrame.h"

namespace qvt::zulbnr {

// The scaling happens in LoadImage, which stretches the picture to the client size asked for, so
// the BitBlt copies one to one and the proportions of the file are not kept.
void PaintBitmapFileScaled(CWnd* frame, const char* bitmapFile) {
    if (frame == nullptr || bitmapFile == nullptr || bitmapFile[0] == '\0') return;
    RECT area{};
    frame->GetClientRect(&area);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    HBITMAP picture = static_cast<HBITMAP>(
        LoadImage(nullptr, bitmapFile, IMAGE_BITMAP, width, height, LR_LOADFROMFILE));
    if (picture == nullptr) return;
    CClientDC target(frame);
    target.FillSolidRect(&area, RGB(255, 255, 255));
    CDC source;
    source.CreateCompatibleDC(&target);
    HGDIOBJ previous = source.SelectObject(picture);
    target.BitBlt(0, 0, width, height, &source, 0, 0, SRCCOPY);
    // DeleteObject fails on a bitmap still selected into a device context.
    source.SelectObject(previous);
    DeleteObject(picture);
}

}  // namespace qvt::zulbnr
