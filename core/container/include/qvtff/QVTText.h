// The texts of a container (its file name and description, a datum's description and type)
// as the format holds them: QVTString is a PrintableString, a BMPString, a UniversalString or a
// UTF8String. The system's texts are UTF-8. A text of ASCII characters is written in the ansi
// form (a PrintableString, as it always was); any other text in the unicode form (a
// BMPString: UTF-16, big-endian), or the univ form (a UniversalString: UTF-32, big-endian)
// when it has characters beyond the Basic Multilingual Plane. Readers take each form back to
// UTF-8; an ansi text is taken as it is, so that texts that earlier versions wrote there as
// UTF-8 still read as they were meant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qvtff/QVTFF.h"
#include "win/strings.h"

namespace qvt::qvtff {

// The text form (the value type's second digit: 1 ansi, 2 unicode, 3 univ) and the bytes to
// set for a UTF-8 text. Text that is no valid UTF-8 keeps the ansi form and its bytes.
struct StoredText {
    DWORD form = 1;
    std::string bytes;
};

inline StoredText StoredTextOf(std::string_view utf8) {
    bool ascii = true;
    for (const char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii || !win::IsValidUtf8(utf8)) return {1, std::string(utf8)};
    const std::u16string units = win::Utf8ToUtf16(utf8);
    bool basic = true;
    for (const char16_t unit : units) basic = basic && (unit < 0xD800 || unit > 0xDFFF);
    StoredText stored{basic ? 2u : 3u, {}};
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t point = units[i];
        if (!basic && point >= 0xD800 && point <= 0xDBFF && i + 1 < units.size()) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        for (int shift = basic ? 8 : 24; shift >= 0; shift -= 8) {
            stored.bytes.push_back(static_cast<char>((point >> shift) & 0xFF));
        }
    }
    return stored;
}

// The value type that sets `stored` as the text `textType` names (QVTFILE_FILENAME and the
// like: the form digit is replaced).
inline DWORD StoredTextType(DWORD textType, const StoredText& stored) {
    return (textType & ~DWORD{0xF0}) | stored.form << 4;
}

// The UTF-8 of a text read back with the value type `readType` (the form it was stored in).
inline std::string TextOfStored(DWORD readType, std::string_view bytes) {
    const DWORD form = (readType >> 4) & 0xF;
    if (form != 2 && form != 3) return std::string(bytes);
    const size_t width = form == 2 ? 2 : 4;
    std::u16string units;
    for (size_t at = 0; at + width <= bytes.size(); at += width) {
        uint32_t point = 0;
        for (size_t i = 0; i < width; ++i)
            point = point << 8 | static_cast<unsigned char>(bytes[at + i]);
        if (point >= 0x10000 && point <= 0x10FFFF) {
            point -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else if (point < 0x10000) {
            units.push_back(static_cast<char16_t>(point));
        }
    }
    return win::Utf16ToUtf8(units);
}

}  // namespace qvt::qvtff
