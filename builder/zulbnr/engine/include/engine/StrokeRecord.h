// The stroke record of a handwritten signature: the bounding rectangle of the strokes on the
// capture canvas, the pen, the output size and the points, each a canvas position with a pen
// flag (0 starts a new stroke at the point, any other value draws a line to it).
#pragma once

#include <vector>

#include "win/types.h"

namespace qvt::zulbnr {

struct StrokePoint {
    SHORT x = 0;
    SHORT y = 0;
    LONG pen = 0;
};

struct StrokeRecord {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    DWORD penColour = 0;  // a COLORREF, 0x00BBGGRR
    SHORT penWidth = 0;
    SHORT outputWidth = 0;
    SHORT outputHeight = 0;
    std::vector<StrokePoint> points;
};

}  // namespace qvt::zulbnr
