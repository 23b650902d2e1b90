// Base64 text of any shape: decoding must not fail unsafely, and whatever decodes must
// encode back to text that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asnkit/asnkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> text(data, data + size);
    AU_BLOB in{static_cast<uint32_t>(size), text.empty() ? nullptr : text.data()};
    AU_BLOB bytes{};
    if (AU_Base64ToBin(&in, &bytes) != AU_SUCCESS) return 0;
    AU_BLOB again{};
    if (AU_BinToBase64(&bytes, &again) != AU_SUCCESS) abort();
    AU_BLOB back{};
    if (AU_Base64ToBin(&again, &back) != AU_SUCCESS || back.cbData != bytes.cbData ||
        (bytes.cbData > 0 && std::memcmp(back.pbData, bytes.pbData, bytes.cbData) != 0))
        abort();
    AU_Free(back.pbData);
    AU_Free(again.pbData);
    AU_Free(bytes.pbData);
    return 0;
}
