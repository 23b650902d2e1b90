// Device bitmaps as packed DIBs and .bmp files, and icons as bitmaps: the part of GDIUtil
// that needs nothing of the signing engine, so that the certificate viewer can use it too.
#pragma once

#include <string>
#include <vector>

#include "ui/gdi.h"
#include "win/types.h"

namespace qvt::gdiutil {

// The packed DIB (header, colour table, bottom-up rows) of a device bitmap at `bitCount`
// bits per pixel (0: the bitmap's own), BI_RGB or BI_RLE8.
HRESULT DDBToDIB(HBITMAP bitmap, DWORD compression, WORD bitCount, std::vector<BYTE>* dib);

// Writes a .bmp file: the 14-byte file header ("BM", file size, pixel offset after header
// and colour table), then the packed DIB; through win::ReplaceFile, so a failure leaves the
// file as it was. E_INVALIDARG without path or data, or for a DIB whose header or colour
// table does not fit in it; else the file error as an HRESULT.
HRESULT WriteDIBToBMPFile(LPCSTR path, const BYTE* dib, DWORD size);

// Writes a device bitmap as an 8-bit .bmp file (DDBToDIB, then WriteDIBToBMPFile) to a new
// "Zul" file of the temporary folder, whose name goes to *fileName. E_FAIL when no name can be
// had; a failed conversion or write removes the file and gives its code.
HRESULT WriteTemporaryBMPFile(HBITMAP bitmap, std::string* fileName);

// The bytes of a DIB's colour table: four per used colour when the header counts them,
// else 8, 64 and 1024 for 1, 4 and 8 bits per pixel, 0 for deeper pixels.
DWORD DIBColorTableSize(const BITMAPINFOHEADER& header);

// A bitmap of the icon's size holding the icon stretched to width x height over the window
// colour (the mask with SRCAND, then the colour image with SRCINVERT).
HRESULT IconToBitmap(HICON icon, int width, int height, HBITMAP* bitmap);

}  // namespace qvt::gdiutil
