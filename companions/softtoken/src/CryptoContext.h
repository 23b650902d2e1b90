// The token's own OpenSSL library context: the default provider and the legacy provider
// (RC2, RC4, DES), loaded for the token alone so that the process's default context and
// whatever the host loaded into it stay as they are. Made on first use, kept for the
// process; thread-safe.
#pragma once

#include <openssl/types.h>

#include <memory>

namespace qvt::softtoken {

// The context; throws std::runtime_error when a provider cannot be loaded.
OSSL_LIB_CTX* TokenLibraryContext();

struct EvpMdDeleter {
    void operator()(EVP_MD* md) const noexcept;
};
using EvpMdPtr = std::unique_ptr<EVP_MD, EvpMdDeleter>;
struct EvpCipherDeleter {
    void operator()(EVP_CIPHER* cipher) const noexcept;
};
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, EvpCipherDeleter>;

// An algorithm fetched from the token's context; throws when it is missing.
EvpMdPtr FetchDigest(const char* name);
EvpCipherPtr FetchCipher(const char* name);

}  // namespace qvt::softtoken
