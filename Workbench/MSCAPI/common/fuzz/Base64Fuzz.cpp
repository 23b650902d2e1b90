// Base64 text of any shape, as callers hand it to the providers: decoding must not fail
// unsafely, and what decodes must encode to text that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mscapi/Common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::mscapi;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<BYTE> bytes;
    if (Base64DecodeToBuffer(text, bytes) == 0) return 0;
    const std::string again = Base64EncodeToString(bytes.data(), static_cast<DWORD>(bytes.size()));
    std::vector<BYTE> back;
    if (Base64DecodeToBuffer(again, back) != bytes.size() || back != bytes) abort();
    return 0;
}
