// PKCS #7 / CMS values of the token signing and verification providers, through the ASN.1
// library's object codec (its compiled CMS schema): signed data with at most one signer,
// its signed attributes, digested data, and the DigestInfo an RSA signature holds.
//
// Every function answers an AU_ result code of the library (asnkit/asnkit.h). Content is a
// file (a path of this system, read by the library while it encodes) or bytes; an encoding
// is new bytes or a new temporary file of the library, both released by AsnEncoding.
//
// Threading: the library serialises its calls; values here belong to one caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace qvt::token {

inline constexpr char kDataContentType[] = "1.2.840.113549.1.7.1";         // id-data
inline constexpr char kContentTypeAttribute[] = "1.2.840.113549.1.9.3";    // RFC 5652 §11.1
inline constexpr char kMessageDigestAttribute[] = "1.2.840.113549.1.9.4";  // RFC 5652 §11.2

// Content to encode: the file when `file` is set, else the bytes.
struct ContentInput {
    const char* file = nullptr;
    std::span<const BYTE> bytes;
};

// An encoding the library made: bytes (Bytes) or a temporary file (File), released with the
// object.
class AsnEncoding {
public:
    AsnEncoding() = default;
    ~AsnEncoding();
    AsnEncoding(const AsnEncoding&) = delete;
    AsnEncoding& operator=(const AsnEncoding&) = delete;

    std::span<const BYTE> Bytes() const { return {bytes_, length_}; }
    const std::string& File() const { return file_; }

    uint32_t* LengthOut() { return &length_; }
    unsigned char** BytesOut() { return &bytes_; }
    // Takes the name the library returned (and releases its copy).
    void AdoptFile(char* name);

private:
    unsigned char* bytes_ = nullptr;
    uint32_t length_ = 0;
    std::string file_;
};

// The one signer of a SignedData.
struct SignerInput {
    std::span<const BYTE> certificate;       // DER: names the signer, gives its key algorithm
    std::string_view hashOid;                // the digest algorithm, parameters absent
    std::span<const BYTE> signedAttributes;  // DER SET OF Attribute; empty: none
    std::span<const BYTE> signature;
};

// A SignedData (RFC 5652 §5.1) of version 1.
struct SignedDataInput {
    std::string_view contentType;         // the encapsulated content type
    std::optional<ContentInput> content;  // absent: detached
    std::string_view hashOid;             // the one digest algorithm; empty: none
    bool includeCertificate = false;      // the signer's certificate in the certificates
    const SignerInput* signer = nullptr;  // null: no signer information
    bool bare = false;                    // without the ContentInfo around it
    bool toFile = false;                  // into a temporary file instead of bytes
};
int EncodeSignedData(const SignedDataInput& input, AsnEncoding* out);

// The signed attributes of a signer (RFC 5652 §5.3), in the order given (DER sorts them):
// messageDigest holding `digest` and contentType holding `contentType` as an OBJECT
// IDENTIFIER, as DER SET OF Attribute, the bytes a signature covers (§5.4).
int EncodeSignedAttributes(std::span<const BYTE> digest, std::string_view contentType,
                           std::vector<BYTE>* der);

// A DigestedData (RFC 5652 §7) of version 0 over id-data: the digest algorithm without
// parameters, the content unless it is absent (detached), and the digest.
int EncodeDigestedData(std::string_view hashOid, const std::optional<ContentInput>& content,
                       std::span<const BYTE> digest, bool bare, AsnEncoding* out);

// The DigestInfo an RSA PKCS #1 v1.5 signature holds (RFC 8017 §9.2): the hash algorithm with
// NULL parameters and the digest.
int EncodeDigestInfo(std::string_view hashOid, std::span<const BYTE> digest,
                     std::vector<BYTE>* der);

// A SignedData read from its DER (bare, or inside a ContentInfo) and what its first signer
// information holds. The value is the library's, released with the object.
class SignedDataReader {
public:
    SignedDataReader() = default;
    ~SignedDataReader();
    SignedDataReader(const SignedDataReader&) = delete;
    SignedDataReader& operator=(const SignedDataReader&) = delete;

    // From the file when `encoding.file` is set, else from the bytes. 2 when it is not a
    // SignedData.
    int Decode(const ContentInput& encoding, bool bare);

    size_t SignerCount() const;
    // The encapsulated content's type (eContentType) as dotted text.
    int ContentType(std::string* oid) const;
    bool HasContent() const;
    // The encapsulated content's octets (3 when there are none).
    int Content(std::vector<BYTE>* octets) const;
    // The content written to the file `path` (a path of this system).
    int WriteContent(const std::string& path) const;

    // Of the first signer information (3 when there is none):
    // the digest algorithm as dotted text;
    int DigestAlgorithm(std::string* oid) const;
    // the signature algorithm as dotted text;
    int SignatureAlgorithm(std::string* oid) const;
    bool HasSignedAttributes() const;
    // the signed attributes as DER SET OF Attribute, the bytes the signature covers;
    int EncodedSignedAttributes(std::vector<BYTE>* der) const;
    // each signed attribute's type and the DER of its first value;
    struct Attribute {
        std::string type;
        std::vector<BYTE> value;
    };
    int SignedAttributes(std::vector<Attribute>* attributes) const;
    // the signature value;
    int Signature(std::vector<BYTE>* octets) const;
    // whether it names the DER certificate, by issuer and serial number or by subject key
    // identifier (RFC 5652 §5.3) (0 when it does, 9 when it does not, 3 without a signer
    // identifier, 2 when the certificate does not decode);
    int NamesSigner(std::span<const BYTE> certificate) const;
    // the first certificate carried in the signed data that it names (3 when none does);
    int CarriedSignerCertificate(std::vector<BYTE>* der) const;
    // the issuer (DER Name) and serial number (DER INTEGER) that name it (3 when it is
    // named by subject key identifier);
    int SignerIssuerAndSerial(std::vector<BYTE>* issuer, std::vector<BYTE>* serial) const;
    // the subject key identifier that names it (3 when it is named by issuer and serial
    // number).
    int SignerKeyIdentifier(std::vector<BYTE>* keyId) const;

private:
    const void* FirstSigner() const;

    void* value_ = nullptr;
    uint32_t code_ = 0;
};

// The modulus and public exponent of a DER certificate's RSA key, as unsigned big-endian
// octets without leading zeros.
int DecodeRsaPublicKey(std::span<const BYTE> certificate, std::vector<BYTE>* modulus,
                       std::vector<BYTE>* exponent);

// The octets of a DER OCTET STRING (2 when `der` is not one).
int DecodeOctetString(std::span<const BYTE> der, std::vector<BYTE>* octets);

// The subject key identifier of a DER certificate: the octets of its subjectKeyIdentifier
// extension (RFC 5280 §4.2.1.2); 3 when it has none, 2 when the certificate or the
// extension does not decode.
int DecodeSubjectKeyIdentifier(std::span<const BYTE> certificate, std::vector<BYTE>* keyId);

}  // namespace qvt::token
