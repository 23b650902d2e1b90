// Base64 with 72-character CR LF lines, and the lenient-but-honest decoder.
//
// The decoder keeps the leniency that callers rely on (white space anywhere, text handed
// over with its armour lines, the terminator that a round trip through the encoder's blob
// brings along) but refuses text that is not base64: a character outside the alphabet or
// misplaced padding would otherwise turn into made-up bytes, and a group cut short by the
// end of the text would silently lose its bytes.
#include "Base64.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "Library.h"

namespace asnkit {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> MakeValues() {
    std::array<uint8_t, 256> values{};
    for (auto& v : values) v = kNotInAlphabet;
    for (uint8_t i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = i;
    return values;
}
constexpr std::array<uint8_t, 256> kValues = MakeValues();

// The white space of the C locale's isspace.
constexpr bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint64_t Base64EncodedSize(uint64_t n) {
    const uint64_t chars = (n + 2) / 3 * 4;
    const uint64_t lines = (chars + kBase64LineLength - 1) / kBase64LineLength;
    return chars + 2 * lines;
}

std::string Base64EncodeLines(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(Base64EncodedSize(bytes.size()));
    size_t lineChars = 0;
    auto put = [&](char c) {
        text += c;
        if (++lineChars == kBase64LineLength) {
            text += "\r\n";
            lineChars = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 0x3F]);
        put(kAlphabet[(v >> 6) & 0x3F]);
        put(kAlphabet[v & 0x3F]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        const uint32_t v =
            (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 0x3F]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
        put('=');
    }
    if (lineChars > 0) text += "\r\n";
    return text;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out) {
    bool lineStart = true;  // decoding begins at the start of a line
    bool padded = false;    // a group with padding ended the data
    char group[4];
    size_t have = 0;
    for (const char c : text) {
        if (c == '\0') break;
        if (IsSpace(c)) {
            lineStart = c == '\n';
            continue;
        }
        const bool startsLine = lineStart;
        lineStart = false;
        if (c == '-' && startsLine && have == 0) break;
        if (padded) continue;
        group[have++] = c;
        if (have < 4) continue;
        have = 0;

        uint8_t v[4];
        for (int k = 0; k < 4; ++k) v[k] = kValues[static_cast<uint8_t>(group[k])];
        // The first two characters always carry data; padding may fill the last two only,
        // and a padded third place needs a padded fourth.
        if (v[0] == kNotInAlphabet || v[1] == kNotInAlphabet) return false;
        if (group[2] == '=') {
            if (group[3] != '=') return false;
            out.push_back(static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)));
            padded = true;
            continue;
        }
        if (v[2] == kNotInAlphabet) return false;
        out.push_back(static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)));
        out.push_back(static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2)));
        if (group[3] == '=') {
            padded = true;
            continue;
        }
        if (v[3] == kNotInAlphabet) return false;
        out.push_back(static_cast<uint8_t>((v[2] << 6) | v[3]));
    }
    return have == 0;
}

}  // namespace asnkit

// ---- Exports ---------------------------------------------------------------------------------

using asnkit::Codes;
using asnkit::Guard;

extern "C" {

int AU_BinToBase64(const AU_BLOB* in, AU_BLOB* out) {
    return Guard(Codes(AU_ERR_CONVERSION, AU_ERR_CONVERSION), [&] {
        if (in == nullptr || out == nullptr || in->pbData == nullptr) return AU_ERR_CONVERSION;
        // The out length counts the terminator as well.
        const uint64_t size = asnkit::Base64EncodedSize(in->cbData) + 1;
        if (size > UINT32_MAX) return AU_ERR_CONVERSION;
        const std::string text = asnkit::Base64EncodeLines({in->pbData, in->cbData});
        unsigned char* bytes = asnkit::CopyBytes(text.data(), text.size());
        if (bytes == nullptr) return AU_ERR_CONVERSION;
        out->pbData = bytes;
        out->cbData = static_cast<uint32_t>(size);
        return AU_SUCCESS;
    });
}

int AU_Base64ToBin(const AU_BLOB* in, AU_BLOB* out) {
    return Guard(Codes(AU_ERR_CONVERSION, AU_ERR_CONVERSION), [&] {
        if (in == nullptr || out == nullptr || in->pbData == nullptr || in->cbData == 0)
            return AU_ERR_CONVERSION;
        std::vector<uint8_t> bytes;
        bytes.reserve(in->cbData / 4 * 3 + 3);
        if (!asnkit::Base64Decode({reinterpret_cast<const char*>(in->pbData), in->cbData}, bytes))
            return AU_ERR_CONVERSION;
        // Three bytes for every four characters: the input's size always has room for the
        // bytes and a zero after them.
        auto* copy = static_cast<unsigned char*>(std::calloc(in->cbData, 1));
        if (copy == nullptr) return AU_ERR_CONVERSION;
        if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
        out->pbData = copy;
        out->cbData = static_cast<uint32_t>(bytes.size());
        return AU_SUCCESS;
    });
}

}  // extern "C"
