// Hashes, HMACs and signatures (capi/hashes.h).
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "Handles.h"
#include "Hash.h"
#include "Key.h"
#include "KeyContainers.h"
#include "capi/hashes.h"

namespace qvt::capi {

// Keeps a pointer to the algorithm, not a copy, so the algorithm must outlive the hash. No OpenSSL
// context is made until Start.
Hash::Hash(std::shared_ptr<ProviderContext> provider, const Algorithm& algorithm)
    : provider_(std::move(provider)), id_(algorithm.id), digest_(&algorithm) {}

// The digest is still unknown here, so feeding data or taking the value before SetParam has chosen
// one fails in Start.
Hash::Hash(std::shared_ptr<ProviderContext> provider, win::SecretBytes key)
    : provider_(std::move(provider)), id_(CALG_HMAC), hmacKey_(std::move(key)) {}

// Makes the OpenSSL context on the first data, once the digest is known.
Status Hash::Start() {
    // Start and Finish take no lock themselves: their callers already hold mutex_, which is not
    // recursive.
    if (digestContext_ != nullptr || macContext_ != nullptr) return ERROR_SUCCESS;
    if (digest_ == nullptr) return NTE_BAD_HASH_STATE;  // an HMAC without HP_HMAC_INFO
    if (id_ == CALG_HMAC) {
        const EvpMac mac(EVP_MAC_fetch(LibraryContext(), "HMAC", nullptr));
        EvpMacCtx context(mac != nullptr ? EVP_MAC_CTX_new(mac.get()) : nullptr);
        // A length of 0 lets OpenSSL measure the name itself. The const_cast is needed because
        // OSSL_PARAM has no const pointer; the name is only read.
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                             const_cast<char*>(digest_->openssl), 0),
            OSSL_PARAM_construct_end()};
        if (context == nullptr ||
            EVP_MAC_init(context.get(), hmacKey_.data(), hmacKey_.size(), params) != 1) {
            return NTE_FAIL;
        }
        // The member is set only after initialisation succeeded, so a failed start leaves the hash
        // unstarted and a later call tries again. The context holds its own reference to the
        // algorithm, so the fetched one may go at the end of the block.
        macContext_ = std::move(context);
        return ERROR_SUCCESS;
    }
    const EvpMd md(EVP_MD_fetch(LibraryContext(), digest_->openssl, nullptr));
    EvpMdCtx context(EVP_MD_CTX_new());
    if (md == nullptr || context == nullptr ||
        EVP_DigestInit_ex2(context.get(), md.get(), nullptr) != 1) {
        return NTE_FAIL;
    }
    digestContext_ = std::move(context);
    return ERROR_SUCCESS;
}

Status Hash::Update(const BYTE* data, DWORD size) {
    std::lock_guard lock(mutex_);
    if (finished_) return NTE_BAD_HASH_STATE;
    Status status = Start();
    // Even an empty update starts the hash, and for an HMAC that already settles the digest:
    // SetParam refuses HP_HMAC_INFO afterwards.
    if (status != ERROR_SUCCESS || size == 0) return status;
    const int done = macContext_ != nullptr ? EVP_MAC_update(macContext_.get(), data, size)
                                            : EVP_DigestUpdate(digestContext_.get(), data, size);
    return done == 1 ? ERROR_SUCCESS : NTE_FAIL;
}

// Safe to repeat: the first success stores the value and later calls return at once, also for a
// value set through HP_HASHVAL. Without any data, Start makes the context here and the result is
// the hash of an empty message.
Status Hash::Finish() {
    if (finished_) return ERROR_SUCCESS;
    Status status = Start();
    if (status != ERROR_SUCCESS) return status;
    // Sized for the largest digest and trimmed to what was written, so SHA-1 goes from 64 bytes
    // down to 20.
    value_.resize(EVP_MAX_MD_SIZE);
    bool done = false;
    if (macContext_ != nullptr) {
        size_t size = 0;
        done = EVP_MAC_final(macContext_.get(), value_.data(), &size, value_.size()) == 1;
        value_.resize(size);
    } else {
        unsigned int size = 0;
        done = EVP_DigestFinal_ex(digestContext_.get(), value_.data(), &size) == 1;
        value_.resize(size);
    }
    if (!done) return NTE_FAIL;
    // From here on the value is answered from value_, so the contexts and the key are no longer
    // needed.
    finished_ = true;
    macContext_.reset();
    digestContext_.reset();
    hmacKey_.clear();
    return ERROR_SUCCESS;
}

// No length comes with the data: the caller must supply a whole HMAC_INFO, or as many bytes as the
// digest has.
Status Hash::SetParam(DWORD param, const BYTE* data) {
    if (data == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    switch (param) {
        case HP_HMAC_INFO: {
            if (id_ != CALG_HMAC) return NTE_BAD_TYPE;
            // The digest may be chosen again until the MAC context exists; after that, data may
            // have gone in under the old one.
            if (macContext_ != nullptr || finished_) return NTE_BAD_HASH_STATE;
            const auto* info = reinterpret_cast<const HMAC_INFO*>(data);
            // OpenSSL's HMAC uses the standard padding strings, so a caller's own inner or outer
            // string cannot be honoured.
            if (info->cbInnerString != 0 || info->cbOuterString != 0) return NTE_BAD_DATA;
            const Algorithm* digest = FindAlgorithm(info->HashAlgid);
            // The digest must be a plain hash that this hash's provider offers, not merely one the
            // library knows.
            if (digest == nullptr || digest->kind != AlgorithmKind::Hash ||
                provider_->Provider().Find(info->HashAlgid) == nullptr) {
                return NTE_BAD_ALGID;
            }
            digest_ = digest;
            return ERROR_SUCCESS;
        }
        case HP_HASHVAL:
            if (id_ == CALG_HMAC) return NTE_BAD_TYPE;
            if (finished_) return NTE_BAD_HASH_STATE;
            // Takes over a digest computed elsewhere, such as 20 bytes for SHA-1, so that it can
            // be signed without its data. Anything hashed so far is dropped. digest_ is not null
            // here, as only an HMAC starts without one.
            value_.assign(data, data + digest_->hashBytes);
            finished_ = true;
            digestContext_.reset();
            return ERROR_SUCCESS;
        default:
            return NTE_BAD_TYPE;
    }
}

Status Hash::GetParam(DWORD param, BYTE* data, DWORD* size) {
    std::lock_guard lock(mutex_);
    switch (param) {
        case HP_ALGID:
            return CopyOutDword(id_, data, size);
        case HP_HASHSIZE:
            if (digest_ == nullptr) return NTE_BAD_HASH_STATE;
            return CopyOutDword(digest_->hashBytes, data, size);
        case HP_HASHVAL: {
            if (data == nullptr && !finished_) {  // a size query leaves the hash open
                if (digest_ == nullptr) return NTE_BAD_HASH_STATE;
                *size = digest_->hashBytes;
                return ERROR_SUCCESS;
            }
            // The hash is closed before CopyOut deals with the caller's buffer, so it takes no
            // more data even if copying fails; the value is kept for another try.
            const Status status = Finish();
            if (status != ERROR_SUCCESS) return status;
            return CopyOut(value_, data, size);
        }
        default:
            return NTE_BAD_TYPE;
    }
}

// Gives out a copy, so callers sign or verify without holding the lock. A null digest marks an
// HMAC, which both SignHash and VerifySignature refuse.
Status Hash::Value(std::vector<BYTE>* value, const Algorithm** digest) {
    std::lock_guard lock(mutex_);
    const Status status = Finish();
    if (status != ERROR_SUCCESS) return status;
    *value = value_;
    *digest = id_ == CALG_HMAC ? nullptr : digest_;
    return ERROR_SUCCESS;
}

// An RSA signature operation over a hash value: with the digest's DigestInfo, or (digest
// null) over the bare value.
EvpPkeyCtx RsaSignatureContext(EVP_PKEY* key, bool sign, const Algorithm* digest) {
    EvpPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(LibraryContext(), key, nullptr));
    if (context == nullptr ||
        (sign ? EVP_PKEY_sign_init(context.get()) : EVP_PKEY_verify_init(context.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return nullptr;
    }
    // With a digest set, OpenSSL puts the value into a DigestInfo before padding: a SHA-1 value of
    // 20 bytes is signed as 35. Without one, the value is padded as it is.
    if (digest != nullptr) {
        const EvpMd md(EVP_MD_fetch(LibraryContext(), digest->openssl, nullptr));
        if (md == nullptr || EVP_PKEY_CTX_set_signature_md(context.get(), md.get()) != 1) {
            return nullptr;
        }
    }
    return context;
}

namespace {

Status CreateHash(HCRYPTPROV handle, ALG_ID id, HCRYPTKEY keyHandle, DWORD flags,
                  HCRYPTHASH* result) {
    const auto provider = ProviderTable().Find(handle);
    if (provider == nullptr) return NTE_BAD_UID;
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    // The result is already zeroed, so a failure from here on leaves the caller with a null handle
    // rather than an old one.
    if (flags != 0) return NTE_BAD_FLAGS;
    const Algorithm* algorithm = FindAlgorithm(id);
    if (algorithm == nullptr || provider->Provider().Find(id) == nullptr ||
        (algorithm->kind != AlgorithmKind::Hash && algorithm->kind != AlgorithmKind::Hmac)) {
        return NTE_BAD_ALGID;
    }
    std::shared_ptr<Hash> hash;
    if (algorithm->kind == AlgorithmKind::Hmac) {
        const auto key = KeyTable().Find(keyHandle);
        // An HMAC needs the raw bytes of a session key, which an RSA key does not have. The hash
        // takes those bytes by value and keeps no hold on the key object.
        if (key == nullptr || key->IsRsa()) return NTE_BAD_KEY;
        hash = std::make_shared<Hash>(provider, key->Material());
    } else {
        // A plain digest has no use for a key, so any key handle is refused.
        if (keyHandle != 0) return NTE_BAD_KEY;
        hash = std::make_shared<Hash>(provider, *algorithm);
    }
    *result = HashTable().Add(std::move(hash));
    return *result != 0 ? ERROR_SUCCESS : NTE_NO_MEMORY;
}

Status SignHash(HCRYPTHASH handle, DWORD keySpec, DWORD flags, BYTE* signature, DWORD* size) {
    const auto hash = HashTable().Find(handle);
    if (hash == nullptr) return NTE_BAD_HASH;
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    if ((flags & ~CRYPT_NOHASHOID) != 0) return NTE_BAD_FLAGS;
    const auto& provider = hash->Provider();
    if (!provider->Container() || (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)) {
        return NTE_NO_KEY;
    }
    EvpPkey key;
    bool exportable = false;
    Status status = provider->ContainerKey(keySpec, &key, &exportable);
    if (status != ERROR_SUCCESS) return status;
    const size_t length = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    // Size queries and short buffers are answered before the value is taken, so the hash stays
    // open for more data. The key must exist even for a query, as the size comes from it.
    if (signature == nullptr) {
        *size = static_cast<DWORD>(length);
        return ERROR_SUCCESS;
    }
    if (*size < length) {
        *size = static_cast<DWORD>(length);
        return ERROR_MORE_DATA;
    }
    std::vector<BYTE> value;
    const Algorithm* digest = nullptr;
    status = hash->Value(&value, &digest);
    if (status != ERROR_SUCCESS) return status;
    if (digest == nullptr) return NTE_BAD_ALGID;  // an HMAC is not signed
    const EvpPkeyCtx context =
        RsaSignatureContext(key.get(), true, (flags & CRYPT_NOHASHOID) != 0 ? nullptr : digest);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    size_t produced = length;
    if (context == nullptr ||
        EVP_PKEY_sign(context.get(), signature, &produced, value.data(), value.size()) != 1) {
        return NTE_FAIL;
    }
    std::reverse(signature, signature + produced);  // CryptoAPI gives it little-endian
    *size = static_cast<DWORD>(produced);
    return ERROR_SUCCESS;
}

Status VerifySignature(HCRYPTHASH handle, const BYTE* signature, DWORD size, HCRYPTKEY keyHandle,
                       DWORD flags) {
    const auto hash = HashTable().Find(handle);
    if (hash == nullptr) return NTE_BAD_HASH;
    const auto key = KeyTable().Find(keyHandle);
    if (key == nullptr || !key->IsRsa()) return NTE_BAD_KEY;
    if ((flags & ~CRYPT_NOHASHOID) != 0) return NTE_BAD_FLAGS;
    if (signature == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> value;
    const Algorithm* digest = nullptr;
    // Fixes the hash value before the signature's length is looked at, so even a signature refused
    // for its size ends the hashing.
    const Status status = hash->Value(&value, &digest);
    if (status != ERROR_SUCCESS) return status;
    if (digest == nullptr) return NTE_BAD_ALGID;
    // An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key. This also turns
    // away a null signature of size 0 before it is reversed.
    if (size != static_cast<DWORD>(EVP_PKEY_get_size(key->RsaKey()))) return NTE_BAD_SIGNATURE;
    // CryptoAPI signatures are little-endian and OpenSSL expects big-endian, so 01 02 03 is copied
    // as 03 02 01. The caller's bytes stay unchanged.
    const std::vector<BYTE> bigEndian(std::make_reverse_iterator(signature + size),
                                      std::make_reverse_iterator(signature));
    const EvpPkeyCtx context = RsaSignatureContext(
        key->RsaKey(), false, (flags & CRYPT_NOHASHOID) != 0 ? nullptr : digest);
    if (context == nullptr) return NTE_FAIL;
    // Only a result of 1 is a match; a mismatch and an error inside OpenSSL are both answered as a
    // bad signature.
    return EVP_PKEY_verify(context.get(), bigEndian.data(), bigEndian.size(), value.data(),
                           value.size()) == 1
               ? ERROR_SUCCESS
               : NTE_BAD_SIGNATURE;
}

}  // namespace
}  // namespace qvt::capi

using namespace qvt::capi;

// Like the other exports, runs its work in a lambda whose Status is turned into the BOOL result by
// Export.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash) {
    return Export([&] { return CreateHash(hProv, Algid, hKey, dwFlags, phHash); });
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    return Export([&]() -> Status {
        // The shared pointer keeps the hash alive for this call even if another thread destroys
        // the handle meanwhile.
        const auto hash = HashTable().Find(hHash);
        if (hash == nullptr) return NTE_BAD_HASH;
        if (dwFlags != 0) return NTE_BAD_FLAGS;
        // Null with a length of 0 is allowed: Update then returns before passing the pointer on.
        if (pbData == nullptr && dwDataLen > 0) return ERROR_INVALID_PARAMETER;
        return hash->Update(pbData, dwDataLen);
    });
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
    return Export([&]() -> Status {
        const auto hash = HashTable().Find(hHash);
        if (hash == nullptr) return NTE_BAD_HASH;
        // Must come before GetParam, which writes through this pointer on a size query without
        // checking it.
        if (pdwDataLen == nullptr) return ERROR_INVALID_PARAMETER;
        if (dwFlags != 0) return NTE_BAD_FLAGS;
        return hash->GetParam(dwParam, pbData, pdwDataLen);
    });
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    return Export([&]() -> Status {
        const auto hash = HashTable().Find(hHash);
        if (hash == nullptr) return NTE_BAD_HASH;
        if (dwFlags != 0) return NTE_BAD_FLAGS;
        // The null check on the data is left to SetParam, which needs it for both parameters.
        return hash->SetParam(dwParam, pbData);
    });
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    // Removing the handle drops only the table's reference; a call still running on the hash keeps
    // it until it returns.
    return Export(
        [&] { return HashTable().Remove(hHash) != nullptr ? ERROR_SUCCESS : NTE_BAD_HASH; });
}

// The unnamed description parameter is accepted for the API's sake and has no effect on the
// signature.
BOOL CryptSignHash(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR, DWORD dwFlags, BYTE* pbSignature,
                   DWORD* pdwSigLen) {
    return Export([&] { return SignHash(hHash, dwKeySpec, dwFlags, pbSignature, pdwSigLen); });
}

// Here too the description is ignored. hPubKey may be any RSA key handle, since only the key
// itself is used.
BOOL CryptVerifySignature(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                          HCRYPTKEY hPubKey, LPCSTR, DWORD dwFlags) {
    return Export([&] { return VerifySignature(hHash, pbSignature, dwSigLen, hPubKey, dwFlags); });
}
