// The capture side's GDI utilities: stroke data drawn into a device bitmap, a text drawn into
// a bitmap, two bitmaps combined, and a device bitmap turned into signature-image bytes.
//
// Each function creates and releases its own GDI objects on the screen's device contexts;
// bitmaps handed out are the caller's (DeleteObject). They belong to the user-interface
// thread.
#pragma once

#include <string>
#include <vector>

#include "esig/StrokeData.h"
#include "ui/gdi.h"
#include "win/types.h"

namespace qvt::esig {

// The preview's text box and its text colour.
inline constexpr int kTextBitmapWidth = 110;
inline constexpr int kTextBitmapHeight = 30;
inline constexpr COLORREF kPreviewTextColor = 0xC8C8C8;

// The drawing rule of stroke data, which every reader follows: on a white 366 x 212 canvas,
// a solid pen of the record's width and colour moves to each point whose flag is 0 and draws
// a line to each other point (points off the canvas are clipped); the canvas's bounding
// rectangle is then stretched (plain copy) onto a white bitmap of the record's output size.
// The caller has checked the record's sizes. A failed GDI step gives HRESULT_FROM_WIN32 of
// the last error (E_FAIL when none is set) and no bitmap.
HRESULT DrawStrokeData(const st_ESIGN_DATA& record, HBITMAP* bitmap);

// Draws stroke data by the rule above: ESIG_E_INVALID_INPUT for a record CheckStrokeData
// refuses; a failed GDI step gives ESIG_E_GDI and no bitmap.
HRESULT CreateLinBitmap(HBITMAP* bitmap, const st_ESIGN_DATA& record);

// The packed DIB of a device bitmap (as CDib::CreateFromBitmap); every failure E_FAIL.
HRESULT DDBToDIB(HBITMAP bitmap, DWORD compression, WORD bitCount, HPALETTE palette,
                 std::vector<BYTE>* dib);

// A white 110 x 30 bitmap with the text in Arial 14 point, colour 0xC8C8C8, centred across
// with word breaks. The bitmap stays white when the font cannot be made.
HRESULT CreateTextBitmap(HBITMAP* bitmap, const std::string& text);

// A white bitmap of the larger width and height of the two, the signature copied centred
// and the text bitmap laid centred over it with a logical AND.
HRESULT CreateCompositeBitmap(HBITMAP signature, HBITMAP text, HBITMAP* composite);

// The signature-image bytes of a device bitmap: a bitmap of 8 bits or fewer as an 8-bit
// BI_RLE8 image with the default palette, a deeper one as BI_RGB at its own depth.
HRESULT SaveBitmapInDataBlob(HBITMAP bitmap, std::vector<BYTE>* image);

}  // namespace qvt::esig
