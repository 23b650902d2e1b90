#include "ProviderRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qvt::vqqndvsp {

namespace {

// Grows a C-heap array of `count` elements to `count + 1`, the new element zeroed.
template <class T>
void Grow(T*& array, size_t count) {
    T* grown = static_cast<T*>(std::realloc(array, (count + 1) * sizeof(T)));
    if (grown == nullptr) throw std::bad_alloc();
    std::memset(static_cast<void*>(grown + count), 0, sizeof(T));
    array = grown;
}

}  // namespace

ChainPtr CopyChain(std::span<const st_VQ_ENCODED_CERT_STATUS> entries) {
    ChainPtr chain = certval::NewRecord<VqVspCertChain>();
    chain->kind = 0;
    chain->entries = certval::AllocateZeroed<st_VQ_ENCODED_CERT_STATUS>(entries.size());
    chain->count = static_cast<DWORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        chain->entries[i].certEncoded =
            certval::CopyBlob(certval::BytesOf(&entries[i].certEncoded));
        chain->entries[i].valStatus = entries[i].valStatus;
    }
    return chain;
}

void AppendResponse(ResponsePtr& record, VAL_MECHANISM mechanism, std::span<const BYTE> bytes,
                    const char* serverName) {
    if (record == nullptr) {
        record = certval::NewRecord<st_VQ_VAL_RESPONSE>();
        record->mechanismType = mechanism;
    }
    const auto count = static_cast<size_t>(record->NoOfResponses);
    Grow(record->Responses, count);
    Grow(record->pServerURL, count);
    // Both arrays hold count + 1 entries now, the new one zeroed: it is counted as soon as
    // it holds memory, so a failure below leaks nothing.
    record->Responses[count] = certval::CopyBlob(bytes);
    record->NoOfResponses = static_cast<LONG>(count + 1);
    record->pServerURL[count] = certval::CopyText(serverName);
}

}  // namespace qvt::vqqndvsp
