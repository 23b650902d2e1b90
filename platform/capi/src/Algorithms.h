// The algorithms this library implements: what each ALG_ID is in OpenSSL, and which of
// them each provider offers with which key lengths.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "capi/types.h"

namespace qvt::capi {

enum class AlgorithmKind { Cipher, StreamCipher, Hash, Hmac, RsaKeyExchange, RsaSignature };

// Facts of an algorithm that do not depend on the provider.
struct Algorithm {
    ALG_ID id;
    AlgorithmKind kind;
    const char* name;     // PROV_ENUMALGS's name
    const char* openssl;  // ciphers: the name without its mode ("AES-128"); hashes: the digest
    DWORD blockBytes;     // ciphers: block length in bytes (0 for a stream cipher)
    DWORD keyBytes;       // fixed-length ciphers: the key's length in bytes; else 0
    DWORD hashBytes;      // hashes: the length of the hash value
};

// The algorithm of an ALG_ID, or null when this library has no such algorithm.
const Algorithm* FindAlgorithm(ALG_ID id);

// The OpenSSL cipher name of a block cipher in a CRYPT_MODE_ (or the stream cipher's own
// name); empty for a mode the cipher does not have.
std::string CipherName(const Algorithm& algorithm, DWORD mode);

// One algorithm of a provider, with the key lengths it takes (bits; for hashes the hash
// length, and 0 for HMAC).
struct ProviderAlgorithm {
    ALG_ID id;
    DWORD defaultBits;
    DWORD minBits;
    DWORD maxBits;
};

// A provider this library implements.
struct ProviderDefinition {
    const char* name;
    DWORD type;
    size_t column;  // of the table of offers (Algorithms.cpp)

    // The provider's algorithms in the order PP_ENUMALGS lists them.
    std::span<const ProviderAlgorithm> Algorithms() const;
    // One of them, or null when the provider does not offer it.
    const ProviderAlgorithm* Find(ALG_ID id) const;
};

// The providers, in the order they are registered.
std::span<const ProviderDefinition> Providers();
// The provider of this name (compared without regard to case), or null.
const ProviderDefinition* FindProvider(std::string_view name);

}  // namespace qvt::capi
