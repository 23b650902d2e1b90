/*
 * Reads DER by moving a view along the input, and writes it by wrapping finished parts in headers
 * from the inside out. Reader::Next does the bounds checks that NextIf and Whole rely on. An
 * Encoding keeps the bytes before and after its gap apart and counts the gap in its size, so
 * enclosing headers are right before the content exists. Malformed input gives an empty result,
 * while misuse of a gap throws std::logic_error.
 */
#include "Der.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace qvt::capi::der {

std::optional<Element> Reader::Next() {
    // Empty input is a plain end, but one leftover byte or a multi-byte tag is a failure. Once
    // set, failed_ stays set.
    if (rest_.size() < 2 || (rest_[0] & 0x1F) == 0x1F) {
        failed_ = failed_ || !rest_.empty();
        return std::nullopt;
    }
    size_t header = 2;
    size_t length = rest_[1];
    // In the long form the low seven bits count the length octets that follow: 82 01 00 means two
    // octets, a length of 256 and a header of 4 bytes.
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
    // The header is known to fit, so this subtraction cannot wrap, whereas adding header and
    // length could where size_t has 32 bits.
    if (length > rest_.size() - header) {
        failed_ = true;
        return std::nullopt;
    }
    Element element{rest_[0], rest_.subspan(header, length), rest_.first(header + length)};
    rest_ = rest_.subspan(header + length);
    return element;
}

// A matching tag on a broken element also gives nothing, but sets the failure flag, so Failed()
// tells an absent optional element from a malformed one.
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
    // A set high bit means that more octets of the arc follow, so the last octet must have it
    // clear.
    if (content.empty() || (content.back() & 0x80) != 0) return std::nullopt;
    std::string text;
    uint64_t arc = 0;
    bool first = true;
    for (size_t i = 0; i < content.size(); ++i) {
        if (arc == 0 && content[i] == 0x80) return std::nullopt;  // a padded arc
        // Shifting a larger arc left by seven would lose its top bits.
        if (arc > (UINT64_MAX >> 7)) return std::nullopt;
        // For 2A 86 48, the first octet gives 42, written as "1.2"; then 6 * 128 + 72 gives 840,
        // so the text is "1.2.840".
        arc = arc << 7 | (content[i] & 0x7F);
        if (content[i] & 0x80) continue;
        // The first subidentifier holds the first two arcs (X.690 section 8.19.4).
        if (first) {
            // Only the top arc 2 may have a second arc of 40 or more, so everything from 80 up
            // belongs to it: 120 becomes "2.40".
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
    // Only the full form with seconds and a final Z passes, 13 or 15 characters; fractions and
    // zone offsets are refused.
    if (c.size() != digits + 1 || c.back() != 'Z') return std::nullopt;
    int values[7] = {};
    for (size_t i = 0; i < digits; ++i) {
        if (c[i] < '0' || c[i] > '9') return std::nullopt;
    }
    auto two = [&](size_t at) { return (c[at] - '0') * 10 + (c[at + 1] - '0'); };
    size_t at = 0;
    if (digits == 12) {
        values[0] = two(0);
        // 49 becomes 2049 and 50 becomes 1950.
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
    // timegm reads the fields as UTC whatever the local time zone, and carries a second of 60 into
    // the next minute.
    return static_cast<int64_t>(timegm(&tm));
}

// ---- Writing ----------------------------------------------------------------------------

std::vector<uint8_t> Header(uint8_t tag, size_t size) {
    std::vector<uint8_t> header{tag};
    if (size < 0x80) {
        header.push_back(static_cast<uint8_t>(size));
    } else {
        std::vector<uint8_t> octets;
        // Octets are put in front as they are split off, most significant first: 300 becomes 82 01
        // 2C.
        for (; size != 0; size >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(size));
        header.push_back(static_cast<uint8_t>(0x80 | octets.size()));
        header.insert(header.end(), octets.begin(), octets.end());
    }
    return header;
}

Encoding Encoding::Gap(size_t size) {
    Encoding gap;
    // The flag is kept apart from the size because a gap of zero bytes still counts as the one gap
    // allowed.
    gap.hasGap_ = true;
    gap.gap_ = size;
    return gap;
}

Encoding& Encoding::Append(const Encoding& next) {
    if (hasGap_ && next.hasGap_) throw std::logic_error("an encoding with two gaps");
    // Once there is a gap, later bytes belong behind it, in the tail.
    auto& into = hasGap_ ? tail_ : head_;
    into.insert(into.end(), next.head_.begin(), next.head_.end());
    if (next.hasGap_) {
        hasGap_ = true;
        gap_ = next.gap_;
        tail_ = next.tail_;
    }
    return *this;
}

Encoding Encoding::Wrapped(uint8_t tag) const {
    // Size() includes the gap, so a gap of 200 bytes wrapped as an OCTET STRING already gets the
    // header 04 81 C8.
    Encoding wrapped(Header(tag, Size()));
    wrapped.Append(*this);
    return wrapped;
}

std::vector<uint8_t> Encoding::Fill(Bytes gap) const {
    // Another size would contradict the lengths already written in the enclosing headers. Without
    // a gap, only an empty filling is accepted.
    if (gap.size() != (hasGap_ ? gap_ : 0))
        throw std::logic_error("a gap filled with the wrong size");
    std::vector<uint8_t> bytes;
    bytes.reserve(Size());
    bytes.insert(bytes.end(), head_.begin(), head_.end());
    bytes.insert(bytes.end(), gap.begin(), gap.end());
    bytes.insert(bytes.end(), tail_.begin(), tail_.end());
    return bytes;
}

Encoding Wrap(uint8_t tag, std::initializer_list<Encoding> parts) {
    Encoding content;
    for (const Encoding& part : parts) content.Append(part);
    return content.Wrapped(tag);
}

std::vector<uint8_t> SetOf(uint8_t tag, std::vector<std::vector<uint8_t>> members) {
    // Compared as octet strings, the shorter one padded at its end with zero octets.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        const size_t common = std::min(a.size(), b.size());
        const int order = std::memcmp(a.data(), b.data(), common);
        if (order != 0) return order < 0;
        const auto& longer = a.size() > b.size() ? a : b;
        const bool zeros =
            std::all_of(longer.begin() + common, longer.end(), [](uint8_t o) { return o == 0; });
        // Members that differ only by trailing zeros, or not at all, are equivalent, which keeps
        // this the strict ordering std::sort requires. Otherwise the shorter one sorts first.
        return zeros ? false : a.size() < b.size();
    });
    Encoding content;
    for (const auto& member : members) content.Append(Encoding(member));
    return content.Wrapped(tag).Fill();
}

std::vector<uint8_t> Integer(uint64_t value) {
    std::vector<uint8_t> content;
    // The loop runs at least once, so 0 still gets one content octet. 128 needs a leading zero and
    // becomes 02 02 00 80.
    do {
        content.insert(content.begin(), static_cast<uint8_t>(value));
        value >>= 8;
    } while (value != 0);
    if (content.front() & 0x80) content.insert(content.begin(), 0);  // stays positive
    return Encoding(content).Wrapped(kInteger).Fill();
}

std::vector<uint8_t> OctetString(Bytes value) {
    return Encoding(value).Wrapped(kOctetString).Fill();
}

std::vector<uint8_t> Null() { return {kNull, 0}; }

std::optional<std::vector<uint8_t>> Oid(std::string_view dotted) {
    std::vector<uint64_t> arcs;
    // The bound includes the end of the text, so a trailing dot or an empty text yields an empty
    // arc and is refused below.
    for (size_t at = 0; at <= dotted.size();) {
        const size_t end = std::min(dotted.find('.', at), dotted.size());
        uint64_t arc = 0;
        const auto [next, error] = std::from_chars(dotted.data() + at, dotted.data() + end, arc);
        if (error != std::errc() || next != dotted.data() + end || end == at) return std::nullopt;
        arcs.push_back(arc);
        at = end + 1;
    }
    // X.690 section 8.19: the first two arcs share the first subidentifier.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) ||
        arcs[1] > UINT64_MAX - 80) {
        return std::nullopt;
    }
    // The check above leaves room for the 80 added at most. For "2.40" the shared value is 120,
    // and the loop starts at index 1 because arcs[0] is now folded in.
    arcs[1] += arcs[0] * 40;
    std::vector<uint8_t> content;
    for (size_t i = 1; i < arcs.size(); ++i) {
        std::vector<uint8_t> septets;
        uint64_t arc = arcs[i];
        // Septets come out lowest first and go in front; only the first one made, the last in the
        // output, lacks the continuation bit. 840 becomes 86 48.
        do {
            septets.insert(septets.begin(),
                           static_cast<uint8_t>(arc & 0x7F) | (septets.empty() ? 0 : 0x80));
            arc >>= 7;
        } while (arc != 0);
        content.insert(content.end(), septets.begin(), septets.end());
    }
    return Encoding(content).Wrapped(kOid).Fill();
}

}  // namespace qvt::capi::der
