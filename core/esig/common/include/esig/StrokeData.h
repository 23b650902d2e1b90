// Stroke data of a handwritten signature: the in-memory stroke record, its flat byte form
// (".lin", the signature data blob) and the record built from the drawing window's strokes.
//
// The flat form is 32 + 8 * nPoints bytes, all little-endian: the bounding rectangle (left,
// top, right, bottom, 32 bits each), the pen colour (a COLORREF), then the signed 16-bit pen
// width, output width, output height and point count, the points from byte 28 (x and y
// signed 16 bits, the pen flag 32 bits: 0 moves to the point, any other value draws a line
// to it), and four zero bytes that readers ignore.
#pragma once

#include <span>
#include <vector>

#include "ui/windef.h"
#include "win/types.h"

namespace qvt::esig {

struct st_ESIGN_POINT {
    SHORT x = 0;
    SHORT y = 0;
    LONG bLineTo = 0;
};

struct st_ESIGN_DATA {
    RECT rcSign{};
    COLORREF crPenColor = 0;
    SHORT nPenWidth = 2;
    SHORT nWidth = 0;
    SHORT nHeight = 0;
    std::vector<st_ESIGN_POINT> points;  // nPoints is their number
};

inline constexpr size_t kStrokeHeaderSize = 28;
inline constexpr size_t kStrokePointSize = 8;

// What stroke data may ask for: output sides of 1 to kMaxStrokeOutputSide pixels and a pen
// of 1 to kMaxStrokePenWidth pixels (the bounds the signing control composes with).
inline constexpr int kMaxStrokeOutputSide = 4096;
inline constexpr int kMaxStrokePenWidth = 64;

// The canvas the strokes are drawn on before the bounding rectangle is stretched out.
inline constexpr int kStrokeCanvasWidth = 366;
inline constexpr int kStrokeCanvasHeight = 212;

// Reads the layout of stroke data into a record: ESIG_E_INVALID_INPUT, leaving *record
// unchanged, for data shorter than the header or than the points it counts, or a negative
// count; the values themselves are not judged. Nothing beyond `data` is read.
HRESULT ParseStrokeData(std::span<const BYTE> data, st_ESIGN_DATA* record);

// Reads stroke data into a record. Data shorter than the header or than the points it
// counts, a negative count, an output side or pen width outside the bounds above, or a
// bounding rectangle outside the points' 16-bit range, are
// refused with ESIG_E_INVALID_INPUT and leave *record unchanged; nothing beyond `data` is
// read.
HRESULT ReadStrokeData(std::span<const BYTE> data, st_ESIGN_DATA* record);

// ESIG_E_INVALID_INPUT when the record's output size or pen width lies outside the bounds,
// its bounding rectangle outside the 16-bit range of the points, or it holds more points
// than a 16-bit count can number; else S_OK.
HRESULT CheckStrokeData(const st_ESIGN_DATA& record);

// The flat form of a record: 32 + 8 * nPoints bytes, zero-filled, the header copied, the
// points from byte 28. ESIG_E_INVALID_INPUT for more than 32767 points.
HRESULT FlattenStrokeData(const st_ESIGN_DATA& record, std::vector<BYTE>* data);

// One stroke as the drawing window recorded it: its points in client coordinates.
using Stroke = std::vector<POINT>;

// The record of a capture on a clean canvas: the pen, the output size (the signature's
// whole-pixel size as last shown), the bounding box of every recorded point, and the
// strokes in drawing order, each of at least two points, its first point moving the pen
// and the others drawing; coordinates keep their low 16 bits. Strokes beyond the 16-bit
// count are left out.
st_ESIGN_DATA BuildStrokeData(const std::vector<Stroke>& strokes, COLORREF penColor, SHORT penWidth,
                              SHORT width, SHORT height);

}  // namespace qvt::esig
