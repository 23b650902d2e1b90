/*
 * Converts keys between three forms: CryptoAPI blobs with little-endian fields, RsaComponents with
 * big-endian byte strings, and OpenSSL key objects. Reading an RSA key goes from ReadRsaBlob to
 * RsaKeyFromComponents, and writing one goes from RsaComponentsFromKey to WriteRsaBlob. Simple and
 * plaintext blobs carry session keys and use the same header helpers. The readers check the total
 * length before they cut out fields, while the writers copy fields at the width they are given, so
 * padding to the fixed widths has to happen earlier.
 */
#include "KeyBlobs.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qvt::capi {
namespace {

// Three DWORDs follow the header: the magic, the modulus length in bits and the public exponent.
constexpr size_t kRsaPubKeyBytes = 12;

// Built from single bytes, so neither alignment nor the host's byte order matters: 00 04 00 00
// reads as 1024. The casts come before the shifts because a top byte of 0x80 or more would
// otherwise be shifted into an int's sign bit. Callers must have checked that four bytes are
// there.
DWORD ReadDword(const BYTE* bytes) {
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
           static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

// `Bytes` is SecretBytes for blobs that may hold secrets and ByteVector for the others; all it
// needs is an append.
template <class Bytes>
void AppendDword(Bytes& out, DWORD value) {
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                           static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    out.append(bytes, sizeof bytes);
}

// A plain byte vector with the append of SecretBytes, so one writer serves both.
struct ByteVector {
    std::vector<BYTE> bytes;
    void append(const void* data, size_t size) {
        const auto* first = static_cast<const BYTE*>(data);
        bytes.insert(bytes.end(), first, first + size);
    }
};

template <class Bytes>
void AppendHeader(Bytes& out, BYTE type, ALG_ID algorithm) {
    // The two zero bytes are the header's reserved field; with the algorithm they bring it to 8
    // bytes.
    const BYTE start[4] = {type, CUR_BLOB_VERSION, 0, 0};
    out.append(start, sizeof start);
    AppendDword(out, algorithm);
}

// Reverses a little-endian field into a big-endian one (and back).
template <class Out>
void AppendReversed(Out& out, std::span<const BYTE> field) {
    for (auto it = field.rbegin(); it != field.rend(); ++it) out.append(&*it, 1);
}

// Rounds up to whole bytes: 1024 bits give 128 and 1025 give 129.
size_t FullBytes(DWORD bits) { return (static_cast<size_t>(bits) + 7) / 8; }
// The width of a prime-sized field, half the modulus rounded up: 1024 bits give 64 bytes and 1025
// give 65.
size_t HalfBytes(DWORD bits) { return (static_cast<size_t>(bits) + 15) / 16; }

using ParamBuilder =
    std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM, OSSL_PARAM_free>>;

// A big number from big-endian bytes; private components live in OpenSSL's secure heap
// (or, without one, memory cleared when freed).
BigNum FromBigEndian(std::span<const BYTE> bytes, bool secret) {
    BigNum number(secret ? BN_secure_new() : BN_new());
    if (number == nullptr ||
        BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), number.get()) == nullptr) {
        return nullptr;
    }
    return number;
}

// The big-endian bytes of a parameter of `key`, padded to `size`; false when it does not
// fit.
template <class Bytes>
bool ParamBytes(EVP_PKEY* key, const char* name, size_t size, Bytes* out) {
    // Starting from null makes OpenSSL allocate the number; `number` then owns it on every way
    // out.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
    const BigNum number(raw);
    // Shorter values are padded with leading zeros, as the blob fields have fixed widths: 65537 in
    // four bytes becomes 00 01 00 01.
    if (static_cast<size_t>(BN_num_bytes(number.get())) > size) return false;
    out->resize(size);
    return BN_bn2binpad(number.get(), out->data(), static_cast<int>(size)) ==
           static_cast<int>(size);
}

}  // namespace

// Checks the length and version alone. The type is left to each caller, and the reserved bytes are
// not looked at.
Status ReadBlobHeader(std::span<const BYTE> blob, BlobHeader* header) {
    if (blob.size() < kBlobHeaderBytes) return NTE_BAD_DATA;
    header->type = blob[0];
    header->version = blob[1];
    header->algorithm = ReadDword(&blob[4]);
    if (header->version != CUR_BLOB_VERSION) return NTE_BAD_VER;
    return ERROR_SUCCESS;
}

Status ReadRsaBlob(std::span<const BYTE> blob, RsaComponents* key) {
    BlobHeader header;
    Status status = ReadBlobHeader(blob, &header);
    if (status != ERROR_SUCCESS) return status;
    if (header.type != PUBLICKEYBLOB && header.type != PRIVATEKEYBLOB) return NTE_BAD_TYPE;
    const bool isPrivate = header.type == PRIVATEKEYBLOB;
    if (blob.size() < kBlobHeaderBytes + kRsaPubKeyBytes) return NTE_BAD_DATA;
    const BYTE* rsa = &blob[kBlobHeaderBytes];
    // The magic must agree with the header's type, since the type decides how many fields are read
    // below.
    if (ReadDword(rsa) != (isPrivate ? RSA2_MAGIC : RSA1_MAGIC)) return NTE_BAD_DATA;
    const DWORD bits = ReadDword(rsa + 4);
    if (bits == 0 || bits > kMaxRsaBits) return NTE_BAD_DATA;
    const size_t full = FullBytes(bits);
    const size_t half = HalfBytes(bits);
    // For 1024 bits a public blob needs 8 + 12 + 128 = 148 bytes, and a private one 5 * 64 + 128
    // more, 596 in all. Bytes beyond that are ignored.
    const size_t needed =
        kBlobHeaderBytes + kRsaPubKeyBytes + full + (isPrivate ? 5 * half + full : 0);
    if (blob.size() < needed) return NTE_BAD_DATA;

    key->bits = bits;
    key->publicExponent = ReadDword(rsa + 8);
    std::span<const BYTE> rest = blob.subspan(kBlobHeaderBytes + kRsaPubKeyBytes);
    // Cuts the next field off the front of `rest`. span::first does not check its argument, so the
    // length test above is what keeps these cuts in range, and the order of the calls must follow
    // the blob's layout.
    auto take = [&rest](size_t size) {
        const std::span<const BYTE> field = rest.first(size);
        rest = rest.subspan(size);
        return field;
    };
    ByteVector modulus;
    AppendReversed(modulus, take(full));
    key->modulus = std::move(modulus.bytes);
    if (isPrivate) {
        for (win::SecretBytes* part :
             {&key->prime1, &key->prime2, &key->exponent1, &key->exponent2, &key->coefficient}) {
            // AppendReversed adds to what is there, so a component used before has to be emptied
            // first.
            part->clear();
            AppendReversed(*part, take(half));
        }
        key->privateExponent.clear();
        AppendReversed(key->privateExponent, take(full));
    }
    return ERROR_SUCCESS;
}

// The components decide the kind of blob. Fields are reversed but not padded here, so they must
// already have the widths ReadRsaBlob expects, as RsaComponentsFromKey leaves them.
win::SecretBytes WriteRsaBlob(ALG_ID algorithm, const RsaComponents& key) {
    const bool isPrivate = key.HasPrivate();
    win::SecretBytes blob;
    AppendHeader(blob, isPrivate ? PRIVATEKEYBLOB : PUBLICKEYBLOB, algorithm);
    AppendDword(blob, isPrivate ? RSA2_MAGIC : RSA1_MAGIC);
    AppendDword(blob, key.bits);
    AppendDword(blob, key.publicExponent);
    AppendReversed(blob, key.modulus);
    if (isPrivate) {
        // This order is the blob's layout and must match the order in which ReadRsaBlob takes the
        // fields.
        for (const win::SecretBytes* part :
             {&key.prime1, &key.prime2, &key.exponent1, &key.exponent2, &key.coefficient,
              &key.privateExponent}) {
            AppendReversed(blob, part->view());
        }
    }
    return blob;
}

Status ReadSimpleBlob(std::span<const BYTE> blob, ALG_ID* exchangeAlgorithm,
                      std::vector<BYTE>* encryptedKey) {
    BlobHeader header;
    const Status status = ReadBlobHeader(blob, &header);
    if (status != ERROR_SUCCESS) return status;
    if (header.type != SIMPLEBLOB) return NTE_BAD_TYPE;
    // At least one byte of encrypted key must follow the algorithm, hence `<=`.
    if (blob.size() <= kBlobHeaderBytes + sizeof(ALG_ID)) return NTE_BAD_DATA;
    *exchangeAlgorithm = ReadDword(&blob[kBlobHeaderBytes]);
    ByteVector reversed;
    // Everything after the algorithm is taken as the encrypted key, as the blob has no length
    // field for it. The reversal gives the big-endian order UnwrapKey reads.
    AppendReversed(reversed, blob.subspan(kBlobHeaderBytes + sizeof(ALG_ID)));
    *encryptedKey = std::move(reversed.bytes);
    return ERROR_SUCCESS;
}

std::vector<BYTE> WriteSimpleBlob(ALG_ID keyAlgorithm, ALG_ID exchangeAlgorithm,
                                  std::span<const BYTE> encryptedKey) {
    ByteVector blob;
    AppendHeader(blob, SIMPLEBLOB, keyAlgorithm);
    AppendDword(blob, exchangeAlgorithm);
    AppendReversed(blob, encryptedKey);
    // A member of a local is not moved on return by itself, so without std::move the vector would
    // be copied.
    return std::move(blob.bytes);
}

Status ReadPlainTextKeyBlob(std::span<const BYTE> blob, win::SecretBytes* key) {
    BlobHeader header;
    const Status status = ReadBlobHeader(blob, &header);
    if (status != ERROR_SUCCESS) return status;
    if (header.type != PLAINTEXTKEYBLOB) return NTE_BAD_TYPE;
    if (blob.size() < kBlobHeaderBytes + sizeof(DWORD)) return NTE_BAD_DATA;
    const DWORD size = ReadDword(&blob[kBlobHeaderBytes]);
    const std::span<const BYTE> bytes = blob.subspan(kBlobHeaderBytes + sizeof(DWORD));
    // The stored length is checked against the bytes really present before it is used. Bytes after
    // the key are ignored, and an empty key is refused.
    if (size == 0 || size > bytes.size()) return NTE_BAD_DATA;
    key->assign(bytes.data(), size);
    return ERROR_SUCCESS;
}

// The key bytes keep their order, unlike the RSA fields. A 16-byte key makes a blob of 8 + 4 + 16
// = 28 bytes.
win::SecretBytes WritePlainTextKeyBlob(ALG_ID algorithm, std::span<const BYTE> key) {
    win::SecretBytes blob;
    AppendHeader(blob, PLAINTEXTKEYBLOB, algorithm);
    AppendDword(blob, static_cast<DWORD>(key.size()));
    blob.append(key.data(), key.size());
    return blob;
}

// Collects the numbers in a builder, turns them into a parameter list, makes the key from it and
// then has OpenSSL check it. `key` is assigned at the very end, so a failure leaves it untouched.
Status RsaKeyFromComponents(const RsaComponents& components, EvpPkey* key) {
    const bool isPrivate = components.HasPrivate();
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    const BigNum modulus = FromBigEndian(components.modulus, false);
    const BigNum exponent(BN_new());
    if (builder == nullptr || modulus == nullptr || exponent == nullptr ||
        BN_set_word(exponent.get(), components.publicExponent) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1) {
        return NTE_NO_MEMORY;
    }
    // Kept until the parameters are made from the builder, which only points at them.
    std::vector<BigNum> secrets;
    if (isPrivate) {
        const std::pair<const char*, const win::SecretBytes*> parts[] = {
            {OSSL_PKEY_PARAM_RSA_D, &components.privateExponent},
            {OSSL_PKEY_PARAM_RSA_FACTOR1, &components.prime1},
            {OSSL_PKEY_PARAM_RSA_FACTOR2, &components.prime2},
            {OSSL_PKEY_PARAM_RSA_EXPONENT1, &components.exponent1},
            {OSSL_PKEY_PARAM_RSA_EXPONENT2, &components.exponent2},
            {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &components.coefficient},
        };
        for (const auto& [name, bytes] : parts) {
            // Growing the vector moves the owners, not the numbers they point to, so the pointers
            // the builder already holds stay valid.
            secrets.push_back(FromBigEndian(bytes->view(), true));
            if (secrets.back() == nullptr ||
                OSSL_PARAM_BLD_push_BN(builder.get(), name, secrets.back().get()) != 1) {
                return NTE_NO_MEMORY;
            }
        }
    }
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const EvpPkeyCtx context(EVP_PKEY_CTX_new_from_name(LibraryContext(), "RSA", nullptr));
    if (params == nullptr || context == nullptr || EVP_PKEY_fromdata_init(context.get()) != 1) {
        return NTE_NO_MEMORY;
    }
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &made, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return NTE_BAD_DATA;
    }
    // Owned from here on, so a key that fails the check is freed on return.
    EvpPkey result(made);
    // The components must make a key: an odd modulus and exponent for a public key, and
    // for a key pair primes, exponents and coefficient that agree with the modulus.
    const EvpPkeyCtx check(EVP_PKEY_CTX_new_from_pkey(LibraryContext(), result.get(), nullptr));
    if (check == nullptr) return NTE_NO_MEMORY;
    const int valid =
        isPrivate ? EVP_PKEY_pairwise_check(check.get()) : EVP_PKEY_public_check(check.get());
    // OpenSSL may report failure as zero or as a negative value, so anything but 1 is refused.
    if (valid != 1) return NTE_BAD_DATA;
    *key = std::move(result);
    return ERROR_SUCCESS;
}

// The modulus length sets every field width. On failure some components may already be filled, so
// the caller must not use them.
Status RsaComponentsFromKey(EVP_PKEY* key, bool withPrivate, RsaComponents* components) {
    const int bits = EVP_PKEY_get_bits(key);
    if (bits <= 0 || static_cast<DWORD>(bits) > kMaxRsaBits) return NTE_BAD_KEY;
    components->bits = static_cast<DWORD>(bits);
    const size_t full = FullBytes(components->bits);
    const size_t half = HalfBytes(components->bits);

    std::vector<BYTE> exponent;
    // The blob has four bytes for the public exponent, so a key with a larger one cannot be
    // expressed and is refused.
    if (!ParamBytes(key, OSSL_PKEY_PARAM_RSA_E, sizeof(DWORD), &exponent) ||
        !ParamBytes(key, OSSL_PKEY_PARAM_RSA_N, full, &components->modulus)) {
        return NTE_BAD_KEY;
    }
    // ParamBytes gives big-endian bytes, so the first is the highest: 00 01 00 01 becomes 65537.
    components->publicExponent = static_cast<DWORD>(exponent[0]) << 24 |
                                 static_cast<DWORD>(exponent[1]) << 16 |
                                 static_cast<DWORD>(exponent[2]) << 8 | exponent[3];
    // The private fields are left as they were, and WriteRsaBlob picks the blob's kind by
    // HasPrivate(), so a public export should start from fresh components, as Key::Export does.
    if (!withPrivate) return ERROR_SUCCESS;
    const std::pair<const char*, win::SecretBytes*> parts[] = {
        {OSSL_PKEY_PARAM_RSA_FACTOR1, &components->prime1},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &components->prime2},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, &components->exponent1},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &components->exponent2},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &components->coefficient},
    };
    for (const auto& [name, bytes] : parts) {
        // A pair whose primes differ in length can fail here: with a 1024-bit modulus, a prime
        // longer than 64 bytes does not fit its field.
        if (!ParamBytes(key, name, half, bytes)) return NTE_BAD_KEY;
    }
    if (!ParamBytes(key, OSSL_PKEY_PARAM_RSA_D, full, &components->privateExponent)) {
        return NTE_BAD_KEY;
    }
    return ERROR_SUCCESS;
}

}  // namespace qvt::capi
