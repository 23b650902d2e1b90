// A key behind an HCRYPTKEY: a session key of a cipher (RC2, RC4, DES, triple DES, AES),
// or an RSA key (a key pair of a container slot, or a public key).
//
// A session key keeps its material in secret memory, its parameters (mode, IV, salt,
// effective length, padding) and, between the first and the final call of a chunked
// encryption or decryption, the cipher's state. The final call adds or removes the PKCS#5
// padding and puts the state back to the key's IV, so the key can start again.
//
// Threading: every member may be called from any thread; one lock per key serialises them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Algorithms.h"
#include "Library.h"
#include "OpenSsl.h"
#include "ProviderContext.h"
#include "win/secret.h"

namespace qvt::capi {

class Key {
public:
    // A session key of `algorithm` with the given material (salt none, IV zeros, mode CBC
    // for block ciphers, effective length the key's length).
    Key(std::shared_ptr<ProviderContext> provider, const Algorithm& algorithm,
        win::SecretBytes material, bool exportable);
    // An RSA key: CALG_RSA_KEYX or CALG_RSA_SIGN, a key pair or a public key.
    Key(std::shared_ptr<ProviderContext> provider, ALG_ID id, EvpPkey key, bool exportable);

    ALG_ID Id() const { return id_; }
    bool IsRsa() const { return rsa_ != nullptr; }
    bool HasPrivateKey() const { return hasPrivate_; }
    const std::shared_ptr<ProviderContext>& Provider() const { return provider_; }
    // The RSA key (null for a session key).
    EVP_PKEY* RsaKey() const { return rsa_.get(); }
    // A copy of a session key's material (its bytes, then its salt).
    win::SecretBytes Material() const;

    Status SetParam(DWORD param, const BYTE* data, DWORD flags);
    Status GetParam(DWORD param, BYTE* data, DWORD* size, DWORD flags);

    // CryptEncrypt and CryptDecrypt on `length` bytes in place (`capacity` bytes of room).
    Status Encrypt(bool final, BYTE* data, DWORD* length, DWORD capacity);
    // An RSA key-exchange pair decrypts one PKCS#1 v1.5 block (little-endian, as CryptoAPI
    // holds it) in a single final call.
    Status Decrypt(bool final, BYTE* data, DWORD* length);

    // The key as a blob (capi/keys.h); `exchange` is the key that wraps a SIMPLEBLOB. Blobs
    // are handed out in secret memory, as two of the four kinds carry a secret.
    Status Export(const Key* exchange, DWORD blobType, DWORD flags, win::SecretBytes* blob) const;

    // RSA: encrypts (PKCS#1 v1.5, or OAEP) a session key's bytes for this key, big-endian.
    Status WrapKey(std::span<const BYTE> key, bool oaep, std::vector<BYTE>* wrapped) const;
    // RSA key pairs: the reverse.
    Status UnwrapKey(std::span<const BYTE> wrapped, bool oaep, win::SecretBytes* key) const;

private:
    enum class Direction { None, Encrypting, Decrypting };

    Status StartCipher(Direction direction);
    void ResetCipher() {
        cipher_.reset();
        direction_ = Direction::None;
    }
    DWORD BlockBytes() const;
    Status DecryptRsaBlock(bool final, BYTE* data, DWORD* length) const;

    const std::shared_ptr<ProviderContext> provider_;
    const ALG_ID id_;
    const bool exportable_;
    mutable std::mutex mutex_;

    // Session keys.
    const Algorithm* algorithm_ = nullptr;
    win::SecretBytes material_;
    win::SecretBytes salt_;
    std::vector<BYTE> iv_;
    DWORD mode_ = 0;
    DWORD effectiveBits_ = 0;
    EvpCipherCtx cipher_;
    Direction direction_ = Direction::None;

    // RSA keys.
    EvpPkey rsa_;
    bool hasPrivate_ = false;
};

// The RSA public key of an RSAPublicKey encoding (RFC 8017 appendix A.1.1), the content
// of a SubjectPublicKeyInfo's BIT STRING; null when the bytes are not exactly one.
EvpPkey DecodeRsaPublicKey(std::span<const BYTE> encoded);

}  // namespace qvt::capi
