// Base64 of the providers: RFC 4648 §4 with 72-column lines ended by CR LF, and a decoder
// that stops at a PEM armour line.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mscapi/Base64.h"

namespace qvt::mscapi {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr DWORD kLineLength = 72;

// The output cursor of one run: stores bytes until the buffer is full.
class Output {
public:
    Output(void* buffer, DWORD size) : buffer_(static_cast<BYTE*>(buffer)), size_(size) {}
    bool Put(BYTE byte) {
        if (used_ >= size_) return false;
        buffer_[used_++] = byte;
        return true;
    }
    DWORD Used() const { return used_; }

private:
    BYTE* buffer_;
    DWORD size_;
    DWORD used_ = 0;
};

// The input cursor of a decoding run: the significant characters, white space skipped. A
// "-" as the first character or right after a LF ends the text (an armour line).
class Input {
public:
    Input(const char* text, DWORD length) : text_(text), length_(length) {}
    // The next significant character, or -1 at the end.
    int Next() {
        while (position_ < length_) {
            const char c = text_[position_];
            if (c == '-' && (position_ == 0 || text_[position_ - 1] == '\n')) {
                position_ = length_;
                break;
            }
            ++position_;
            if (!std::isspace(static_cast<unsigned char>(c))) return static_cast<unsigned char>(c);
        }
        return -1;
    }

private:
    const char* text_;
    DWORD length_;
    DWORD position_ = 0;
};

int ValueOf(int c) {
    if (c <= 0) return -1;
    const char* at = std::strchr(kAlphabet, c);
    return at != nullptr ? static_cast<int>(at - kAlphabet) : -1;
}

// Writes the four characters of a group of `count` (1 to 3) bytes.
bool EncodeGroup(const BYTE* group, DWORD count, Output& out) {
    const BYTE b0 = group[0];
    const BYTE b1 = count > 1 ? group[1] : 0;
    const BYTE b2 = count > 2 ? group[2] : 0;
    const char chars[4] = {
        kAlphabet[b0 >> 2],
        kAlphabet[(b0 & 0x03) << 4 | b1 >> 4],
        count > 1 ? kAlphabet[(b1 & 0x0F) << 2 | b2 >> 6] : '=',
        count > 2 ? kAlphabet[b2 & 0x3F] : '=',
    };
    for (char c : chars) {
        if (!out.Put(static_cast<BYTE>(c))) return false;
    }
    return true;
}

bool Encode(const BYTE* input, DWORD length, Output& out) {
    DWORD column = 0;
    for (DWORD at = 0; at < length; at += 3) {
        if (!EncodeGroup(input + at, std::min<DWORD>(3, length - at), out)) return false;
        column += 4;
        if (column == kLineLength) {
            if (!out.Put('\r') || !out.Put('\n')) return false;
            column = 0;
        }
    }
    return column == 0 || (out.Put('\r') && out.Put('\n'));
}

// The size of the text of `length` bytes with its line ends and a terminator.
size_t EncodedSize(size_t length) {
    const size_t characters = (length * 8 + 5) / 6;
    const size_t groups = (characters + 3) / 4 * 4;
    return groups + 2 * ((groups + kLineLength - 1) / kLineLength) + 1;
}

bool Decode(const char* text, DWORD length, Output& out) {
    Input in(text, length);
    bool producing = true;
    for (;;) {
        int values[4];
        int padding = 4;  // the position of the first "=", 4 when none
        for (int i = 0; i < 4; ++i) {
            const int c = in.Next();
            if (c < 0) return i == 0;  // the text may end between groups only
            if (c == '=') {
                if (padding == 4) padding = i;
                values[i] = 0;
                continue;
            }
            values[i] = ValueOf(c);
            if (values[i] < 0) return false;
        }
        // "=" first or second leaves no byte whole: the text is damaged.
        if (padding < 2) return false;
        if (!producing) continue;
        const BYTE bytes[3] = {
            static_cast<BYTE>(values[0] << 2 | values[1] >> 4),
            static_cast<BYTE>((values[1] & 0x0F) << 4 | values[2] >> 2),
            static_cast<BYTE>((values[2] & 0x03) << 6 | values[3]),
        };
        // "=" third: one byte; fourth: two bytes.
        const int count = padding - 1;
        for (int i = 0; i < count; ++i) {
            if (!out.Put(bytes[i])) return false;
        }
        if (padding != 4) producing = false;
    }
}

}  // namespace

int Base64EncodeBuffer(const BYTE* input, DWORD inputLength, char* output, DWORD outputSize) {
    if ((input == nullptr && inputLength != 0) || (output == nullptr && outputSize != 0)) return 0;
    if (output != nullptr) std::memset(output, 0, outputSize);
    Output out(output, outputSize);
    return Encode(input, inputLength, out) ? 1 : 0;
}

int Base64DecodeBuffer(const char* input, DWORD inputLength, BYTE* output, DWORD outputSize,
                       DWORD* decodedLength) {
    if (input == nullptr || output == nullptr || decodedLength == nullptr || outputSize == 0) {
        return 0;
    }
    Output out(output, outputSize);
    if (!Decode(input, inputLength, out)) return 0;
    *decodedLength = out.Used();
    return 1;
}

int Base64EncodeBlob(const ZUL_DATA_BLOB* in, ZUL_DATA_BLOB* out) {
    if (out == nullptr) return 0;
    *out = {};
    if (in == nullptr || (in->pbData == nullptr && in->cbData != 0)) return 0;
    const size_t size = EncodedSize(in->cbData);
    auto* text = static_cast<char*>(std::calloc(size, 1));
    if (text == nullptr) return 0;
    // The terminator stays outside the room given to the encoder.
    Output writer(text, static_cast<DWORD>(size - 1));
    if (!Encode(in->pbData, in->cbData, writer)) {
        std::free(text);
        return 0;
    }
    out->pbData = reinterpret_cast<BYTE*>(text);
    out->cbData = writer.Used();
    return 1;
}

int Base64DecodeBlob(const ZUL_DATA_BLOB* in, ZUL_DATA_BLOB* out) {
    if (out == nullptr) return 0;
    *out = {};
    if (in == nullptr || in->pbData == nullptr || in->cbData == 0) return 0;
    auto* bytes = static_cast<BYTE*>(std::malloc(in->cbData));
    if (bytes == nullptr) return 0;
    DWORD count = 0;
    if (!Base64DecodeBuffer(reinterpret_cast<const char*>(in->pbData), in->cbData, bytes,
                            in->cbData, &count)) {
        std::free(bytes);
        return 0;
    }
    out->pbData = bytes;
    out->cbData = count;
    return 1;
}

DWORD Base64DecodeToBuffer(std::string_view text, std::vector<BYTE>& out) {
    out.assign(std::max<size_t>(text.size(), 1), 0);
    DWORD count = 0;
    if (!Base64DecodeBuffer(text.data(), static_cast<DWORD>(text.size()), out.data(),
                            static_cast<DWORD>(out.size()), &count)) {
        out.clear();
        return 0;
    }
    out.resize(count);
    return count;
}

std::string Base64EncodeToString(const BYTE* input, DWORD inputLength) {
    if (input == nullptr && inputLength != 0) return {};
    std::string text(EncodedSize(inputLength), '\0');
    Output out(text.data(), static_cast<DWORD>(text.size()));
    if (!Encode(input, inputLength, out)) return {};
    text.resize(out.Used());
    return text;
}

}  // namespace qvt::mscapi
