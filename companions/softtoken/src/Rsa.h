// RSA with PKCS #1 v1.5 padding (RFC 8017 §8.2, §7.2): CKM_RSA_PKCS signs the caller's
// bytes as they are (a DigestInfo, usually) and encrypts, decrypts, wraps and unwraps;
// CKM_MD2_RSA_PKCS, CKM_MD5_RSA_PKCS, CKM_SHA1_RSA_PKCS and the SHA-2 ones (SHA-256, SHA-384,
// SHA-512) hash the data first and sign its DigestInfo.
#pragma once

#include <memory>

#include "Session.h"
#include "TokenObject.h"

namespace qvt::softtoken {

// An RSA public key from its modulus and public exponent (big-endian bytes); null when they
// do not make a key.
EvpKey RsaPublicKey(const Bytes& modulus, const Bytes& exponent);

// `digest` is a digest mechanism of MakeDigest, or 0 for CKM_RSA_PKCS. `key` belongs to `owner`
// (the key object, or its credential), which the operation holds while it runs.
std::unique_ptr<SignOperation> MakeRsaSigner(std::shared_ptr<const TokenObject> owner,
                                             const EVP_PKEY* key, CK_MECHANISM_TYPE digest);
std::unique_ptr<CipherOperation> MakeRsaCipher(std::shared_ptr<const TokenObject> owner,
                                               const EVP_PKEY* key, bool encrypting);

// One-shot PKCS #1 v1.5 encryption and decryption, for wrapping and unwrapping keys.
CK_RV RsaEncrypt(const EVP_PKEY* key, std::span<const uint8_t> input, qvt::win::SecretBytes& out);
CK_RV RsaDecrypt(const EVP_PKEY* key, std::span<const uint8_t> input, qvt::win::SecretBytes& out);

}  // namespace qvt::softtoken
