// Base64 text from pages: any text decodes or fails; what decodes encodes to a text that
// decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "esig/Base64Blob.h"

// Decodes the input as base64 and aborts if the bytes do not survive being encoded and decoded
// again; refused text ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ZUL_DATA_BLOB text{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
    ZUL_DATA_BLOB bytes{};
    if (qvt::esig::Base64StrToBin(&text, &bytes) != 1) return 0;
    const std::vector<BYTE> decoded(bytes.pbData, bytes.pbData + bytes.cbData);
    std::free(bytes.pbData);
    // The decoder's buffer has the size of the text, so a larger count would mean a write past its
    // end.
    if (decoded.size() > size) std::abort();
    const ZUL_DATA_BLOB copy{static_cast<DWORD>(decoded.size()), const_cast<BYTE*>(decoded.data())};
    ZUL_DATA_BLOB encoded{};
    if (qvt::esig::Base64BinToStr(&copy, &encoded) != 1) std::abort();
    ZUL_DATA_BLOB round{};
    // An empty text is refused by the decoder, so it counts as a success here and `round` stays
    // empty.
    const int ok = encoded.cbData == 0 ? 1 : qvt::esig::Base64StrToBin(&encoded, &round);
    const bool same = ok == 1 && round.cbData == decoded.size() &&
                      (decoded.empty() || std::equal(decoded.begin(), decoded.end(), round.pbData));
    std::free(encoded.pbData);
    std::free(round.pbData);
    if (!same) std::abort();
    return 0;
}
