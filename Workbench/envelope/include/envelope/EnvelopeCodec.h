// The two halves of an enveloped message that the CryptoAPI providers write and read, and
// the parameters of their content ciphers, encoded and decoded by the ASN.1 library:
//
//   EncryptedContentInfo  contentType, contentEncryptionAlgorithm {OID, parameters},
//                         [0] IMPLICIT encryptedContent
//   RecipientInfos        SET OF KeyTransRecipientInfo {version 0, issuerAndSerialNumber,
//                         keyEncryptionAlgorithm, encryptedKey} (read also with version 2
//                         and a subjectKeyIdentifier)
//   RC2-CBC parameter     SEQUENCE {version, iv} or the bare iv (RFC 2268)
//   IV parameter          OCTET STRING
//
// Content travels through files when the caller names one, so a large ciphertext is never
// held in memory whole. Every function here answers the ASN.1 library's result code (0 success,
// 1 encoding, 2 decoding, 4 a missing argument, 6 memory, 7 conversion, ...), which each
// provider maps onto its own family; nothing is handed out on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"
#include "workbench/ContentParts.h"

namespace qvt::envelope {

inline constexpr char kDataContentType[] = "1.2.840.113549.1.7.1";

// What the ASN.1 library encoded: bytes (released with AU_Free), or a new "Zul" temporary
// file of its own that the holder deletes when it goes.
class Encoding {
public:
    Encoding() = default;
    ~Encoding();
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;

    const BYTE* Data() const { return bytes_; }
    uint32_t Size() const { return length_; }
    std::span<const BYTE> Bytes() const { return {bytes_, length_}; }
    const std::string& File() const { return file_; }
    // Hands the bytes over to the caller, who releases them with AU_Free.
    BYTE* ReleaseBytes();

    // Where the library stores its results.
    BYTE** BytesOut() { return &bytes_; }
    uint32_t* LengthOut() { return &length_; }
    void AdoptFile(char* name);

private:
    BYTE* bytes_ = nullptr;
    uint32_t length_ = 0;
    std::string file_;
};

// ---- EncryptedContentInfo ------------------------------------------------------------------

// Content read from a file (when `file` is set) or from memory. Of a file, the content may
// be a part: `length` bytes from `offset` (the rest of the file when no length is given).
// With `parts`, the content is those parts joined (workbench/ContentParts.h), each read once
// and in order, and the other members are not used.
struct ContentSource {
    const char* file = nullptr;
    std::span<const BYTE> bytes;
    uint64_t offset = 0;
    std::optional<uint64_t> length = std::nullopt;
    std::span<const CONTENT_PART> parts = {};
};

// An EncryptedContentInfo of id-data: the algorithm OID as given, the parameters (one DER
// element) when there are any, and the ciphertext, in memory. (Large content goes to a file
// through WriteEncryptedContentInfo, envelope/ContentFiles.h.)
int EncodeEncryptedContentInfo(std::string_view algorithm, std::span<const BYTE> parameters,
                               std::span<const BYTE> ciphertext, Encoding* out);

// The DER of the fields of such an EncryptedContentInfo before its content: contentType and
// contentEncryptionAlgorithm.
int EncodeEncryptedContentInfoFields(std::string_view algorithm, std::span<const BYTE> parameters,
                                     std::vector<BYTE>* fields);

struct EncryptedContentHeader {
    std::string contentType;                      // dotted
    std::string algorithm;                        // dotted
    std::optional<std::vector<BYTE>> parameters;  // DER of the parameters when present
};

// Reads an EncryptedContentInfo from a file or memory. The ciphertext goes into
// `contentFile` when that is given (created or emptied first), else into `content`; an
// absent encryptedContent is an empty one.
int DecodeEncryptedContentInfo(const ContentSource& encoding, const char* contentFile,
                               EncryptedContentHeader* header, std::vector<BYTE>* content);

// ---- RecipientInfos ------------------------------------------------------------------------

struct KeyTransport {
    std::vector<BYTE> issuerAndSerial;   // DER IssuerAndSerialNumber of the recipient
    std::string keyEncryptionAlgorithm;  // dotted
    std::vector<BYTE> encryptedKey;      // the PKCS#1 block, big-endian
};

// A SET OF KeyTransRecipientInfo (version 0, identified by issuer and serial number), in
// the order given; an empty list gives an empty SET.
int EncodeRecipientInfos(std::span<const KeyTransport> recipients, Encoding* out);

// One key-transport entry: its recipient identified by issuer and serial number, or by
// subject key identifier (RFC 5652 §6.2.1; then issuer and serial are empty).
struct RecipientEntry {
    int result = 0;                      // the library's result when the entry could not be read
    std::vector<BYTE> issuer;            // DER Name
    std::vector<BYTE> serial;            // the INTEGER's contents, big-endian
    std::vector<BYTE> keyId;             // the subject key identifier's octets
    std::string keyEncryptionAlgorithm;  // dotted
    std::vector<BYTE> encryptedKey;
};

// Whether a key-encryption algorithm is RSA PKCS #1 v1.5 key transport, the one both
// families unwrap with: rsaEncryption (RFC 3370 §4.2.1), or the OIW rsaKeyTransport that
// earlier CryptoAPI writers used. Others (RSAES-OAEP, RFC 3560) are not supported.
bool IsRsaKeyTransport(std::string_view oid);

// The key-transport entries of a RecipientInfos in order; recipients of other kinds (key
// agreement, key encryption keys, passwords, other; RFC 5652 §6.2) are passed over.
int DecodeRecipientInfos(std::span<const BYTE> encoding, std::vector<RecipientEntry>* entries);

// ---- Cipher parameters ---------------------------------------------------------------------

int EncodeRc2Parameter(int32_t version, std::span<const BYTE> iv, Encoding* out);
// `version` stays empty for the bare-IV form.
int DecodeRc2Parameter(std::span<const BYTE> encoding, std::optional<int32_t>* version,
                       std::vector<BYTE>* iv);

int EncodeOctetString(std::span<const BYTE> octets, Encoding* out);
int DecodeOctetString(std::span<const BYTE> encoding, std::vector<BYTE>* octets);

}  // namespace qvt::envelope
