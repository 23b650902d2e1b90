// Stored OCSP responses as a container may carry them: decoded, read for their production
// time and their single responses' staleness, and compared with themselves.
#include <cstddef>
#include <cstdint>
#include <span>

#include "StoredResponses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const BYTE> bytes(data, size);
    qvt::certval::StoredOcspResponse response;
    if (SUCCEEDED(qvt::certval::StoredOcspResponse::Decode(bytes, response))) {
        for (int i = 0; i < response.SingleCount(); ++i) {
            bool stale = false;
            qvt::certval::SingleIsStale(response.Single(i), stale);
        }
    }
    tm producedAt{};
    qvt::certval::GetProducedAt(bytes, producedAt);
    LONG subset = 0;
    LONG validated = 0;
    qvt::certval::CompareOcspResponses(bytes, bytes, subset, validated);
    return 0;
}
