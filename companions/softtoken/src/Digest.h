// Message digests: MD2 (from Crypto++, which OpenSSL 3 no longer builds), MD5, SHA-1, SHA-256,
// SHA-384 and SHA-512 (OpenSSL, in the token's own library context).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "softtoken/cryptoki.h"

namespace qvt::softtoken {

class Digest {
public:
    virtual ~Digest() = default;
    virtual void Update(std::span<const uint8_t> data) = 0;
    // The digest; the object is spent afterwards.
    virtual std::vector<uint8_t> Final() = 0;
    virtual size_t Size() const = 0;
};

// A digest for CKM_MD2, CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384 or CKM_SHA512; null for any
// other mechanism.
std::unique_ptr<Digest> MakeDigest(CK_MECHANISM_TYPE mechanism);

// The DER DigestInfo prefix of a digest mechanism (PKCS #1 v2.2 §9.2, note 1): the bytes that
// go before the digest value; empty for an unknown mechanism.
std::span<const uint8_t> DigestInfoPrefix(CK_MECHANISM_TYPE digest);

}  // namespace qvt::softtoken
