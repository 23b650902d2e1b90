// The base64 codec (RFC 4648 alphabet, "=" padding) behind AU_BinToBase64 and
// AU_Base64ToBin: pure functions of their input, no lock, no logging.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace asnkit {

// Characters per encoded line; every line, the last included, ends with CR LF.
inline constexpr size_t kBase64LineLength = 72;

// The encoded size of `n` bytes: the base64 characters plus CR LF for every started line
// (no terminator).
uint64_t Base64EncodedSize(uint64_t n);

// The bytes as base64 text in lines of 72 characters, each ended by CR LF; no bytes give
// the empty text.
std::string Base64EncodeLines(std::span<const uint8_t> bytes);

// Decodes base64 text into `out`. White space is skipped and a line feed starts a line;
// a "-" that starts a line where a group would begin ends the text (armour lines such as
// "-----END CERTIFICATE-----" and whatever follows are ignored), and so does a zero byte
// (the terminator that the encoder's length counts). After a group with padding the rest
// is skipped up to such an end. False, with `out` incomplete, for a character outside the
// alphabet, "=" where data must stand, or a group cut short by the end of the text.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out);

}  // namespace asnkit
