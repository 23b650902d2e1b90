// CDib: reading, lightening, device bitmaps and writing (Dib.h).
#include "esig/Dib.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "log/DirectLog.h"
#include "ui/bmp.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::esig {

// Turns bitmap-file bytes into a checked header block, pixel bits and a palette, and turns device
// bitmaps back into packed DIBs and file images. Read and ReadBlob both empty the object first, so
// a failed load does not leave the earlier image behind. ReadBlob checks all sizes before it
// stores anything; MakePalette then lightens the stored colour table in place, while savedColors_
// keeps the original colours for RestorePalette. BitmapFromDib draws from that stored state,
// whereas CreateFromBitmap and the two writers work only on what they are handed. The codes below
// equal the ESIG_E_ values of the same numbers.
const DibCodes kESigDibCodes{
    static_cast<HRESULT>(0x83ff0c04), static_cast<HRESULT>(0x83ff0c06),
    static_cast<HRESULT>(0x83ff0c08), static_cast<HRESULT>(0x83ff0c09),
    static_cast<HRESULT>(0x83ff0c0a), static_cast<HRESULT>(0x83ff0c0c),
    static_cast<HRESULT>(0x83ff0c0d), static_cast<HRESULT>(0x83ff0c0e),
};

namespace {

constexpr size_t kFileHeaderSize = sizeof(BITMAPFILEHEADER);
constexpr size_t kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr WORD kBitmapType = 0x4D42;  // "BM"
// A bitmap file read from disk: far more than any signature image or watermark.
constexpr size_t kMaxFileSize = size_t{64} << 20;

// The 20 static system colours: the first ten, then the last ten.
constexpr PALETTEENTRY kStaticColors[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {164, 200, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// Compares the three colour components only; peFlags plays no part.
bool SameColor(const PALETTEENTRY& a, const PALETTEENTRY& b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// Copies instead of casting, because the info header sits at offset 14 of a file image and is not
// aligned there. There is no bounds check: the caller must know that data holds sizeof(T) bytes
// from `at`.
template <class T>
T ReadAt(std::span<const BYTE> data, size_t at) {
    T value;
    std::memcpy(&value, data.data() + at, sizeof value);
    return value;
}

// The bytes of the rows of an uncompressed image.
uint64_t RowsSize(const BITMAPINFOHEADER& header) {
    // Each row is rounded up to a multiple of 4 bytes: 5 pixels at 8 bits give (40 + 31) / 32 * 4
    // = 8. The 64-bit arithmetic keeps large sides from wrapping. Width and height must be
    // positive, which ReadBlob checks before it calls this.
    const uint64_t stride =
        (static_cast<uint64_t>(header.biBitCount) * static_cast<uint64_t>(header.biWidth) + 31) /
        32 * 4;
    return stride * static_cast<uint64_t>(header.biHeight);
}

// The nearest palette entry of each colour, remembered per colour.
class NearestEntry {
public:
    // Only a view of the entries is kept, so the array behind it must outlive this object.
    explicit NearestEntry(std::span<const PALETTEENTRY> entries) : entries_(entries) {}
    // Takes a colour as 0x00RRGGBB. The index is returned in a BYTE, so the palette may hold at
    // most 256 entries; with an empty palette the result is 0.
    BYTE operator()(uint32_t rgb) {
        if (const auto found = known_.find(rgb); found != known_.end()) return found->second;
        const int red = static_cast<int>(rgb >> 16 & 0xFF);
        const int green = static_cast<int>(rgb >> 8 & 0xFF);
        const int blue = static_cast<int>(rgb & 0xFF);
        size_t best = 0;
        int bestDistance = INT32_MAX;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const int dr = entries_[i].peRed - red;
            const int dg = entries_[i].peGreen - green;
            const int db = entries_[i].peBlue - blue;
            const int distance = dr * dr + dg * dg + db * db;
            // Strictly less, so the lowest index wins a tie. With black at 0 and white at 1, the
            // colour 0x7F7F7F has distances 3 * 127 * 127 = 48387 and 3 * 128 * 128 = 49152 and
            // becomes index 0.
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
                if (distance == 0) break;
            }
        }
        const auto index = static_cast<BYTE>(best);
        known_.emplace(rgb, index);
        return index;
    }

private:
    std::span<const PALETTEENTRY> entries_;
    std::unordered_map<uint32_t, BYTE> known_;
};

// The pixels of a device bitmap, rows top first, 0x00RRGGBB.
bool TopDownPixels(HDC dc, HBITMAP bitmap, int width, int height, std::vector<uint32_t>* pixels) {
    BITMAPINFO info{};
    // The negative height asks GDI for the top row first. At 32 bits a row has no padding, so the
    // buffer is exactly width * height values.
    info.bmiHeader = {
        static_cast<DWORD>(kInfoHeaderSize), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    pixels->assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels->data(), &info,
                  DIB_RGB_COLORS) != height) {
        return false;
    }
    // The fourth byte carries no colour. Clearing it keeps equal colours equal as keys in
    // NearestEntry.
    for (uint32_t& pixel : *pixels) pixel &= 0x00FFFFFF;
    return true;
}

}  // namespace

// Built once, on the first call, and shared afterwards. The first ten static colours take indices
// 0 to 9 and the last ten 246 to 255; the 236 places between are filled in order from
// ui::FixedColorTable, and places it cannot fill stay black.
const std::array<PALETTEENTRY, 256>& FixedPaletteEntries() {
    static const std::array<PALETTEENTRY, 256> entries = [] {
        std::array<PALETTEENTRY, 256> table{};
        std::copy_n(kStaticColors, 10, table.begin());
        std::copy_n(kStaticColors + 10, 10, table.begin() + 246);
        size_t next = 10;
        for (const RGBQUAD& quad : ui::FixedColorTable()) {
            if (next == 246) break;
            const PALETTEENTRY entry{quad.rgbRed, quad.rgbGreen, quad.rgbBlue, 0};
            const bool isStatic = std::any_of(std::begin(kStaticColors), std::end(kStaticColors),
                                              [&](const auto& s) { return SameColor(s, entry); });
            // A colour that is already among the static ones is skipped, so it does not use up a
            // second place.
            if (!isStatic) table[next++] = entry;
        }
        return table;
    }();
    return entries;
}

namespace {

// LOGPALETTE already contains one entry, so the block is one entry larger than needed, also for an
// empty list. The block is only needed during the call, since CreatePalette copies it; the caller
// owns the returned handle.
HPALETTE PaletteOf(std::span<const PALETTEENTRY> entries) {
    std::vector<BYTE> block(sizeof(LOGPALETTE) + entries.size() * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
    // The version number that CreatePalette expects in every LOGPALETTE.
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(entries.size());
    std::copy(entries.begin(), entries.end(), logical->palPalEntry);
    return CreatePalette(logical);
}

}  // namespace

HPALETTE CreateFixedPalette() { return PaletteOf(FixedPaletteEntries()); }

// Points into headerBlock_, so the pointer is no longer valid once Empty or a new load has changed
// the block.
const BITMAPINFOHEADER* CDib::Header() const {
    return headerBlock_.size() >= kInfoHeaderSize
               ? reinterpret_cast<const BITMAPINFOHEADER*>(headerBlock_.data())
               : nullptr;
}

// Does no check of its own. MakePalette and RestorePalette first test that colorCount_ is not 0,
// which implies a loaded header block with room for that many colours.
RGBQUAD* CDib::ColorTableData() {
    return reinterpret_cast<RGBQUAD*>(headerBlock_.data() + kInfoHeaderSize);
}

// The count stays 0 for images deeper than 8 bits, so their table is empty even when the file
// carries colours.
std::span<const RGBQUAD> CDib::ColorTable() const {
    if (headerBlock_.size() < kInfoHeaderSize) return {};
    return {reinterpret_cast<const RGBQUAD*>(headerBlock_.data() + kInfoHeaderSize), colorCount_};
}

void CDib::Empty() {
    palette_.Reset();
    bits_.clear();
    headerBlock_.clear();
    savedColors_.clear();
    imageSize_ = 0;
    colorCount_ = 0;
}

// A nonzero biClrUsed wins over the depth: an 8-bit header with biClrUsed 16 has 16 colours, one
// with 0 has 256. Deeper images have none unless the field says so.
DWORD CDib::DibNumColors(const BITMAPINFOHEADER& header) {
    if (header.biClrUsed != 0) return header.biClrUsed;
    switch (header.biBitCount) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

DWORD CDib::PaletteSize(const BITMAPINFOHEADER& header) { return DibNumColors(header) * 4; }

void CDib::ComputeMetrics() {
    const BITMAPINFOHEADER* header = Header();
    if (header == nullptr) return;
    // The header's own size comes first, because the length of RLE8 data cannot be worked out from
    // the sides. RowsSize is the fallback for a field of 0.
    imageSize_ =
        header->biSizeImage != 0 ? header->biSizeImage : static_cast<DWORD>(RowsSize(*header));
}

void CDib::ComputePaletteSize(int bitCount) {
    const BITMAPINFOHEADER* header = Header();
    if (header == nullptr) return;
    // Works on a copy so that the stored header keeps its depth. A nonzero biClrUsed still decides
    // the count, whatever depth is asked for.
    BITMAPINFOHEADER asked = *header;
    asked.biBitCount = static_cast<WORD>(bitCount);
    colorCount_ = DibNumColors(asked);
}

SIZE CDib::GetDimensions() const {
    const BITMAPINFOHEADER* header = Header();
    if (header == nullptr) return {0, 0};
    return {header->biWidth, header->biHeight};
}

// Members are filled only after every check has passed, so data refused as not a bitmap leaves the
// object empty. The order of the checks matters, as later ones rely on the limits set by earlier
// ones.
HRESULT CDib::ReadBlob(std::span<const BYTE> image) {
    Empty();
    if (image.size() < kFileHeaderSize + kInfoHeaderSize) return codes_.notBitmap;
    const auto file = ReadAt<BITMAPFILEHEADER>(image, 0);
    // The bits must start at byte 54 or later, after both headers, and within the data; the
    // subtractions further down rely on this to stay above zero.
    if (file.bfType != kBitmapType || file.bfOffBits < kFileHeaderSize + kInfoHeaderSize ||
        file.bfOffBits > image.size()) {
        return codes_.notBitmap;
    }
    const auto header = ReadAt<BITMAPINFOHEADER>(image, kFileHeaderSize);
    const WORD depth = header.biBitCount;
    const bool depthKnown =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    const bool compressionKnown =
        header.biCompression == BI_RGB || (header.biCompression == BI_RLE8 && depth == 8);
    // A height of 0 or less is refused, which leaves out top-down images: the row arithmetic needs
    // a positive height.
    if (header.biSize != kInfoHeaderSize || header.biPlanes != 1 || !depthKnown ||
        !compressionKnown || header.biWidth <= 0 || header.biWidth > kMaxDibSide ||
        header.biHeight <= 0 || header.biHeight > kMaxDibSide) {
        return codes_.notBitmap;
    }
    const size_t blockSize = file.bfOffBits - kFileHeaderSize;
    const DWORD colors = DibNumColors(header);
    // The colour table must fit between the info header and the bits. With 256 colours it takes
    // 1024 bytes, so bfOffBits must be at least 14 + 40 + 1024 = 1078. The 64-bit product keeps a
    // huge biClrUsed from wrapping to a small one.
    if ((depth <= 8 && colors > 256) ||
        static_cast<uint64_t>(colors) * 4 > blockSize - kInfoHeaderSize) {
        return codes_.notBitmap;
    }
    const uint64_t rows = RowsSize(header);
    const uint64_t size = header.biSizeImage != 0 ? header.biSizeImage : rows;
    // The bits must lie wholly inside the data. Uncompressed images must also bring all their
    // rows; for RLE8 a size below the row total is normal.
    if (size > image.size() - file.bfOffBits || (header.biCompression == BI_RGB && size < rows)) {
        return codes_.notBitmap;
    }
    fileHeader_ = file;
    // The block keeps everything from the info header up to the bits, so header and colour table
    // stay adjacent, as GDI expects in a BITMAPINFO. It must be set before ComputeMetrics, which
    // reads the header from it and yields the imageSize_ used for the bits.
    headerBlock_.assign(image.begin() + kFileHeaderSize, image.begin() + file.bfOffBits);
    ComputeMetrics();
    bits_.assign(image.begin() + file.bfOffBits, image.begin() + file.bfOffBits + imageSize_);
    if (depth <= 8) {
        ComputePaletteSize(depth);
        const std::span<const RGBQUAD> table = ColorTable();
        // Taken before MakePalette, which overwrites the table with the lightened colours.
        savedColors_.assign(table.begin(), table.end());
        return MakePalette();
    }
    return S_OK;
}

// A read error comes back as its HRESULT. A file under 14 bytes gives the fileShort code, while
// one that has a file header but lacks a full info header gets notBitmap from ReadBlob.
HRESULT CDib::Read(const std::string& path) {
    Empty();
    std::vector<uint8_t> bytes;
    const DWORD error = win::ReadRegularFile(win::MapPath(path), kMaxFileSize, bytes);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    if (bytes.size() < kFileHeaderSize) return codes_.fileShort;
    HRESULT hr = ReadBlob(bytes);
    // The failure test must come first: after a failed ReadBlob, Header() can be null.
    if (FAILED(hr) || Header()->biBitCount <= 8) return hr;

    // A deep image becomes an 8-bit one with the fixed palette, through a device bitmap.
    const ui::PaletteOwner fixed(CreateFixedPalette());
    const ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    if (!fixed || !screen) return codes_.gdi;
    HBITMAP made = nullptr;
    hr = BitmapFromDib(screen.Get(), &made);
    if (FAILED(hr)) return hr;
    const ui::BitmapOwner device(made);
    std::vector<BYTE> dib;
    // Going through RLE8 at 8 bits gives the image a colour table, which a deep image lacks and
    // which the lightening needs.
    hr = CreateFromBitmap(device.Get(), BI_RLE8, 8, fixed.Get(), &dib);
    std::vector<BYTE> image;
    if (SUCCEEDED(hr)) hr = WriteDIBToBinBlob(dib, &image);
    Empty();
    // The image is read from a local buffer, so emptying the object first does it no harm.
    // Lightening happens once: the first ReadBlob skipped MakePalette for the deep image, and this
    // one runs it.
    return SUCCEEDED(hr) ? ReadBlob(image) : hr;
}

// Lightens the table in place and builds palette_ from the result, so the two agree. A second call
// lightens the already lightened colours again unless RestorePalette has put the originals back
// first.
HRESULT CDib::MakePalette() {
    if (colorCount_ == 0) return S_OK;
    RGBQUAD* table = ColorTableData();
    const auto lighten = [this](BYTE& component) {
        if (component >= 255) return;
        // Moves the component towards 256 by the share lightness_: 100 at 0.5 becomes 156 * 0.5 +
        // 100 = 178, and 0 changes nothing. A share of 1 gives 256, hence the limit of 255 before
        // the value goes into a byte.
        const float moved = static_cast<float>(256 - component) * lightness_ + component;
        component = static_cast<BYTE>(std::min(255, static_cast<int>(moved)));
    };
    std::vector<PALETTEENTRY> entries(colorCount_);
    for (DWORD i = 0; i < colorCount_; ++i) {
        lighten(table[i].rgbRed);
        lighten(table[i].rgbGreen);
        lighten(table[i].rgbBlue);
        entries[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, table[i].rgbReserved};
    }
    palette_.Reset(PaletteOf(entries));
    return palette_ ? S_OK : codes_.memory;
}

// Puts back the table only; palette_ keeps the lightened colours until MakePalette runs again.
// When the saved colours do not match the count, the table is left alone.
void CDib::RestorePalette() {
    if (colorCount_ == 0 || savedColors_.size() != colorCount_) return;
    std::copy(savedColors_.begin(), savedColors_.end(), ColorTableData());
}

// On success the caller owns the new bitmap; on failure *bitmap is not written.
HRESULT CDib::BitmapFromDib(HDC dc, HBITMAP* bitmap) {
    const BITMAPINFOHEADER* header = Header();
    if (header == nullptr || bits_.empty()) return codes_.noImage;
    HPALETTE previous = nullptr;
    if (palette_) {
        // The palette is selected and realized before the bitmap is made, so that a palette device
        // maps the colours through it.
        previous = SelectPalette(dc, palette_.Get(), FALSE);
        RealizePalette(dc);
    }
    HBITMAP made =
        CreateDIBitmap(dc, header, CBM_INIT, bits_.data(),
                       reinterpret_cast<const BITMAPINFO*>(headerBlock_.data()), DIB_RGB_COLORS);
    // The former palette goes back on success and failure alike, so the caller's context does not
    // keep palette_ selected after this object has replaced or deleted it.
    if (previous != nullptr) SelectPalette(dc, previous, FALSE);
    if (made == nullptr) {
        QVT_DIRECT_ERROR("QVTESIG", "Error creating a DDB from DIB ");
        return codes_.gdi;
    }
    *bitmap = made;
    return S_OK;
}

// At 8 bits the pixels are matched to the palette here, at other depths GDI converts them. A null
// palette means the stock default one and a bitCount of 0 the bitmap's own depth. *dib is assigned
// only at the end, so a failure leaves it as it was.
HRESULT CDib::CreateFromBitmap(HBITMAP bitmap, DWORD compression, WORD bitCount, HPALETTE palette,
                               std::vector<BYTE>* dib) const {
    BITMAP shape{};
    if (bitmap == nullptr || dib == nullptr ||
        GetObject(bitmap, sizeof shape, &shape) != static_cast<int>(sizeof shape)) {
        return codes_.noBitmap;
    }
    if (palette == nullptr) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    if (bitCount == 0) bitCount = shape.bmBitsPixel;
    const int width = shape.bmWidth;
    const int height = shape.bmHeight;
    BITMAPINFOHEADER header{static_cast<DWORD>(kInfoHeaderSize),
                            width,
                            height,
                            1,
                            bitCount,
                            compression,
                            0,
                            0,
                            0,
                            0,
                            0};
    const ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    if (!screen) return codes_.gdi;
    const HPALETTE previous = SelectPalette(screen.Get(), palette, FALSE);
    RealizePalette(screen.Get());
    // Every return after the selection calls this first, so the caller's palette is no longer
    // selected when the context is deleted.
    const auto restore = [&] {
        if (previous != nullptr) SelectPalette(screen.Get(), previous, FALSE);
    };

    std::vector<BYTE> packed;
    if (bitCount == 8) {
        // Each pixel becomes the index of its nearest palette entry.
        std::array<PALETTEENTRY, 256> entries{};
        // A palette may have fewer than 256 entries. Only the first count take part in the search,
        // so each index names a real entry; the rest of the table stays black.
        const UINT count = GetPaletteEntries(palette, 0, 256, entries.data());
        std::vector<uint32_t> pixels;
        if (count == 0 || !TopDownPixels(screen.Get(), bitmap, width, height, &pixels)) {
            restore();
            return codes_.gdi;
        }
        NearestEntry nearest(std::span<const PALETTEENTRY>(entries.data(), count));
        std::vector<BYTE> bits;
        if (compression == BI_RLE8) {
            std::vector<uint8_t> indices(pixels.size());
            // The algorithm takes its function object by value; std::ref makes it use this one,
            // with its remembered colours.
            std::transform(pixels.begin(), pixels.end(), indices.begin(), std::ref(nearest));
            bits = ui::EncodeRle8(indices.data(), width, height);
        } else {
            const uint32_t stride = ui::DibStride(width, 8);
            bits.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
            for (int y = 0; y < height; ++y) {
                // The pixels come top row first, but a DIB with a positive height stores the
                // bottom row first: of 3 rows, row 0 goes to place 2. The padding at the end of
                // each row stays 0 from the assign.
                BYTE* row = bits.data() + static_cast<size_t>(height - 1 - y) * stride;
                for (int x = 0; x < width; ++x) {
                    row[x] = nearest(pixels[static_cast<size_t>(y) * width + x]);
                }
            }
        }
        header.biSizeImage = static_cast<DWORD>(bits.size());
        // The table always has its full 256 entries, even for a smaller palette. biClrUsed is 0,
        // so PaletteSize also gives 1024 and FileHeaderOf places the bits correctly.
        packed.resize(kInfoHeaderSize + 256 * sizeof(RGBQUAD) + bits.size());
        std::memcpy(packed.data(), &header, kInfoHeaderSize);
        auto* table = reinterpret_cast<RGBQUAD*>(packed.data() + kInfoHeaderSize);
        for (UINT i = 0; i < count; ++i) {
            // The two structures order their components differently: PALETTEENTRY starts with red,
            // RGBQUAD with blue.
            table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        }
        std::copy(bits.begin(), bits.end(), packed.begin() + kInfoHeaderSize + 1024);
    } else {
        // GDI sizes the bits (and, at 1 or 4 bits, fills the colour table), then fetches them.
        std::vector<BYTE> info(kInfoHeaderSize + 256 * sizeof(RGBQUAD));
        std::memcpy(info.data(), &header, kInfoHeaderSize);
        auto* asked = reinterpret_cast<BITMAPINFO*>(info.data());
        // With no buffer for the bits, GetDIBits only completes the header, including biSizeImage.
        // The info block has room for 256 colours behind the header.
        if (GetDIBits(screen.Get(), bitmap, 0, static_cast<UINT>(height), nullptr, asked,
                      DIB_RGB_COLORS) == 0) {
            restore();
            return codes_.gdi;
        }
        if (asked->bmiHeader.biSizeImage == 0)
            asked->bmiHeader.biSizeImage =
                ui::DibStride(width, bitCount) * static_cast<DWORD>(height);
        // Taken from the header GDI has completed, not from the one built above, because the table
        // size and the place of the bits must match what GDI reports.
        const DWORD tableSize = PaletteSize(asked->bmiHeader);
        packed.assign(kInfoHeaderSize + tableSize + asked->bmiHeader.biSizeImage, 0);
        std::memcpy(packed.data(), info.data(), kInfoHeaderSize + tableSize);
        auto* target = reinterpret_cast<BITMAPINFO*>(packed.data());
        if (GetDIBits(screen.Get(), bitmap, 0, static_cast<UINT>(height),
                      packed.data() + kInfoHeaderSize + tableSize, target, DIB_RGB_COLORS) == 0) {
            restore();
            return codes_.gdi;
        }
    }
    restore();
    *dib = std::move(packed);
    return S_OK;
}

namespace {

// The file header of a packed DIB: "BM", the whole size, the bits after header and table.
BITMAPFILEHEADER FileHeaderOf(std::span<const BYTE> dib) {
    // The callers have checked that the DIB holds at least an info header. An 8-bit DIB with 256
    // colours gets its bits at 14 + 40 + 1024 = 1078, a 24-bit one without colours at 54.
    const auto header = ReadAt<BITMAPINFOHEADER>(dib, 0);
    return {kBitmapType, static_cast<DWORD>(dib.size() + kFileHeaderSize), 0, 0,
            static_cast<DWORD>(kFileHeaderSize + header.biSize + CDib::PaletteSize(header))};
}

}  // namespace

HRESULT CDib::WriteDIB(const std::string& path, std::span<const BYTE> dib) const {
    if (dib.size() < kInfoHeaderSize) return codes_.noBitmap;
    const BITMAPFILEHEADER file = FileHeaderOf(dib);
    win::FileReplacement replacement;
    if (replacement.Begin(win::MapPath(path), win::DocumentFileMode()) != ERROR_SUCCESS) {
        return codes_.fileCreate;
    }
    // Evaluation stops at the first failure, so Commit is reached only after both the file header
    // and the DIB have been written.
    if (replacement.Write(&file, sizeof file) != ERROR_SUCCESS ||
        replacement.Write(dib.data(), dib.size()) != ERROR_SUCCESS ||
        replacement.Commit() != ERROR_SUCCESS) {
        return codes_.write;
    }
    return S_OK;
}

// The result is put together in a separate vector and moved at the end, so dib may even be a view
// of *image.
HRESULT CDib::WriteDIBToBinBlob(std::span<const BYTE> dib, std::vector<BYTE>* image) const {
    if (dib.size() < kInfoHeaderSize || image == nullptr) return codes_.noBitmap;
    const BITMAPFILEHEADER file = FileHeaderOf(dib);
    std::vector<BYTE> whole(kFileHeaderSize + dib.size());
    std::memcpy(whole.data(), &file, kFileHeaderSize);
    std::copy(dib.begin(), dib.end(), whole.begin() + kFileHeaderSize);
    *image = std::move(whole);
    return S_OK;
}

}  // namespace qvt::esig
