// The flat form of signature data (SignatureData.h): the handwritten-signature modules' stroke
// data (esig/StrokeData.h), read and written for the engine's stroke record.
#include "engine/SignatureData.h"

#include <utility>

#include "esig/StrokeData.h"

namespace qvt::engine {

HRESULT ReadFlatSigData(std::span<const BYTE> flat, zulbnr::StrokeRecord* record) {
    esig::st_ESIGN_DATA parsed;
    if (FAILED(esig::ParseStrokeData(flat, &parsed))) return static_cast<HRESULT>(0x8007000D);
    zulbnr::StrokeRecord read;
    read.left = parsed.rcSign.left;
    read.top = parsed.rcSign.top;
    read.right = parsed.rcSign.right;
    read.bottom = parsed.rcSign.bottom;
    read.penColour = parsed.crPenColor;
    read.penWidth = parsed.nPenWidth;
    read.outputWidth = parsed.nWidth;
    read.outputHeight = parsed.nHeight;
    read.points.reserve(parsed.points.size());
    for (const esig::st_ESIGN_POINT& point : parsed.points) {
        read.points.push_back({point.x, point.y, point.bLineTo});
    }
    *record = std::move(read);
    return S_OK;
}

esig::st_ESIGN_DATA ToStrokeData(const zulbnr::StrokeRecord& record) {
    esig::st_ESIGN_DATA data;
    data.rcSign = {record.left, record.top, record.right, record.bottom};
    data.crPenColor = record.penColour;
    data.nPenWidth = record.penWidth;
    data.nWidth = record.outputWidth;
    data.nHeight = record.outputHeight;
    data.points.reserve(record.points.size());
    for (const zulbnr::StrokePoint& point : record.points) {
        data.points.push_back({point.x, point.y, point.pen});
    }
    return data;
}

HRESULT FlattenSigData(const zulbnr::StrokeRecord& record, std::vector<BYTE>* flat) {
    esig::st_ESIGN_DATA data = ToStrokeData(record);
    // The count is 16 bits: a record of more points keeps only those it can count.
    if (data.points.size() > 0x7FFF) data.points.resize(0x7FFF);
    return esig::FlattenStrokeData(data, flat);
}

}  // namespace qvt::engine
