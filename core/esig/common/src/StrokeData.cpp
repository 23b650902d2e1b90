// Stroke data: the flat form and the record built from the drawing window's strokes.
#include "esig/StrokeData.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "esig/ESigCodes.h"

namespace qvt::esig {
namespace {

// Converts signature stroke records to flat bytes and back, checks their ranges, and builds a
// record from drawn strokes. The flat form is little-endian: the box at 0, colour at 16, pen width
// at 20, output size at 22 and 24, point count at 26, then the points. FlattenStrokeData writes
// it, ParseStrokeData checks only that the bytes hold together, and ReadStrokeData adds
// CheckStrokeData's range check. Results are built in a local and moved out at the end, so a
// failure leaves the caller's object alone. The point limit here follows from the count being a
// signed 16-bit field.
constexpr size_t kMaxPoints = INT16_MAX;

// Each byte is widened to unsigned first, since a byte shifted by 24 as an int could reach the
// sign bit. The caller must make sure that four bytes exist at the offset.
uint32_t Read32(std::span<const BYTE> in, size_t at) {
    return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
           static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}
int16_t Read16(std::span<const BYTE> in, size_t at) {
    // Going through uint16_t keeps the sign: FF FF becomes 65535 and then -1.
    return static_cast<int16_t>(static_cast<uint16_t>(in[at] | in[at + 1] << 8));
}
void Put32(BYTE* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}
void Put16(BYTE* out, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out[0] = static_cast<BYTE>(bits);
    out[1] = static_cast<BYTE>(bits >> 8);
}

}  // namespace

HRESULT CheckStrokeData(const st_ESIGN_DATA& record) {
    const bool sizeFits = record.nWidth >= 1 && record.nWidth <= kMaxStrokeOutputSide &&
                          record.nHeight >= 1 && record.nHeight <= kMaxStrokeOutputSide;
    const bool penFits = record.nPenWidth >= 1 && record.nPenWidth <= kMaxStrokePenWidth;
    // The box sides are 32-bit in RECT but must fit in 16 bits here. A record without points
    // passes.
    const auto inRange = [](LONG value) { return value >= INT16_MIN && value <= INT16_MAX; };
    const RECT& box = record.rcSign;
    const bool boundsFit =
        inRange(box.left) && inRange(box.top) && inRange(box.right) && inRange(box.bottom);
    return sizeFits && penFits && boundsFit && record.points.size() <= kMaxPoints
               ? S_OK
               : ESIG_E_INVALID_INPUT;
}

HRESULT ParseStrokeData(std::span<const BYTE> data, st_ESIGN_DATA* record) {
    if (record == nullptr || data.size() < kStrokeHeaderSize) return ESIG_E_INVALID_INPUT;
    const int16_t count = Read16(data, 26);
    // Dividing the remaining bytes by the point size avoids multiplying an untested count; the
    // subtraction cannot wrap because the header size was checked above. Surplus bytes are
    // accepted, which the four trailing bytes from FlattenStrokeData rely on.
    if (count < 0 ||
        (data.size() - kStrokeHeaderSize) / kStrokePointSize < static_cast<size_t>(count)) {
        return ESIG_E_INVALID_INPUT;
    }
    st_ESIGN_DATA read;
    read.rcSign = {static_cast<LONG>(Read32(data, 0)), static_cast<LONG>(Read32(data, 4)),
                   static_cast<LONG>(Read32(data, 8)), static_cast<LONG>(Read32(data, 12))};
    read.crPenColor = Read32(data, 16);
    read.nPenWidth = Read16(data, 20);
    read.nWidth = Read16(data, 22);
    read.nHeight = Read16(data, 24);
    read.points.reserve(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        const size_t at = kStrokeHeaderSize + i * kStrokePointSize;
        read.points.push_back(
            {Read16(data, at), Read16(data, at + 2), static_cast<LONG>(Read32(data, at + 4))});
    }
    *record = std::move(read);
    return S_OK;
}

HRESULT ReadStrokeData(std::span<const BYTE> data, st_ESIGN_DATA* record) {
    if (record == nullptr) return ESIG_E_INVALID_INPUT;
    st_ESIGN_DATA read;
    HRESULT hr = ParseStrokeData(data, &read);
    if (SUCCEEDED(hr)) hr = CheckStrokeData(read);
    if (FAILED(hr)) return hr;
    *record = std::move(read);
    return S_OK;
}

HRESULT FlattenStrokeData(const st_ESIGN_DATA& record, std::vector<BYTE>* data) {
    if (data == nullptr || record.points.size() > kMaxPoints) return ESIG_E_INVALID_INPUT;
    // Four zero bytes follow the last point, so even a record without points is longer than its
    // header.
    std::vector<BYTE> flat(kStrokeHeaderSize + record.points.size() * kStrokePointSize + 4, 0);
    Put32(&flat[0], static_cast<uint32_t>(record.rcSign.left));
    Put32(&flat[4], static_cast<uint32_t>(record.rcSign.top));
    Put32(&flat[8], static_cast<uint32_t>(record.rcSign.right));
    Put32(&flat[12], static_cast<uint32_t>(record.rcSign.bottom));
    Put32(&flat[16], record.crPenColor);
    Put16(&flat[20], record.nPenWidth);
    Put16(&flat[22], record.nWidth);
    Put16(&flat[24], record.nHeight);
    // The cast cannot overflow, because more than kMaxPoints points were refused at the top.
    Put16(&flat[26], static_cast<int16_t>(record.points.size()));
    size_t at = kStrokeHeaderSize;
    for (const st_ESIGN_POINT& point : record.points) {
        Put16(&flat[at], point.x);
        Put16(&flat[at + 2], point.y);
        Put32(&flat[at + 4], static_cast<uint32_t>(point.bLineTo));
        at += kStrokePointSize;
    }
    *data = std::move(flat);
    return S_OK;
}

st_ESIGN_DATA BuildStrokeData(const std::vector<Stroke>& strokes, COLORREF penColor, SHORT penWidth,
                              SHORT width, SHORT height) {
    st_ESIGN_DATA record;
    record.crPenColor = penColor;
    record.nPenWidth = penWidth;
    record.nWidth = width;
    record.nHeight = height;
    bool first = true;
    for (const Stroke& stroke : strokes) {
        for (const POINT& point : stroke) {
            // The first point seeds the box. Growing it from zeros would pin left and top at 0 for
            // strokes that lie further in.
            if (first) {
                record.rcSign = {point.x, point.y, point.x, point.y};
                first = false;
                continue;
            }
            record.rcSign.left = std::min(record.rcSign.left, point.x);
            record.rcSign.top = std::min(record.rcSign.top, point.y);
            record.rcSign.right = std::max(record.rcSign.right, point.x);
            record.rcSign.bottom = std::max(record.rcSign.bottom, point.y);
        }
    }
    for (const Stroke& stroke : strokes) {
        // A lone point makes no line and is dropped, though the box above has already counted it.
        // A stroke that would pass the limit is skipped whole, and later ones may still fit: with
        // 32760 points held, 10 more are skipped but 7 are taken.
        if (stroke.size() < 2 || record.points.size() + stroke.size() > kMaxPoints) continue;
        for (size_t i = 0; i < stroke.size(); ++i) {
            // Keeps the low 16 bits, so -1 stays -1. The 0 on a stroke's first point makes
            // DrawStrokeData move there instead of joining it to the previous stroke.
            record.points.push_back({static_cast<SHORT>(stroke[i].x & 0xFFFF),
                                     static_cast<SHORT>(stroke[i].y & 0xFFFF), i == 0 ? 0 : 1});
        }
    }
    return record;
}

}  // namespace qvt::esig
