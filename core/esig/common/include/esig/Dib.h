// CDib: one Windows device-independent bitmap in memory. It reads bitmap files and
// bitmap-file images, lightens the colour table of a palettised image (a watermark's level),
// turns the image into a device bitmap, and writes device bitmaps back as bitmap files or
// bitmap-file images.
//
// A bitmap-file image is the 14-byte BITMAPFILEHEADER ("BM", file size, two zero words, the
// offset of the bits) followed by the packed DIB: the 40-byte BITMAPINFOHEADER, the colour
// table (blue, green, red, reserved per entry) and the bits.
//
// Bitmaps arrive from files and web pages, so every header is checked against the data
// before anything is read: an image without "BM", with bits that start before byte 54 or past
// the data, a header other than the 40-byte one, a width or height of 0, negative or above
// kMaxDibSide, a depth other than 1, 4, 8, 16, 24 or 32, a compression other than BI_RGB (or
// BI_RLE8 at 8 bits), more than 256 colours at 8 bits or fewer, a colour table that does not
// fit before the bits, or bits that run past the data, is refused as not a bitmap.
//
// The result codes are a family the owner chooses: the capture object's (kESigDibCodes) or
// the rendering control's. Objects belong to the user-interface thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "ui/gdi.h"
#include "ui/gdi_owners.h"
#include "win/types.h"

namespace qvt::esig {

inline constexpr LONG kMaxDibSide = 8192;

// The result codes a CDib answers with.
struct DibCodes {
    HRESULT memory;      // memory could not be had
    HRESULT gdi;         // a device bitmap could not be made, or its bits not fetched
    HRESULT fileCreate;  // the file cannot be created
    HRESULT fileShort;   // the file is too short to hold a file header
    HRESULT write;       // a write failed
    HRESULT noBitmap;    // no input bitmap or DIB
    HRESULT notBitmap;   // not a bitmap, or truncated
    HRESULT noImage;     // the object holds no image
};
extern const DibCodes kESigDibCodes;

// The fixed 256-colour palette that deep images are converted with: the 20 static system
// colours at entries 0 to 9 and 246 to 255, the dialog layer's fixed colours between them.
const std::array<PALETTEENTRY, 256>& FixedPaletteEntries();
// A new logical palette of those entries (the caller deletes it); null when none can be made.
HPALETTE CreateFixedPalette();

class CDib {
public:
    explicit CDib(const DibCodes& codes = kESigDibCodes) : codes_(codes) {}
    ~CDib() { Empty(); }
    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;

    // Deletes the palette and forgets the colour table, bits, header block, image size and
    // colour count.
    void Empty();
    // Reads a bitmap file. Images of more than 8 bits per pixel are converted to 8 bits with
    // the fixed palette (BI_RLE8). 0, or notBitmap, fileShort (fewer than 14 bytes) or the
    // code of a failed conversion.
    HRESULT Read(const std::string& path);
    // Reads a bitmap-file image of at most 8 bits per pixel (deeper ones are held as they
    // are): saves its colour table and builds the palette. 0 or notBitmap.
    HRESULT ReadBlob(std::span<const BYTE> image);

    // The image size from the header (biSizeImage, or the rows' size when it is 0).
    void ComputeMetrics();
    // The colour count for a depth (biClrUsed when set).
    void ComputePaletteSize(int bitCount);
    static DWORD DibNumColors(const BITMAPINFOHEADER& header);
    static DWORD PaletteSize(const BITMAPINFOHEADER& header);
    // (width, height); (0, 0) when empty.
    SIZE GetDimensions() const;

    // Moves each colour component below 255 toward white by the lightness factor, in the
    // colour table itself, then makes the palette anew. With no colours nothing happens.
    HRESULT MakePalette();
    // Puts the colour table as read back.
    void RestorePalette();
    void SetLightness(float factor) { lightness_ = factor; }
    float Lightness() const { return lightness_; }

    // A device bitmap of the image, the palette selected and realised in `dc`. noImage when
    // empty; gdi (logged) when GDI cannot make it.
    HRESULT BitmapFromDib(HDC dc, HBITMAP* bitmap);
    // The packed DIB of a device bitmap at `bitCount` bits (0: its own depth) with
    // `compression`; at 8 bits or fewer the colour table is the palette's entries (the
    // default palette when none is given) and each pixel its nearest entry.
    HRESULT CreateFromBitmap(HBITMAP bitmap, DWORD compression, WORD bitCount, HPALETTE palette,
                             std::vector<BYTE>* dib) const;
    // Writes a packed DIB as a bitmap file, replacing any file at the path whole.
    HRESULT WriteDIB(const std::string& path, std::span<const BYTE> dib) const;
    // The bitmap-file image of a packed DIB: the file header, then the DIB.
    HRESULT WriteDIBToBinBlob(std::span<const BYTE> dib, std::vector<BYTE>* image) const;

    const BITMAPINFOHEADER* Header() const;
    std::span<const RGBQUAD> ColorTable() const;
    std::span<const BYTE> Bits() const { return bits_; }
    DWORD ImageSize() const { return imageSize_; }
    DWORD ColorCount() const { return colorCount_; }
    HPALETTE Palette() const { return palette_.Get(); }

private:
    RGBQUAD* ColorTableData();

    const DibCodes& codes_;
    std::vector<BYTE> bits_;
    std::vector<BYTE> headerBlock_;  // BITMAPINFOHEADER, then the colour table
    DWORD imageSize_ = 0;
    DWORD colorCount_ = 0;
    ui::PaletteOwner palette_;
    std::vector<RGBQUAD> savedColors_;
    BITMAPFILEHEADER fileHeader_{};
    float lightness_ = 0;
};

}  // namespace qvt::esig
