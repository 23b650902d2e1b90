/*
 * Builds one private OpenSSL library context on first use and fetches digests and ciphers from it.
 * Both fetch functions go through TokenLibraryContext, so whichever runs first loads the
 * providers.
 */
#include "CryptoContext.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace qvt::softtoken {
namespace {

struct Context {
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;

    Context() {
        context = OSSL_LIB_CTX_new();
        if (context == nullptr) {
            throw std::runtime_error("no OpenSSL library context");
        }
        defaultProvider = OSSL_PROVIDER_load(context, "default");
        legacyProvider = OSSL_PROVIDER_load(context, "legacy");
        // Release is called by hand because a constructor that throws does not run its own
        // destructor.
        if (defaultProvider == nullptr || legacyProvider == nullptr) {
            Release();
            throw std::runtime_error("the OpenSSL default or legacy provider does not load");
        }
    }
    ~Context() { Release(); }
    // Providers are unloaded before the context they belong to is freed. The null checks let it
    // run after a partial load.
    void Release() noexcept {
        if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(context);
        legacyProvider = defaultProvider = nullptr;
        context = nullptr;
    }
};

}  // namespace

OSSL_LIB_CTX* TokenLibraryContext() {
    static std::mutex mutex;
    static std::unique_ptr<Context> context;
    std::lock_guard lock(mutex);
    // If the constructor throws, the pointer stays null and the next call tries again; the lock
    // keeps two first callers from both building one.
    if (context == nullptr) {
        context = std::make_unique<Context>();
    }
    return context->context;
}

void EvpMdDeleter::operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
void EvpCipherDeleter::operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }

EvpMdPtr FetchDigest(const char* name) {
    EvpMdPtr md(EVP_MD_fetch(TokenLibraryContext(), name, nullptr));
    if (md == nullptr) {
        throw std::runtime_error(std::string("digest not available: ") + name);
    }
    return md;
}

EvpCipherPtr FetchCipher(const char* name) {
    EvpCipherPtr cipher(EVP_CIPHER_fetch(TokenLibraryContext(), name, nullptr));
    if (cipher == nullptr) {
        throw std::runtime_error(std::string("cipher not available: ") + name);
    }
    return cipher;
}

}  // namespace qvt::softtoken
