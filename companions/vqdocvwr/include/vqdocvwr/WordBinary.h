// The parts of a Word binary document ([MS-DOC]) that the Word reader needs, read from the
// bytes of its WordDocument and table streams: the main document's text through the piece
// table, the section table, the anchors of floating drawing objects with what they show, and
// the document variables (StwUser). Every offset and count is checked against the bytes at
// hand; memory never grows with a size the document only claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvt::vqdocvwr {

// An offset and a length in the table stream, as the FIB gives them.
struct FcLcb {
    uint32_t fc = 0;
    uint32_t lcb = 0;
};

// The FIB fields the reader uses ([MS-DOC] 2.5.1).
struct Fib {
    bool encrypted = false;
    bool table1 = false;  // the table stream is "1Table", else "0Table"
    uint32_t ccpText = 0;
    FcLcb plcfSed;
    FcLcb clx;
    FcLcb plcSpaMom;
    FcLcb dggInfo;
    FcLcb stwUser;
    // Where fcStwUser sits in the WordDocument stream; 0 when the FIB has no such field.
    size_t stwUserOffset = 0;
};

// A floating drawing object anchored in the main document.
struct Anchor {
    uint32_t cp = 0;
    bool picture = false;  // a picture frame or a shape filled by a picture
};

using Variables = std::vector<std::pair<std::u16string, std::u16string>>;

struct WordText {
    std::u16string text;  // the main document, characters [0, ccpText)
    // The section table's limits: section n (from 1) is [limits[n - 1], limits[n]),
    // clamped to the text. Empty when the document has no section table.
    std::vector<uint32_t> sectionLimits;
    std::vector<Anchor> anchors;
};

// The FIB of a WordDocument stream; nullopt when it is not one.
std::optional<Fib> ReadFib(std::string_view wordDocument);

// The text, sections and anchors; nullopt when the document is encrypted or its piece or
// section table does not fit the streams.
std::optional<WordText> ReadWordText(const Fib& fib, std::string_view wordDocument,
                                     std::string_view table);

// The document variables of a StwUser ([MS-DOC] 2.9.290): names in an extended STTB whose
// extra data is 4 bytes, then one Xst value per name. nullopt when the bytes do not hold one.
std::optional<Variables> ReadStwUser(std::string_view bytes);
// The StwUser of the variables (no bytes for none); nullopt when a count or a text is longer
// than its 16-bit length field holds.
std::optional<std::string> WriteStwUser(const Variables& variables);

// Sets the FIB's fcStwUser and lcbStwUser; false when the FIB has no such field.
bool SetStwUser(std::string& wordDocument, const Fib& fib, uint32_t fc, uint32_t lcb);

}  // namespace qvt::vqdocvwr
