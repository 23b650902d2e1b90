// The PKCS #12 structures of a credential file (RFC 7292) through asnkit's object codec:
// the PFX frame, the ContentInfos of its AuthenticatedSafe, SafeContents with their bags and
// attributes, EncryptedData and EncryptedPrivateKeyInfo. No cryptography happens here: the
// encrypted parts come and go as PbeData, and the pfx object has them decrypted or
// encrypted by the providers.
//
// Every function answers EID_S_OK or the code of the credential family that names the step
// that failed; outputs are complete only on success.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "PasswordCrypto.h"
#include "vqeid/vqeid.h"

namespace vqeid {

inline constexpr char kDataContentType[] = "1.2.840.113549.1.7.1";
inline constexpr char kEncryptedDataContentType[] = "1.2.840.113549.1.7.6";

// The MacData of a PFX.
struct MacInfo {
    std::string algorithm;  // of the DigestInfo
    Bytes digest;
    Bytes salt;
    uint32_t iterations = 1;
    // The MacData element exactly as a file held it (empty for a MAC made here); written
    // back as it is, so that a kept MAC keeps every byte (a NULL digest parameter, say).
    Bytes der;
};

// A decoded PFX: its version, the content octets of authSafe (the DER of the
// AuthenticatedSafe), the DER of each ContentInfo in it, and its MacData.
struct PfxFrame {
    Bytes authSafe;
    std::vector<Bytes> contents;
    std::optional<MacInfo> mac;
};

// Decodes the PFX and takes its AuthenticatedSafe apart. EID_E_DECODE, EID_E_VERSION,
// EID_E_NO_AUTHSAFE, EID_E_INVALID_CONTENT (authSafe not of type data).
EID_RESULT DecodePfx(std::span<const unsigned char> der, PfxFrame* frame);

// One ContentInfo of an AuthenticatedSafe.
struct SafeContent {
    enum class Kind { Data, Encrypted, Other } kind = Kind::Other;
    Bytes octets;    // Data: the DER of the SafeContents
    PbeData sealed;  // Encrypted: the algorithm, parameters and ciphertext
};
// EID_E_DECODE; for encryptedData EID_E_ENCRYPTED_DATA_VERSION, EID_E_ENCRYPTED_DATA_CONTENT.
EID_RESULT DecodeContentInfo(std::span<const unsigned char> der, SafeContent* content);

// One bag read from a SafeContents.
struct BagData {
    uint32_t type = 0;                // the element type
    bool certificate = false;         // a certBag
    bool hasData = false;             // false for CRL and safe-contents bags
    qvt::win::SecretBytes bytes;      // the element's bytes (not for shrouded keys)
    std::optional<PbeData> shrouded;  // a pkcs8ShroudedKeyBag's encrypted key
    std::optional<Bytes> localKeyId;  // the attributes' first values' octets, when present
    std::optional<Bytes> friendlyName;
};

// The bags of a decoded SafeContents, read one at a time.
class SafeContentsReader {
public:
    SafeContentsReader();
    ~SafeContentsReader();
    SafeContentsReader(const SafeContentsReader&) = delete;
    SafeContentsReader& operator=(const SafeContentsReader&) = delete;

    // EID_E_DECODE; EID_E_EMPTY_SAFE_CONTENTS when it holds no bag.
    EID_RESULT Decode(std::span<const unsigned char> der);
    size_t Size() const;
    // EID_E_OID_TEXT, EID_E_INVALID_CONTENT (unknown bag or secret type), EID_E_DECODE,
    // EID_E_READ_BYTES, EID_E_ATTRIBUTE.
    EID_RESULT ReadBag(size_t index, BagData* bag) const;

private:
    struct Decoded;
    std::unique_ptr<Decoded> decoded_;
};

// One bag to write: its element type, its bag value's source (the element's bytes, or for a
// shrouded key the DER of the EncryptedPrivateKeyInfo) and its two attributes' contents.
struct BagOut {
    uint32_t type = 0;
    std::span<const unsigned char> value;
    Bytes friendlyName;  // BMPString contents
    Bytes localKeyId;    // OCTET STRING contents
};
// A SafeContents with the one bag. EID_E_MAKE_ELEMENT, EID_E_CONVERSION, EID_E_ENCODE.
EID_RESULT EncodeSafeContents(const BagOut& bag, Bytes* der);
// An EncryptedPrivateKeyInfo. EID_E_CONVERSION, EID_E_ENCODE.
EID_RESULT EncodeShroudedKey(const PbeData& sealed, Bytes* der);
// ContentInfos: of type data around the octets, or of type encryptedData around an
// EncryptedData (version 0, content type data). EID_E_CONVERSION, EID_E_MAKE_ELEMENT,
// EID_E_ENCODE.
EID_RESULT EncodeDataContent(std::span<const unsigned char> octets, Bytes* der);
EID_RESULT EncodeEncryptedContent(const PbeData& sealed, Bytes* der);
// The DER of an AuthenticatedSafe of these ContentInfos. EID_E_DECODE, EID_E_ENCODE.
EID_RESULT EncodeAuthenticatedSafe(const std::vector<Bytes>& contents, Bytes* der);
// A version-3 PFX whose authSafe is of type data around the AuthenticatedSafe's DER, with
// the MacData when given. EID_E_CONVERSION, EID_E_MAKE_ELEMENT, EID_E_ENCODE.
// The PFX of the authSafe and the MAC (none when null); a MAC read from a file is written
// with its bytes as read.
EID_RESULT EncodePfx(std::span<const unsigned char> authSafe, const MacInfo* mac, Bytes* der);

// The bytes of a PFX's MacData exactly as they stand in it (empty when it has none), or
// nothing when the PFX's elements do not fit.
std::optional<Bytes> MacDataAsRead(std::span<const unsigned char> pfx);

// The size of the BER element at `at` (identifier, length and contents; an indefinite
// length runs to its end-of-contents octets, X.690 §8.1.3.6), or nothing when it does not
// fit in `in`.
std::optional<size_t> ElementSize(std::span<const unsigned char> in, size_t at, int depth = 0);

// Where the contents of the constructed element at the start of `in` begin, and where they
// end (before the end-of-contents octets of an indefinite length).
std::optional<std::pair<size_t, size_t>> ContentsOf(std::span<const unsigned char> in);

}  // namespace vqeid
