// End-of-file markers of a PDF file and the viewer's fixed-number text.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pdfhost/viewer.h"

namespace qvt::pdfhost {

namespace {

constexpr std::string_view kEof = "%%EOF";
constexpr std::string_view kStream = "stream";
constexpr std::string_view kEndStream = "endstream";
// The longest look-ahead a decision needs: "endstream", or "%%EOF" CR LF.
constexpr size_t kLookAhead = 9;

bool IsEndOfLine(char c) { return c == '\r' || c == '\n'; }

// PDF 1.7 §7.2.2: the white-space characters.
bool IsWhiteSpace(char c) { return std::strchr(" \t\n\f\r", c) != nullptr || c == '\0'; }

}  // namespace

EofScanner::EofScanner(int viewerMajorVersion) : pastEolConvention_(viewerMajorVersion < 6) {}

// Pieces may be cut anywhere, even inside a keyword: bytes too near the end to decide stay in
// window_ for the next call.
void EofScanner::Feed(const uint8_t* data, size_t size) {
    window_.append(reinterpret_cast<const char*>(data), size);
    Scan(false);
}

const std::vector<int64_t>& EofScanner::Finish() {
    Scan(true);
    return offsets_;
}

void EofScanner::Scan(bool atEnd) {
    const std::string_view w = window_;
    // With 100 bytes in the window, the first 91 are decided and 9 wait for more input; at the end
    // of the file all are decided.
    const size_t decidable = atEnd ? w.size() : (w.size() > kLookAhead ? w.size() - kLookAhead : 0);
    size_t i = 0;
    while (i < decidable) {
        if (inStream_) {
            const size_t end = w.find(kEndStream, i);
            // Stream data is skipped up to the undecided bytes, which stay because they may hold
            // the beginning of a divided "endstream".
            if (end == std::string_view::npos || end >= decidable) {
                i = decidable;
                break;
            }
            inStream_ = false;
            i = end + kEndStream.size();
            // The keyword does not end a line, so a marker directly behind it is not counted.
            lineStart_ = false;
            afterDictionary_ = false;
            continue;
        }
        const char c = w[i];
        if (c == '%' && lineStart_ && w.substr(i, kEof.size()) == kEof) {
            const size_t after = i + kEof.size();
            const int64_t at = windowStart_ + static_cast<int64_t>(after);
            if (after == w.size()) {
                if (atEnd) {
                    offsets_.push_back(at);
                }
            } else if (w[after] == '\n') {
                offsets_.push_back(pastEolConvention_ ? at + 1 : at);
            } else if (w[after] == '\r') {
                // For a marker at offset 1000, at is 1005. Below version 6 the result is 1006
                // after LF or CR alone and 1007 after CR LF; from 6 up it is 1005 each time.
                const bool crlf = after + 1 < w.size() && w[after + 1] == '\n';
                offsets_.push_back(pastEolConvention_ ? at + (crlf ? 2 : 1) : at);
            }
        } else if (c == 's' && afterDictionary_ && w.substr(i, kStream.size()) == kStream) {
            // PDF 1.7 §7.3.8.1: "stream" follows the stream's dictionary and an end of line.
            const size_t after = i + kStream.size();
            // Without an end of line the word is ordinary text and the scan goes on byte by byte.
            if (after < w.size() && IsEndOfLine(w[after])) {
                inStream_ = true;
                i = after;
                continue;
            }
        }
        lineStart_ = IsEndOfLine(c);
        // White space leaves the flag as it was, so "stream" is still recognised on the line after
        // the dictionary.
        if (!IsWhiteSpace(c)) {
            afterDictionary_ = c == '>';
        }
        ++i;
    }
    if (i > 0) {
        // Both steps belong together, as windowStart_ must remain the file offset of window_[0].
        // The view w is no longer valid after the erase.
        window_.erase(0, i);
        windowStart_ += static_cast<int64_t>(i);
    }
}

std::vector<int64_t> EndOfFileMarkers(std::string_view bytes, int viewerMajorVersion) {
    EofScanner scanner(viewerMajorVersion);
    scanner.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return scanner.Finish();
}

std::string FixedToText(ASFixed value, int decimals) {
    if (decimals < 0) {
        decimals = 0;
    }
    if (decimals > 4) {
        decimals = 4;
    }
    int64_t scale = 1;
    for (int d = 0; d < decimals; ++d) {
        scale *= 10;
    }
    // Round |value| / 65536 to `decimals` places, half away from zero, in integers.
    const bool negative = value < 0;
    // Widened before the sign is changed, because the most negative 32-bit value has no positive
    // counterpart in 32 bits.
    const int64_t magnitude = negative ? -static_cast<int64_t>(value) : value;
    // Doubling both sides lets the half be added as an integer. For 98304 (1.5) and two decimals
    // this gives 150, hence whole 1 and fraction 50, printed as "1.5".
    const int64_t scaled = (magnitude * scale * 2 + 65536) / (65536 * 2);
    int64_t whole = scaled / scale;
    int64_t fraction = scaled % scale;
    // A small negative value that rounds to zero is printed as "0", without a sign.
    std::string text = (negative && scaled != 0) ? "-" : "";
    text += std::to_string(whole);
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        // Leading zeros lost in the conversion are put back: 105 at two decimals leaves fraction
        // 5, which must read "05" to give "1.05".
        digits.insert(0, static_cast<size_t>(decimals) - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    return text;
}

}  // namespace qvt::pdfhost
