#include "Der.h"

#include <ctime>

namespace qvt::capi::der {

std::optional<Element> Reader::Next() {
    if (rest_.size() < 2 || (rest_[0] & 0x1F) == 0x1F) {
        failed_ = failed_ || !rest_.empty();
        return std::nullopt;
    }
    size_t header = 2;
    size_t length = rest_[1];
    if (length & 0x80) {
        const size_t octets = length & 0x7F;
        // DER: no indefinite length, at most four length octets here, none with leading 0.
        if (octets == 0 || octets > 4 || rest_.size() < 2 + octets || rest_[2] == 0) {
            failed_ = true;
            return std::nullopt;
        }
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = length << 8 | rest_[2 + i];
        header += octets;
    }
    if (length > rest_.size() - header) {
        failed_ = true;
        return std::nullopt;
    }
    Element element{rest_[0], rest_.subspan(header, length), rest_.first(header + length)};
    rest_ = rest_.subspan(header + length);
    return element;
}

std::optional<Element> Reader::NextIf(uint8_t tag) {
    if (PeekTag() != tag) return std::nullopt;
    return Next();
}

std::optional<Element> Whole(Bytes input) {
    Reader reader(input);
    auto element = reader.Next();
    if (!element || !reader.AtEnd()) return std::nullopt;
    return element;
}

std::optional<std::string> OidText(Bytes content) {
    if (content.empty() || (content.back() & 0x80) != 0) return std::nullopt;
    std::string text;
    uint64_t arc = 0;
    bool first = true;
    for (size_t i = 0; i < content.size(); ++i) {
        if (arc == 0 && content[i] == 0x80) return std::nullopt;  // a padded arc
        if (arc > (UINT64_MAX >> 7)) return std::nullopt;
        arc = arc << 7 | (content[i] & 0x7F);
        if (content[i] & 0x80) continue;
        // The first subidentifier holds the first two arcs (X.690 section 8.19.4).
        if (first) {
            const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            text.append(std::to_string(top));
            arc -= top * 40;
            first = false;
        }
        text.push_back('.');
        text.append(std::to_string(arc));
        arc = 0;
    }
    return text;
}

std::optional<int64_t> TimeSeconds(const Element& element) {
    const Bytes c = element.content;
    size_t digits;
    if (element.tag == kUtcTime) {
        digits = 12;
    } else if (element.tag == kGeneralizedTime) {
        digits = 14;
    } else {
        return std::nullopt;
    }
    if (c.size() != digits + 1 || c.back() != 'Z') return std::nullopt;
    int values[7] = {};
    for (size_t i = 0; i < digits; ++i) {
        if (c[i] < '0' || c[i] > '9') return std::nullopt;
    }
    auto two = [&](size_t at) { return (c[at] - '0') * 10 + (c[at + 1] - '0'); };
    size_t at = 0;
    if (digits == 12) {
        values[0] = two(0);
        values[0] += values[0] < 50 ? 2000 : 1900;
        at = 2;
    } else {
        values[0] = two(0) * 100 + two(2);
        at = 4;
    }
    for (int i = 1; i <= 5; ++i, at += 2) values[i] = two(at);
    if (values[1] < 1 || values[1] > 12 || values[2] < 1 || values[2] > 31 || values[3] > 23 ||
        values[4] > 59 || values[5] > 60) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = values[0] - 1900;
    tm.tm_mon = values[1] - 1;
    tm.tm_mday = values[2];
    tm.tm_hour = values[3];
    tm.tm_min = values[4];
    tm.tm_sec = values[5];
    return static_cast<int64_t>(timegm(&tm));
}

}  // namespace qvt::capi::der
