/*
 * Sets up the OpenSSL context shared by the whole library and copies results out to callers.
 * CopyOutDword and CopyOutText only turn their value into bytes and pass it to CopyOut, so the
 * size rules are kept in one place.
 */
#include "Library.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace qvt::capi {
namespace {

// The context and its providers live until the process ends: keys and hashes of any
// thread may still use them from static destructors.
struct OpenSslContext {
    OSSL_LIB_CTX* context = nullptr;

    OpenSslContext() {
        context = OSSL_LIB_CTX_new();
        if (context == nullptr || OSSL_PROVIDER_load(context, "default") == nullptr ||
            OSSL_PROVIDER_load(context, "legacy") == nullptr) {
            throw std::runtime_error("OpenSSL's default and legacy providers do not load");
        }
    }
};

}  // namespace

OSSL_LIB_CTX* LibraryContext() {
    // Never deleted, on purpose. If the constructor throws, the static stays unset and the next
    // call tries again.
    static OpenSslContext* const context = new OpenSslContext();
    return context->context;
}

void StartLogging() {
    static std::once_flag once;
    std::call_once(once, [] { LogReadSettings(); });
}

Status CopyOut(std::span<const BYTE> data, BYTE* buffer, DWORD* size) {
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    // The capacity is read before *size is overwritten. With 20 bytes of data and *size 16, *size
    // becomes 20 and nothing is copied.
    const DWORD available = *size;
    *size = static_cast<DWORD>(data.size());
    if (buffer == nullptr) return ERROR_SUCCESS;
    if (available < data.size()) return ERROR_MORE_DATA;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return ERROR_SUCCESS;
}

Status CopyOutDword(DWORD value, BYTE* buffer, DWORD* size) {
    BYTE bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    return CopyOut(bytes, buffer, size);
}

Status CopyOutText(std::string_view text, BYTE* buffer, DWORD* size) {
    std::string terminated(text);
    // The terminator counts: "abc" needs 4 bytes.
    return CopyOut({reinterpret_cast<const BYTE*>(terminated.c_str()), terminated.size() + 1},
                   buffer, size);
}

}  // namespace qvt::capi
