// Reading a picture the Qt view saved of a window (SaveScreenshot): where a control lies in it
// and how many of a rectangle's pixels are of a kind, so that a picture test checks what was
// drawn and not only that a file was written. The test links Qt6::Gui.
#pragma once

#include <QColor>
#include <QImage>

#include <algorithm>

#include "ui/script.h"

namespace qvt::ui::testing {

namespace detail {

inline bool Place(const WindowSnapshot& window, int controlId, int left, int top, RECT* place) {
    for (const WindowSnapshot& child : window.children) {
        if (child.id == controlId) {
            *place = RECT{left + child.rect.left, top + child.rect.top, left + child.rect.right,
                          top + child.rect.bottom};
            return true;
        }
        if (Place(child, controlId, left + child.rect.left, top + child.rect.top, place)) {
            return true;
        }
    }
    return false;
}

}  // namespace detail

// The rectangle of the first control with this id (depth first) in the picture of `window`,
// also when it lies on a page inside a sheet; an empty rectangle when there is none.
inline RECT PlaceInPicture(const WindowSnapshot& window, int controlId) {
    RECT place{};
    detail::Place(window, controlId, 0, 0, &place);
    return place;
}

// Where a closed combo box draws its text: its template's height is that of the open list,
// while the view draws the field alone (at most 21 pixels high), with the arrow at its right.
inline RECT ComboTextPlace(RECT combo) {
    combo.bottom = std::min<LONG>(combo.bottom, combo.top + 21);
    combo.right -= (combo.right - combo.left) / 4;
    return combo;
}

// The pixels of `r`, `inset` pixels in from each edge and clipped to the picture, for which
// `is(QColor)` holds.
template <class Is>
int CountPixels(const QImage& picture, const RECT& r, Is is, int inset = 0) {
    int count = 0;
    const int bottom = std::min<int>(r.bottom - inset, picture.height());
    const int right = std::min<int>(r.right - inset, picture.width());
    for (int y = std::max<int>(r.top + inset, 0); y < bottom; ++y) {
        for (int x = std::max<int>(r.left + inset, 0); x < right; ++x) {
            if (is(QColor(picture.pixel(x, y)))) ++count;
        }
    }
    return count;
}

// Text and glyphs: darker than the faces, frames and disabled text the view draws.
inline bool DarkInk(const QColor& colour) { return qGray(colour.rgb()) < 96; }

// A disabled control's text: gray, lighter than DarkInk and darker than the faces (the
// dialog's face and the buttons' shading are lighter than 200).
inline bool GrayInk(const QColor& colour) {
    const int gray = qGray(colour.rgb());
    return gray >= 96 && gray < 200;
}

}  // namespace qvt::ui::testing
