// Device bitmaps as packed DIBs and .bmp files, and icons as bitmaps.
#include <cstring>
#include <string>
#include <string_view>

#include "GdiOwners.h"
#include "gdiutil/DibFiles.h"
#include "log/QvtLog.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::gdiutil {
namespace {

constexpr WORD kBitmapFileType = 0x4D42;  // "BM"
constexpr DWORD kFileHeaderSize = sizeof(BITMAPFILEHEADER);
constexpr DWORD kInfoHeaderSize = sizeof(BITMAPINFOHEADER);

// Writes the low byte first, as .bmp files need on any host: 0x4D42 becomes 0x42, 0x4D, the
// letters "BM".
void Put16(std::string& out, WORD value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}
// Low byte first as well: 1078 (0x436) becomes 36 04 00 00. Writing field by field also keeps
// structure padding out of the file.
void Put32(std::string& out, DWORD value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

// The fixed sizes are 2, 16 and 256 entries of four bytes. The product is a 32-bit one, so a
// caller with a header from outside must bound biClrUsed first, as WriteDIBToBMPFile does with a
// quarter of the DIB's size.
DWORD DIBColorTableSize(const BITMAPINFOHEADER& header) {
    if (header.biClrUsed != 0) return 4 * header.biClrUsed;
    switch (header.biBitCount) {
        case 1:
            return 8;
        case 4:
            return 64;
        case 8:
            return 1024;
        default:
            return 0;
    }
}

HRESULT DDBToDIB(HBITMAP bitmap, DWORD compression, WORD bitCount, std::vector<BYTE>* dib) {
    if (bitmap == nullptr || dib == nullptr) return E_INVALIDARG;
    BITMAP description{};
    if (GetObject(bitmap, sizeof(description), &description) == 0) return LastErrorResult();
    if (bitCount == 0) {
        bitCount = static_cast<WORD>(description.bmPlanes * description.bmBitsPixel);
    }
    BITMAPINFOHEADER header{};
    header.biSize = kInfoHeaderSize;
    header.biWidth = description.bmWidth;
    header.biHeight = description.bmHeight;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = compression;
    const DWORD tableSize = DIBColorTableSize(header);

    const DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    if (!screen) return E_FAIL;
    // Room for the header and the table alone, 40 + 1024 = 1064 bytes at 8 bits per pixel. The
    // first GetDIBits call gets no pixel buffer and writes its colours right behind the header.
    std::vector<BYTE> buffer(kInfoHeaderSize + tableSize);
    std::memcpy(buffer.data(), &header, kInfoHeaderSize);
    auto* info = reinterpret_cast<BITMAPINFO*>(buffer.data());
    // The first pass fills the header and the colour table; the second the rows.
    if (GetDIBits(screen.Get(), bitmap, 0, static_cast<UINT>(header.biHeight), nullptr, info,
                  DIB_RGB_COLORS) == 0) {
        return LastErrorResult();
    }
    DWORD imageSize = info->bmiHeader.biSizeImage;
    // Used when the first pass reports no image size. Rows are padded to four bytes: 366 pixels at
    // 8 bits take (2928 + 31) / 32 * 4 = 368 bytes, and 212 rows take 78016. Compressed data gets
    // half as much again, since run-length coding can make rows longer than plain ones.
    if (imageSize == 0) {
        const uint64_t plain = (static_cast<uint64_t>(header.biWidth) * bitCount + 31) / 32 * 4 *
                               static_cast<uint64_t>(header.biHeight);
        imageSize = static_cast<DWORD>(compression != BI_RGB ? plain * 3 / 2 : plain);
    }
    // Growing keeps the header and table from the first pass but may move the buffer, so info has
    // to be taken again from the new address.
    buffer.resize(kInfoHeaderSize + tableSize + imageSize);
    info = reinterpret_cast<BITMAPINFO*>(buffer.data());
    info->bmiHeader.biSizeImage = imageSize;
    // The positive height in the header asks for bottom-up rows. The caller's vector is replaced
    // after this pass succeeds; a failure leaves it as it was.
    if (GetDIBits(screen.Get(), bitmap, 0, static_cast<UINT>(header.biHeight),
                  buffer.data() + kInfoHeaderSize + tableSize, info, DIB_RGB_COLORS) == 0) {
        return LastErrorResult();
    }
    *dib = std::move(buffer);
    return S_OK;
}

HRESULT WriteDIBToBMPFile(LPCSTR path, const BYTE* dib, DWORD size) {
    // The size check comes before the header is copied out, so the copy stays inside the caller's
    // bytes.
    if (path == nullptr || *path == '\0' || dib == nullptr || size < kInfoHeaderSize) {
        return E_INVALIDARG;
    }
    BITMAPINFOHEADER header{};
    std::memcpy(&header, dib, kInfoHeaderSize);
    // The pixels start after the header and the colour table, both within the DIB.
    if (header.biClrUsed > size / 4) return E_INVALIDARG;
    // Summed in 64 bits so that a huge biSize cannot wrap to a small offset. An 8-bit DIB with a
    // full table gives 14 + 40 + 1024 = 1078.
    const uint64_t pixelOffset =
        uint64_t{kFileHeaderSize} + header.biSize + uint64_t{DIBColorTableSize(header)};
    // The last test keeps size + 14 within the file header's 32-bit size field.
    if (header.biSize < kInfoHeaderSize || pixelOffset > uint64_t{kFileHeaderSize} + size ||
        size > UINT32_MAX - kFileHeaderSize) {
        return E_INVALIDARG;
    }
    std::string file;
    file.reserve(kFileHeaderSize + size);
    Put16(file, kBitmapFileType);
    // The field order is that of BITMAPFILEHEADER: type, file size, two reserved words of zero,
    // pixel offset.
    Put32(file, size + kFileHeaderSize);
    Put16(file, 0);
    Put16(file, 0);
    Put32(file, static_cast<DWORD>(pixelOffset));
    file.append(reinterpret_cast<const char*>(dib), size);
    const DWORD error = win::ReplaceFile(win::MapPath(path), file);
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "WriteDIBToBMPFile: %s not written, error %u", path,
                      static_cast<unsigned>(error));
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

HRESULT WriteTemporaryBMPFile(HBITMAP bitmap, std::string* fileName) {
    if (fileName == nullptr) return E_INVALIDARG;
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    // With a unique number of 0, GetTempFileName creates the file to reserve the name. An empty
    // file therefore exists from here on, which is why a later failure has to delete it.
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "MakeComositeBmp:Get Temp File Name failed");
        return E_FAIL;
    }
    std::vector<BYTE> dib;
    HRESULT hr = DDBToDIB(bitmap, BI_RGB, 8, &dib);
    if (SUCCEEDED(hr)) hr = WriteDIBToBMPFile(name, dib.data(), static_cast<DWORD>(dib.size()));
    if (FAILED(hr)) {
        DeleteFile(name);
        return hr;
    }
    *fileName = name;
    return S_OK;
}

// The bitmap takes the icon's own size, while width and height set only the size of the drawing. A
// 32 x 32 icon drawn at 16 x 16 fills the top left quarter and leaves window colour around it; a
// larger drawing is cut at the right and bottom.
HRESULT IconToBitmap(HICON icon, int width, int height, HBITMAP* bitmap) {
    if (bitmap == nullptr) return E_INVALIDARG;
    ICONINFO parts{};
    if (!GetIconInfo(icon, &parts)) return LastErrorResult();
    // GetIconInfo hands out copies of both bitmaps that the caller must delete, so they get owners
    // before anything can return.
    const BitmapOwner mask(parts.hbmMask);
    const BitmapOwner colour(parts.hbmColor);
    BITMAP size{};
    if (GetObject(colour ? colour.Get() : mask.Get(), sizeof(size), &size) == 0) {
        return LastErrorResult();
    }
    // An icon without a colour image keeps both halves in its mask: the AND mask above, the
    // image below.
    const int iconWidth = size.bmWidth;
    // Without a colour image, a mask of 32 x 64 means an icon 32 high whose image half starts at
    // row 32.
    const int iconHeight = colour ? size.bmHeight : size.bmHeight / 2;
    const int imageTop = colour ? 0 : iconHeight;

    const DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    if (!screen) return E_FAIL;
    const DcOwner target(CreateCompatibleDC(screen.Get()));
    const DcOwner source(CreateCompatibleDC(screen.Get()));
    BitmapOwner result(CreateCompatibleBitmap(screen.Get(), iconWidth, iconHeight));
    if (!target || !source || !result) return LastErrorResult();
    {
        const Selection targetSelected(target.Get(), result.Get());
        const RECT all{0, 0, iconWidth, iconHeight};
        if (!targetSelected || FillRect(target.Get(), &all, GetSysColorBrush(COLOR_WINDOW)) == 0) {
            return LastErrorResult();
        }
        {
            const Selection maskSelected(source.Get(), mask.Get());
            // The order matters: the AND turns the icon's opaque pixels black and keeps the window
            // colour elsewhere, and the XOR that follows then puts the image's colours onto black
            // unchanged.
            if (!maskSelected || !StretchBlt(target.Get(), 0, 0, width, height, source.Get(), 0, 0,
                                             iconWidth, iconHeight, SRCAND)) {
                return LastErrorResult();
            }
            if (!colour && !StretchBlt(target.Get(), 0, 0, width, height, source.Get(), 0, imageTop,
                                       iconWidth, iconHeight, SRCINVERT)) {
                return LastErrorResult();
            }
        }
        if (colour) {
            // The mask's selection has ended with its scope, because the source DC holds one
            // bitmap at a time.
            const Selection colourSelected(source.Get(), colour.Get());
            if (!colourSelected || !StretchBlt(target.Get(), 0, 0, width, height, source.Get(), 0,
                                               0, iconWidth, iconHeight, SRCINVERT)) {
                return LastErrorResult();
            }
        }
    }
    *bitmap = result.Release();
    return S_OK;
}

}  // namespace qvt::gdiutil
