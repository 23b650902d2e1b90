// The base64 decoder of the download engine over any text, fed whole and in pieces: both
// feedings answer alike, and bytes come out only from whole groups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Base64ToFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qvt::vqwfqdn::Base64Stream whole;
    std::string wholeBytes;
    const HRESULT fed = whole.Feed(text, &wholeBytes);
    const HRESULT wholeResult = fed != S_OK ? fed : whole.Finish();

    qvt::vqwfqdn::Base64Stream pieces;
    std::string pieceBytes;
    HRESULT pieceResult = S_OK;
    for (size_t at = 0; at < text.size() && pieceResult == S_OK; at += 7) {
        pieceResult = pieces.Feed(text.substr(at, 7), &pieceBytes);
    }
    if (pieceResult == S_OK) pieceResult = pieces.Finish();
    if (pieceResult != wholeResult || pieceBytes != wholeBytes) std::abort();
    if (wholeBytes.size() > size / 4 * 3) std::abort();
    return 0;
}
