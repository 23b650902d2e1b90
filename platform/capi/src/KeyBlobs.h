// Key blobs: CryptoAPI's byte layouts of keys, read from outside input and written for
// callers. Every integer in a blob is little-endian.
//
//   header (8 bytes)   bType, bVersion (2), reserved (2 bytes, 0), aiKeyAlg (4 bytes)
//   PUBLICKEYBLOB      header, RSAPUBKEY {magic "RSA1", bitlen, pubexp}, modulus[bitlen/8]
//   PRIVATEKEYBLOB     header, RSAPUBKEY {magic "RSA2", bitlen, pubexp}, modulus[bitlen/8],
//                      prime1[bitlen/16], prime2[bitlen/16], exponent1[bitlen/16],
//                      exponent2[bitlen/16], coefficient[bitlen/16], privateExponent[bitlen/8]
//   SIMPLEBLOB         header (aiKeyAlg: the session key's algorithm), ALG_ID of the key
//                      that encrypted it, the encrypted key (PKCS#1 block, little-endian)
//   PLAINTEXTKEYBLOB   header, DWORD dwKeySize, the key's bytes
// Lengths are rounded up (bitlen/8 is (bitlen + 7) / 8, bitlen/16 is (bitlen + 15) / 16).
// A blob may be longer than its layout; the bytes after it are not read.
//
// The readers check every length against the blob before reading and answer NTE_BAD_DATA
// for a blob too short or inconsistent, NTE_BAD_VER for another version and NTE_BAD_TYPE
// for a blob of another type. Secrets read from a blob go straight into secret types.
#pragma once

#include <span>
#include <vector>

#include "Library.h"
#include "OpenSsl.h"
#include "win/secret.h"

namespace qvt::capi {

inline constexpr size_t kBlobHeaderBytes = 8;
// The largest RSA key read or written, in bits.
inline constexpr DWORD kMaxRsaBits = 16384;

struct BlobHeader {
    BYTE type = 0;
    BYTE version = 0;
    ALG_ID algorithm = 0;
};

// An RSA key as the blobs carry it, with its components big-endian (as OpenSSL takes
// them); the private components are empty for a public key.
struct RsaComponents {
    DWORD bits = 0;
    DWORD publicExponent = 0;
    std::vector<BYTE> modulus;
    win::SecretBytes prime1;
    win::SecretBytes prime2;
    win::SecretBytes exponent1;
    win::SecretBytes exponent2;
    win::SecretBytes coefficient;
    win::SecretBytes privateExponent;

    bool HasPrivate() const { return !privateExponent.empty(); }
};

Status ReadBlobHeader(std::span<const BYTE> blob, BlobHeader* header);

// A PUBLICKEYBLOB, or a PRIVATEKEYBLOB with its private components.
Status ReadRsaBlob(std::span<const BYTE> blob, RsaComponents* key);
// A PUBLICKEYBLOB, or with private components a PRIVATEKEYBLOB.
win::SecretBytes WriteRsaBlob(ALG_ID algorithm, const RsaComponents& key);

// A SIMPLEBLOB: the algorithm of the key that encrypted the session key, and the encrypted
// key turned big-endian.
Status ReadSimpleBlob(std::span<const BYTE> blob, ALG_ID* exchangeAlgorithm,
                      std::vector<BYTE>* encryptedKey);
std::vector<BYTE> WriteSimpleBlob(ALG_ID keyAlgorithm, ALG_ID exchangeAlgorithm,
                                  std::span<const BYTE> encryptedKey);

// A PLAINTEXTKEYBLOB's key bytes.
Status ReadPlainTextKeyBlob(std::span<const BYTE> blob, win::SecretBytes* key);
win::SecretBytes WritePlainTextKeyBlob(ALG_ID algorithm, std::span<const BYTE> key);

// An OpenSSL key from blob components: a public key, or a key pair whose components agree
// with each other. NTE_BAD_DATA for components that make no valid RSA key.
Status RsaKeyFromComponents(const RsaComponents& components, EvpPkey* key);
// The components of an OpenSSL RSA key (with the private ones when asked for).
// NTE_BAD_KEY for a key that the layouts cannot carry (a public exponent wider than 32 bits,
// unbalanced primes, more than kMaxRsaBits).
Status RsaComponentsFromKey(EVP_PKEY* key, bool withPrivate, RsaComponents* components);

}  // namespace qvt::capi
