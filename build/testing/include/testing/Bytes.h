// Byte strings in tests: written as hex text, shown as hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::test {

using Bytes = std::vector<uint8_t>;

// "30 03 02 01 05" as bytes: pairs of hex digits; anything that is not a hex digit (blanks,
// colons, line breaks) is skipped, and a last lone digit is dropped.
Bytes Hex(std::string_view text);
// Bytes as upper-case hex pairs separated by single blanks ("30 03 02 01 05").
std::string ToHex(const uint8_t* bytes, size_t size);
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }
// The characters of a text as bytes.
inline Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }
// The text in base64 (RFC 4648 §4, with padding, no line breaks).
std::string Base64(std::string_view text);
// An 8-bit bitmap file (BMP, bottom-up) of one colour: palette entry 0 the colour, entry 1
// white, every pixel 0.
Bytes OneColourBitmap(int width, int height, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace qvt::test
