// Provider contexts, key containers and random numbers (capi/provider.h).
#include <openssl/rand.h>

#include <cstring>

#include "Catalogue.h"
#include "Handles.h"
#include "KeyContainers.h"
#include "ProviderContext.h"
#include "capi/provider.h"

namespace qvt::capi {

// The position is kept in the context, so callers that share a handle also share one enumeration.
// The lock makes the bounds test and the increment one step, so two threads can't be given the
// same entry. With three algorithms, calls return entries 0, 1 and 2. The fourth returns
// ERROR_NO_MORE_ITEMS and leaves the position at 3, so later calls end the same way until one
// passes `first`.
Status ProviderContext::NextAlgorithm(bool first, PROV_ENUMALGS* entry) {
    std::lock_guard lock(mutex_);
    if (first) nextAlgorithm_ = 0;
    const auto algorithms = provider_.Algorithms();
    if (nextAlgorithm_ >= algorithms.size()) return ERROR_NO_MORE_ITEMS;
    const ProviderAlgorithm& algorithm = algorithms[nextAlgorithm_++];
    const Algorithm* facts = FindAlgorithm(algorithm.id);
    *entry = PROV_ENUMALGS{};
    entry->aiAlgid = algorithm.id;
    entry->dwBitLen = algorithm.defaultBits;
    const size_t length = std::strlen(facts->name);
    std::memcpy(entry->szName, facts->name, length + 1);
    // The length counts the terminating zero that the copy above includes, so a five-letter name
    // gives 6.
    entry->dwNameLen = static_cast<DWORD>(length + 1);
    return ERROR_SUCCESS;
}

namespace {

// A flag outside this set, such as CRYPT_MACHINE_KEYSET, makes AcquireContext fail instead of
// being ignored.
constexpr DWORD kAcquireFlags =
    CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_SILENT;

Status AcquireContext(HCRYPTPROV* handle, LPCSTR containerName, LPCSTR providerName, DWORD type,
                      DWORD flags) {
    if (handle == nullptr) return ERROR_INVALID_PARAMETER;
    *handle = 0;
    if ((flags & ~kAcquireFlags) != 0) return NTE_BAD_FLAGS;
    // CRYPT_SILENT changes nothing here, so it is dropped before the action is compared. What
    // remains must be zero or exactly one action: CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET passes the
    // mask above but matches no single action and is refused.
    const DWORD action = flags & ~CRYPT_SILENT;
    if (action != 0 && action != CRYPT_VERIFYCONTEXT && action != CRYPT_NEWKEYSET &&
        action != CRYPT_DELETEKEYSET) {
        return NTE_BAD_FLAGS;
    }
    // A null name and an empty one both select the default container.
    const bool namedContainer = containerName != nullptr && *containerName != '\0';
    if (action == CRYPT_VERIFYCONTEXT && namedContainer) return NTE_BAD_FLAGS;

    const ProviderDefinition* provider = nullptr;
    // The provider is resolved before any container is touched, so a bad provider name or type
    // neither creates nor deletes one.
    Status status = ResolveProvider(providerName, type, &provider);
    if (status != ERROR_SUCCESS) return status;

    std::optional<std::string> container;
    if (action != CRYPT_VERIFYCONTEXT) {
        container = namedContainer ? std::string(containerName) : DefaultContainerName();
        switch (action) {
            case CRYPT_NEWKEYSET:
                status = CreateContainer(*container);
                break;
            case CRYPT_DELETEKEYSET:
                status = DeleteContainer(*container);
                if (status == ERROR_SUCCESS) {
                    QVT_LOG_TRACE(kLogTag, "key container \"%s\" deleted", container->c_str());
                }
                // Deletion makes no context: the caller's handle stays 0 even on success, and
                // there is nothing to release.
                return status;
            default:
                // Without an action flag the container must open; a failure is returned to the
                // caller, and no container is created in its place.
                status = OpenContainer(*container);
                break;
        }
        if (status != ERROR_SUCCESS) return status;
    }
    *handle = ProviderTable().Add(std::make_shared<ProviderContext>(*provider, container));
    return *handle != 0 ? ERROR_SUCCESS : NTE_NO_MEMORY;
}

Status GetProvParam(HCRYPTPROV handle, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    const auto context = ProviderTable().Find(handle);
    if (context == nullptr) return NTE_BAD_UID;
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    switch (param) {
        case PP_ENUMALGS: {
            // Zero and CRYPT_NEXT both continue the enumeration. A new context starts at entry 0,
            // so CRYPT_FIRST is needed only to rewind.
            if (flags != 0 && flags != CRYPT_FIRST && flags != CRYPT_NEXT) return NTE_BAD_FLAGS;
            if (data == nullptr) {  // the size of an entry; the cursor stays
                *size = sizeof(PROV_ENUMALGS);
                return ERROR_SUCCESS;
            }
            // This test must stay ahead of NextAlgorithm, which advances the position: a caller
            // with too small a buffer can then retry without losing an entry.
            if (*size < sizeof(PROV_ENUMALGS)) {
                *size = sizeof(PROV_ENUMALGS);
                return ERROR_MORE_DATA;
            }
            // Filling a local entry first leaves the caller's buffer untouched when the
            // enumeration has ended, and the byte copy asks no alignment of that buffer.
            PROV_ENUMALGS entry;
            const Status status = context->NextAlgorithm(flags == CRYPT_FIRST, &entry);
            if (status != ERROR_SUCCESS) return status;
            std::memcpy(data, &entry, sizeof entry);
            *size = sizeof entry;
            return ERROR_SUCCESS;
        }
        case PP_IMPTYPE:
            if (flags != 0) return NTE_BAD_FLAGS;
            return CopyOutDword(CRYPT_IMPL_SOFTWARE, data, size);
        case PP_NAME:
            if (flags != 0) return NTE_BAD_FLAGS;
            return CopyOutText(context->Provider().name, data, size);
        case PP_CONTAINER:
            if (flags != 0) return NTE_BAD_FLAGS;
            if (!context->Container()) return NTE_BAD_KEYSET;
            return CopyOutText(*context->Container(), data, size);
        default:
            return NTE_BAD_TYPE;
    }
}

}  // namespace
}  // namespace qvt::capi

using namespace qvt::capi;

BOOL CryptAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                         DWORD dwProvType, DWORD dwFlags) {
    // Logging starts before the guarded call so that messages from AcquireContext, such as the one
    // for a deleted container, have somewhere to go.
    StartLogging();
    return Export(
        [&] { return AcquireContext(phProv, szContainer, szProvider, dwProvType, dwFlags); });
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    return Export([&]() -> Status {
        // The flags are tested first, so a call with bad flags leaves the handle valid.
        if (dwFlags != 0) return NTE_BAD_FLAGS;
        return ProviderTable().Remove(hProv) != nullptr ? ERROR_SUCCESS : NTE_BAD_UID;
    });
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
    return Export([&] { return GetProvParam(hProv, dwParam, pbData, pdwDataLen, dwFlags); });
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    return Export([&]() -> Status {
        if (ProviderTable().Find(hProv) == nullptr) return NTE_BAD_UID;
        // A request for no bytes succeeds even with a null buffer, but the handle has to be valid
        // first.
        if (dwLen == 0) return ERROR_SUCCESS;
        if (pbBuffer == nullptr) return ERROR_INVALID_PARAMETER;
        // RAND_bytes_ex reports success only as 1, with 0 or a negative value for failure. The
        // buffer is output only; what it held before the call is not used as a seed.
        return RAND_bytes_ex(LibraryContext(), pbBuffer, dwLen, 0) == 1 ? ERROR_SUCCESS : NTE_FAIL;
    });
}

// The library registers its providers as a server does, so that qvt-regsvr (and the
// install step) put the catalogue into the registry.
extern "C" QVT_CAPI_API HRESULT DllRegisterServer() {
    // ERROR_SUCCESS becomes S_OK, and a Win32 code becomes a failing HRESULT: 5 turns into
    // 0x80070005.
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(RegisterProviders()));
}

extern "C" QVT_CAPI_API HRESULT DllUnregisterServer() {
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(UnregisterProviders()));
}
