// Password-based cryptography of a credential through the token providers: encryption of a
// SafeContents or a private key (KQEncrypt), their decryption (KQDecrypt) and the PKCS #12
// MAC (KQSign). Each call creates its provider through the component runtime and releases
// it right after use; the calling thread's apartment must be open.
//
// Passwords travel only as PasswordBlob (the provider's form: UTF-16LE code units and a zero
// unit), held in cleansing memory and never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vqeid/vqeid.h"
#include "win/secret.h"
#include "win/types.h"

namespace vqeid {

using Bytes = std::vector<unsigned char>;

// PKCS #12 password-based encryption identifiers (RFC 7292 appendix C).
inline constexpr char kPbeSha1Rc2_40[] = "1.2.840.113549.1.12.1.6";
inline constexpr char kPbeSha1TripleDes[] = "1.2.840.113549.1.12.1.3";
inline constexpr char kSha1[] = "1.3.14.3.2.26";
// Iterations and salt sizes of everything the library writes.
inline constexpr uint32_t kIterations = 2000;
inline constexpr size_t kEncryptionSaltSize = 8;
inline constexpr size_t kMacSaltSize = 20;

// A password as the providers take it: cbData = 2 x (characters + 1), the UTF-16LE code
// units followed by one zero unit; no password is the empty blob.
class PasswordBlob {
public:
    PasswordBlob() = default;
    explicit PasswordBlob(const char16_t* password);
    bool Empty() const { return bytes_.empty(); }
    std::span<const uint8_t> Bytes() const { return bytes_.view(); }

    // An empty password has two encodings in PKCS #12 files (RFC 7292 B.1): no bytes, or the
    // two zero bytes of an empty BMPString; writers use either. For an empty password (or
    // none) the other of the two, for a retry; nothing for any other password.
    std::optional<PasswordBlob> OtherEmptyForm() const;

private:
    qvt::win::SecretBytes bytes_;
};

// An algorithm with its PKCS12PbeParams, and the bytes it applies to.
struct PbeData {
    std::string algorithm;
    vqeid::Bytes salt;
    uint32_t iterations = 0;
    vqeid::Bytes ciphertext;
};

// n bytes from OpenSSL's cryptographically secure generator. Throws when it fails.
Bytes GenerateSalt(size_t n);

// Encrypts with a new salt and kIterations. EID_E_NO_ENCRYPTER, EID_E_ENCRYPTION.
EID_RESULT EncryptWithPassword(const PasswordBlob& password, const char* algorithm,
                               std::span<const unsigned char> plain, PbeData* out);
// Decrypts with the algorithm, salt and iterations given. EID_E_NO_DECRYPTER,
// EID_E_DECRYPTION.
EID_RESULT DecryptWithPassword(const PasswordBlob& password, const PbeData& in,
                               qvt::win::SecretBytes* plain);
// The PKCS #12 HMAC-SHA-1 over data: S_OK or the provider's own HRESULT.
HRESULT ComputeMac(const PasswordBlob& password, std::span<const unsigned char> salt,
                   uint32_t iterations, std::span<const unsigned char> data, Bytes* mac);

}  // namespace vqeid
