// Helvetica's advance widths and the WinAnsi encoding, as data.
#include "Helvetica.h"

#include <cstdint>

namespace qvt::pdfhost {

namespace {

// Advance widths of Helvetica for the WinAnsi codes 32 to 255, in thousandths of the font
// size, from the font's Adobe font metrics; codes WinAnsi leaves undefined take the bullet's.
// clang-format off
constexpr int16_t kWidths[224] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 32
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 48
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 80
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 96
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 350,  // 112
    556, 350, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 350, 611, 350,  // 128
    350, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 350, 500, 667,  // 144
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // 160
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // 176
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // 192
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // 208
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,  // 224
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,  // 240
};

// The characters of WinAnsi's codes 0x80 to 0x9F (PDF 1.7 Annex D.2); 0 where none.
constexpr char16_t kHighCodes[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
// clang-format on

char WinAnsiOf(char32_t c) {
    // In these two ranges WinAnsi's codes equal the Unicode code points, so the cast is the whole
    // conversion. Control characters and 0x7F lie outside both, so a line feed ends as '?'.
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<char>(c);
    }
    for (int i = 0; i < 32; ++i) {
        // The zero test keeps U+0000 from matching an undefined slot, which would turn it into the
        // code 0x81.
        if (kHighCodes[i] != 0 && kHighCodes[i] == c) {
            // The index gives the code: U+2022 stands at index 21, so it becomes 0x80 + 21 = 0x95.
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

}  // namespace

std::string ToWinAnsi(std::string_view utf8) {
    std::string out;
    // A character of one to four bytes yields one byte, so the output cannot outgrow the input.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the sequence's length. A stray continuation byte
        // (10xxxxxx) or a byte from 0xF8 up gives 0.
        const size_t length = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        if (length == 0 || i + length > utf8.size()) {
            out += '?';
            ++i;
            continue;
        }
        // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. E2 82 AC gives 2, then 0x82, then 0x20AC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = valid && (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        out += valid ? WinAnsiOf(c) : '?';
        // After a broken sequence just the lead is skipped, so a good character behind it
        // survives: C3 41 becomes "?A".
        i += valid ? length : 1;
    }
    return out;
}

// "Hi" is 722 + 222 = 944, which at 12 points is 11.328 points.
int HelveticaWidth(std::string_view winAnsi) {
    int width = 0;
    for (char c : winAnsi) {
        // Where char is signed, codes from 0x80 up would be negative and index before the table.
        const auto code = static_cast<unsigned char>(c);
        width += code >= 32 ? kWidths[code - 32] : kWidths[0x95 - 32];
    }
    return width;
}

}  // namespace qvt::pdfhost
