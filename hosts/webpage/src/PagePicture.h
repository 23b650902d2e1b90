// The picture of a page's object elements: each drawn by its control (IViewObject::Draw
// through its ControlHost) at its rectangle, on the page's background, and written as a PNG
// file.
#pragma once

#include <string>
#include <vector>

#include "com/control_host.h"
#include "ui/gdi.h"

namespace qvt::webpage {

// Draws the objects into a 32-bit bitmap of width x height pixels on `background` (0xRRGGBB),
// the caller's (DeleteObject). S_OK, or why not.
HRESULT DrawPagePicture(const std::vector<const com::ControlHost*>& objects, int width, int height,
                        unsigned long background, HBITMAP* picture);

// Writes a drawn picture to `path` as a PNG (replacing the file whole). S_OK, or why not.
HRESULT WritePicturePng(HBITMAP picture, const std::string& path);

// PNG (RFC 2083) of 8-bit RGB rows, top row first: what WritePicturePng writes.
std::string EncodePng(int width, int height, const std::vector<unsigned char>& rgbRows);

}  // namespace qvt::webpage
