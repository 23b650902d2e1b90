/*
 * Performs PKCS #1 v1.5 signing, verification, encryption and decryption through OpenSSL's EVP
 * interface, and builds public keys from raw numbers. The two operation classes only gather or
 * hash their input in Update; the key is first used in the closing call, because the padding
 * scheme works on a single block. All key operations get their context from StartRsa, so the
 * library context and the padding are set in one place. Wrong lengths and failed operations come
 * back as CKR codes, while a context that cannot be prepared throws std::runtime_error.
 */
#include "Rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "CryptoContext.h"
#include "Digest.h"

namespace qvt::softtoken {
namespace {

struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;

// The PKCS #1 v1.5 overhead: a message must leave 11 bytes of the modulus for padding.
constexpr size_t kPaddingOverhead = 11;

enum class Use { Sign, Verify, Encrypt, Decrypt };

// Returns a context ready for one operation. The const_cast only satisfies the C signature: the
// context takes its own reference to the key.
PkeyContext StartRsa(const EVP_PKEY* key, Use use) {
    PkeyContext context(
        EVP_PKEY_CTX_new_from_pkey(TokenLibraryContext(), const_cast<EVP_PKEY*>(key), nullptr));
    if (context == nullptr) throw std::runtime_error("no RSA context");
    int ok = 0;
    switch (use) {
        case Use::Sign:
            ok = EVP_PKEY_sign_init(context.get());
            break;
        case Use::Verify:
            ok = EVP_PKEY_verify_init(context.get());
            break;
        case Use::Encrypt:
            ok = EVP_PKEY_encrypt_init(context.get());
            break;
        case Use::Decrypt:
            ok = EVP_PKEY_decrypt_init(context.get());
            break;
    }
    // Padding can be set only after the init call has chosen the operation, so this order is
    // fixed. No signature digest is set on the context, so OpenSSL pads the input as it is; that
    // is why Input has to supply the DigestInfo itself.
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        throw std::runtime_error("RSA operation does not start");
    }
    return context;
}

// The modulus length in bytes, 256 for a 2048-bit key, which is also the length of a signature and
// of a ciphertext.
size_t ModulusSize(const EVP_PKEY* key) { return static_cast<size_t>(EVP_PKEY_get_size(key)); }

// Works in two modes, told apart by digest_: when it is null the caller's bytes are kept and
// signed unchanged, otherwise they are hashed as they arrive.
class RsaSigner final : public SignOperation {
public:
    RsaSigner(std::shared_ptr<const TokenObject> owner, const EVP_PKEY* key,
              CK_MECHANISM_TYPE digest)
        : owner_(std::move(owner)),
          key_(key),
          digestMechanism_(digest),
          digest_(MakeDigest(digest)) {}

    void Update(std::span<const uint8_t> data) override {
        if (digest_ != nullptr) {
            digest_->Update(data);
        } else {
            message_.insert(message_.end(), data.begin(), data.end());
        }
    }

    CK_RV Sign(Bytes& signature) override {
        const Bytes input = Input();
        // With a 256-byte modulus, 245 input bytes pass (245 + 11 = 256) and 246 are refused.
        if (input.size() + kPaddingOverhead > ModulusSize(key_)) {
            return CKR_DATA_LEN_RANGE;
        }
        auto context = StartRsa(key_, Use::Sign);
        size_t length = ModulusSize(key_);
        signature.assign(length, 0);
        if (EVP_PKEY_sign(context.get(), signature.data(), &length, input.data(), input.size()) !=
            1) {
            return CKR_FUNCTION_FAILED;
        }
        // EVP_PKEY_sign takes the buffer's size in `length` and replaces it with the bytes
        // written.
        signature.resize(length);
        return CKR_OK;
    }

    CK_RV Verify(std::span<const uint8_t> signature) override {
        // Checked before Input, so a signature of the wrong length gets its own code and leaves
        // the digest unfinished.
        if (signature.size() != ModulusSize(key_)) {
            return CKR_SIGNATURE_LEN_RANGE;
        }
        const Bytes input = Input();
        auto context = StartRsa(key_, Use::Verify);
        // Only 1 means a match; 0 (mismatch) and negative values (errors) both become
        // CKR_SIGNATURE_INVALID.
        return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), input.data(),
                               input.size()) == 1
                   ? CKR_OK
                   : CKR_SIGNATURE_INVALID;
    }

private:
    // What is signed: the caller's bytes, or the DigestInfo of their digest.
    Bytes Input() {
        if (digest_ == nullptr) {
            return message_;
        }
        const auto prefix = DigestInfoPrefix(digestMechanism_);
        Bytes input(prefix.begin(), prefix.end());
        const Bytes value = digest_->Final();
        input.insert(input.end(), value.begin(), value.end());
        return input;
    }

    // Keeps alive the object that holds the key, since key_ is a bare pointer that owns nothing.
    std::shared_ptr<const TokenObject> owner_;
    const EVP_PKEY* key_;
    CK_MECHANISM_TYPE digestMechanism_;
    std::unique_ptr<Digest> digest_;
    Bytes message_;
};

class RsaCipher final : public CipherOperation {
public:
    RsaCipher(std::shared_ptr<const TokenObject> owner, const EVP_PKEY* key, bool encrypting)
        : owner_(std::move(owner)), key_(key), encrypting_(encrypting) {}

    // Update gives no output, so its bound is 0 and the whole result is accounted for by
    // FinalBound.
    size_t UpdateBound(size_t) const override { return 0; }
    size_t FinalBound() const override { return ModulusSize(key_); }
    // Input is gathered; the whole block is processed by Final.
    CK_RV Update(std::span<const uint8_t> input, qvt::win::SecretBytes& output) override {
        // No limit applies here; RsaEncrypt or RsaDecrypt checks the total length in Final.
        input_.append(input.data(), input.size());
        output.clear();
        return CKR_OK;
    }
    CK_RV Final(qvt::win::SecretBytes& output) override {
        return encrypting_ ? RsaEncrypt(key_, input_.view(), output)
                           : RsaDecrypt(key_, input_.view(), output);
    }

private:
    std::shared_ptr<const TokenObject> owner_;
    const EVP_PKEY* key_;
    bool encrypting_;
    qvt::win::SecretBytes input_;
};

}  // namespace

// Each failure falls through to the single clean-up at the end, where the OpenSSL free functions
// accept null.
EvpKey RsaPublicKey(const Bytes& modulus, const Bytes& exponent) {
    if (modulus.empty() || exponent.empty()) return nullptr;
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* key = nullptr;
    // The tests run left to right, so the numbers are examined only once all three allocations
    // succeeded. A modulus that is even or shorter than 512 bits gives no key; leading zero bytes
    // do not count towards its bits.
    if (n != nullptr && e != nullptr && builder != nullptr && !BN_is_zero(n) &&
        BN_num_bits(n) >= 512 && BN_is_odd(n) &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) == 1) {
        params = OSSL_PARAM_BLD_to_param(builder);
    }
    if (params != nullptr) {
        PkeyContext context(EVP_PKEY_CTX_new_from_name(TokenLibraryContext(), "RSA", nullptr));
        if (context != nullptr && EVP_PKEY_fromdata_init(context.get()) == 1) {
            // The result is not read because `key` stays null on failure, which is what the caller
            // then gets.
            EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
        }
    }
    // The builder refers to n and e until the parameters are made, so the numbers must not be
    // freed any earlier.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    return EvpKey(key);
}

std::unique_ptr<SignOperation> MakeRsaSigner(std::shared_ptr<const TokenObject> owner,
                                             const EVP_PKEY* key, CK_MECHANISM_TYPE digest) {
    return std::make_unique<RsaSigner>(std::move(owner), key, digest);
}

std::unique_ptr<CipherOperation> MakeRsaCipher(std::shared_ptr<const TokenObject> owner,
                                               const EVP_PKEY* key, bool encrypting) {
    return std::make_unique<RsaCipher>(std::move(owner), key, encrypting);
}

CK_RV RsaEncrypt(const EVP_PKEY* key, std::span<const uint8_t> input, qvt::win::SecretBytes& out) {
    const size_t size = ModulusSize(key);
    // Empty input is accepted, as it leaves more than enough room for the padding.
    if (input.size() + kPaddingOverhead > size) {
        return CKR_DATA_LEN_RANGE;
    }
    auto context = StartRsa(key, Use::Encrypt);
    size_t length = size;
    out = qvt::win::SecretBytes(size);
    if (EVP_PKEY_encrypt(context.get(), out.data(), &length, input.data(), input.size()) != 1) {
        return CKR_FUNCTION_FAILED;
    }
    out.resize(length);
    return CKR_OK;
}

CK_RV RsaDecrypt(const EVP_PKEY* key, std::span<const uint8_t> input, qvt::win::SecretBytes& out) {
    const size_t size = ModulusSize(key);
    // A ciphertext is exactly one modulus long, so both shorter and longer input is refused before
    // the key is used.
    if (input.size() != size) {
        return CKR_ENCRYPTED_DATA_LEN_RANGE;
    }
    auto context = StartRsa(key, Use::Decrypt);
    size_t length = size;
    out = qvt::win::SecretBytes(size);
    if (EVP_PKEY_decrypt(context.get(), out.data(), &length, input.data(), input.size()) != 1) {
        out.clear();
        return CKR_ENCRYPTED_DATA_INVALID;
    }
    // The buffer was sized for the whole modulus; a 24-byte key unwrapped with a 2048-bit key
    // shrinks it from 256 to 24.
    out.resize(length);
    return CKR_OK;
}

}  // namespace qvt::softtoken
