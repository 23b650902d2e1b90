/*
 * Implements one key object that holds either a session key's bytes and cipher settings or an RSA
 * key, with a cache of decoded RSA public keys at the end. A session key's data path is Encrypt or
 * Decrypt, which take the lock, call StartCipher to make or reuse the running context, and push
 * the buffer through Transform in place. SetParam changes the settings and drops that context, so
 * the next call builds a new one from them. Export joins the two kinds: the session key's bytes
 * are encrypted by the exchange key's WrapKey, then laid out as a blob. The RSA operations take no
 * lock, because they read members set at construction and left alone afterwards.
 */
#include "Key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "KeyBlobs.h"

namespace qvt::capi {
namespace {

// RC2 and RC4 keys take their salt as more key bytes.
bool TakesSalt(ALG_ID id) { return id == CALG_RC2 || id == CALG_RC4; }

// Copied byte by byte because the caller's pointer need not be aligned for a DWORD. Four readable
// bytes must be there; no length comes with the pointer to check it against.
DWORD ReadDwordParam(const BYTE* data) {
    DWORD value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

}  // namespace

// The address of `algorithm` is kept, so it must outlive the key. Members are initialised in the
// order Key.h declares them, and effectiveBits_ reads material_ after the move into it, so
// material_ must stay declared first. 16 bytes of material give 128 effective bits.
Key::Key(std::shared_ptr<ProviderContext> provider, const Algorithm& algorithm,
         win::SecretBytes material, bool exportable)
    : provider_(std::move(provider)),
      id_(algorithm.id),
      exportable_(exportable),
      algorithm_(&algorithm),
      material_(std::move(material)),
      iv_(algorithm.blockBytes, 0),
      mode_(algorithm.kind == AlgorithmKind::Cipher ? CRYPT_MODE_CBC : 0),
      effectiveBits_(static_cast<DWORD>(material_.size() * 8)) {}

// algorithm_ stays null for an RSA key, which is why the session-key paths test IsRsa() before
// they dereference it.
Key::Key(std::shared_ptr<ProviderContext> provider, ALG_ID id, EvpPkey key, bool exportable)
    : provider_(std::move(provider)), id_(id), exportable_(exportable), rsa_(std::move(key)) {
    BIGNUM* d = nullptr;
    // Whether the private exponent can be read tells a key pair from a public key. The call
    // allocates a copy of it, which must be wiped as well as freed; freeing null is allowed when
    // the call fails.
    hasPrivate_ = EVP_PKEY_get_bn_param(rsa_.get(), OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    BN_clear_free(d);
}

// Zero means no block rule: Encrypt and Decrypt then skip the length checks and the padding.
DWORD Key::BlockBytes() const { return algorithm_ != nullptr ? algorithm_->blockBytes : 0; }

// Takes the lock itself, and std::mutex is not recursive, so code that already holds mutex_ must
// not call this. StartCipher runs under the lock and therefore joins the bytes and the salt on its
// own.
win::SecretBytes Key::Material() const {
    std::lock_guard lock(mutex_);
    win::SecretBytes material = material_.Clone();
    material.append(salt_.data(), salt_.size());
    return material;
}

// Each accepted parameter ends in ResetCipher, so a chunked operation under way is abandoned and
// the next call starts from the new settings. A refused one returns earlier and leaves the running
// state alone. The size of `data` is implied by `param`, so the caller must supply enough bytes.
Status Key::SetParam(DWORD param, const BYTE* data, DWORD flags) {
    if (flags != 0) return NTE_BAD_FLAGS;
    if (data == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    if (IsRsa()) return NTE_BAD_TYPE;
    const bool block = algorithm_->kind == AlgorithmKind::Cipher;
    switch (param) {
        case KP_IV:
            if (!block) return NTE_BAD_TYPE;
            // Reads exactly one block from the caller, 8 bytes for a cipher with 8-byte blocks.
            iv_.assign(data, data + algorithm_->blockBytes);
            break;
        case KP_MODE: {
            const DWORD mode = ReadDwordParam(data);
            // A mode is accepted when CipherName has a name for it with this algorithm, the same
            // name StartCipher later fetches the cipher by.
            if (!block || CipherName(*algorithm_, mode).empty()) return NTE_BAD_DATA;
            mode_ = mode;
            break;
        }
        case KP_PADDING:
            // Nothing is stored, since PKCS#5 is the one padding Encrypt and Decrypt apply. Even
            // so, setting it resets a running operation.
            if (ReadDwordParam(data) != PKCS5_PADDING) return NTE_BAD_DATA;
            break;
        case KP_EFFECTIVE_KEYLEN: {
            const DWORD bits = ReadDwordParam(data);
            if (id_ != CALG_RC2) return NTE_BAD_TYPE;
            if (bits == 0 || bits > 1024) return NTE_BAD_DATA;
            effectiveBits_ = bits;
            break;
        }
        case KP_SALT_EX: {
            if (!TakesSalt(id_)) return NTE_BAD_TYPE;
            const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(data);
            // A null pointer is accepted with a zero count, which asks for an empty salt.
            if (blob->cbData > 0 && blob->pbData == nullptr) return ERROR_INVALID_PARAMETER;
            salt_.assign(blob->pbData, blob->cbData);
            break;
        }
        default:
            return NTE_BAD_TYPE;
    }
    ResetCipher();
    return ERROR_SUCCESS;
}

// The algorithm and the permissions are answered for both kinds of key before the RSA branch; the
// code after that branch may rely on algorithm_ being set.
Status Key::GetParam(DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    if (flags != 0) return NTE_BAD_FLAGS;
    std::lock_guard lock(mutex_);
    const DWORD permissions = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC |
                              (exportable_ ? CRYPT_EXPORT : 0);
    if (param == KP_ALGID) return CopyOutDword(id_, data, size);
    if (param == KP_PERMISSIONS) return CopyOutDword(permissions, data, size);
    if (IsRsa()) {
        // An RSA key works on blocks as long as its modulus, so one number answers both the key
        // length and the block length.
        const DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(rsa_.get()));
        if (param == KP_KEYLEN || param == KP_BLOCKLEN) return CopyOutDword(bits, data, size);
        return NTE_BAD_TYPE;
    }
    const bool block = algorithm_->kind == AlgorithmKind::Cipher;
    switch (param) {
        case KP_KEYLEN:
            // The salt is not counted: 5 bytes of material with 11 bytes of salt still report 40
            // bits.
            return CopyOutDword(static_cast<DWORD>(material_.size() * 8), data, size);
        case KP_BLOCKLEN:
            return CopyOutDword(algorithm_->blockBytes * 8, data, size);
        case KP_IV:
            if (!block) return NTE_BAD_TYPE;
            // This is the IV as it was set, not the chaining value of an operation in progress.
            return CopyOut(iv_, data, size);
        case KP_MODE:
            if (!block) return NTE_BAD_TYPE;
            return CopyOutDword(mode_, data, size);
        case KP_PADDING:
            if (!block) return NTE_BAD_TYPE;
            return CopyOutDword(PKCS5_PADDING, data, size);
        case KP_EFFECTIVE_KEYLEN:
            if (id_ != CALG_RC2) return NTE_BAD_TYPE;
            return CopyOutDword(effectiveBits_, data, size);
        case KP_SALT:
            if (!TakesSalt(id_)) return NTE_BAD_TYPE;
            return CopyOut(salt_.view(), data, size);
        default:
            return NTE_BAD_TYPE;
    }
}

// The caller must hold mutex_ and have ruled out an RSA key. If the same direction is already
// running, its context is kept, which is what chains the chunks of one message. Asking for the
// other direction discards the unfinished operation and starts from the key's IV.
Status Key::StartCipher(Direction direction) {
    if (direction_ == direction) return ERROR_SUCCESS;
    ResetCipher();
    const std::string name = CipherName(*algorithm_, mode_);
    const EvpCipher cipher(EVP_CIPHER_fetch(LibraryContext(), name.c_str(), nullptr));
    EvpCipherCtx context(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || context == nullptr) return NTE_BAD_ALGID;

    win::SecretBytes keyBytes = material_.Clone();
    keyBytes.append(salt_.data(), salt_.size());
    size_t keyLength = keyBytes.size();
    // The parameter array stores pointers to keyLength and rc2Bits, so both locals must live until
    // the first init call has read them. Three slots hold the two possible entries and the end
    // marker.
    unsigned int rc2Bits = effectiveBits_;
    OSSL_PARAM params[3];
    size_t count = 0;
    if (TakesSalt(id_)) {
        params[count++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength);
    }
    if (id_ == CALG_RC2) {
        params[count++] = OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2Bits);
    }
    params[count] = OSSL_PARAM_construct_end();
    const int encrypting = direction == Direction::Encrypting ? 1 : 0;
    // Initialised twice on purpose: the first call selects the cipher and sets the key length, the
    // second loads the key and IV under that length. The comparison in between matters because
    // OpenSSL reads as many key bytes as the context expects, whatever keyBytes holds; a mismatch
    // would read past its end or ignore its tail.
    if (EVP_CipherInit_ex2(context.get(), cipher.get(), nullptr, nullptr, encrypting, params) !=
            1 ||
        static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(context.get())) != keyBytes.size() ||
        EVP_CipherInit_ex2(context.get(), nullptr, keyBytes.data(),
                           iv_.empty() ? nullptr : iv_.data(), encrypting, nullptr) != 1) {
        return NTE_BAD_KEY;
    }
    // Encrypt and Decrypt handle the padding themselves. With OpenSSL's padding on, a decrypting
    // update would hold back the last block, and Transform would fail because fewer bytes came out
    // than went in.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    // The context is stored after every step has succeeded, so a failure leaves the key in the
    // reset state made above.
    cipher_ = std::move(context);
    direction_ = direction;
    return ERROR_SUCCESS;
}

namespace {

// Runs the cipher over `size` bytes in place, in pieces OpenSSL's int lengths can count.
bool Transform(EVP_CIPHER_CTX* context, BYTE* data, size_t size) {
    // 2^30 fits an int and is a multiple of both 8 and 16, so a cut between pieces falls on a
    // block boundary and each update returns as many bytes as it takes.
    constexpr size_t kPiece = size_t{1} << 30;
    for (size_t done = 0; done < size;) {
        const size_t piece = std::min(kPiece, size - done);
        int produced = 0;
        if (EVP_CipherUpdate(context, data + done, &produced, data + done,
                             static_cast<int>(piece)) != 1 ||
            static_cast<size_t>(produced) != piece) {
            return false;
        }
        done += piece;
    }
    return true;
}

}  // namespace

// Non-final chunks must be whole blocks, and the final one may have any length. The order of
// checks lets a caller ask for the size with null `data`, or learn it from ERROR_MORE_DATA, before
// the cipher has advanced.
Status Key::Encrypt(bool final, BYTE* data, DWORD* length, DWORD capacity) {
    if (length == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    if (IsRsa()) return NTE_BAD_KEY;
    const DWORD block = BlockBytes();
    const DWORD size = *length;
    if (block != 0 && !final && size % block != 0) return NTE_BAD_DATA;
    // With 8-byte blocks, a final 20 bytes become (20 / 8 + 1) * 8 = 24, and a final 16 also
    // become 24. The sum is done in 64 bits because padding a size near the top of a DWORD would
    // wrap; the next line refuses such a result.
    const uint64_t padded = block != 0 && final ? (uint64_t{size} / block + 1) * block : size;
    if (padded > UINT32_MAX) return NTE_BAD_LEN;
    *length = static_cast<DWORD>(padded);
    if (data == nullptr) return ERROR_SUCCESS;  // the size query leaves the state as it is
    if (capacity < padded) return ERROR_MORE_DATA;

    const Status status = StartCipher(Direction::Encrypting);
    if (status != ERROR_SUCCESS) return status;
    // PKCS #5 (RFC 8018 §6.1.1): n bytes of value n fill the last block, a whole block
    // when the data already ends on a block boundary.
    std::memset(data + size, static_cast<int>(padded - size), padded - size);
    const bool done = Transform(cipher_.get(), data, padded);
    // A failed transform may have consumed part of the data, so its state cannot be continued and
    // is dropped even when the chunk was not final.
    if (final || !done) ResetCipher();
    return done ? ERROR_SUCCESS : NTE_FAIL;
}

// A final call on a session key resets the cipher on nearly every way out, including a wrong
// length or bad padding, so the next message starts from the IV. A non-final chunk of the wrong
// length is refused without disturbing the chunks before it.
Status Key::Decrypt(bool final, BYTE* data, DWORD* length) {
    if (length == nullptr) return ERROR_INVALID_PARAMETER;
    if (IsRsa()) return DecryptRsaBlock(final, data, length);
    std::lock_guard lock(mutex_);
    const DWORD block = BlockBytes();
    const DWORD size = *length;
    // Padded data holds at least one block, so an empty final chunk is an error for a block
    // cipher. This also keeps `size - 1` below from wrapping.
    if (block != 0 && (size % block != 0 || (final && size == 0))) {
        if (final) ResetCipher();
        return NTE_BAD_DATA;
    }
    if (size > 0 && data == nullptr) return ERROR_INVALID_PARAMETER;

    Status status = StartCipher(Direction::Decrypting);
    if (status != ERROR_SUCCESS) return status;
    status = Transform(cipher_.get(), data, size) ? ERROR_SUCCESS : NTE_FAIL;
    if (status == ERROR_SUCCESS && final && block != 0) {
        // The last byte gives the padding length, and that many trailing bytes must all equal it.
        // With 8-byte blocks, a last byte of 3 needs the final three bytes to be 3 and shortens 24
        // to 21; 0 or 9 is refused.
        const BYTE pad = data[size - 1];
        bool good = pad >= 1 && pad <= block;
        for (DWORD i = 1; good && i <= pad; ++i) good = data[size - i] == pad;
        if (good) {
            *length = size - pad;
        } else {
            status = NTE_BAD_DATA;
        }
    }
    if (final || status != ERROR_SUCCESS) ResetCipher();
    return status;
}

Status Key::DecryptRsaBlock(bool final, BYTE* data, DWORD* length) const {
    if (!hasPrivate_ || id_ != CALG_RSA_KEYX) return NTE_BAD_KEY;
    if (!final) return NTE_BAD_DATA;  // one block, always the last one
    if (data == nullptr || *length == 0) return NTE_BAD_DATA;
    // CryptoAPI holds the block little-endian; PKCS#1 reads it big-endian.
    std::vector<BYTE> block(data, data + *length);
    std::reverse(block.begin(), block.end());
    win::SecretBytes plain;
    const Status status = UnwrapKey(block, false, &plain);
    // UnwrapKey also answers NTE_BAD_KEY when OpenSSL refuses the size query. The key itself was
    // checked at the top, so that answer is passed on as bad data.
    if (status != ERROR_SUCCESS) return status == NTE_BAD_KEY ? NTE_BAD_DATA : status;
    std::memcpy(data, plain.data(), plain.size());
    win::CleanseMemory(data + plain.size(), *length - plain.size());
    *length = static_cast<DWORD>(plain.size());
    return ERROR_SUCCESS;
}

// `exchange` and CRYPT_OAEP belong to SIMPLEBLOB and are refused for the other kinds. A public key
// blob needs no export permission; the three kinds that carry key material do.
Status Key::Export(const Key* exchange, DWORD blobType, DWORD flags, win::SecretBytes* blob) const {
    if ((flags & ~CRYPT_OAEP) != 0 || (flags != 0 && blobType != SIMPLEBLOB)) {
        return NTE_BAD_FLAGS;
    }
    if (blobType != SIMPLEBLOB && exchange != nullptr) return ERROR_INVALID_PARAMETER;
    switch (blobType) {
        case PUBLICKEYBLOB:
        case PRIVATEKEYBLOB: {
            if (!IsRsa()) return NTE_BAD_KEY;
            const bool withPrivate = blobType == PRIVATEKEYBLOB;
            if (withPrivate && !hasPrivate_) return NTE_BAD_KEY;
            if (withPrivate && !exportable_) return NTE_BAD_KEY_STATE;
            RsaComponents components;
            const Status status = RsaComponentsFromKey(rsa_.get(), withPrivate, &components);
            if (status != ERROR_SUCCESS) return status;
            *blob = WriteRsaBlob(id_, components);
            return ERROR_SUCCESS;
        }
        case SIMPLEBLOB: {
            if (IsRsa()) return NTE_BAD_KEY;
            if (!exportable_) return NTE_BAD_KEY_STATE;
            if (exchange == nullptr || !exchange->IsRsa()) return NTE_BAD_KEY;
            std::vector<BYTE> wrapped;
            const Status status =
                exchange->WrapKey(Material().view(), (flags & CRYPT_OAEP) != 0, &wrapped);
            if (status != ERROR_SUCCESS) return status;
            // WrapKey gives big-endian bytes; WriteSimpleBlob turns them into the blob's
            // little-endian order.
            const std::vector<BYTE> simple = WriteSimpleBlob(id_, CALG_RSA_KEYX, wrapped);
            blob->assign(simple.data(), simple.size());
            return ERROR_SUCCESS;
        }
        case PLAINTEXTKEYBLOB: {
            if (IsRsa()) return NTE_BAD_KEY;
            if (!exportable_) return NTE_BAD_KEY_STATE;
            *blob = WritePlainTextKeyBlob(id_, Material().view());
            return ERROR_SUCCESS;
        }
        default:
            return NTE_BAD_TYPE;
    }
}

namespace {

// An operation context of an RSA key with its padding, or null.
EvpPkeyCtx RsaContext(EVP_PKEY* key, bool encrypt, bool oaep) {
    // The padding can be set only once the context has been initialised for an operation, so the
    // order of these conditions matters.
    EvpPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(LibraryContext(), key, nullptr));
    if (context == nullptr ||
        (encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get())) !=
            1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(),
                                     oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) != 1) {
        return nullptr;
    }
    return context;
}

}  // namespace

// Runs in two passes: a call without an output buffer asks for the size, then the real one
// encrypts. Needs an RSA key, which Export checks before it calls.
Status Key::WrapKey(std::span<const BYTE> key, bool oaep, std::vector<BYTE>* wrapped) const {
    const EvpPkeyCtx context = RsaContext(rsa_.get(), true, oaep);
    size_t size = 0;
    if (context == nullptr ||
        EVP_PKEY_encrypt(context.get(), nullptr, &size, key.data(), key.size()) != 1) {
        return NTE_BAD_KEY;
    }
    wrapped->resize(size);
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 1024-bit key wraps at most 128 - 11 = 117
    // bytes.
    if (EVP_PKEY_encrypt(context.get(), wrapped->data(), &size, key.data(), key.size()) != 1) {
        return NTE_BAD_LEN;  // the key does not fit the modulus with its padding
    }
    wrapped->resize(size);
    return ERROR_SUCCESS;
}

// The size query gives an upper bound, so the buffer is cut to the real length after decryption.
// `key` is assigned on success alone, and an empty plaintext counts as bad data.
Status Key::UnwrapKey(std::span<const BYTE> wrapped, bool oaep, win::SecretBytes* key) const {
    if (!IsRsa() || !hasPrivate_) return NTE_BAD_KEY;
    const EvpPkeyCtx context = RsaContext(rsa_.get(), false, oaep);
    size_t size = 0;
    if (context == nullptr ||
        EVP_PKEY_decrypt(context.get(), nullptr, &size, wrapped.data(), wrapped.size()) != 1) {
        return NTE_BAD_KEY;
    }
    win::SecretBytes plain(size);
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &size, wrapped.data(), wrapped.size()) != 1 ||
        size == 0) {
        return NTE_BAD_DATA;
    }
    plain.resize(size);
    *key = std::move(plain);
    return ERROR_SUCCESS;
}

namespace {

// Null means the bytes were not a key; failing to get a decoder throws instead, so callers can
// tell the two apart. The "type-specific" structure asks for a bare RSAPublicKey rather than a
// SubjectPublicKeyInfo.
EvpPkey DecodeRsaPublicKeyNow(std::span<const BYTE> encoded) {
    EVP_PKEY* decoded = nullptr;
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
        &decoded, "DER", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, LibraryContext(), nullptr);
    if (decoder == nullptr) throw std::bad_alloc();
    const unsigned char* data = encoded.data();
    size_t size = encoded.size();
    // The decoder moves `data` and `size` past what it read, so a size of zero proves that no
    // bytes trail the key.
    const bool ok =
        data != nullptr && OSSL_DECODER_from_data(decoder, &data, &size) == 1 && size == 0;
    OSSL_DECODER_CTX_free(decoder);
    // Ownership is taken before `ok` is looked at, so a key decoded from input with trailing bytes
    // is still freed.
    EvpPkey key(decoded);
    return ok ? std::move(key) : nullptr;
}

// The public keys decoded last, by their encoding: a verifier meets the same few signers'
// keys again and again, and setting up a decoder costs far more than the key. A key is
// never changed once made, so the callers share it.
class DecodedKeys {
public:
    // OpenSSL's own clean-up at exit comes after this object's.
    DecodedKeys() { OPENSSL_init_crypto(0, nullptr); }
    // Compares whole encodings, so a hit means identical bytes. The extra reference is taken under
    // the lock, before another thread's Keep could evict the entry and free its key.
    EvpPkey Find(std::span<const BYTE> encoded) {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            if (std::equal(entry.encoded.begin(), entry.encoded.end(), encoded.begin(),
                           encoded.end())) {
                return Share(entry.key.get());
            }
        }
        return nullptr;
    }
    void Keep(std::span<const BYTE> encoded, EVP_PKEY* key) {
        std::lock_guard lock(mutex_);
        // Drops the entry added first, not the one used least recently, as Find does not reorder.
        // Two threads that miss on the same encoding may both add it, which costs a slot but gives
        // no wrong answer.
        if (entries_.size() >= kKept) entries_.erase(entries_.begin());
        entries_.push_back({std::vector<BYTE>(encoded.begin(), encoded.end()), Share(key)});
    }

private:
    static constexpr size_t kKept = 32;
    struct Entry {
        std::vector<BYTE> encoded;
        EvpPkey key;
    };
    // Adds a reference for the returned owner, so the cache and each caller release their own and
    // the key lives until the last one is gone.
    static EvpPkey Share(EVP_PKEY* key) {
        EVP_PKEY_up_ref(key);
        return EvpPkey(key);
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Gone with the library, as its static objects are.
DecodedKeys& Decoded() {
    static DecodedKeys keys;
    return keys;
}

}  // namespace

EvpPkey DecodeRsaPublicKey(std::span<const BYTE> encoded) {
    // Decoding runs outside the cache's lock, so a slow decode does not hold up other lookups.
    // Failures are not remembered: the same bad bytes are decoded again each time.
    if (EvpPkey known = Decoded().Find(encoded)) return known;
    EvpPkey key = DecodeRsaPublicKeyNow(encoded);
    if (key != nullptr) Decoded().Keep(encoded, key.get());
    return key;
}

}  // namespace qvt::capi
