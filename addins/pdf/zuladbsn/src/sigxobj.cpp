// The handwritten signature as page content: the stroke data the signing control left in
// the signature-data file, drawn as paths in the pen's colour and width.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "PlugIn.h"
#include "esig/StrokeData.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::zuladbsn {
namespace {

std::string Format(const char* format, double x, double y) {
    char text[96];
    std::snprintf(text, sizeof text, format, x, y);
    return text;
}

}  // namespace

bool StrokeDrawing(const std::vector<uint8_t>& data, std::vector<std::string>* lines,
                   ASFixedRect* box) {
    // A bitmap is no stroke data; the rest is read with the stroke reader's own checks.
    if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') {
        return false;
    }
    esig::st_ESIGN_DATA strokes;
    if (FAILED(esig::ReadStrokeData(std::span<const BYTE>(data.data(), data.size()), &strokes))) {
        return false;
    }
    const COLORREF colour = strokes.crPenColor;
    std::vector<std::string> out;
    out.push_back("% Quenda Logo");
    char text[96];
    std::snprintf(text, sizeof text, "%f %f %f RG", (colour & 0xFF) / 255.0,
                  ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0);
    out.push_back(text);
    out.push_back(std::to_string(strokes.nPenWidth) + " w");
    out.push_back("q");
    int minX = std::numeric_limits<int>::max(), minY = std::numeric_limits<int>::max();
    int maxX = std::numeric_limits<int>::min(), maxY = std::numeric_limits<int>::min();
    bool drawn = false;
    for (const esig::st_ESIGN_POINT& point : strokes.points) {
        // A point moves the pen (0) or draws to it (1); other flags are not points of a stroke.
        if (point.bLineTo != 0 && point.bLineTo != 1) continue;
        const double x = point.x;
        // Page space runs upwards: y is mirrored, and a negative value is one number.
        const double y = -static_cast<double>(point.y);
        if (point.bLineTo == 0) {
            out.push_back("S");
            out.push_back(Format("%f %f m", x, y));
        } else {
            out.push_back(Format("%f %f l", x, y));
        }
        minX = std::min<int>(minX, point.x);
        maxX = std::max<int>(maxX, point.x);
        minY = std::min<int>(minY, point.y);
        maxY = std::max<int>(maxY, point.y);
        drawn = true;
    }
    if (!drawn) {
        return false;
    }
    out.push_back("S");
    out.push_back("Q");
    *lines = std::move(out);
    // A 16-bit coordinate times 65536 can leave the 16.16 range (-(-32768) is 32768): the
    // box is computed in 64 bits and held at the range's ends.
    const auto fixed = [](int64_t value) {
        return static_cast<ASFixed>(std::clamp<int64_t>(value * kFixedOne,
                                                        std::numeric_limits<ASFixed>::min(),
                                                        std::numeric_limits<ASFixed>::max()));
    };
    *box = ASFixedRect{fixed(minX), fixed(-int64_t{minY}), fixed(maxX), fixed(-int64_t{maxY})};
    return true;
}

bool SignDocXObjGetSig(std::vector<std::string>* lines, const SigInfo& record, ASFixedRect* box) {
    QVT_LOG_TRACE(kLogTag, "entering SignDocXObjGetSig");
    if (record.sigDataFile.empty()) {
        return false;
    }
    std::ifstream in(win::MapPath(record.sigDataFile), std::ios::binary);
    if (!in) {
        return false;
    }
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return false;
    }
    const bool made = StrokeDrawing(data, lines, box);
    QVT_LOG_TRACE(kLogTag, "leaving SignDocXObjGetSig: %d", made ? 0 : 1);
    return made;
}

}  // namespace qvt::zuladbsn
