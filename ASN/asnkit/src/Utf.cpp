// UTF-8 <-> UTF-16 with exact sizing. Each converter walks its input twice: once to size
// (and validate) it, once to write.
#include "Utf.h"

#include <cstdint>
#include <cstring>

namespace asnkit {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Reads one character at `p`; the number of bytes it takes, or 0 when the bytes there are
// not well-formed UTF-8.
size_t DecodeUtf8(const unsigned char* p, char32_t* cp) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    size_t n = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2, min = 0x80, *cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, *cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, *cp = b & 0x07;
    } else {
        return 0;
    }
    // The terminator is not a continuation byte, so a cut-off sequence stops here.
    for (size_t i = 1; i < n; ++i) {
        if (!IsContinuation(p[i])) return 0;
        *cp = (*cp << 6) | (p[i] & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
    return n;
}

bool IsHigh(WCHAR u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(WCHAR u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

DWORD Utf8ToUtf16(const char* text, WCHAR* out, DWORD* size) {
    if (text == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    uint64_t units = 0;
    for (const unsigned char* p = in; *p != 0;) {
        char32_t cp = 0;
        const size_t n = DecodeUtf8(p, &cp);
        if (n == 0) return ERROR_INVALID_PARAMETER;
        units += cp > 0xFFFF ? 2 : 1;
        p += n;
    }
    const uint64_t needed = 2 * (units + 1);
    if (needed > UINT32_MAX) return ERROR_INVALID_PARAMETER;
    const DWORD room = *size;
    *size = static_cast<DWORD>(needed);
    if (out == nullptr || room < needed) return ERROR_INSUFFICIENT_BUFFER;
    WCHAR* w = out;
    for (const unsigned char* p = in; *p != 0;) {
        char32_t cp = 0;
        p += DecodeUtf8(p, &cp);
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            *w++ = static_cast<WCHAR>(0xD800 + (cp >> 10));
            *w++ = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = static_cast<WCHAR>(cp);
        }
    }
    *w = 0;
    return 0;
}

DWORD Utf16ToUtf8(const WCHAR* text, char* out, DWORD* size) {
    if (text == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
    // Calls `put` with each character of the text, lone surrogates replaced.
    auto walk = [text](auto&& put) {
        for (const WCHAR* p = text; *p != 0; ++p) {
            if (IsHigh(p[0]) && IsLow(p[1])) {
                put(0x10000 + ((static_cast<char32_t>(p[0]) - 0xD800) << 10) + (p[1] - 0xDC00));
                ++p;
            } else if (IsHigh(p[0]) || IsLow(p[0])) {
                put(kReplacement);
            } else {
                put(static_cast<char32_t>(p[0]));
            }
        }
    };
    uint64_t bytes = 1;
    walk([&](char32_t cp) { bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; });
    if (bytes > UINT32_MAX) return ERROR_INVALID_PARAMETER;
    const DWORD room = *size;
    *size = static_cast<DWORD>(bytes);
    if (out == nullptr || room < bytes) return ERROR_INSUFFICIENT_BUFFER;
    auto* o = reinterpret_cast<unsigned char*>(out);
    walk([&](char32_t cp) {
        if (cp < 0x80) {
            *o++ = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
    });
    *o = 0;
    return 0;
}

}  // namespace asnkit
