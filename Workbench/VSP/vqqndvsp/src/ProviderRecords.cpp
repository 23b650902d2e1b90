#include "ProviderRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qvt::vqqndvsp {

namespace {

void* Zeroed(size_t count, size_t size) {
    void* memory = std::calloc(count, size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

// A copy of `bytes` in a new C-heap buffer (none for no bytes).
ZUL_DATA_BLOB CopyBlob(std::span<const BYTE> bytes) {
    ZUL_DATA_BLOB blob{};
    if (bytes.empty()) return blob;
    blob.pbData = static_cast<BYTE*>(Zeroed(bytes.size(), 1));
    std::memcpy(blob.pbData, bytes.data(), bytes.size());
    blob.cbData = static_cast<DWORD>(bytes.size());
    return blob;
}

// Grows a C-heap array of `count` elements to `count + 1`, the new element zeroed.
template <class T>
void Grow(T*& array, size_t count) {
    T* grown = static_cast<T*>(std::realloc(array, (count + 1) * sizeof(T)));
    if (grown == nullptr) throw std::bad_alloc();
    std::memset(static_cast<void*>(grown + count), 0, sizeof(T));
    array = grown;
}

}  // namespace

void FreeCertChain(VqVspCertChain* chain) noexcept {
    if (chain == nullptr) return;
    if (chain->kind == 0) {
        for (DWORD i = 0; chain->entries != nullptr && i < chain->count; ++i) {
            std::free(chain->entries[i].certEncoded.pbData);
        }
        std::free(chain->entries);
    } else if (chain->kind == 1) {
        for (DWORD i = 0; chain->extEntries != nullptr && i < chain->count; ++i) {
            std::free(chain->extEntries[i].buffer2);
            std::free(chain->extEntries[i].buffer4);
        }
        std::free(chain->extEntries);
    } else {
        return;  // a kind this provider does not know: released by no one
    }
    std::free(chain);
}

void FreeValResponse(st_VQ_VAL_RESPONSE* response) noexcept {
    if (response == nullptr) return;
    for (LONG i = 0; i < response->NoOfResponses; ++i) {
        if (response->Responses != nullptr) std::free(response->Responses[i].pbData);
        if (response->pServerURL != nullptr) std::free(response->pServerURL[i]);
    }
    std::free(response->Responses);
    std::free(response->pServerURL);
    std::free(response);
}

ChainPtr CopyChain(std::span<const st_VQ_ENCODED_CERT_STATUS> entries) {
    ChainPtr chain(static_cast<VqVspCertChain*>(Zeroed(1, sizeof(VqVspCertChain))));
    chain->kind = 0;
    if (entries.empty()) return chain;
    chain->entries = static_cast<st_VQ_ENCODED_CERT_STATUS*>(
        Zeroed(entries.size(), sizeof(st_VQ_ENCODED_CERT_STATUS)));
    chain->count = static_cast<DWORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZUL_DATA_BLOB& certificate = entries[i].certEncoded;
        chain->entries[i].certEncoded =
            CopyBlob(certificate.pbData != nullptr
                         ? std::span<const BYTE>(certificate.pbData, certificate.cbData)
                         : std::span<const BYTE>());
        chain->entries[i].valStatus = entries[i].valStatus;
    }
    return chain;
}

void AppendResponse(ResponsePtr& record, VAL_MECHANISM mechanism, std::span<const BYTE> bytes,
                    const char* serverName) {
    if (record == nullptr) {
        record.reset(static_cast<st_VQ_VAL_RESPONSE*>(Zeroed(1, sizeof(st_VQ_VAL_RESPONSE))));
        record->mechanismType = mechanism;
    }
    const auto count = static_cast<size_t>(record->NoOfResponses);
    Grow(record->Responses, count);
    Grow(record->pServerURL, count);
    // Both arrays hold count + 1 entries now, the new one zeroed: it is counted as soon as
    // it holds memory, so a failure below leaks nothing.
    record->Responses[count] = CopyBlob(bytes);
    record->NoOfResponses = static_cast<LONG>(count + 1);
    if (serverName != nullptr) {
        const size_t length = std::strlen(serverName);
        record->pServerURL[count] = static_cast<char*>(Zeroed(length + 1, 1));
        std::memcpy(record->pServerURL[count], serverName, length);
    }
}

}  // namespace qvt::vqqndvsp
