/*
 * Turns the bytes of a Word binary document into text, section limits, anchors and named
 * variables, and builds the bytes that store variables again. ReadFib comes first: the Fib it
 * returns holds the offset and length pairs by which ReadWordText finds its parts in the table
 * stream. Reads go through Reader, which answers with an empty optional outside its bytes. No file
 * is opened here: callers pass whole streams in memory, and the views cut from them stay valid
 * only as long as those bytes do.
 */
#include "vqdocvwr/WordBinary.h"

#include <algorithm>
#include <map>

namespace qvt::vqdocvwr {
namespace {

// Little-endian reads that fail outside the bytes.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool Has(size_t offset, size_t size) const {
        // Subtracting after the first test avoids offset + size, which could wrap round for huge
        // values. With 10 bytes, offset 8 and size 4, the second test is 4 <= 2 and fails.
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    std::optional<uint16_t> U16(size_t offset) const {
        if (!Has(offset, 2)) return std::nullopt;
        // The low byte comes first: bytes EC A5 give 0xEC | 0xA5 << 8 = 0xA5EC.
        return static_cast<uint16_t>(Byte(offset) | Byte(offset + 1) << 8);
    }
    std::optional<uint32_t> U32(size_t offset) const {
        if (!Has(offset, 4)) return std::nullopt;
        return static_cast<uint32_t>(Byte(offset) | Byte(offset + 1) << 8 | Byte(offset + 2) << 16 |
                                     static_cast<uint32_t>(Byte(offset + 3)) << 24);
    }
    std::optional<std::string_view> Slice(size_t offset, size_t size) const {
        if (!Has(offset, size)) return std::nullopt;
        return bytes_.substr(offset, size);
    }

private:
    // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits where char
    // is signed. There is no range check here, so callers must ask Has first.
    uint32_t Byte(size_t offset) const { return static_cast<unsigned char>(bytes_[offset]); }
    std::string_view bytes_;
};

constexpr uint16_t kWordIdent = 0xA5EC;
constexpr size_t kFibBaseSize = 32;
// FibRgLw97: ccpText is its fourth field.
constexpr size_t kCcpTextIndex = 3;
// FibRgFcLcb97: the pairs' positions.
constexpr size_t kPlcfSedIndex = 6;
// The indexes count pairs of 8 bytes, so pair 33 starts 264 bytes after the first one.
constexpr size_t kClxIndex = 33;
constexpr size_t kPlcSpaMomIndex = 40;
constexpr size_t kDggInfoIndex = 50;
constexpr size_t kStwUserIndex = 60;

// The characters 0x80 to 0x9F of compressed (8-bit) text ([MS-DOC] 2.4.1); 0 keeps the byte.
constexpr char16_t kCompressed[32] = {
    0,      0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0,      0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0,      0x0178};

// The CPs and the 8-byte-or-larger data items of a PLC ([MS-DOC] 2.2.2).
struct Plc {
    std::vector<uint32_t> cps;  // n + 1
    // A view into the bytes given to ReadPlc, not a copy.
    std::string_view data;      // n items
    size_t itemSize = 0;
    // Without the test, an empty Plc would wrap round to a huge count.
    size_t Count() const { return cps.empty() ? 0 : cps.size() - 1; }
    std::string_view Item(size_t i) const { return data.substr(i * itemSize, itemSize); }
};

// The number of items is not stored but follows from the length: n + 1 CPs of 4 bytes and n items
// make 4 + n * (4 + itemSize). For 8-byte items, 28 bytes give 24 / 12 = 2 items: 12 bytes of CPs,
// then 16 bytes of data.
std::optional<Plc> ReadPlc(std::string_view bytes, size_t itemSize) {
    // Any remainder means the length does not match the item size. Exactly 4 bytes pass and give
    // one CP and no items.
    if (bytes.size() < 4 || (bytes.size() - 4) % (4 + itemSize) != 0) return std::nullopt;
    const size_t count = (bytes.size() - 4) / (4 + itemSize);
    const Reader reader(bytes);
    Plc plc;
    plc.itemSize = itemSize;
    plc.cps.reserve(count + 1);
    for (size_t i = 0; i <= count; ++i) plc.cps.push_back(*reader.U32(4 * i));
    plc.data = bytes.substr(4 * (count + 1));
    return plc;
}

// A length of 0 inside the table gives an empty view, not a failure; only a range outside the
// table gives nullopt.
std::optional<std::string_view> TablePart(std::string_view table, FcLcb where) {
    return Reader(table).Slice(where.fc, where.lcb);
}

// The PlcPcd of a Clx ([MS-DOC] 2.9.38): Prc entries first, then the one Pcdt.
std::optional<Plc> ReadPieceTable(std::string_view clx) {
    const Reader reader(clx);
    size_t at = 0;
    while (at < clx.size()) {
        const unsigned char kind = static_cast<unsigned char>(clx[at]);
        if (kind == 0x01) {
            const std::optional<uint16_t> size = reader.U16(at + 1);
            // The size is taken as signed, so 0x8000 and above is refused.
            if (!size || static_cast<int16_t>(*size) < 0) return std::nullopt;
            // Steps over the kind byte, the 2-byte size and the data: a size of 4 moves on by 7. A
            // step past the end simply ends the loop.
            at += 3 + *size;
        } else if (kind == 0x02) {
            const std::optional<uint32_t> size = reader.U32(at + 1);
            if (!size) return std::nullopt;
            const std::optional<std::string_view> plc = reader.Slice(at + 5, *size);
            if (!plc) return std::nullopt;
            // The first entry of kind 0x02 ends the walk; bytes after it are not looked at.
            return ReadPlc(*plc, 8);
        } else {
            return std::nullopt;
        }
    }
    // Reached when the entries run out before a piece table, and also for an empty Clx.
    return std::nullopt;
}

// The main document's characters through the piece table ([MS-DOC] 2.4.1).
std::optional<std::u16string> ReadText(const Fib& fib, std::string_view wordDocument,
                                       std::string_view table) {
    const std::optional<std::string_view> clx = TablePart(table, fib.clx);
    if (!clx) return std::nullopt;
    const std::optional<Plc> pieces = ReadPieceTable(*clx);
    if (!pieces) return std::nullopt;
    const Reader stream(wordDocument);
    std::u16string text;
    // Stops once ccpText characters are there, so pieces that lie wholly behind the main text are
    // neither read nor checked.
    for (size_t i = 0; i < pieces->Count() && text.size() < fib.ccpText; ++i) {
        const uint32_t start = pieces->cps[i];
        const uint32_t end = pieces->cps[i + 1];
        // Pieces follow each other without gaps from CP 0.
        if (start != text.size() || end < start) return std::nullopt;
        // The last piece needed may run on past the main text. With ccpText 100 and a piece from
        // 80 to 150, only 20 characters are taken.
        const size_t count = std::min<size_t>(end - start, fib.ccpText - text.size());
        const std::optional<uint32_t> fcValue = Reader(pieces->Item(i)).U32(2);
        // The low 30 bits are the position in the stream; bit 30, tested next, tells 8-bit text
        // from 16-bit text.
        const uint32_t fc = *fcValue & 0x3FFFFFFF;
        if ((*fcValue & 0x40000000) != 0) {
            // Positions of 8-bit text are stored doubled: 0x40000800 gives fc 0x800, and the bytes
            // start at 0x400.
            const std::optional<std::string_view> bytes = stream.Slice(fc / 2, count);
            if (!bytes) return std::nullopt;
            for (const char c : *bytes) {
                const auto byte = static_cast<unsigned char>(c);
                // Byte 0x93 takes entry 0x13 of the table, 0x201C. Bytes outside 0x80 to 0x9F, and
                // those whose entry is 0, become the character of the same value.
                const char16_t mapped = byte >= 0x80 && byte <= 0x9F ? kCompressed[byte - 0x80] : 0;
                text.push_back(mapped != 0 ? mapped : static_cast<char16_t>(byte));
            }
        } else {
            const std::optional<std::string_view> bytes = stream.Slice(fc, 2 * count);
            if (!bytes) return std::nullopt;
            const Reader units(*bytes);
            // The slice holds exactly 2 * count bytes, so each read succeeds.
            for (size_t k = 0; k < count; ++k) text.push_back(*units.U16(2 * k));
        }
    }
    // The pieces ended before the length the Fib promises.
    if (text.size() != fib.ccpText) return std::nullopt;
    return text;
}

// The OfficeArt shapes of the drawings ([MS-ODRAW] 2.2): for each shape id, whether it
// shows a picture (a picture frame, shape type 75, or a pib property).
class Shapes {
public:
    // Goes through the records of one level and calls itself for containers. A shape's facts are
    // spread over the children of its container, so they gather in current_: the container resets
    // it, the nested Walk fills it, and it is stored when that call returns.
    void Walk(std::string_view records, int depth) {
        const Reader reader(records);
        size_t at = 0;
        while (reader.Has(at, 8)) {
            // The low 4 bits are the version, 0xF marking a container, and the upper 12 the
            // instance. For example, 0x04B2 is version 2 with instance 0x4B = 75.
            const uint16_t versionInstance = *reader.U16(at);
            const uint16_t type = *reader.U16(at + 2);
            const uint32_t length = *reader.U32(at + 4);
            const std::optional<std::string_view> body = reader.Slice(at + 8, length);
            // A record longer than its parent ends this level; shapes stored before it are kept.
            if (!body) return;
            if ((versionInstance & 0x000F) == 0x000F) {
                // Containers nest a few levels in real drawings; deeper ones are not shapes.
                if (type == kSpContainer) current_ = Shape{};
                if (depth < kMaxDepth) Walk(*body, depth + 1);
                // An id still 0 means that no kFsp record gave the shape an id, so there is
                // nothing an anchor could be matched with.
                if (type == kSpContainer && current_.id != 0) {
                    pictures_[current_.id] = current_.picture;
                }
            } else if (type == kFsp && body->size() >= 4) {
                current_.id = *Reader(*body).U32(0);
                if ((versionInstance >> 4) == kPictureFrame) current_.picture = true;
            } else if (type == kFopt) {
                // For this record type the instance is the number of properties, 6 bytes each. The
                // loop also checks the bytes, so too high a count ends at the end of the body.
                const size_t count = versionInstance >> 4;
                const Reader properties(*body);
                for (size_t i = 0; i < count && properties.Has(6 * i, 6); ++i) {
                    // The two top bits are not part of the property's number: 0x4104 still counts
                    // as 0x0104.
                    if ((*properties.U16(6 * i) & 0x3FFF) == kPib) current_.picture = true;
                }
            }
            at += 8 + static_cast<size_t>(length);
        }
    }
    // A drawing of the main document: OfficeArtContent is the DggContainer followed by
    // OfficeArtWordDrawing entries, each a 1-byte drawing kind and a DgContainer.
    void WalkContent(std::string_view content) {
        const Reader reader(content);
        size_t at = 0;
        bool first = true;
        while (reader.Has(at, 8)) {
            // Skips the drawing kind byte, which the first record lacks. If the first record has a
            // length of 100, it fills bytes 0 to 107, the kind is byte 108 and the next container
            // starts at 109.
            if (!first) ++at;
            first = false;
            const std::optional<uint32_t> length = reader.U32(at + 4);
            if (!length) return;
            // The slice includes the 8-byte header because Walk reads it again.
            const std::optional<std::string_view> record = reader.Slice(at, 8 + size_t{*length});
            if (!record) return;
            Walk(*record, 0);
            at += record->size();
        }
    }
    // An id that no drawing record mentioned counts as not a picture.
    bool IsPicture(uint32_t id) const {
        const auto found = pictures_.find(id);
        return found != pictures_.end() && found->second;
    }

private:
    static constexpr uint16_t kSpContainer = 0xF004;
    static constexpr uint16_t kFsp = 0xF00A;
    static constexpr uint16_t kFopt = 0xF00B;
    static constexpr uint16_t kPictureFrame = 75;
    static constexpr uint16_t kPib = 0x0104;
    static constexpr int kMaxDepth = 8;
    struct Shape {
        uint32_t id = 0;
        bool picture = false;
    };
    // Shared by all levels of the recursion in Walk.
    Shape current_;
    std::map<uint32_t, bool> pictures_;
};

// The anchors of the main document's floating objects: PlcfSpa entries of 26 bytes whose
// first 4 bytes are the shape id ([MS-DOC] 2.8.37).
std::optional<std::vector<Anchor>> ReadAnchors(const Fib& fib, std::string_view table) {
    // No anchors at all is a valid document, so the result is an empty list, not nullopt.
    if (fib.plcSpaMom.lcb == 0) return std::vector<Anchor>{};
    const std::optional<std::string_view> bytes = TablePart(table, fib.plcSpaMom);
    if (!bytes) return std::nullopt;
    const std::optional<Plc> plc = ReadPlc(*bytes, 26);
    if (!plc) return std::nullopt;
    Shapes shapes;
    // Drawings outside the table are not an error: the anchors are still returned, none of them as
    // a picture.
    if (const std::optional<std::string_view> content = TablePart(table, fib.dggInfo)) {
        shapes.WalkContent(*content);
    }
    std::vector<Anchor> anchors;
    for (size_t i = 0; i < plc->Count(); ++i) {
        const uint32_t id = *Reader(plc->Item(i)).U32(0);
        anchors.push_back({plc->cps[i], shapes.IsPicture(id)});
    }
    return anchors;
}

// Returns n + 1 limits for n sections, each section running from one limit to the next, or an
// empty list when the document has no section table.
std::optional<std::vector<uint32_t>> ReadSections(const Fib& fib, std::string_view table) {
    if (fib.plcfSed.lcb == 0) return std::vector<uint32_t>{};
    const std::optional<std::string_view> bytes = TablePart(table, fib.plcfSed);
    if (!bytes) return std::nullopt;
    const std::optional<Plc> plc = ReadPlc(*bytes, 12);
    if (!plc) return std::nullopt;
    std::vector<uint32_t> limits;
    for (const uint32_t cp : plc->cps) {
        // Keeps limits inside the text that ReadText returns. With ccpText 130, the CPs 0, 41 and
        // 131 become 0, 41 and 130.
        const uint32_t clamped = std::min(cp, fib.ccpText);
        if (!limits.empty() && clamped < limits.back()) return std::nullopt;
        limits.push_back(clamped);
    }
    return limits;
}

// Keeps only the low 16 bits, so counts and lengths must be checked before they get here, as
// WriteStwUser does.
void PutU16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Overwrites 4 bytes in place and never extends the string; at + 3 must lie inside it.
void PutU32(std::string& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutText(std::string& out, std::u16string_view text) {
    PutU16(out, static_cast<uint32_t>(text.size()));
    for (const char16_t unit : text) PutU16(out, unit);
}

}  // namespace

std::optional<Fib> ReadFib(std::string_view wordDocument) {
    const Reader reader(wordDocument);
    // An empty optional also differs from kWordIdent, so a stream without two bytes is refused
    // here.
    if (reader.U16(0) != kWordIdent) return std::nullopt;
    Fib fib;
    const uint16_t flags = *reader.U16(0x0A);
    fib.encrypted = (flags & 0x0100) != 0;
    fib.table1 = (flags & 0x0200) != 0;
    // FibBase, then csw and fibRgW, cslw and fibRgLw, cbRgFcLcb and fibRgFcLcbBlob.
    size_t at = kFibBaseSize;
    const std::optional<uint16_t> csw = reader.U16(at);
    if (!csw) return std::nullopt;
    // The parts have variable lengths, so each count leads to the next. A csw of 14 puts cslw at
    // 32 + 2 + 28 = 62.
    at += 2 + 2 * size_t{*csw};
    const std::optional<uint16_t> cslw = reader.U16(at);
    // The count must exceed the index, or ccpText would be read from the part that follows.
    if (!cslw || *cslw <= kCcpTextIndex) return std::nullopt;
    const std::optional<uint32_t> ccpText = reader.U32(at + 2 + 4 * kCcpTextIndex);
    if (!ccpText) return std::nullopt;
    fib.ccpText = *ccpText;
    // With cslw at 62 and a value of 22, the number of pairs is at 62 + 2 + 88 = 152 and the first
    // pair at 154.
    at += 2 + 4 * size_t{*cslw};
    const std::optional<uint16_t> pairs = reader.U16(at);
    // Checks the bytes of all pairs at once, which lets the lambda below dereference its reads.
    if (!pairs || !reader.Has(at + 2, 8 * size_t{*pairs})) return std::nullopt;
    const size_t first = at + 2;
    auto pair = [&](size_t index) {
        // A Fib with fewer pairs is accepted; the absent ones get a default FcLcb.
        if (index >= *pairs) return FcLcb{};
        return FcLcb{*reader.U32(first + 8 * index), *reader.U32(first + 8 * index + 4)};
    };
    fib.plcfSed = pair(kPlcfSedIndex);
    fib.clx = pair(kClxIndex);
    fib.plcSpaMom = pair(kPlcSpaMomIndex);
    fib.dggInfo = pair(kDggInfoIndex);
    fib.stwUser = pair(kStwUserIndex);
    // Remembers where the pair itself is stored, so that SetStwUser can overwrite it. With the
    // first pair at 154 this is 154 + 480 = 634.
    if (kStwUserIndex < *pairs) fib.stwUserOffset = first + 8 * kStwUserIndex;
    // Every character of the text needs at least one byte of the stream.
    if (fib.ccpText > wordDocument.size()) return std::nullopt;
    return fib;
}

// Text, sections and anchors must all be readable; if one fails, the caller gets nullopt and no
// partial result.
std::optional<WordText> ReadWordText(const Fib& fib, std::string_view wordDocument,
                                     std::string_view table) {
    if (fib.encrypted) return std::nullopt;
    WordText result;
    std::optional<std::u16string> text = ReadText(fib, wordDocument, table);
    if (!text) return std::nullopt;
    result.text = std::move(*text);
    std::optional<std::vector<uint32_t>> sections = ReadSections(fib, table);
    if (!sections) return std::nullopt;
    result.sectionLimits = std::move(*sections);
    std::optional<std::vector<Anchor>> anchors = ReadAnchors(fib, table);
    if (!anchors) return std::nullopt;
    result.anchors = std::move(*anchors);
    return result;
}

// Names and values lie in two separate runs, so the first loop collects the names and the second
// fills in the values in the same order.
std::optional<Variables> ReadStwUser(std::string_view bytes) {
    if (bytes.empty()) return Variables{};
    const Reader reader(bytes);
    // SttbNames: fExtend 0xFFFF, cData, cbExtra 4.
    const std::optional<uint16_t> extend = reader.U16(0);
    const std::optional<uint16_t> count = reader.U16(2);
    const std::optional<uint16_t> extra = reader.U16(4);
    // The comparison with 0xFFFF also refuses a missing first field.
    if (extend != 0xFFFF || !count || !extra) return std::nullopt;
    // Reads a 16-bit length and that many UTF-16 units, and moves at behind them only on success.
    auto text = [&](size_t& at) -> std::optional<std::u16string> {
        const std::optional<uint16_t> length = reader.U16(at);
        if (!length || !reader.Has(at + 2, 2 * size_t{*length})) return std::nullopt;
        std::u16string out;
        out.reserve(*length);
        for (size_t i = 0; i < *length; ++i) out.push_back(*reader.U16(at + 2 + 2 * i));
        at += 2 + 2 * size_t{*length};
        return out;
    };
    size_t at = 6;
    Variables variables;
    for (size_t i = 0; i < *count; ++i) {
        std::optional<std::u16string> name = text(at);
        if (!name || !reader.Has(at, *extra)) return std::nullopt;
        // The extra bytes of a name are skipped and not kept.
        at += *extra;
        variables.emplace_back(std::move(*name), std::u16string());
    }
    // rgxchNames: one Xst (cch, then the characters) per name.
    for (auto& variable : variables) {
        std::optional<std::u16string> value = text(at);
        if (!value) return std::nullopt;
        variable.second = std::move(*value);
    }
    return variables;
}

// Lays out what ReadStwUser reads. One variable a=b takes 6 bytes of header, 2 + 2 + 4 for the
// name with its extra bytes and 2 + 2 for the value, 18 in all. No variables give an empty string
// without a header.
std::optional<std::string> WriteStwUser(const Variables& variables) {
    if (variables.size() > 0xFFFF) return std::nullopt;
    for (const auto& [name, value] : variables) {
        if (name.size() > 0xFFFF || value.size() > 0xFFFF) return std::nullopt;
    }
    if (variables.empty()) return std::string();
    std::string out;
    PutU16(out, 0xFFFF);
    PutU16(out, static_cast<uint32_t>(variables.size()));
    // Must match the number of zero bytes appended after each name below.
    PutU16(out, 4);
    for (const auto& variable : variables) {
        PutText(out, variable.first);
        out.append(4, '\0');
    }
    for (const auto& variable : variables) PutText(out, variable.second);
    return out;
}

// Changes both fields of the pair or nothing. The Fib must come from these same bytes, since its
// stored offset is used as it is.
bool SetStwUser(std::string& wordDocument, const Fib& fib, uint32_t fc, uint32_t lcb) {
    if (fib.stwUserOffset == 0 || !Reader(wordDocument).Has(fib.stwUserOffset, 8)) return false;
    PutU32(wordDocument, fib.stwUserOffset, fc);
    PutU32(wordDocument, fib.stwUserOffset + 4, lcb);
    return true;
}

}  // namespace qvt::vqdocvwr
