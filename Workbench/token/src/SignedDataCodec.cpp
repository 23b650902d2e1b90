// Signed and digested data through the ASN.1 library's object codec (token/SignedDataCodec.h).
//
// Values are the library's records (its compiled schema). Records built here for encoding
// live on this file's stack and are only read by the library; what they point to (OIDs,
// octet buffers, elements, decoded certificates) is the library's and goes back to it
// through the owners.
#include "token/SignedDataCodec.h"

#include <cstdio>
#include <utility>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/PKCS1.h"
#include "asnkit_schema/PKCS7.h"

namespace qvt::token {
namespace {

namespace cms = ::asnkit::schema::CryptographicMessageSyntax;
namespace x509 = ::asnkit::schema::AuthenticationFramework;
namespace p7 = ::asnkit::schema::PKCS7;
// The library's owners, helpers and record casts.
using namespace ::asnkit;  // NOLINT(google-build-using-namespace)

// The library wants a pointer even for no bytes.
const BYTE kNoBytes[1] = {0};

// Every buffer of this codec is made here, from a ContentInput that names a file or holds bytes.
// Callers with bytes in memory pass a null file.
int MakeQbuf(const ContentInput& content, QbufPtr* qb) {
    return ::asnkit::MakeQbuf(content.bytes, content.file, qb);
}

// Wraps bytes as one element of the type given by the code. Empty input is valid: EncodeDigestInfo
// uses it to make a NULL.
int MakeElement(uint32_t code, std::span<const BYTE> bytes, PePtr* pe) {
    ::PE* made = nullptr;
    const int result = AU_Convert2PE(code, bytes.empty() ? kNoBytes : bytes.data(),
                                     static_cast<uint32_t>(bytes.size()), nullptr, &made);
    // The holder takes whatever was made before the result is looked at, so a failing conversion
    // leaks nothing.
    pe->reset(made);
    return result;
}

// The OBJECT IDENTIFIER of a dotted text as one element.
int MakeOidElement(std::string_view text, PePtr* pe) {
    // Works in two steps: the identifier is encoded to DER, then those finished bytes are taken as
    // an element. AUT_PRIM_ELEMENT is used for the second step because the bytes already carry
    // their tag and length.
    OidPtr oid;
    int result = MakeOid(text, &oid);
    if (result != AU_SUCCESS) return result;
    unsigned char* der = nullptr;
    uint32_t length = 0;
    result = AU_EncodeObject(AUT_PRIM_OBJECT_IDENTIFIER, oid.get(), &length, &der, nullptr);
    // Ownership is taken before the check so that both returns free the buffer. MakeElement runs
    // while it is still alive.
    const AuMemory owned(der);
    if (result != AU_SUCCESS) return result;
    return MakeElement(AUT_PRIM_ELEMENT, {der, length}, pe);
}

template <class T, uint32_t Code>
int Decode(std::span<const BYTE> der, Decoded<T, Code>* value) {
    return ::asnkit::DecodeInto(der, nullptr, value);
}

int Encode(uint32_t code, const void* value, bool toFile, AsnEncoding* out) {
    return ::asnkit::EncodeInto(code, value, toFile, out);
}

// The octets of a buffer; AU_ERR_NOT_FOUND for an absent one.
int QbufBytes(::asn1rt::qbuf* qb, std::vector<BYTE>* bytes) {
    bytes->clear();
    if (qb == nullptr) return AU_ERR_NOT_FOUND;
    return ::asnkit::QbufBytes(Au(qb), bytes);
}

// Copies the encoding out, because the AsnEncoding frees its memory when this function returns. On
// failure the caller's vector keeps what it had.
int EncodeToBytes(uint32_t code, const void* value, std::vector<BYTE>* der) {
    AsnEncoding encoding;
    const int result = Encode(code, value, false, &encoding);
    if (result == AU_SUCCESS) der->assign(encoding.Bytes().begin(), encoding.Bytes().end());
    return result;
}

// An encapsulated content: its type and, unless absent, its octets.
struct Encapsulated {
    OidPtr type;
    QbufPtr content;
    // Borrows from the two holders above, so this object has to outlive the encoding call.
    cms::EncapsulatedContentInfo info{};

    int Make(std::string_view contentType, const std::optional<ContentInput>& input) {
        // An empty content type means plain data. EncodeSignedAttributes applies the same default,
        // so the two agree when both are given an empty type.
        int result = MakeOid(contentType.empty() ? kDataContentType : contentType, &type);
        if (result == AU_SUCCESS && input) result = MakeQbuf(*input, &content);
        // Without input the content pointer stays null, which leaves the content field out, as a
        // detached signature needs. It is filled even after a failure, so callers test the result
        // before using it.
        info = {Rt(type.get()), Rt(content.get())};
        return result;
    }
};

// The signer information and everything it points to, kept until the encoding is made.
struct Signer {
    // The records below point at each other and into these holders. Once Make has run, the object
    // must stay where it is: a copy or move would leave pointers to the old place.
    Decoded<x509::Cert, AUT_X509_Cert> certificate;
    Decoded<cms::SignedAttributes, AUT_PKCS_7_SignedAttributes> signedAttributes;
    OidPtr hash;
    QbufPtr signature;
    x509::AlgoId digestAlgorithm{};
    cms::IssuerAndSerialNumber issuerAndSerial{};
    cms::SignerIdentifier sid{};
    cms::CMSVersion version = cms::CMSVersion_v1;
    cms::SignerInfo info{};
    cms::SignerInfos node{};
    cms::CertificateChoices choice{};
    cms::CertificateSet certificates{};

    // Builds a signer information with one signer and a certificate set with one certificate. The
    // signature is supplied ready-made, and nothing here checks that it fits the certificate or
    // the attributes.
    int Make(const SignerInput& input) {
        int result = Decode(input.certificate, &certificate);
        if (result != AU_SUCCESS) return result;
        // The issuer, serial number and key algorithm are borrowed from the decoded certificate,
        // so a certificate lacking the algorithm is refused before it is dereferenced below.
        const x509::ToSgnCert* tbs = certificate->toBeSigned;
        if (tbs == nullptr || tbs->subjectPublicKeyInfo == nullptr ||
            tbs->subjectPublicKeyInfo->algorithm == nullptr) {
            return AU_ERR_DECODE;
        }
        // Empty attributes leave the holder null, and the signer information is then written
        // without that field. In CMS the signature then covers the content digest directly.
        if (!input.signedAttributes.empty()) {
            result = Decode(input.signedAttributes, &signedAttributes);
            if (result != AU_SUCCESS) return result;
        }
        result = MakeOid(input.hashOid, &hash);
        if (result != AU_SUCCESS) return result;
        result = MakeQbuf(ContentInput{nullptr, input.signature}, &signature);
        if (result != AU_SUCCESS) return result;

        // Only the identifier is set. The parameters stay null from the initialiser and are left
        // out, unlike in EncodeDigestInfo.
        digestAlgorithm.algorithm = Rt(hash.get());
        // Identifies the signer by issuer and serial number, the form that SignerIssuerAndSerial
        // reads back and NamesSigner compares when there is no key identifier.
        issuerAndSerial = {tbs->issuer, tbs->serialNumber};
        sid.choice = cms::SignerIdentifier::alt_issuerAndSerialNumber;
        sid.issuerAndSerialNumber = &issuerAndSerial;
        // The fields are positional and must follow the schema's order. The signature algorithm is
        // the certificate's own key algorithm, for example rsaEncryption, not a combined
        // hash-and-key identifier. The last null leaves out the unsigned attributes.
        info = {&version,
                &sid,
                &digestAlgorithm,
                signedAttributes.get(),
                tbs->subjectPublicKeyInfo->algorithm,
                Rt(signature.get()),
                nullptr};
        // A list in these records is a chain of nodes ending in null, so a single node is a
        // complete one-entry list.
        node = {&info, nullptr};
        choice.choice = cms::CertificateChoices::alt_certificate;
        choice.certificate = certificate.get();
        certificates = {&choice, nullptr};
        return AU_SUCCESS;
    }
};

}  // namespace

// Releases both possible forms of the encoding: the library's memory and the file on disk. A
// caller that wants to keep the file's contents must use them before this object goes.
AsnEncoding::~AsnEncoding() {
    AU_Free(bytes_);
    if (!file_.empty()) std::remove(file_.c_str());
}

void AsnEncoding::AdoptFile(char* name) {
    if (name == nullptr) return;
    // The name is copied before the library's text is freed. From here on the destructor deletes
    // the file it names.
    file_ = name;
    AU_Free(name);
}

// Assembles the records on the stack and encodes them in the last statement, while every holder
// they point into is still alive. A new holder therefore belongs in this scope, not in an inner
// block.
int EncodeSignedData(const SignedDataInput& input, AsnEncoding* out) {
    Encapsulated encapsulated;
    int result = encapsulated.Make(input.contentType, input.content);
    if (result != AU_SUCCESS) return result;

    OidPtr hash;
    x509::AlgoId digestAlgorithm{};
    cms::DigestAlgorithmIdentifiers digestAlgorithms{&digestAlgorithm, nullptr};
    // Without a hash the digest algorithm list is passed as null further down. The signer's own
    // hash comes separately from its SignerInput, so a caller with a signer supplies both.
    if (!input.hashOid.empty()) {
        result = MakeOid(input.hashOid, &hash);
        if (result != AU_SUCCESS) return result;
        digestAlgorithm.algorithm = Rt(hash.get());
    }

    Signer signer;
    if (input.signer != nullptr) {
        result = signer.Make(*input.signer);
        if (result != AU_SUCCESS) return result;
    }

    cms::CMSVersion version = cms::CMSVersion_v1;
    // In order: version, digest algorithms, content, certificates, revocation lists, signers. The
    // certificate is included only on request and only with a signer. Without a signer both fields
    // are null, even though the signer object exists.
    cms::SignedData signedData{
        &version,
        input.hashOid.empty() ? nullptr : &digestAlgorithms,
        &encapsulated.info,
        input.signer != nullptr && input.includeCertificate ? &signer.certificates : nullptr,
        nullptr,
        input.signer != nullptr ? &signer.node : nullptr};
    // Both types take the same record, and the flag only selects the encoding.
    // SignedDataReader::Decode has to be given the same flag to read the result.
    return Encode(input.bare ? AUT_PKCS_7_SignedData : AUT_PKCS_7_SignedDataCI, &signedData,
                  input.toFile, out);
}

// Encodes the two attributes CMS requires when signed attributes are present: the message digest
// and the content type. The type must be the one later given to EncodeSignedData, since CMS
// requires the attribute to equal the type of the content.
int EncodeSignedAttributes(std::span<const BYTE> digest, std::string_view contentType,
                           std::vector<BYTE>* der) {
    OidPtr digestType;
    OidPtr contentTypeType;
    PePtr digestValue;
    PePtr contentTypeValue;
    int result = MakeOid(kMessageDigestAttribute, &digestType);
    if (result == AU_SUCCESS) result = MakeOid(kContentTypeAttribute, &contentTypeType);
    if (result == AU_SUCCESS) result = MakeElement(AUT_PRIM_OCTET_STRING, digest, &digestValue);
    if (result == AU_SUCCESS) {
        result =
            MakeOidElement(contentType.empty() ? kDataContentType : contentType, &contentTypeValue);
    }
    if (result != AU_SUCCESS) return result;

    // Attribute values form a set, and each set here has exactly one member, so the next pointer
    // is null.
    cms::Attribute_attrValues digestValues{Rt(digestValue.get()), nullptr};
    cms::Attribute_attrValues contentTypeValues{Rt(contentTypeValue.get()), nullptr};
    cms::Attribute digestAttribute{Rt(digestType.get()), &digestValues};
    cms::Attribute contentTypeAttribute{Rt(contentTypeType.get()), &contentTypeValues};
    // The chain is built from its end, because each node needs the address of the one after it.
    cms::SignedAttributes second{&contentTypeAttribute, nullptr};
    cms::SignedAttributes first{&digestAttribute, &second};
    return EncodeToBytes(AUT_PKCS_7_SignedAttributes, &first, der);
}

// The content is labelled as plain data whatever it holds, and when absent only the digest is
// carried. The digest comes from the caller and is not recomputed from the content.
int EncodeDigestedData(std::string_view hashOid, const std::optional<ContentInput>& content,
                       std::span<const BYTE> digest, bool bare, AsnEncoding* out) {
    Encapsulated encapsulated;
    OidPtr hash;
    QbufPtr digestOctets;
    int result = encapsulated.Make(kDataContentType, content);
    if (result == AU_SUCCESS) result = MakeOid(hashOid, &hash);
    if (result == AU_SUCCESS) result = MakeQbuf(ContentInput{nullptr, digest}, &digestOctets);
    if (result != AU_SUCCESS) return result;

    // CMS gives digested data version 0 when the content type is plain data, which is the only
    // type used here.
    cms::CMSVersion version = cms::CMSVersion_v0;
    x509::AlgoId digestAlgorithm{Rt(hash.get()), nullptr};
    cms::DigestedData digested{&version, &digestAlgorithm, &encapsulated.info,
                               Rt(digestOctets.get())};
    return Encode(bare ? AUT_PKCS_7_DigestedData : AUT_PKCS_7_DigestedDataCI, &digested, false,
                  out);
}

// Builds the structure that PKCS#1 v1.5 signatures pad and sign: the hash identifier and the
// digest.
int EncodeDigestInfo(std::string_view hashOid, std::span<const BYTE> digest,
                     std::vector<BYTE>* der) {
    OidPtr hash;
    PePtr parameters;
    QbufPtr digestOctets;
    int result = MakeOid(hashOid, &hash);
    // The parameters are an explicit NULL, not left out. PKCS#1 v1.5 signing expects it, and
    // dropping it would change the encoded bytes and so the signature.
    if (result == AU_SUCCESS) result = MakeElement(AUT_PRIM_NULL, {}, &parameters);
    if (result == AU_SUCCESS) result = MakeQbuf(ContentInput{nullptr, digest}, &digestOctets);
    if (result != AU_SUCCESS) return result;

    x509::AlgoId algorithm{Rt(hash.get()), Rt(parameters.get())};
    p7::DigestInfo info{&algorithm, Rt(digestOctets.get())};
    return EncodeToBytes(AUT_DIGEST_DigestInfo, &info, der);
}

// ---- Reading -----------------------------------------------------------------------------------

namespace {

// The same record type comes back for both codes Decode can use, so the accessors need not know
// which form was read.
const cms::SignedData* Read(const void* value) {
    return static_cast<const cms::SignedData*>(value);
}

}  // namespace

SignedDataReader::~SignedDataReader() {
    // The object must be released under the code it was decoded with, which is why Decode stores
    // the code.
    if (value_ != nullptr) AU_ReleaseObject(code_, value_);
}

// Reads from the file if one is named, otherwise from the bytes. With a file the memory pointer is
// null, and empty bytes are replaced by a pointer to a dummy byte with length 0.
int SignedDataReader::Decode(const ContentInput& encoding, bool bare) {
    code_ = bare ? AUT_PKCS_7_SignedData : AUT_PKCS_7_SignedDataCI;
    const int result = AU_DecodeObject(
        code_, static_cast<uint32_t>(encoding.bytes.size()),
        encoding.file != nullptr ? nullptr
                                 : (encoding.bytes.empty() ? kNoBytes : encoding.bytes.data()),
        encoding.file, &value_);
    if (result == AU_SUCCESS && value_ == nullptr) return AU_ERR_DECODE;
    // ContentType and HasContent follow encapContentInfo without testing it and rely on this
    // check. Use the accessors only after Decode has returned AU_SUCCESS.
    if (result == AU_SUCCESS && Read(value_)->encapContentInfo == nullptr) return AU_ERR_DECODE;
    return result;
}

size_t SignedDataReader::SignerCount() const {
    size_t count = 0;
    if (value_ == nullptr) return 0;
    for (const cms::SignerInfos* node = Read(value_)->signerInfos; node != nullptr;
         node = node->next) {
        // Nodes without an element are not counted. FirstSigner skips them too, so a count above
        // zero means that it finds a signer.
        if (node->element != nullptr) ++count;
    }
    return count;
}

int SignedDataReader::ContentType(std::string* oid) const {
    if (value_ == nullptr || Read(value_)->encapContentInfo->eContentType == nullptr) {
        return AU_ERR_NOT_FOUND;
    }
    char* text = nullptr;
    const int result = AU_oid2str(Au(Read(value_)->encapContentInfo->eContentType), &text);
    // Takes the library's text so that it is freed on every return. The string assigned below is a
    // copy.
    const ::asnkit::AuText owned(text);
    if (result == AU_SUCCESS) *oid = text;
    return result;
}

// Tells content that is present from content that is absent: an empty octet string still counts as
// present, while a detached signature has none.
bool SignedDataReader::HasContent() const {
    return value_ != nullptr && Read(value_)->encapContentInfo->eContent != nullptr;
}

int SignedDataReader::Content(std::vector<BYTE>* octets) const {
    if (!HasContent()) return AU_ERR_NOT_FOUND;
    return QbufBytes(Read(value_)->encapContentInfo->eContent, octets);
}

// Hands the decoded buffer to the library together with the path, so large content is not copied
// through a vector as Content does.
int SignedDataReader::WriteContent(const std::string& path) const {
    if (!HasContent()) return AU_ERR_NOT_FOUND;
    return AU_qb2strl(Au(Read(value_)->encapContentInfo->eContent), nullptr, nullptr, path.c_str());
}

// The signer accessors all go through here, so only the first signer is ever examined, even if
// SignerCount reports more. The untyped pointer is cast back to cms::SignerInfo by each caller and
// belongs to the decoded value: it dies with the reader.
const void* SignedDataReader::FirstSigner() const {
    if (value_ == nullptr) return nullptr;
    for (const cms::SignerInfos* node = Read(value_)->signerInfos; node != nullptr;
         node = node->next) {
        if (node->element != nullptr) return node->element;
    }
    return nullptr;
}

int SignedDataReader::DigestAlgorithm(std::string* oid) const {
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    if (signer == nullptr || signer->digestAlgorithm == nullptr ||
        signer->digestAlgorithm->algorithm == nullptr) {
        return AU_ERR_NOT_FOUND;
    }
    char* text = nullptr;
    const int result = AU_oid2str(Au(signer->digestAlgorithm->algorithm), &text);
    const ::asnkit::AuText owned(text);
    if (result == AU_SUCCESS) *oid = text;
    return result;
}

int SignedDataReader::SignatureAlgorithm(std::string* oid) const {
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    if (signer == nullptr || signer->signatureAlgorithm == nullptr ||
        signer->signatureAlgorithm->algorithm == nullptr) {
        return AU_ERR_NOT_FOUND;
    }
    char* text = nullptr;
    const int result = AU_oid2str(Au(signer->signatureAlgorithm->algorithm), &text);
    const ::asnkit::AuText owned(text);
    if (result == AU_SUCCESS) *oid = text;
    return result;
}

bool SignedDataReader::HasSignedAttributes() const {
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    return signer != nullptr && signer->signedAttrs != nullptr;
}

// Encodes the decoded attributes again as a standalone type instead of returning the received
// bytes. CMS computes the signature over this SET form, not over the context-tagged field inside
// the signer information.
int SignedDataReader::EncodedSignedAttributes(std::vector<BYTE>* der) const {
    if (!HasSignedAttributes()) return AU_ERR_NOT_FOUND;
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    return EncodeToBytes(AUT_PKCS_7_SignedAttributes, signer->signedAttrs, der);
}

// Lists each attribute as its type and the DER of its first value. Further values are ignored, and
// an attribute without values gets an empty one. If a conversion fails, the attributes read so far
// remain in the output, so the result code has to be checked.
int SignedDataReader::SignedAttributes(std::vector<Attribute>* attributes) const {
    attributes->clear();
    if (!HasSignedAttributes()) return AU_ERR_NOT_FOUND;
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    for (const cms::SignedAttributes* node = signer->signedAttrs; node != nullptr;
         node = node->next) {
        const cms::Attribute* attribute = node->element;
        // A node without an attribute or a type is passed over and does not fail the whole list.
        if (attribute == nullptr || attribute->attrType == nullptr) continue;
        Attribute read;
        char* text = nullptr;
        int result = AU_oid2str(Au(attribute->attrType), &text);
        const ::asnkit::AuText ownedText(text);
        if (result != AU_SUCCESS) return result;
        read.type = text;
        if (attribute->attrValues != nullptr && attribute->attrValues->element != nullptr) {
            unsigned char* value = nullptr;
            uint32_t length = 0;
            // AUT_PRIM_ELEMENT returns the complete element with tag and length. A message digest
            // therefore arrives as an encoded OCTET STRING, which DecodeOctetString can unwrap.
            result = AU_pe2str(AUT_PRIM_ELEMENT, Au(attribute->attrValues->element), &length,
                               &value, nullptr);
            const AuMemory ownedValue(value);
            if (result != AU_SUCCESS) return result;
            read.value.assign(value, value + length);
        }
        attributes->push_back(std::move(read));
    }
    return AU_SUCCESS;
}

int SignedDataReader::Signature(std::vector<BYTE>* octets) const {
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    if (signer == nullptr) return AU_ERR_NOT_FOUND;
    return QbufBytes(signer->signature, octets);
}

// Tells whether the certificate is the one the first signer names. AU_SUCCESS is a match,
// AU_ERR_DIFFERENT another certificate, AU_ERR_DECODE an unreadable one, and AU_ERR_NOT_FOUND
// means the signer carries no usable name. This compares identities only and does not verify the
// signature.
int SignedDataReader::NamesSigner(std::span<const BYTE> certificate) const {
    std::vector<BYTE> keyId;
    if (SignerKeyIdentifier(&keyId) == AU_SUCCESS) {
        std::vector<BYTE> subjectKeyId;
        const int result = DecodeSubjectKeyIdentifier(certificate, &subjectKeyId);
        // A certificate without the extension is readable but cannot match, so its "not found"
        // becomes "different". Passed on unchanged, it would look like a signer without a name and
        // would stop the search in CarriedSignerCertificate.
        if (result == AU_ERR_NOT_FOUND) return AU_ERR_DIFFERENT;
        if (result != AU_SUCCESS) return AU_ERR_DECODE;
        return subjectKeyId == keyId ? AU_SUCCESS : AU_ERR_DIFFERENT;
    }
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    if (signer == nullptr || signer->sid == nullptr ||
        signer->sid->choice != cms::SignerIdentifier::alt_issuerAndSerialNumber ||
        signer->sid->issuerAndSerialNumber == nullptr) {
        return AU_ERR_NOT_FOUND;
    }
    AU_CERT_CONTEXT* made = nullptr;
    if (certificate.empty() ||
        AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()),
                             &made) != AU_SUCCESS) {
        return AU_ERR_DECODE;
    }
    const CertContextPtr context(made);
    return AU_IsSameCert(context.get(), signer->sid->issuerAndSerialNumber) == AU_SUCCESS
               ? AU_SUCCESS
               : AU_ERR_DIFFERENT;
}

// Searches the certificates carried in the message for the one the first signer names. The output
// is written only on a match.
int SignedDataReader::CarriedSignerCertificate(std::vector<BYTE>* der) const {
    if (FirstSigner() == nullptr) return AU_ERR_NOT_FOUND;
    for (const cms::CertificateSet* node = Read(value_)->certificates; node != nullptr;
         node = node->next) {
        if (node->element == nullptr ||
            node->element->choice != cms::CertificateChoices::alt_certificate) {
            continue;
        }
        std::vector<BYTE> candidate;
        // NamesSigner works on DER, so each candidate is encoded again first. One that cannot be
        // encoded is skipped, as is one NamesSigner cannot decode.
        if (EncodeToBytes(AUT_X509_Cert, node->element->certificate, &candidate) != AU_SUCCESS) {
            continue;
        }
        const int named = NamesSigner(candidate);
        if (named == AU_SUCCESS) {
            *der = std::move(candidate);
            return AU_SUCCESS;
        }
        // This answer depends on the signer and not on the candidate, so the remaining
        // certificates would give the same.
        if (named == AU_ERR_NOT_FOUND) return named;
    }
    return AU_ERR_NOT_FOUND;
}

// Returns both values as complete DER encodings, the serial number with its INTEGER tag and
// length. Fails with AU_ERR_NOT_FOUND when the signer is named by key identifier. If the serial
// number fails, the issuer has already been written.
int SignedDataReader::SignerIssuerAndSerial(std::vector<BYTE>* issuer,
                                            std::vector<BYTE>* serial) const {
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    if (signer == nullptr || signer->sid == nullptr ||
        signer->sid->choice != cms::SignerIdentifier::alt_issuerAndSerialNumber ||
        signer->sid->issuerAndSerialNumber == nullptr) {
        return AU_ERR_NOT_FOUND;
    }
    const cms::IssuerAndSerialNumber& names = *signer->sid->issuerAndSerialNumber;
    const int result = EncodeToBytes(AUT_X501_Name, names.issuer, issuer);
    if (result != AU_SUCCESS) return result;
    return EncodeToBytes(AUT_X509_CertSNo, names.serialNumber, serial);
}

// The counterpart of SignerIssuerAndSerial for the other way of naming a signer. It returns the
// bare octets, in the same form as DecodeSubjectKeyIdentifier, so NamesSigner can compare the two
// directly.
int SignedDataReader::SignerKeyIdentifier(std::vector<BYTE>* keyId) const {
    const auto* signer = static_cast<const cms::SignerInfo*>(FirstSigner());
    if (signer == nullptr || signer->sid == nullptr ||
        signer->sid->choice != cms::SignerIdentifier::alt_subjectKeyIdentifier ||
        signer->sid->subjectKeyIdentifier == nullptr) {
        return AU_ERR_NOT_FOUND;
    }
    return QbufBytes(signer->sid->subjectKeyIdentifier, keyId);
}

// Takes the public key bits out of the certificate and decodes them as an RSA key. A key that does
// not decode as one fails here.
int DecodeRsaPublicKey(std::span<const BYTE> certificate, std::vector<BYTE>* modulus,
                       std::vector<BYTE>* exponent) {
    const AU_BLOB cert{static_cast<uint32_t>(certificate.size()),
                       const_cast<unsigned char*>(certificate.data())};
    AU_BLOB key{};
    int result = AU_GetPublicKeyBlob(&cert, &key);
    const AuMemory ownedKey(key.pbData);
    if (result != AU_SUCCESS) return result;
    Decoded<::asnkit::schema::PKCS1::RSAPublicKey, AUT_PKCS_1_RSAPublicKey> rsa;
    result = Decode(std::span<const BYTE>(key.pbData, key.cbData), &rsa);
    if (result == AU_SUCCESS) result = QbufBytes(rsa->modulus, modulus);
    if (result == AU_SUCCESS) result = QbufBytes(rsa->publicExponent, exponent);
    // DER puts a zero byte before a number whose top bit is set, and it is dropped here: 00 C1 22
    // becomes C1 22. The loop stops one byte short of the end, so 00 stays 00, and empty vectors
    // pass untouched.
    for (std::vector<BYTE>* number : {modulus, exponent}) {
        size_t zeros = 0;
        while (zeros + 1 < number->size() && (*number)[zeros] == 0) ++zeros;
        number->erase(number->begin(), number->begin() + static_cast<std::ptrdiff_t>(zeros));
    }
    return result;
}

// Strips one OCTET STRING wrapper: 04 02 AB CD gives AB CD.
int DecodeOctetString(std::span<const BYTE> der, std::vector<BYTE>* octets) {
    Decoded<::qbuf, AUT_PRIM_OCTET_STRING> buffer;
    const int result = Decode(der, &buffer);
    if (result != AU_SUCCESS) return result;
    return QbufBytes(Rt(buffer.get()), octets);
}

// AU_ERR_NOT_FOUND is kept for a certificate that has no such extension, because NamesSigner
// treats that case differently from a certificate it cannot read.
int DecodeSubjectKeyIdentifier(std::span<const BYTE> certificate, std::vector<BYTE>* keyId) {
    static constexpr char kSubjectKeyIdentifier[] = "2.5.29.14";
    keyId->clear();
    AU_CERT_CONTEXT* made = nullptr;
    if (certificate.empty() ||
        AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()),
                             &made) != AU_SUCCESS) {
        return AU_ERR_DECODE;
    }
    const CertContextPtr context(made);
    OidPtr oid;
    int result = MakeOid(kSubjectKeyIdentifier, &oid);
    if (result != AU_SUCCESS) return result;
    uint32_t length = 0;
    unsigned char* value = nullptr;
    result = AU_GetCertExtValue(context.get(), oid.get(), &length, &value, nullptr);
    const AuMemory owned(value);
    // Every other failure to get the extension is reported as a decoding error, so only a missing
    // extension gives AU_ERR_NOT_FOUND.
    if (result != AU_SUCCESS) return result == AU_ERR_NOT_FOUND ? result : AU_ERR_DECODE;
    // SubjectKeyIdentifier ::= KeyIdentifier ::= OCTET STRING
    return DecodeOctetString({value, length}, keyId) == AU_SUCCESS ? AU_SUCCESS : AU_ERR_DECODE;
}

}  // namespace qvt::token
