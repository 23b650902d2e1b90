// Keys (capi/keys.h).
#include <openssl/encoder.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "FlatBuffer.h"
#include "Handles.h"
#include "Key.h"
#include "KeyBlobs.h"
#include "KeyContainers.h"
#include "capi/keys.h"

namespace qvt::capi {
namespace {

// The object identifier of rsaEncryption as text: ImportPublicKeyInfo accepts a key under this
// identifier only, and ExportPublicKeyInfo writes the same one.
constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";

// The container slot of an RSA key algorithm (or key spec), 0 for anything else.
DWORD SlotOf(ALG_ID id) {
    // Key specs are the small numbers 1 and 2 and algorithm identifiers are far larger, so one
    // parameter can carry either without a clash. No slot is numbered 0, which lets callers test
    // the answer for "not an RSA key".
    if (id == AT_KEYEXCHANGE || id == CALG_RSA_KEYX) return AT_KEYEXCHANGE;
    if (id == AT_SIGNATURE || id == CALG_RSA_SIGN) return AT_SIGNATURE;
    return 0;
}
// Undoes SlotOf for the two real slots. Every other number would come out as CALG_RSA_SIGN, so
// callers make sure of the slot first.
ALG_ID AlgorithmOfSlot(DWORD slot) {
    return slot == AT_KEYEXCHANGE ? CALG_RSA_KEYX : CALG_RSA_SIGN;
}

// Hands the key to the handle table and writes the handle to the caller's variable, which must not
// be null. A handle of 0 from the table means it took no key, and that is also what the caller
// then finds in the variable.
Status AddKey(std::shared_ptr<Key> key, HCRYPTKEY* handle) {
    *handle = KeyTable().Add(std::move(key));
    return *handle != 0 ? ERROR_SUCCESS : NTE_NO_MEMORY;
}

// The length in bits a CryptGenKey call asks for, checked against what the provider takes;
// 0 when it takes no such length.
DWORD KeyBits(const ProviderAlgorithm& offer, const Algorithm& algorithm, DWORD asked) {
    if (asked == 0) return offer.defaultBits;
    // With keyBytes 8 and defaultBits 56, for example, 56 and 64 are both accepted and 128 gives
    // 0. Which of the two was asked makes no difference to the key, as RandomKey goes by keyBytes.
    if (algorithm.keyBytes != 0) {  // fixed lengths: the nominal one or the bytes' bits
        return asked == offer.defaultBits || asked == algorithm.keyBytes * 8 ? asked : 0;
    }
    // Variable lengths must be whole bytes within the provider's range: with a range of 40 to 128
    // bits, 48 passes, while 44 and 136 give 0.
    return asked % 8 == 0 && asked >= offer.minBits && asked <= offer.maxBits ? asked : 0;
}

// A random session key; DES keys get odd parity bits, as DES keys are written.
win::SecretBytes RandomKey(const Algorithm& algorithm, DWORD bits) {
    // A fixed size wins over the bits asked for, so a nominal 56 bits with keyBytes 8 still makes
    // 8 bytes and not 7.
    const size_t size = algorithm.keyBytes != 0 ? algorithm.keyBytes : bits / 8;
    win::SecretBytes key(size);
    // An empty result stands for failure; GenKey tests for it before making a key.
    if (RAND_priv_bytes_ex(LibraryContext(), key.data(), key.size(), 0) != 1) return {};
    if (algorithm.id == CALG_DES || algorithm.id == CALG_3DES || algorithm.id == CALG_3DES_112) {
        for (BYTE& b : key.span()) {
            // The low bit is the parity bit: it is cleared, then set when the upper seven bits
            // hold an even number of ones. 0x06 has two ones above the low bit and becomes 0x07;
            // 0x03 has one and becomes 0x02.
            b = static_cast<BYTE>((b & 0xFE) | ((__builtin_popcount(b >> 1) & 1) == 0 ? 1 : 0));
        }
    }
    return key;
}

// Writes to `key` only on success; on failure the caller's key stays as it was.
Status GenerateRsaKey(DWORD bits, EvpPkey* key) {
    const EvpPkeyCtx context(EVP_PKEY_CTX_new_from_name(LibraryContext(), "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    // The order matters: the context must be set up for key generation before it takes a length,
    // and the length must be set before the pair is made. The chain stops at the first step that
    // fails.
    if (context == nullptr || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_generate(context.get(), &made) != 1) {
        return NTE_FAIL;
    }
    // The caller's EvpPkey owns the new pair from here on.
    key->reset(made);
    return ERROR_SUCCESS;
}

// Makes either an RSA pair, which is stored in the context's container, or a random session key,
// which lives only behind its handle. Everything that can be refused from the arguments is refused
// before any key is generated, and *result is 0 after every failure past the pointer check.
Status GenKey(HCRYPTPROV handle, ALG_ID id, DWORD flags, HCRYPTKEY* result) {
    const auto provider = ProviderTable().Find(handle);
    if (provider == nullptr) return NTE_BAD_UID;
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    // The flags carry two things: options in the low 16 bits and the key length in the high 16.
    // 0x08000001 asks for 0x0800 = 2048 bits with CRYPT_EXPORTABLE.
    const DWORD options = flags & 0xFFFF;
    if ((options & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_NO_SALT)) != 0) {
        return NTE_BAD_FLAGS;
    }
    const bool exportable = (options & CRYPT_EXPORTABLE) != 0;
    const DWORD slot = SlotOf(id);
    // The tables are searched by algorithm identifier, so AT_KEYEXCHANGE and AT_SIGNATURE are
    // first turned into theirs.
    const ALG_ID algorithmId = slot != 0 ? AlgorithmOfSlot(slot) : id;
    const ProviderAlgorithm* offer = provider->Provider().Find(algorithmId);
    const Algorithm* algorithm = FindAlgorithm(algorithmId);
    // Two conditions: the context's provider offers the algorithm, and the library has a
    // description of it.
    if (offer == nullptr || algorithm == nullptr) return NTE_BAD_ALGID;
    const DWORD bits = KeyBits(*offer, *algorithm, flags >> 16);
    if (bits == 0) return NTE_BAD_FLAGS;

    if (slot != 0) {
        // Checked before the pair is generated, which is slow for long keys.
        if (!provider->Container()) return NTE_BAD_KEYSET;
        EvpPkey pair;
        Status status = GenerateRsaKey(bits, &pair);
        if (status == ERROR_SUCCESS) {
            // Storing comes before the handle, so a caller gets a handle only to a pair that the
            // container holds. StoreKey replaces whatever pair the slot had.
            status = StoreKey(*provider->Container(), slot, pair.get(), exportable);
        }
        if (status != ERROR_SUCCESS) return status;
        return AddKey(std::make_shared<Key>(provider, algorithmId, std::move(pair), exportable),
                      result);
    }
    // An algorithm can be known and still have no session keys, a hash for instance.
    if (algorithm->kind != AlgorithmKind::Cipher &&
        algorithm->kind != AlgorithmKind::StreamCipher) {
        return NTE_BAD_ALGID;
    }
    win::SecretBytes material = RandomKey(*algorithm, bits);
    if (material.empty()) return NTE_FAIL;
    return AddKey(std::make_shared<Key>(provider, *algorithm, std::move(material), exportable),
                  result);
}

// The key pair of a container slot of the context; NTE_NO_KEY for an empty slot, another
// slot number or a context without a container.
Status LoadSlot(const ProviderContext& provider, DWORD keySpec, EvpPkey* pair, bool* exportable) {
    // This check comes first so that ContainerKey is asked for the two real slots only. Algorithm
    // identifiers such as CALG_RSA_KEYX are not accepted here, unlike in GenKey.
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return NTE_NO_KEY;
    if (!provider.Container()) return NTE_NO_KEY;
    return provider.ContainerKey(keySpec, pair, exportable);
}

// Every successful call loads the pair and wraps it in a new Key, so two handles to the same slot
// are separate and each is destroyed on its own.
Status GetUserKey(HCRYPTPROV handle, DWORD keySpec, HCRYPTKEY* result) {
    const auto provider = ProviderTable().Find(handle);
    if (provider == nullptr) return NTE_BAD_UID;
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    EvpPkey pair;
    bool exportable = false;
    const Status status = LoadSlot(*provider, keySpec, &pair, &exportable);
    if (status != ERROR_SUCCESS) return status;
    return AddKey(
        std::make_shared<Key>(provider, AlgorithmOfSlot(keySpec), std::move(pair), exportable),
        result);
}

// Turns a certificate's public key into a handle. The key is not stored in the container, and it
// always counts as a key exchange key, since rsaEncryption does not tell signing keys from
// exchange keys.
Status ImportPublicKeyInfo(HCRYPTPROV handle, DWORD encoding, const CERT_PUBLIC_KEY_INFO* info,
                           HCRYPTKEY* result) {
    const auto provider = ProviderTable().Find(handle);
    if (provider == nullptr) return NTE_BAD_UID;
    if (info == nullptr || result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    // A bit test and not a comparison, so callers may combine X509_ASN_ENCODING with other
    // encoding bits.
    if ((encoding & X509_ASN_ENCODING) == 0) return ERROR_INVALID_PARAMETER;
    if (info->Algorithm.pszObjId == nullptr ||
        std::strcmp(info->Algorithm.pszObjId, kRsaOid) != 0) {
        return NTE_BAD_ALGID;
    }
    // Only a null pointer with a length above 0 is refused here; an empty key goes on to the
    // decoder.
    if (info->PublicKey.cbData > 0 && info->PublicKey.pbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    EvpPkey key = DecodeRsaPublicKey({info->PublicKey.pbData, info->PublicKey.cbData});
    if (key == nullptr) return CRYPT_E_ASN1_CORRUPT;
    // The key's length is known only after decoding, so the upper limit is applied here.
    if (EVP_PKEY_get_bits(key.get()) > static_cast<int>(kMaxRsaBits)) return NTE_BAD_DATA;
    return AddKey(std::make_shared<Key>(provider, CALG_RSA_KEYX, std::move(key), false), result);
}

// The public half of a container's key pair as a SubjectPublicKeyInfo taken apart:
// rsaEncryption with NULL parameters, and the RSAPublicKey as the key's bits (RFC 3279
// §2.3.1).
Status ExportPublicKeyInfo(HCRYPTPROV handle, DWORD keySpec, DWORD encoding, void* output,
                           DWORD* size) {
    const auto provider = ProviderTable().Find(handle);
    if (provider == nullptr) return NTE_BAD_UID;
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    if ((encoding & X509_ASN_ENCODING) == 0) return ERROR_INVALID_PARAMETER;
    EvpPkey pair;
    bool exportable = false;
    const Status status = LoadSlot(*provider, keySpec, &pair, &exportable);
    if (status != ERROR_SUCCESS) return status;
    // For an RSA public key "type-specific" selects the bare RSAPublicKey, modulus and exponent.
    // Asking for a SubjectPublicKeyInfo would wrap the algorithm identifier in a second time, as
    // the structure below already carries it.
    OSSL_ENCODER_CTX* encoder = OSSL_ENCODER_CTX_new_for_pkey(pair.get(), EVP_PKEY_PUBLIC_KEY,
                                                              "DER", "type-specific", nullptr);
    if (encoder == nullptr) return NTE_NO_MEMORY;
    unsigned char* der = nullptr;
    size_t derLength = 0;
    // OpenSSL can return a context that found no fitting encoder, hence the count. With `der`
    // null, OSSL_ENCODER_to_data allocates the output, which has to be released with OPENSSL_free.
    const bool encoded = OSSL_ENCODER_CTX_get_num_encoders(encoder) > 0 &&
                         OSSL_ENCODER_to_data(encoder, &der, &derLength) == 1;
    OSSL_ENCODER_CTX_free(encoder);
    if (!encoded) return NTE_BAD_KEY;
    const std::vector<BYTE> key(der, der + derLength);
    OPENSSL_free(der);
    static constexpr BYTE kNullParameters[] = {0x05, 0x00};
    // The structure, the identifier's text, the parameters and the key bits all come from the one
    // FlatBuffer, as the caller receives them in a single block.
    return LayOut(
        [&](FlatBuffer& buffer) {
            auto* info = buffer.Array<CERT_PUBLIC_KEY_INFO>(1);
            info->Algorithm.pszObjId = buffer.Text(kRsaOid);
            info->Algorithm.Parameters.pbData = buffer.Copy(kNullParameters);
            info->Algorithm.Parameters.cbData = sizeof kNullParameters;
            info->PublicKey.pbData = buffer.Copy(key);
            info->PublicKey.cbData = static_cast<DWORD>(key.size());
        },
        output, size);
}

Status ExportKey(HCRYPTKEY handle, HCRYPTKEY exchangeHandle, DWORD blobType, DWORD flags,
                 BYTE* data, DWORD* size) {
    const auto key = KeyTable().Find(handle);
    if (key == nullptr) return NTE_BAD_KEY;
    std::shared_ptr<Key> exchange;
    // Handle 0 means no exchange key and reaches Export as null, whereas a handle that is not in
    // the table is an error.
    if (exchangeHandle != 0) {
        exchange = KeyTable().Find(exchangeHandle);
        if (exchange == nullptr) return NTE_BAD_KEY;
    }
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    // The blob is built in full even when the caller only asks for its size, which CopyOut takes
    // from it. It is held as SecretBytes because it can contain key material.
    win::SecretBytes blob;
    const Status status = key->Export(exchange.get(), blobType, flags, &blob);
    if (status != ERROR_SUCCESS) return status;
    return CopyOut(blob.view(), data, size);
}

// A session key's length checked against what the provider takes.
bool SessionKeyFits(const ProviderAlgorithm& offer, const Algorithm& algorithm, size_t bytes,
                    bool hmacKey) {
    if (algorithm.keyBytes != 0) return bytes == algorithm.keyBytes;
    // For an HMAC key the upper limit is lifted for RC2 alone; other algorithms stay bound by the
    // provider's maximum.
    if (hmacKey && algorithm.id == CALG_RC2) return bytes > 0;
    // A maximum of 128 bits admits 1 to 16 bytes. The provider's minimum is not applied to
    // imported keys, whereas KeyBits applies it to generated ones.
    return bytes > 0 && bytes * 8 <= offer.maxBits;
}

// The blob's header decides the path: RSA blobs become key pairs or public keys, the other two
// types session keys. The algorithm comes from the header as well, so it is looked up before the
// body is read.
Status ImportKey(HCRYPTPROV handle, const BYTE* data, DWORD size, HCRYPTKEY exchangeHandle,
                 DWORD flags, HCRYPTKEY* result) {
    const auto provider = ProviderTable().Find(handle);
    if (provider == nullptr) return NTE_BAD_UID;
    if (result == nullptr || (data == nullptr && size > 0)) return ERROR_INVALID_PARAMETER;
    *result = 0;
    if ((flags & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT | CRYPT_OAEP | CRYPT_IPSEC_HMAC_KEY)) != 0) {
        return NTE_BAD_FLAGS;
    }
    const bool exportable = (flags & CRYPT_EXPORTABLE) != 0;
    const std::span<const BYTE> blob(data, size);
    BlobHeader header;
    Status status = ReadBlobHeader(blob, &header);
    if (status != ERROR_SUCCESS) return status;
    const ProviderAlgorithm* offer = provider->Provider().Find(header.algorithm);
    const Algorithm* algorithm = FindAlgorithm(header.algorithm);
    if (offer == nullptr || algorithm == nullptr) return NTE_BAD_ALGID;
    std::shared_ptr<Key> exchange;
    if (exchangeHandle != 0) {
        // Only a SIMPLEBLOB is unwrapped with another key, so a handle given with any other type
        // is refused. The opposite case, a SIMPLEBLOB without a handle, is caught below with
        // NTE_BAD_KEY.
        if (header.type != SIMPLEBLOB) return ERROR_INVALID_PARAMETER;
        exchange = KeyTable().Find(exchangeHandle);
        if (exchange == nullptr) return NTE_BAD_KEY;
    }

    switch (header.type) {
        case PUBLICKEYBLOB:
        case PRIVATEKEYBLOB: {
            const DWORD slot = SlotOf(header.algorithm);
            if (slot == 0) return NTE_BAD_ALGID;
            RsaComponents components;
            status = ReadRsaBlob(blob, &components);
            EvpPkey key;
            if (status == ERROR_SUCCESS) status = RsaKeyFromComponents(components, &key);
            if (status != ERROR_SUCCESS) return status;
            // A pair with its private half replaces the key in the container's slot, as a
            // generated one does. Without a container, or with a public key alone, the import
            // yields just a handle.
            if (components.HasPrivate() && provider->Container()) {
                status = StoreKey(*provider->Container(), slot, key.get(), exportable);
                if (status != ERROR_SUCCESS) return status;
            }
            // A public key is never marked exportable, whatever the flags say, in line with
            // ImportPublicKeyInfo.
            return AddKey(std::make_shared<Key>(provider, header.algorithm, std::move(key),
                                                components.HasPrivate() && exportable),
                          result);
        }
        case SIMPLEBLOB:
        case PLAINTEXTKEYBLOB: {
            if (algorithm->kind != AlgorithmKind::Cipher &&
                algorithm->kind != AlgorithmKind::StreamCipher) {
                return NTE_BAD_ALGID;
            }
            win::SecretBytes material;
            if (header.type == PLAINTEXTKEYBLOB) {
                status = ReadPlainTextKeyBlob(blob, &material);
            } else {
                // Unwrapping is a private key operation, so an exchange key with only its public
                // half will not do.
                if (exchange == nullptr || !exchange->HasPrivateKey()) return NTE_BAD_KEY;
                ALG_ID wrapping = 0;
                std::vector<BYTE> wrapped;
                status = ReadSimpleBlob(blob, &wrapping, &wrapped);
                if (status == ERROR_SUCCESS && wrapping != CALG_RSA_KEYX) status = NTE_BAD_ALGID;
                // RSA cipher text is exactly as long as the modulus: 256 bytes for a 2048-bit
                // exchange key.
                if (status == ERROR_SUCCESS &&
                    wrapped.size() != static_cast<size_t>(EVP_PKEY_get_size(exchange->RsaKey()))) {
                    status = NTE_BAD_DATA;
                }
                if (status == ERROR_SUCCESS) {
                    status = exchange->UnwrapKey(wrapped, (flags & CRYPT_OAEP) != 0, &material);
                }
            }
            if (status != ERROR_SUCCESS) return status;
            // The length can be checked only now, since a wrapped key shows its size after
            // unwrapping.
            if (!SessionKeyFits(*offer, *algorithm, material.size(),
                                (flags & CRYPT_IPSEC_HMAC_KEY) != 0)) {
                return NTE_BAD_DATA;
            }
            return AddKey(
                std::make_shared<Key>(provider, *algorithm, std::move(material), exportable),
                result);
        }
        default:
            return NTE_BAD_TYPE;
    }
}

}  // namespace
}  // namespace qvt::capi

using namespace qvt::capi;

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
    return Export([&] { return GenKey(hProv, Algid, dwFlags, phKey); });
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    return Export([&] { return GetUserKey(hProv, dwKeySpec, phUserKey); });
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    // Takes the handle out of the table only; a pair stored in a container stays there. A call
    // still running in another thread holds its own shared pointer, so its key outlives the
    // removal.
    return Export([&] { return KeyTable().Remove(hKey) != nullptr ? ERROR_SUCCESS : NTE_BAD_KEY; });
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    return Export([&]() -> Status {
        // The shared pointer keeps the key alive until the call ends, even if the handle is
        // destroyed meanwhile.
        const auto key = KeyTable().Find(hKey);
        return key == nullptr ? NTE_BAD_KEY : key->SetParam(dwParam, pbData, dwFlags);
    });
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                      DWORD dwFlags) {
    return Export([&]() -> Status {
        const auto key = KeyTable().Find(hKey);
        if (key == nullptr) return NTE_BAD_KEY;
        if (pdwDataLen == nullptr) return ERROR_INVALID_PARAMETER;
        return key->GetParam(dwParam, pbData, pdwDataLen, dwFlags);
    });
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV hProv, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, HCRYPTKEY* phKey) {
    return Export([&] { return ImportPublicKeyInfo(hProv, dwCertEncodingType, pInfo, phKey); });
}

BOOL CryptExportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo) {
    // pInfo is the start of a buffer that also receives the data the structure points to, so
    // *pcbInfo must exceed sizeof(CERT_PUBLIC_KEY_INFO).
    return Export([&] {
        return ExportPublicKeyInfo(hCryptProv, dwKeySpec, dwCertEncodingType, pInfo, pcbInfo);
    });
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                    BYTE* pbData, DWORD* pdwDataLen) {
    return Export(
        [&] { return ExportKey(hKey, hExpKey, dwBlobType, dwFlags, pbData, pdwDataLen); });
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                    DWORD dwFlags, HCRYPTKEY* phKey) {
    // Despite its name, hPubKey must be a key with its private half when it unwraps a SIMPLEBLOB.
    return Export([&] { return ImportKey(hProv, pbData, dwDataLen, hPubKey, dwFlags, phKey); });
}

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen, DWORD dwBufLen) {
    return Export([&]() -> Status {
        const auto key = KeyTable().Find(hKey);
        if (key == nullptr) return NTE_BAD_KEY;
        // Hashing along with encryption is not offered: any hash handle other than 0 is refused,
        // valid or not.
        if (hHash != 0) return NTE_BAD_HASH;
        if (dwFlags != 0) return NTE_BAD_FLAGS;
        // Every nonzero Final counts as true. dwBufLen is the buffer's capacity, apart from the
        // data length in *pdwDataLen, because padding can make the cipher text longer.
        return key->Encrypt(Final != FALSE, pbData, pdwDataLen, dwBufLen);
    });
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen) {
    return Export([&]() -> Status {
        const auto key = KeyTable().Find(hKey);
        if (key == nullptr) return NTE_BAD_KEY;
        if (hHash != 0) return NTE_BAD_HASH;
        if (dwFlags != 0) return NTE_BAD_FLAGS;
        // No capacity is passed, as plain text needs no more room than its cipher text.
        return key->Decrypt(Final != FALSE, pbData, pdwDataLen);
    });
}
