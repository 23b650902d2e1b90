// A kit provider for tests that answers every chain request with the chain the test preset:
// the test loads this library itself (so it stays loaded while the provider loads and
// unloads it), presets the chain with TestKit_Preset and reads what it was asked with
// TestKit_Asked.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "certval/ValidationRecords.h"

#define TEST_KIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Preset {
    std::vector<std::vector<BYTE>> certificates;
    std::vector<DWORD> statuses;
    DWORD status = 0;
};
Preset g_preset;
// What the last VqVSP_ValidateCert was given: doOnLineChecking, bReturnCertChain and
// bReturnValResponse; all ~0 before the first call.
DWORD g_asked[3] = {~0u, ~0u, ~0u};
int g_initialised = 0;

}  // namespace

// The chain of the next calls (`count` certificates with their valStatus) and the status
// word the kit reports; count 0 answers no chain.
TEST_KIT_EXPORT void TestKit_Preset(const st_VQ_ENCODED_CERT_STATUS* entries, DWORD count,
                                    DWORD status) {
    g_preset = Preset{};
    for (DWORD i = 0; i < count; ++i) {
        const ZUL_DATA_BLOB& blob = entries[i].certEncoded;
        g_preset.certificates.emplace_back(blob.pbData, blob.pbData + blob.cbData);
        g_preset.statuses.push_back(entries[i].valStatus);
    }
    g_preset.status = status;
    g_asked[0] = g_asked[1] = g_asked[2] = ~0u;
}

// What the last chain request asked, and how many initialisations are not yet undone.
TEST_KIT_EXPORT void TestKit_Asked(DWORD asked[3], int* initialised) {
    std::memcpy(asked, g_asked, sizeof g_asked);
    *initialised = g_initialised;
}

TEST_KIT_EXPORT HRESULT VqVSP_Initialize() {
    ++g_initialised;
    return S_OK;
}

TEST_KIT_EXPORT HRESULT VqVSP_ValidateCert(ZUL_DATA_BLOB*, st_VQ_VAL_MECHANISM*,
                                           DWORD doOnLineChecking, st_VQ_DATA_BLOB_LIST*,
                                           st_VQ_DATA_BLOB_LIST*, st_VQ_VAL_UI*,
                                           BOOL bReturnCertChain, BOOL bReturnValResponse,
                                           VqVspCertChain** pCertChain, st_VQ_VAL_RESPONSE**,
                                           DWORD* status) {
    g_asked[0] = doOnLineChecking;
    g_asked[1] = static_cast<DWORD>(bReturnCertChain);
    g_asked[2] = static_cast<DWORD>(bReturnValResponse);
    *pCertChain = nullptr;
    *status |= g_preset.status;
    if (g_preset.certificates.empty()) return static_cast<HRESULT>(0x8004e040);
    auto* chain = static_cast<VqVspCertChain*>(std::calloc(1, sizeof(VqVspCertChain)));
    const size_t count = g_preset.certificates.size();
    chain->entries = static_cast<st_VQ_ENCODED_CERT_STATUS*>(
        std::calloc(count, sizeof(st_VQ_ENCODED_CERT_STATUS)));
    chain->count = static_cast<DWORD>(count);
    for (size_t i = 0; i < count; ++i) {
        const std::vector<BYTE>& bytes = g_preset.certificates[i];
        chain->entries[i].certEncoded.pbData = static_cast<BYTE*>(std::malloc(bytes.size()));
        std::memcpy(chain->entries[i].certEncoded.pbData, bytes.data(), bytes.size());
        chain->entries[i].certEncoded.cbData = static_cast<DWORD>(bytes.size());
        chain->entries[i].valStatus = g_preset.statuses[i];
    }
    *pCertChain = chain;
    return S_OK;
}

TEST_KIT_EXPORT HRESULT VqVSP_FreeResponse(st_VQ_VAL_RESPONSE*) { return S_OK; }

TEST_KIT_EXPORT HRESULT VqVSP_FreeCertChain(VqVspCertChain* chain) {
    if (chain == nullptr) return S_OK;
    for (DWORD i = 0; i < chain->count; ++i) std::free(chain->entries[i].certEncoded.pbData);
    std::free(chain->entries);
    std::free(chain);
    return S_OK;
}

TEST_KIT_EXPORT HRESULT VqVSP_UnInitialize() {
    --g_initialised;
    return S_OK;
}
