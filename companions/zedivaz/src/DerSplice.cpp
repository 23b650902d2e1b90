#include "DerSplice.h"

#include <algorithm>

namespace qvt::zedivaz {
namespace {

// The header of an element (X.690 §8.1.2, §8.1.3): where its length octets and its contents
// start, the contents' length, and whether it is constructed.
struct Header {
    size_t at = 0;
    size_t lengthAt = 0;
    size_t contentsAt = 0;
    uint64_t length = 0;
    bool constructed = false;

    uint64_t End() const { return contentsAt + length; }
};

// The header of the element at `at`, which must end by `end`; a definite length of at most
// eight octets.
bool ReadHeader(std::span<const BYTE> der, size_t at, size_t end, Header* header) {
    if (at >= end) return false;
    header->at = at;
    header->constructed = (der[at] & 0x20) != 0;
    size_t next = at + 1;
    if ((der[at] & 0x1F) == 0x1F) {  // a tag number in the octets that follow
        while (next < end && (der[next] & 0x80) != 0) ++next;
        ++next;
    }
    if (next >= end) return false;
    header->lengthAt = next;
    const BYTE first = der[next++];
    uint64_t length = first;
    if (first & 0x80) {
        const size_t count = first & 0x7F;
        if (count == 0 || count > 8 || count > end - next) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | der[next++];
    }
    if (length > end - next) return false;
    header->contentsAt = next;
    header->length = length;
    return true;
}

void AppendLength(uint64_t length, std::vector<BYTE>* out) {
    if (length < 0x80) {
        out->push_back(static_cast<BYTE>(length));
        return;
    }
    BYTE digits[8];
    int count = 0;
    for (uint64_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<BYTE>(rest);
    out->push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out->push_back(digits[--count]);
}

size_t LengthOctets(uint64_t length) {
    std::vector<BYTE> octets;
    AppendLength(length, &octets);
    return octets.size();
}

}  // namespace

bool SpliceDer(std::span<const BYTE> der, size_t at, size_t size, uint64_t length, DerSplice* out) {
    if (at > der.size() || size > der.size() - at) return false;
    const size_t partEnd = at + size;
    // The elements that hold the part, outermost first.
    std::vector<Header> holders;
    size_t from = 0;
    size_t end = der.size();
    for (;;) {
        Header header;
        bool found = false;
        for (size_t next = from; next < end; next = static_cast<size_t>(header.End())) {
            if (!ReadHeader(der, next, end, &header)) return false;
            if (at >= header.at && partEnd <= header.End()) {
                found = true;
                break;
            }
        }
        if (!found) return false;
        if (header.at == at && header.End() == partEnd) break;  // the part is this element
        if (at < header.contentsAt) return false;               // it would cut the header
        holders.push_back(header);
        if (!header.constructed) break;  // a stretch of a primitive's contents
        from = header.contentsAt;
        end = static_cast<size_t>(header.End());
    }
    // New lengths from the innermost holder out: each grows (or shrinks) by what the part
    // does and by what the length octets of the holders inside it do.
    std::vector<uint64_t> lengths(holders.size());
    int64_t octetsChange = 0;
    for (size_t i = holders.size(); i-- > 0;) {
        const Header& holder = holders[i];
        lengths[i] = static_cast<uint64_t>(static_cast<int64_t>(holder.length - size + length) +
                                           octetsChange);
        octetsChange += static_cast<int64_t>(LengthOctets(lengths[i])) -
                        static_cast<int64_t>(holder.contentsAt - holder.lengthAt);
    }
    out->head.clear();
    size_t copied = 0;
    for (size_t i = 0; i < holders.size(); ++i) {
        out->head.insert(out->head.end(), der.begin() + static_cast<ptrdiff_t>(copied),
                         der.begin() + static_cast<ptrdiff_t>(holders[i].lengthAt));
        AppendLength(lengths[i], &out->head);
        copied = holders[i].contentsAt;
    }
    out->head.insert(out->head.end(), der.begin() + static_cast<ptrdiff_t>(copied),
                     der.begin() + static_cast<ptrdiff_t>(at));
    out->tail.assign(der.begin() + static_cast<ptrdiff_t>(partEnd), der.end());
    return true;
}

bool FindMarker(std::span<const BYTE> der, std::span<const BYTE> marker, size_t* at) {
    const auto first = std::search(der.begin(), der.end(), marker.begin(), marker.end());
    if (first == der.end() || marker.empty()) return false;
    if (std::search(first + 1, der.end(), marker.begin(), marker.end()) != der.end()) return false;
    *at = static_cast<size_t>(first - der.begin());
    return true;
}

}  // namespace qvt::zedivaz
