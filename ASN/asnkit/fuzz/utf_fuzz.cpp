// Texts from certificate names: UTF-8 of any shape must be refused or converted, and
// whatever converts must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The converters take zero-terminated text: the input up to its first zero byte.
    const std::string text =
        size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size).c_str();
    DWORD needed = 0;
    if (asnkit::Utf8ToUtf16(text.c_str(), nullptr, &needed) != ERROR_INSUFFICIENT_BUFFER) return 0;
    std::vector<WCHAR> wide(needed / 2);
    DWORD wideSize = needed;
    if (asnkit::Utf8ToUtf16(text.c_str(), wide.data(), &wideSize) != 0 || wideSize != needed)
        abort();
    DWORD narrowSize = 0;
    if (asnkit::Utf16ToUtf8(wide.data(), nullptr, &narrowSize) != ERROR_INSUFFICIENT_BUFFER)
        abort();
    std::vector<char> narrow(narrowSize);
    if (asnkit::Utf16ToUtf8(wide.data(), narrow.data(), &narrowSize) != 0) abort();
    if (text != narrow.data()) abort();
    return 0;
}
