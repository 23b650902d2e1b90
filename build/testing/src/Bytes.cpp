/*
 * Converts between text and bytes for tests and builds a small bitmap in memory. Each function
 * works on its arguments alone and returns a new value, so calls need no order.
 */
#include "testing/Bytes.h"

#include <openssl/evp.h>

#include <cstdio>

namespace qvt::test {

// Pairs hex digits across anything that is not one, so "4D 5a" and "4d:5A" both give 4D 5A. A last
// digit without a partner is dropped.
Bytes Hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    return out;
}

std::string ToHex(const uint8_t* bytes, size_t size) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += pair;
    }
    return out;
}

std::string Base64(std::string_view text) {
    // Four characters per started group of three bytes, plus the zero that EVP_EncodeBlock writes
    // at the end: 4 bytes of text need 9, and the resize to its result (8) cuts the zero off.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes OneColourBitmap(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    // Bitmap rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8.
    const int stride = (width + 3) / 4 * 4;
    const uint32_t bits = static_cast<uint32_t>(stride * height);
    const uint32_t offset = 14 + 40 + 2 * 4;
    Bytes out;
    const auto put = [&](uint64_t value, int size) {
        for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    out.push_back('B');
    out.push_back('M');
    put(offset + bits, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(static_cast<uint32_t>(width), 4);
    put(static_cast<uint32_t>(height), 4);
    put(1, 2);
    put(8, 2);
    put(0, 4);
    put(bits, 4);
    put(0, 8);
    put(2, 4);
    put(0, 4);
    // Palette entries are stored blue, green, red, zero. The pixels appended below are all index
    // 0, the requested colour; white is the unused second entry.
    out.insert(out.end(), {blue, green, red, 0, 255, 255, 255, 0});
    out.resize(out.size() + bits, 0);
    return out;
}

}  // namespace qvt::test
