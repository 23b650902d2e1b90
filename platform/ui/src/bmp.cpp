// BMP and packed DIB codec. See ui/bmp.h for the rules applied to outside input.
#include "ui/bmp.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace qvt::ui {
namespace {

// Bytes are combined by shifts, low byte first, so the result depends neither on the host's byte
// order nor on the alignment of p. The caller has to make sure two bytes are there.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Appends the low 16 bits of v, low byte first, and drops the rest. Put32 relies on this to write
// its low half before its high half.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The result is 0xAARRGGBB with alpha forced to 255. The table entry's fourth byte is not used, so
// a colour table cannot make a pixel transparent.
uint32_t Pack(const RGBQUAD& q) {
    return 0xFF000000u | (static_cast<uint32_t>(q.rgbRed) << 16) |
           (static_cast<uint32_t>(q.rgbGreen) << 8) | q.rgbBlue;
}

// Channel levels of the cube, and the 40 greys that fill the table: evenly spaced between
// the cube's levels, never equal to one of them.
constexpr uint8_t kCubeLevels[6] = {0, 51, 102, 153, 204, 255};

// The order is a contract with FixedColorIndex: the cube entry for levels r, g, b sits at r * 36 +
// g * 6 + b, and the greys fill 216 to 255. Changing the loop nesting would make the computed
// indices point at other colours.
std::array<RGBQUAD, 256> MakeFixedTable() {
    std::array<RGBQUAD, 256> table{};
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                table[i++] = RGBQUAD{kCubeLevels[b], kCubeLevels[g], kCubeLevels[r], 0};
    // 8 greys inside each of the 5 gaps between cube levels: 51 * k / 9, k = 1..8.
    for (int gap = 0; gap < 5; ++gap)
        for (int k = 1; k <= 8; ++k) {
            // Adding 4 before dividing by 9 rounds to the nearest integer. In the first gap this
            // gives 6, 11, 17, 23, 28, 34, 40 and 45, so neighbouring greys, cube levels included,
            // are 5 or 6 apart.
            auto v = static_cast<uint8_t>(gap * 51 + (51 * k + 4) / 9);
            table[i++] = RGBQUAD{v, v, v, 0};
        }
    return table;
}

// Squared distance with equal weight per channel. The largest value is 3 * 255 * 255 = 195075,
// which fits an int easily, and no root is needed just to compare.
int Distance(uint32_t rgb, const RGBQUAD& q) {
    int dr = static_cast<int>((rgb >> 16) & 0xFF) - q.rgbRed;
    int dg = static_cast<int>((rgb >> 8) & 0xFF) - q.rgbGreen;
    int db = static_cast<int>(rgb & 0xFF) - q.rgbBlue;
    return dr * dr + dg * dg + db * db;
}

// A plain linear search. The strict comparison keeps the lowest index on a tie, and an empty table
// yields 0. The index is returned in a byte, so a table may hold 256 entries at most.
uint8_t NearestIn(uint32_t rgb, std::span<const RGBQUAD> table) {
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (size_t i = 0; i < table.size(); ++i) {
        int d = Distance(rgb, table[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<uint8_t>(best);
}

bool IsSupportedDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Header checks shared by files and packed DIBs. On success 'colors' holds the colour
// table and 'bitsOffset' is where the bits start (relative to 'data').
BmpStatus ParseInfo(std::span<const uint8_t> data, size_t headerAt, size_t bitsOffsetHint,
                    bool haveOffset, DecodedBitmap& out, size_t& bitsOffset, size_t& bitsSize) {
    if (data.size() < headerAt + 40) return BmpStatus::TooShort;
    const uint8_t* h = data.data() + headerAt;
    const uint32_t headerSize = Le32(h);
    // The three accepted sizes are those of BITMAPINFOHEADER and its V4 and V5 extensions. They
    // share the first 40 bytes, so the fixed field offsets below fit each of them, and the colour
    // table starts after the full header size.
    if (headerSize != 40 && headerSize != 108 && headerSize != 124) return BmpStatus::BadHeader;
    if (data.size() - headerAt < headerSize) return BmpStatus::TooShort;
    const auto width = static_cast<int32_t>(Le32(h + 4));
    const auto height = static_cast<int32_t>(Le32(h + 8));
    const uint16_t planes = Le16(h + 12);
    const uint16_t bitCount = Le16(h + 14);
    const uint32_t compression = Le32(h + 16);
    const uint32_t sizeImage = Le32(h + 20);
    const uint32_t clrUsed = Le32(h + 32);

    // Height is read as signed, so a top-down bitmap, which stores a negative height, is refused
    // here. The row arithmetic further on can therefore assume that the bottom row is stored
    // first.
    if (planes != 1 || width <= 0 || height <= 0) return BmpStatus::BadHeader;
    if (!IsSupportedDepth(bitCount)) return BmpStatus::BadHeader;
    // The product is taken in 64 bits, since the two sides are limited separately from the pixel
    // count.
    if (width > kMaxBitmapSide || height > kMaxBitmapSide ||
        static_cast<int64_t>(width) * height > kMaxBitmapPixels)
        return BmpStatus::TooLarge;
    // Each RLE form goes with exactly one depth, 8 or 4 bits; otherwise the data must be
    // uncompressed. Bit-field masks are refused as well, which is why 16-bit pixels can be read as
    // 5-5-5 later.
    if (compression == BI_RLE8   ? bitCount != 8
        : compression == BI_RLE4 ? bitCount != 4
                                 : compression != BI_RGB)
        return BmpStatus::Unsupported;

    // Colour table: required up to 8 bits, optional (and ignored) above.
    const uint32_t maxColors = bitCount <= 8 ? (1u << bitCount) : 256u;
    if (clrUsed > maxColors) return BmpStatus::BadColorTable;
    const uint32_t colorCount = clrUsed != 0 ? clrUsed : (bitCount <= 8 ? (1u << bitCount) : 0u);
    const size_t tableAt = headerAt + headerSize;
    const size_t tableBytes = static_cast<size_t>(colorCount) * 4;
    // The size is compared with tableAt first so that the subtraction cannot wrap around below
    // zero.
    if (data.size() < tableAt || data.size() - tableAt < tableBytes)
        return BmpStatus::BadColorTable;

    // A file states where its bits start and may leave a gap after the table; a packed DIB has
    // them directly behind it. For an 8-bit file with a 40-byte header and a full table the
    // smallest valid offset is 14 + 40 + 1024 = 1078. A smaller one would overlap the table and is
    // reported as BadColorTable.
    bitsOffset = haveOffset ? bitsOffsetHint : tableAt + tableBytes;
    if (bitsOffset < tableAt + tableBytes || bitsOffset > data.size()) {
        return haveOffset && bitsOffset < tableAt + tableBytes ? BmpStatus::BadColorTable
                                                               : BmpStatus::Truncated;
    }

    out = DecodedBitmap{};
    out.width = width;
    out.height = height;
    out.bitCount = bitCount;
    out.compression = compression;
    out.colors.resize(colorCount);
    for (uint32_t i = 0; i < colorCount; ++i) {
        const uint8_t* c = data.data() + tableAt + i * 4;
        out.colors[i] = RGBQUAD{c[0], c[1], c[2], c[3]};
    }
    const size_t available = data.size() - bitsOffset;
    if (compression == BI_RGB) {
        // For uncompressed data the size follows from the dimensions, and biSizeImage is not
        // consulted. DecodeBits reads its rows without further bounds checks, so this comparison
        // is what keeps it inside the data.
        const uint64_t needed = static_cast<uint64_t>(DibStride(width, bitCount)) * height;
        if (available < needed) return BmpStatus::Truncated;
        bitsSize = static_cast<size_t>(needed);
    } else {
        // A stated size of zero, or one reaching past the end, falls back to what is there.
        // DecodeRle checks its own reads, so an estimate is enough here.
        bitsSize = sizeImage != 0 && sizeImage < available ? sizeImage : available;
    }
    return BmpStatus::Ok;
}

uint32_t PaletteColor(const DecodedBitmap& bmp, unsigned index) {
    // An index beyond a short colour table reads as black, as GDI shows it.
    return index < bmp.colors.size() ? Pack(bmp.colors[index]) : 0xFF000000u;
}

// The most pixels an RLE stream of 'bytes' bytes can code. Encoded mode is the densest: two
// bytes give up to 255 pixels. Absolute mode spends at least one byte on every two pixels
// (RLE4) or on every pixel (RLE8) after its two-byte escape, and end-of-line, delta and
// end-of-bitmap code none (the pixels they pass over stay 0). So n bytes code at most
// 255 * floor(n / 2) pixels: fewer than 128 per byte.
uint64_t RleCodablePixels(size_t bytes) { return uint64_t{255} * (bytes / 2); }

// Walks an RLE8 (bitsPerIndex 8) or RLE4 (4) stream into indices, rows top first. An image
// larger than the stream can code is refused before anything is allocated for it: a few
// bytes of header must not make the reader fill hundreds of megabytes.
BmpStatus DecodeRle(std::span<const uint8_t> data, int width, int height, int bitsPerIndex,
                    std::vector<uint8_t>& indices) {
    indices.clear();
    if (width <= 0 || height <= 0) return BmpStatus::BadHeader;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
        RleCodablePixels(data.size()))
        return BmpStatus::Truncated;
    // Pixels the stream jumps over by an early end of line, a delta or an early end keep index 0,
    // so they take the first colour of the table.
    indices.assign(static_cast<size_t>(width) * height, 0);
    const bool nibbles = bitsPerIndex == 4;
    int x = 0;
    int row = 0;  // counted from the bottom
    size_t i = 0;
    // Writes one index and moves right, or returns false outside the image. A full row does not
    // wrap: x stays at width until an end-of-line code resets it, so a run that crosses the right
    // edge is an error.
    auto put = [&](uint8_t v) {
        if (x >= width || row >= height) return false;
        indices[static_cast<size_t>(height - 1 - row) * width + x] = v;
        ++x;
        return true;
    };
    // The k-th index of a run of 'source' bytes: whole bytes, or high then low nibbles.
    auto index = [&](const uint8_t* source, int k) {
        return nibbles
                   ? static_cast<uint8_t>(k % 2 == 0 ? source[k / 2] >> 4 : source[k / 2] & 0x0F)
                   : source[k];
    };
    // Codes come in pairs of bytes, so a single byte left at the end is ignored.
    while (i + 1 < data.size()) {
        const uint8_t count = data[i];
        const uint8_t value = data[i + 1];
        i += 2;
        if (count > 0) {  // encoded mode: 'count' pixels of one byte's index (or two nibbles')
            // In RLE4 the two nibbles alternate: the pair 3, 0x12 gives the indices 1, 2, 1. In
            // RLE8 the same byte is repeated.
            for (int k = 0; k < count; ++k)
                if (!put(index(&value, nibbles ? k % 2 : 0))) return BmpStatus::BadRle;
        } else if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            return BmpStatus::Ok;
        } else if (value == 2) {  // delta: right and up
            if (i + 1 >= data.size()) return BmpStatus::Truncated;
            x += data[i];
            row += data[i + 1];
            i += 2;
            // Standing exactly at the right or top edge is allowed, because nothing has been
            // written yet; a following pixel there would be refused by put.
            if (x > width || row > height) return BmpStatus::BadRle;
        } else {  // absolute mode: 'value' indices follow, padded to a word
            // RLE4 packs two indices per byte, rounded up. Five indices take 3 bytes, and the
            // position then advances by 4 to stay on a word boundary. The padding byte is not
            // required to exist: if it is missing, i passes the end and the loop stops.
            const size_t bytes = nibbles ? (static_cast<size_t>(value) + 1) / 2 : value;
            if (data.size() - i < bytes) return BmpStatus::Truncated;
            for (int k = 0; k < value; ++k)
                if (!put(index(data.data() + i, k))) return BmpStatus::BadRle;
            i += (bytes + 1) & ~size_t{1};
        }
    }
    return BmpStatus::Ok;  // a stream without end-of-bitmap mark ends at its last byte
}

// Expects 'out' as ParseInfo left it and turns the stored bits into opaque 0xAARRGGBB pixels, top
// row first. RLE data goes through an index buffer, the uncompressed depths are unpacked directly.
BmpStatus DecodeBits(std::span<const uint8_t> bits, DecodedBitmap& out) {
    const int w = out.width;
    const int h = out.height;
    if (out.compression == BI_RLE8 || out.compression == BI_RLE4) {
        std::vector<uint8_t> indices;
        const BmpStatus status = DecodeRle(bits, w, h, out.compression == BI_RLE8 ? 8 : 4, indices);
        if (status != BmpStatus::Ok) return status;
        out.pixels.resize(indices.size());
        for (size_t i = 0; i < indices.size(); ++i) out.pixels[i] = PaletteColor(out, indices[i]);
        return BmpStatus::Ok;
    }
    out.pixels.assign(static_cast<size_t>(w) * h, 0xFF000000u);
    const uint32_t stride = DibStride(w, out.bitCount);
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom first, so output row y comes from stored row h - 1 - y.
        const uint8_t* src = bits.data() + static_cast<size_t>(h - 1 - y) * stride;
        uint32_t* dst = out.pixels.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            switch (out.bitCount) {
                case 1:
                    // The leftmost pixel is the highest bit of its byte: x = 0 shifts by 7, x = 7
                    // by 0.
                    dst[x] = PaletteColor(out, (src[x / 8] >> (7 - x % 8)) & 1);
                    break;
                case 4:
                    dst[x] = PaletteColor(out, (src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
                    break;
                case 8:
                    dst[x] = PaletteColor(out, src[x]);
                    break;
                case 16: {
                    // 5-5-5 RGB, each channel widened to 8 bits.
                    const uint16_t v = Le16(src + x * 2);
                    // The top three bits are repeated at the bottom so that the range stays full:
                    // 31 becomes 248 | 7 = 255, and 0 stays 0. A plain shift would leave white at
                    // 248.
                    auto widen = [](unsigned c) { return (c << 3) | (c >> 2); };
                    dst[x] = 0xFF000000u | (widen((v >> 10) & 31) << 16) |
                             (widen((v >> 5) & 31) << 8) | widen(v & 31);
                    break;
                }
                case 24:
                    dst[x] = 0xFF000000u | (static_cast<uint32_t>(src[x * 3 + 2]) << 16) |
                             (static_cast<uint32_t>(src[x * 3 + 1]) << 8) | src[x * 3];
                    break;
                case 32:
                    // The fourth byte is skipped and alpha set to 255. DecodeIconFile, which needs
                    // that byte, reads it from the raw data instead.
                    dst[x] = 0xFF000000u | (static_cast<uint32_t>(src[x * 4 + 2]) << 16) |
                             (static_cast<uint32_t>(src[x * 4 + 1]) << 8) | src[x * 4];
                    break;
            }
        }
    }
    return BmpStatus::Ok;
}

void AppendColorTable(std::vector<uint8_t>& out, std::span<const RGBQUAD> table) {
    for (const RGBQUAD& q : table) {
        out.push_back(q.rgbBlue);
        out.push_back(q.rgbGreen);
        out.push_back(q.rgbRed);
        out.push_back(0);
    }
}

}  // namespace

const char* BmpStatusText(BmpStatus status) {
    switch (status) {
        case BmpStatus::Ok:
            return "ok";
        case BmpStatus::TooShort:
            return "too short for a bitmap header";
        case BmpStatus::NotBitmap:
            return "not a bitmap file";
        case BmpStatus::BadHeader:
            return "invalid bitmap header";
        case BmpStatus::Unsupported:
            return "unsupported bitmap format";
        case BmpStatus::TooLarge:
            return "bitmap too large";
        case BmpStatus::BadColorTable:
            return "invalid colour table";
        case BmpStatus::Truncated:
            return "bitmap data truncated";
        case BmpStatus::BadRle:
            return "invalid RLE data";
    }
    return "unknown";
}

// Rows are padded to a multiple of 4 bytes. Three pixels of 24 bits are 72 bits: (72 + 31) / 32 =
// 3 words, or 12 bytes. The product is 64-bit, so a large width does not overflow before the
// division.
uint32_t DibStride(int width, int bitCount) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4);
}

// A nonzero biClrUsed wins at each depth. Zero means the full table up to 8 bits, for example 16
// entries at 4 bits, and no table above.
DWORD DibColorCount(const BITMAPINFOHEADER& header) {
    if (header.biClrUsed != 0) return header.biClrUsed;
    return header.biBitCount <= 8 ? (1u << header.biBitCount) : 0u;
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
const std::array<RGBQUAD, 256>& FixedColorTable() {
    static const std::array<RGBQUAD, 256> table = MakeFixedTable();
    return table;
}

uint8_t FixedColorIndex(uint32_t rgb) {
    // The nearest cube entry is found per channel; the nearest grey from the mean. The
    // closer of the two is the nearest entry of the whole table.
    const int r = (rgb >> 16) & 0xFF;
    const int g = (rgb >> 8) & 0xFF;
    const int b = rgb & 0xFF;
    // Rounds to the nearest multiple of 51: 25 gives level 0, 26 gives level 1.
    auto level = [](int c) { return (c + 25) / 51; };
    const int cube = level(r) * 36 + level(g) * 6 + level(b);
    const auto& table = FixedColorTable();
    const int cubeDistance = Distance(rgb, table[cube]);
    if (cubeDistance == 0) return static_cast<uint8_t>(cube);
    // For a grey v the squared distance is 3 * (v - mean)² plus a part that does not depend on v,
    // so the grey closest to the mean is the closest one overall. The mean is rounded to the
    // nearest integer.
    const int mean = (r + g + b + 1) / 3;
    int best = cube;
    int bestDistance = cubeDistance;
    for (int i = 216; i < 256; ++i) {
        // Greys and cube levels lie at most 6 apart, so a window of 6 around the mean always holds
        // the best grey and spares most distance computations. On a tie the cube entry is kept.
        if (std::abs(table[i].rgbRed - mean) > 6) continue;
        const int d = Distance(rgb, table[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

const std::array<RGBQUAD, 16>& Vga16ColorTable() {
    static const std::array<RGBQUAD, 16> table = [] {
        const uint32_t rgb[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                  0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                  0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        std::array<RGBQUAD, 16> t{};
        // The low byte of each constant is blue, the first field of RGBQUAD. Entry 1, 0x800000,
        // thus becomes blue 0, green 0, red 128.
        for (int i = 0; i < 16; ++i)
            t[i] = RGBQUAD{static_cast<BYTE>(rgb[i]), static_cast<BYTE>(rgb[i] >> 8),
                           static_cast<BYTE>(rgb[i] >> 16), 0};
        return t;
    }();
    return table;
}

BmpStatus DecodeRle8(std::span<const uint8_t> data, int width, int height,
                     std::vector<uint8_t>& indices) {
    return DecodeRle(data, width, height, 8, indices);
}

// Takes indices top row first and writes the rows bottom first, as DecodeRle expects. A single row
// 7 7 7 7 5 becomes 4 7, 1 5, then the end mark 0 1.
std::vector<uint8_t> EncodeRle8(const uint8_t* indices, int width, int height) {
    std::vector<uint8_t> out;
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t* row = indices + static_cast<size_t>(y) * width;
        int x = 0;
        while (x < width) {
            // A run of equal bytes; at least 3 to be worth an encoded run unless the row
            // ends, otherwise gather a literal block of bytes that do not start a run.
            int run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 3 || width - x < 3) {
                // Reached with a short run only when fewer than 3 pixels remain in the row. They
                // are written as runs of one, since absolute mode cannot code so few.
                if (run < 3) run = 1;
                out.push_back(static_cast<uint8_t>(run));
                out.push_back(row[x]);
                x += run;
                continue;
            }
            int literal = 0;
            while (x + literal < width && literal < 255) {
                int ahead = 1;
                while (x + literal + ahead < width && ahead < 3 &&
                       row[x + literal + ahead] == row[x + literal])
                    ++ahead;
                // The literal block stops where three equal bytes begin, leaving them to the next
                // encoded run. At the first position the run is known to be shorter than 3, so
                // literal reaches at least 1 and the outer loop always advances.
                if (ahead >= 3) break;
                ++literal;
            }
            // After a zero byte the values 0, 1 and 2 mean end of line, end of bitmap and delta,
            // so a block of one or two bytes has to be written as runs of one.
            if (literal < 3) {
                for (int k = 0; k < literal; ++k) {
                    out.push_back(1);
                    out.push_back(row[x + k]);
                }
            } else {
                out.push_back(0);
                out.push_back(static_cast<uint8_t>(literal));
                out.insert(out.end(), row + x, row + x + literal);
                // The padding byte keeps the next code on a word boundary; DecodeRle skips it
                // without looking at its value.
                if (literal % 2 != 0) out.push_back(0);
            }
            x += literal;
        }
        out.push_back(0);
        // The last row written, y = 0, ends with the end-of-bitmap code instead of an end of line.
        out.push_back(y == 0 ? 1 : 0);
    }
    if (height == 0) {
        out.push_back(0);
        out.push_back(1);
    }
    return out;
}

BmpStatus DecodeBmpFile(std::span<const uint8_t> file, DecodedBitmap& out) {
    // A short file is called NotBitmap if its first two bytes already rule out the signature,
    // otherwise TooShort.
    if (file.size() < 14 + 40)
        return file.size() >= 2 && (file[0] != 'B' || file[1] != 'M') ? BmpStatus::NotBitmap
                                                                      : BmpStatus::TooShort;
    if (file[0] != 'B' || file[1] != 'M') return BmpStatus::NotBitmap;
    // The offset counts from the start of the file, which is also how ParseInfo counts, as it
    // receives the whole file with the header at 14.
    const uint32_t offBits = Le32(file.data() + 10);
    size_t bitsOffset = 0;
    size_t bitsSize = 0;
    BmpStatus status = ParseInfo(file, 14, offBits, true, out, bitsOffset, bitsSize);
    if (status != BmpStatus::Ok) return status;
    return DecodeBits(file.subspan(bitsOffset, bitsSize), out);
}

BmpStatus DecodePackedDib(std::span<const uint8_t> dib, DecodedBitmap& out) {
    size_t bitsOffset = 0;
    size_t bitsSize = 0;
    BmpStatus status = ParseInfo(dib, 0, 0, false, out, bitsOffset, bitsSize);
    if (status != BmpStatus::Ok) return status;
    return DecodeBits(dib.subspan(bitsOffset, bitsSize), out);
}

// Returns an empty vector for dimensions, depths or compressions it does not write; 16 bits can be
// decoded here but not encoded. Pixels are read top row first and their alpha byte is dropped. Up
// to 8 bits they are first mapped to table indices, which then go to the RLE encoder or the row
// packer.
std::vector<uint8_t> EncodePackedDib(int width, int height, const uint32_t* pixels, int bitCount,
                                     DWORD compression) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return {};
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return {};
    if (compression != BI_RGB && !(compression == BI_RLE8 && bitCount == 8)) return {};

    std::span<const RGBQUAD> table;
    static const std::array<RGBQUAD, 2> mono = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (bitCount == 1) table = mono;
    if (bitCount == 4) table = Vga16ColorTable();
    if (bitCount == 8) table = FixedColorTable();

    const size_t count = static_cast<size_t>(width) * height;
    std::vector<uint8_t> indices;
    if (bitCount <= 8) {
        indices.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t p = pixels[i] & 0xFFFFFF;
            if (bitCount == 8)
                indices[i] = FixedColorIndex(p);
            else if (bitCount == 4)
                indices[i] = NearestIn(p, table);
            else {
                // The weights add up to 1000, so luma stays within 0 to 255. Pure green gives 149
                // and turns white; pure red gives 76 and turns black.
                const int luma =
                    (((p >> 16) & 0xFF) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114) / 1000;
                indices[i] = luma >= 128 ? 1 : 0;
            }
        }
    }

    std::vector<uint8_t> bits;
    if (compression == BI_RLE8) {
        bits = EncodeRle8(indices.data(), width, height);
    } else {
        const uint32_t stride = DibStride(width, bitCount);
        // The zero fill matters: the 1-bit and 4-bit cases below OR their pixels into shared
        // bytes, and the padding at the row ends is never written.
        bits.assign(static_cast<size_t>(stride) * height, 0);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bits.data() + static_cast<size_t>(height - 1 - y) * stride;
            for (int x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y) * width + x;
                const uint32_t p = pixels[i];
                switch (bitCount) {
                    case 1:
                        row[x / 8] |= static_cast<uint8_t>(indices[i] << (7 - x % 8));
                        break;
                    case 4:
                        row[x / 2] |= static_cast<uint8_t>(indices[i] << (x % 2 == 0 ? 4 : 0));
                        break;
                    case 8:
                        row[x] = indices[i];
                        break;
                    case 24:
                        row[x * 3] = static_cast<uint8_t>(p);
                        row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
                        row[x * 3 + 2] = static_cast<uint8_t>(p >> 16);
                        break;
                    case 32:
                        row[x * 4] = static_cast<uint8_t>(p);
                        row[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
                        row[x * 4 + 2] = static_cast<uint8_t>(p >> 16);
                        row[x * 4 + 3] = 0;
                        break;
                }
            }
        }
    }

    std::vector<uint8_t> out;
    out.reserve(40 + table.size() * 4 + bits.size());
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bitCount));
    Put32(out, compression);
    Put32(out, static_cast<uint32_t>(bits.size()));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);  // biClrUsed 0: the full table of the depth follows
    Put32(out, 0);
    AppendColorTable(out, table);
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

std::vector<uint8_t> EncodeBmpFile(int width, int height, const uint32_t* pixels, int bitCount,
                                   DWORD compression) {
    std::vector<uint8_t> dib = EncodePackedDib(width, height, pixels, bitCount, compression);
    if (dib.empty()) return {};
    // Must match the table EncodePackedDib writes, which is the full one for the depth: 4 << 8 =
    // 1024 bytes at 8 bits, 8 bytes at 1 bit.
    const uint32_t tableBytes = bitCount <= 8 ? (4u << bitCount) : 0u;
    std::vector<uint8_t> out;
    out.reserve(14 + dib.size());
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<uint32_t>(14 + dib.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 14 + 40 + tableBytes);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

// Picks the directory entry that suits cx by cy best and decodes that one alone. A PNG entry is
// handed back undecoded in out.png; a DIB entry fills out.color and out.mask, where 1 marks a
// transparent pixel.
BmpStatus DecodeIconFile(std::span<const uint8_t> file, int cx, int cy, DecodedIcon& out) {
    out = DecodedIcon{};
    if (file.size() < 6) return BmpStatus::TooShort;
    if (Le16(file.data()) != 0 || Le16(file.data() + 2) != 1) return BmpStatus::NotBitmap;
    const uint16_t count = Le16(file.data() + 4);
    if (count == 0) return BmpStatus::BadHeader;
    // Dividing the remaining size by the 16 bytes of an entry proves that the whole directory is
    // present before the loop reads it.
    if ((file.size() - 6) / 16 < count) return BmpStatus::TooShort;
    int best = -1;
    int64_t bestScore = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = file.data() + 6 + i * 16;
        // The directory stores each side in one byte, so 256 is written as 0.
        const int w = e[0] == 0 ? 256 : e[0];
        const int h = e[1] == 0 ? 256 : e[1];
        const int depth = Le16(e + 6);
        // Without a wanted width the negated area makes the largest image score lowest and win. A
        // missing cy is taken to equal cx.
        const int64_t distance = cx > 0 ? std::abs(w - cx) + std::abs(h - (cy > 0 ? cy : cx))
                                        : -(static_cast<int64_t>(w) * h);
        // Lowest score wins: size counts first and depth breaks ties. For 32 by 32, an exact match
        // scores -8 at 8 bits and -32 at 32 bits, while a 48 by 48 image at 32 bits scores 31968.
        const int64_t score = distance * 1000 - depth;
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    const uint8_t* e = file.data() + 6 + best * 16;
    const uint32_t size = Le32(e + 8);
    const uint32_t offset = Le32(e + 12);
    if (offset > file.size() || size > file.size() - offset) return BmpStatus::Truncated;
    const std::span<const uint8_t> image = file.subspan(offset, size);
    if (image.size() >= 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' &&
        image[3] == 'G') {
        out.png = image;
        return BmpStatus::Ok;
    }
    // The entry's header gives the height of colour and mask together.
    if (image.size() < 40) return BmpStatus::TooShort;
    // A private copy, because the header is changed below to describe the colour part alone; the
    // mask then simply trails the bits DecodePackedDib reads. A stored height of 64 becomes 32.
    std::vector<uint8_t> dib(image.begin(), image.end());
    const auto height2 = static_cast<int32_t>(Le32(dib.data() + 8));
    if (height2 <= 0 || height2 % 2 != 0) return BmpStatus::BadHeader;
    const auto height = static_cast<uint32_t>(height2 / 2);
    for (int k = 0; k < 4; ++k) dib[8 + k] = static_cast<uint8_t>(height >> (8 * k));
    std::memset(dib.data() + 20, 0, 4);  // biSizeImage covers both parts; not needed
    if (Le32(dib.data() + 16) != BI_RGB) return BmpStatus::Unsupported;
    BmpStatus status = DecodePackedDib(dib, out.color);
    if (status != BmpStatus::Ok) return status;
    const int width = out.color.width;
    const int h = out.color.height;
    // The colour bits start after the header, whose size is its first field, and the table entries
    // that were decoded. The mask follows them as a 1-bit image with its own 4-byte row padding.
    const size_t colorAt = Le32(dib.data()) + out.color.colors.size() * 4;
    const size_t xorBytes = static_cast<size_t>(DibStride(width, out.color.bitCount)) * h;
    const size_t maskAt = colorAt + xorBytes;
    const size_t maskStride = DibStride(width, 1);
    out.mask.assign(static_cast<size_t>(width) * h, 0);
    // A mask that is cut short is ignored as a whole, and without alpha the icon then comes out
    // fully opaque.
    const bool haveMask =
        dib.size() >= maskAt && (dib.size() - maskAt) / maskStride >= static_cast<size_t>(h);
    // If each fourth byte is zero, the image is taken to have no alpha and the mask decides;
    // otherwise such an icon would vanish completely. Row order does not matter for this scan.
    bool anyAlpha = false;
    if (out.color.bitCount == 32)
        for (int y = 0; y < h && !anyAlpha; ++y)
            for (int x = 0; x < width && !anyAlpha; ++x)
                anyAlpha = dib[colorAt + static_cast<size_t>(y) * DibStride(width, 32) +
                               static_cast<size_t>(x) * 4 + 3] != 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t transparent = 0;
            if (anyAlpha) {
                // 32-bit icons may carry their transparency as alpha instead of the mask.
                transparent = dib[colorAt + static_cast<size_t>(h - 1 - y) * DibStride(width, 32) +
                                  static_cast<size_t>(x) * 4 + 3] < 128;
            } else if (haveMask) {
                const uint8_t* row =
                    dib.data() + maskAt + static_cast<size_t>(h - 1 - y) * maskStride;
                transparent = (row[x / 8] >> (7 - x % 8)) & 1;
            }
            out.mask[static_cast<size_t>(y) * width + x] = transparent;
        }
    return BmpStatus::Ok;
}

}  // namespace qvt::ui
