// Decoding of signed and hashed messages (CryptMsgOpenToDecode) and the verification of
// their signatures. OpenSSL takes the encoding apart (BER or DER); the parts are copied
// out at once, in message order, and the signatures are checked here against the content
// hashed as it came.
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstring>
#include <iterator>
#include <map>

#include "Certificate.h"
#include "Cms.h"
#include "Der.h"
#include "FlatBuffer.h"
#include "Hash.h"
#include "Key.h"
#include "Message.h"
#include "capi/oid_info.h"

namespace qvt::capi {
namespace {

using ByteString = std::vector<BYTE>;

// ReadAttribute keeps attribute types as dotted text, so Verify can find these two by plain string
// comparison.
constexpr char kContentTypeOid[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";

struct DecodedAlgorithm {
    std::string oid;
    ByteString parameters;  // the whole encoding; empty when absent
};

struct DecodedAttribute {
    std::string oid;
    std::vector<ByteString> values;  // each value's whole encoding
};

// The fields are copies, because the CMS object they are read from lives no longer than the call
// to Decode. An empty issuer marks a signer named by key identifier. ReadSigner keeps that
// unambiguous by refusing a signer whose issuer name encodes to nothing.
struct DecodedSigner {
    DWORD version = 1;
    ByteString issuer;  // the Name's encoding; empty for a signer named by key identifier
    // This is the order of CERT_INFO, so NamesSigner can compare the two byte for byte. Serial 300
    // has the INTEGER content 01 2C and is kept as 2C 01.
    ByteString serial;  // least significant byte first
    ByteString keyId;   // the subject key identifier that names a signer of version 3
    DecodedAlgorithm digest;
    DecodedAlgorithm signature;
    ByteString encryptedHash;
    // Unset when the signer has no signed attributes. Verify then checks the signature against the
    // content hash itself instead of the hash of this set.
    std::optional<ByteString> signedSet;  // the signed attributes' SET OF, as signed
    std::vector<DecodedAttribute> signedAttributes;
    std::vector<DecodedAttribute> unsignedAttributes;
};

// The DER of an OpenSSL object through its i2d function; empty when it has none.
template <class T, class Encoder>
ByteString DerOf(Encoder encoder, T* object) {
    // A null output pointer makes the i2d function allocate the buffer, which is freed below. On
    // failure the size is zero or negative and the result stays empty, which callers notice when
    // they try to parse it.
    unsigned char* out = nullptr;
    const int size = encoder(object, &out);
    ByteString bytes;
    if (size > 0) bytes.assign(out, out + size);
    OPENSSL_free(out);
    return bytes;
}

std::string OidTextOf(const ASN1_OBJECT* object) {
    char text[128];
    // The last argument asks for the dotted form instead of a name. The return value is the length
    // the full text needs, even when it was cut to fit, so a result of 128 or more means
    // truncation and yields an empty string rather than a wrong OID.
    const int size = OBJ_obj2txt(text, sizeof text, object, 1);
    return size > 0 && static_cast<size_t>(size) < sizeof text ? std::string(text, size)
                                                               : std::string();
}

// Zero stands for a content type without a CMSG number. Decode accepts just CMSG_SIGNED and
// CMSG_HASHED, so zero and the remaining types end in the same error there.
DWORD MessageTypeOf(int nid) {
    switch (nid) {
        case NID_pkcs7_data:
            return CMSG_DATA;
        case NID_pkcs7_signed:
            return CMSG_SIGNED;
        case NID_pkcs7_enveloped:
            return CMSG_ENVELOPED;
        case NID_pkcs7_signedAndEnveloped:
            return CMSG_SIGNED_AND_ENVELOPED;
        case NID_pkcs7_digest:
            return CMSG_HASHED;
        case NID_pkcs7_encrypted:
            return CMSG_ENCRYPTED;
        default:
            return 0;
    }
}

bool ReadAlgorithm(const X509_ALGOR* algorithm, DecodedAlgorithm* out) {
    // Encoding the OpenSSL object again gives the parameters as a complete element, tag and length
    // included. An explicit NULL is therefore kept as the two bytes 05 00, while absent parameters
    // leave the vector empty.
    const ByteString encoded = DerOf(i2d_X509_ALGOR, algorithm);
    const auto whole = der::Whole(encoded);
    if (!whole || whole->tag != der::kSequence) return false;
    der::Reader parts(whole->content);
    const auto oid = parts.NextIf(der::kOid);
    const auto text = oid ? der::OidText(oid->content) : std::nullopt;
    if (!text) return false;
    out->oid = *text;
    if (const auto parameters = parts.Next())
        out->parameters.assign(parameters->whole.begin(), parameters->whole.end());
    // Parameters are optional, so a missing element is no error in itself. This test tells that
    // case from a malformed element or from something left over after the parameters.
    return parts.AtEnd() && !parts.Failed();
}

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
bool ReadAttribute(der::Bytes encoded, DecodedAttribute* out) {
    const auto whole = der::Whole(encoded);
    if (!whole || whole->tag != der::kSequence) return false;
    der::Reader parts(whole->content);
    const auto oid = parts.NextIf(der::kOid);
    const auto values = parts.NextIf(der::kSet);
    const auto text = oid ? der::OidText(oid->content) : std::nullopt;
    // The SEQUENCE must hold exactly the type and the SET; an element after them makes the
    // attribute unreadable.
    if (!text || !values || !parts.AtEnd()) return false;
    out->oid = *text;
    der::Reader each(values->content);
    // An empty SET is accepted here and leaves no values. SingleValue later treats such an
    // attribute as if it were absent.
    while (!each.AtEnd()) {
        const auto value = each.Next();
        if (!value) return false;
        out->values.emplace_back(value->whole.begin(), value->whole.end());
    }
    return true;
}

// The attributes of one of the two lists of a SignerInfo; with `set`, also their SET OF
// as it is signed (the attributes in the order received).
template <class Count, class Get>
bool ReadAttributes(CMS_SignerInfo* info, Count count, Get get, std::vector<DecodedAttribute>* out,
                    std::optional<ByteString>* set) {
    // OpenSSL counts a missing list as -1 and an empty one as 0. Neither enters the loop, and
    // neither sets the SET OF below.
    const int n = count(info);
    der::Encoding members;
    for (int i = 0; i < n; ++i) {
        const ByteString encoded = DerOf(i2d_X509_ATTRIBUTE, get(info, i));
        DecodedAttribute attribute;
        if (!ReadAttribute(encoded, &attribute)) return false;
        out->push_back(std::move(attribute));
        // The members are joined in the order received and not sorted, since the signature was
        // made over bytes in a particular order and sorting could change the hash.
        members.Append(encoded);
    }
    // In the message the signed attributes carry the tag [0], but the signature covers them under
    // the SET tag, so the wrapper is rebuilt here with that tag.
    if (set != nullptr && n > 0) *set = members.Wrapped(der::kSet).Fill();
    return true;
}

bool ReadSigner(CMS_SignerInfo* info, DecodedSigner* out) {
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // OpenSSL fills in either the issuer and serial number or the key identifier. The pointers
    // still belong to the SignerInfo and must not be freed here.
    if (CMS_SignerInfo_get0_signer_id(info, &keyId, &issuer, &serial) != 1) return false;
    if (issuer != nullptr && serial != nullptr) {
        out->issuer = DerOf(i2d_X509_NAME, issuer);
        const ByteString integer = DerOf(i2d_ASN1_INTEGER, serial);
        const auto element = der::Whole(integer);
        if (out->issuer.empty() || !element) return false;
        // The INTEGER content is big-endian and is reversed as it stands, with a leading zero byte
        // kept: serial 128 has the content 00 80 and becomes 80 00.
        out->serial.assign(element->content.rbegin(), element->content.rend());
    } else if (keyId != nullptr) {
        out->version = 3;  // named by subject key identifier (RFC 5652 §5.3)
        out->keyId.assign(ASN1_STRING_get0_data(keyId),
                          ASN1_STRING_get0_data(keyId) + ASN1_STRING_length(keyId));
    } else {
        return false;
    }
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &digest, &signature);
    if (digest == nullptr || signature == nullptr || !ReadAlgorithm(digest, &out->digest) ||
        !ReadAlgorithm(signature, &out->signature)) {
        return false;
    }
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(info);
    if (value == nullptr) return false;
    out->encryptedHash.assign(ASN1_STRING_get0_data(value),
                              ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    // The signed list also yields the SET OF that Verify hashes. The unsigned list is not covered
    // by the signature, so it passes null for the set.
    return ReadAttributes(info, CMS_signed_get_attr_count, CMS_signed_get_attr,
                          &out->signedAttributes, &out->signedSet) &&
           ReadAttributes(info, CMS_unsigned_get_attr_count, CMS_unsigned_get_attr,
                          &out->unsignedAttributes, nullptr);
}

// The single value of the attribute of that type; null when it is absent or has several.
const ByteString* SingleValue(const std::vector<DecodedAttribute>& attributes,
                              std::string_view oid) {
    // A second attribute of the same type gives null even if its value is identical, so two
    // messageDigest attributes count as none and Verify refuses the signer. The pointer returned
    // refers into the list passed in and is valid as long as that list is unchanged.
    const ByteString* found = nullptr;
    for (const auto& attribute : attributes) {
        if (attribute.oid != oid) continue;
        if (found != nullptr || attribute.values.size() != 1) return nullptr;
        found = &attribute.values[0];
    }
    return found;
}

bool IsRsaSignature(const std::string& oid) {
    if (oid == kRsaOid) return true;
    // The key parameter of CryptFindOIDInfo is a non-const pointer, which is why the text needs a
    // cast.
    const auto* info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid.c_str()),
                                        CRYPT_SIGN_ALG_OID_GROUP_ID);
    return info != nullptr;
}

// Lengths are compared first, so memcmp stays within both buffers. Two empty blobs are equal
// without a look at pbData, which may then be null.
bool SameBlob(const ByteString& bytes, const CRYPTOAPI_BLOB& blob) {
    return bytes.size() == blob.cbData &&
           (bytes.empty() || std::memcmp(bytes.data(), blob.pbData, blob.cbData) == 0);
}

// How CryptoAPI names a signer in a CERT_INFO: its issuer and serial number, or for one
// named by subject key identifier the key identifier's issuer name and a zero serial number
// (szOID_KEYID_RDN).
ByteString IssuerOf(const DecodedSigner& signer) {
    return signer.issuer.empty() ? KeyIdIssuer(signer.keyId) : signer.issuer;
}
ByteString SerialOf(const DecodedSigner& signer) {
    // The braces make a vector of one zero byte, not an empty one: the serial number is the value
    // zero, one byte long.
    return signer.issuer.empty() ? ByteString{0} : signer.serial;
}

// Whether the signer information names the certificate.
bool NamesSigner(const DecodedSigner& signer, const CERT_INFO& certificate) {
    if (signer.issuer.empty()) {
        // The certificate's key identifier has to be obtained first; when there is none, the
        // certificate does not match.
        const auto keyId = SubjectKeyIdOf(certificate);
        return keyId && *keyId == signer.keyId;
    }
    // Names are compared as encoded bytes. The same name written with another string type does not
    // match.
    return SameBlob(signer.issuer, certificate.Issuer) &&
           SameBlob(signer.serial, certificate.SerialNumber);
}

// The blob takes the pointer that the buffer returns for its copy, so the result handed to the
// caller does not refer to this message's own vectors.
CRYPTOAPI_BLOB BlobIn(FlatBuffer& buffer, const ByteString& bytes) {
    return {static_cast<DWORD>(bytes.size()), buffer.Copy(bytes)};
}

void AlgorithmIn(FlatBuffer& buffer, const DecodedAlgorithm& algorithm,
                 CRYPT_ALGORITHM_IDENTIFIER* out) {
    out->pszObjId = buffer.Text(algorithm.oid);
    out->Parameters = BlobIn(buffer, algorithm.parameters);
}

// The result is nested: an array of attributes, and for each of them its OID text, its array of
// value blobs and the bytes of those values. All of it is taken from the one buffer, so the caller
// has a single block to free.
void AttributesIn(FlatBuffer& buffer, const std::vector<DecodedAttribute>& attributes,
                  CRYPT_ATTRIBUTES* out) {
    out->cAttr = static_cast<DWORD>(attributes.size());
    out->rgAttr = buffer.Array<CRYPT_ATTRIBUTE>(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i) {
        CRYPT_ATTRIBUTE& attribute = out->rgAttr[i];
        attribute.pszObjId = buffer.Text(attributes[i].oid);
        attribute.cValue = static_cast<DWORD>(attributes[i].values.size());
        attribute.rgValue = buffer.Array<CRYPT_ATTR_BLOB>(attributes[i].values.size());
        for (size_t j = 0; j < attributes[i].values.size(); ++j) {
            attribute.rgValue[j] = BlobIn(buffer, attributes[i].values[j]);
        }
    }
}

// Goes through stages. Updates gather the encoding until the final one, which decodes it whole and
// starts the digests. An attached message then hashes its own content in that same call and is
// complete. A detached one takes further updates as content, up to a second final update. decoded_
// opens the parameters and the certificates; the computed hash and the signature check also need
// contentFinal_.
class DecodeMessage final : public Message {
public:
    DecodeMessage(DWORD flags, DWORD type)
        : detached_((flags & CMSG_DETACHED_FLAG) != 0), expectedType_(type) {}

protected:
    Status DoUpdate(std::span<const BYTE> data, bool final) override {
        // An attached message is complete after its first final update, a detached one after its
        // second. Data beyond that point is refused, as is data after a failed decoding.
        if (contentFinal_ || failed_) return CRYPT_E_MSG_ERROR;
        // From here on the bytes are detached content and no longer part of the encoding.
        if (decoded_) return HashContent(data, final);
        pending_.insert(pending_.end(), data.begin(), data.end());
        if (!final) return ERROR_SUCCESS;
        const Status status = Decode();
        // Decode has copied out what it needs, so the encoding is dropped whether it succeeded or
        // not. Assigning a new vector releases the memory, which clear() would keep.
        pending_ = ByteString();
        if (status != ERROR_SUCCESS) {
            failed_ = true;
            return status;
        }
        decoded_ = true;
        // Must come before content is hashed, because HashContent feeds the digests that exist at
        // that moment.
        StartDigests();
        // An attached message's content is all there; a detached one's follows.
        if (!detached_)
            return HashContent(
                content_ ? std::span<const BYTE>(*content_) : std::span<const BYTE>(), true);
        return ERROR_SUCCESS;
    }

    Status DoGetParam(DWORD param, DWORD index, void* data, DWORD* size) override {
        if (!decoded_) return CRYPT_E_MSG_ERROR;
        auto* bytes = static_cast<BYTE*>(data);
        switch (param) {
            case CMSG_TYPE_PARAM:
                return CopyOutDword(type_, bytes, size);
            case CMSG_CONTENT_PARAM:
                // A message without embedded content reports an empty content here, not an error.
                return CopyOut(
                    content_ ? std::span<const BYTE>(*content_) : std::span<const BYTE>(), bytes,
                    size);
            case CMSG_INNER_CONTENT_TYPE_PARAM:
                return CopyOutText(innerType_, bytes, size);
            case CMSG_CERT_COUNT_PARAM:
                return CopyOutDword(static_cast<DWORD>(certificates_.size()), bytes, size);
            case CMSG_CERT_PARAM:
                if (index >= certificates_.size()) return CRYPT_E_INVALID_INDEX;
                return CopyOut(certificates_[index], bytes, size);
            default:
                break;
        }
        // The parameters below describe signers. A hashed message has none, so it is refused here,
        // also for the computed hash.
        if (type_ != CMSG_SIGNED) return CRYPT_E_INVALID_MSG_TYPE;
        if (param == CMSG_SIGNER_COUNT_PARAM)
            return CopyOutDword(static_cast<DWORD>(signers_.size()), bytes, size);
        // Unsupported parameters are sorted out before the index is looked at, so they report a
        // wrong type and not a wrong index.
        if (param != CMSG_SIGNER_INFO_PARAM && param != CMSG_SIGNER_CERT_INFO_PARAM &&
            param != CMSG_COMPUTED_HASH_PARAM) {
            return CRYPT_E_INVALID_MSG_TYPE;
        }
        if (index >= signers_.size()) return CRYPT_E_INVALID_INDEX;
        const DecodedSigner& signer = signers_[index];
        switch (param) {
            case CMSG_SIGNER_INFO_PARAM:
                return LayOut(
                    [&](FlatBuffer& buffer) {
                        // The structure is requested before the data it points to, because the
                        // caller reads the start of the returned memory as a CMSG_SIGNER_INFO.
                        auto* info = buffer.Array<CMSG_SIGNER_INFO>(1);
                        info->dwVersion = signer.version;
                        info->Issuer = BlobIn(buffer, IssuerOf(signer));
                        info->SerialNumber = BlobIn(buffer, SerialOf(signer));
                        AlgorithmIn(buffer, signer.digest, &info->HashAlgorithm);
                        AlgorithmIn(buffer, signer.signature, &info->HashEncryptionAlgorithm);
                        info->EncryptedHash = BlobIn(buffer, signer.encryptedHash);
                        AttributesIn(buffer, signer.signedAttributes, &info->AuthAttrs);
                        AttributesIn(buffer, signer.unsignedAttributes, &info->UnauthAttrs);
                    },
                    data, size);
            case CMSG_SIGNER_CERT_INFO_PARAM:
                return LayOut(
                    [&](FlatBuffer& buffer) {
                        // Issuer and serial number are what a caller needs to look up the signer's
                        // certificate in a store; the other members are not filled in.
                        auto* info = buffer.Array<CERT_INFO>(1);
                        info->Issuer = BlobIn(buffer, IssuerOf(signer));
                        info->SerialNumber = BlobIn(buffer, SerialOf(signer));
                    },
                    data, size);
            default: {  // CMSG_COMPUTED_HASH_PARAM
                // For a detached message the hash does not exist until the second final update.
                if (!contentFinal_) return CRYPT_E_MSG_ERROR;
                const auto hash = hashes_.find(signer.digest.oid);
                // StartDigests skips algorithms this library does not have, so a signer that uses
                // one is decoded and listed but has no hash to return.
                if (hash == hashes_.end()) return CRYPT_E_UNKNOWN_ALGO;
                return CopyOut(hash->second, bytes, size);
            }
        }
    }

    Status DoControl(DWORD type, const void* para) override {
        if (type != CMSG_CTRL_VERIFY_SIGNATURE) return CRYPT_E_CONTROL_TYPE;
        if (para == nullptr) return E_INVALIDARG;
        // For a detached message the content must have been supplied to its end, since the
        // signature is checked against its hash.
        if (!decoded_ || !contentFinal_) return CRYPT_E_MSG_ERROR;
        if (type_ != CMSG_SIGNED) return CRYPT_E_INVALID_MSG_TYPE;
        return Verify(*static_cast<const CERT_INFO*>(para));
    }

    Status DoCertificates(std::vector<std::vector<BYTE>>* out) override {
        if (!decoded_) return CRYPT_E_MSG_ERROR;
        *out = certificates_;
        return ERROR_SUCCESS;
    }

private:
    Status Decode() {
        // When the caller announced CMSG_SIGNED, the bytes are a SignedData without the
        // ContentInfo around it; otherwise the ContentInfo names the type.
        const CmsPtr cms = expectedType_ == CMSG_SIGNED ? DecodeSignedData(pending_, true)
                                                        : DecodeContentInfo(pending_);
        if (cms == nullptr) return CRYPT_E_ASN1_BADTAG;
        type_ = MessageTypeOf(OBJ_obj2nid(CMS_get0_type(cms.get())));
        // Enveloped and other types may well parse, but they are refused before their parts are
        // read.
        if (type_ != CMSG_SIGNED && type_ != CMSG_HASHED) return CRYPT_E_INVALID_MSG_TYPE;
        innerType_ = OidTextOf(CMS_get0_eContentType(cms.get()));
        if (innerType_.empty()) return CRYPT_E_ASN1_BADTAG;
        ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
        // OpenSSL returns the address of the content pointer, and that pointer is null when the
        // message carries no content. content_ keeps the difference: unset for no content, an
        // empty vector for content of length zero.
        if (content != nullptr && *content != nullptr) {
            const unsigned char* at = ASN1_STRING_get0_data(*content);
            content_.emplace(at, at + ASN1_STRING_length(*content));
        }
        // A hashed message has no signers, so StartDigests later starts nothing and HashContent
        // merely marks the content as final.
        if (type_ != CMSG_SIGNED) return ERROR_SUCCESS;
        certificates_ = CertificatesOf(cms.get());
        STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
        // A SignedData without signers, as used to carry certificates, passes with a signer count
        // of zero.
        for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
            DecodedSigner signer;
            // One unreadable signer fails the whole message, so the indexes the caller uses match
            // the signers' positions in OpenSSL's list.
            if (!ReadSigner(sk_CMS_SignerInfo_value(infos, i), &signer)) return CRYPT_E_ASN1_BADTAG;
            signers_.push_back(std::move(signer));
        }
        return ERROR_SUCCESS;
    }

    // One running digest per digest algorithm of the signers (those this library has).
    void StartDigests() {
        for (const DecodedSigner& signer : signers_) {
            const Algorithm* algorithm = HashAlgorithmOfOid(signer.digest.oid.c_str());
            // Signers that share an algorithm share a digest: three signers with SHA-256, SHA-256
            // and SHA-1 need two. An unknown algorithm is no error here, so the other signers can
            // still be verified.
            if (algorithm == nullptr || running_.count(signer.digest.oid) != 0) continue;
            // The subscript creates the map entry before Start runs. If Start fails, the entry has
            // to go again, or HashContent would feed a digest that was not started.
            if (running_[signer.digest.oid].Start(*algorithm) != ERROR_SUCCESS)
                running_.erase(signer.digest.oid);
        }
    }

    Status HashContent(std::span<const BYTE> data, bool final) {
        for (auto& [oid, digest] : running_) {
            const Status status = digest.Update(data);
            if (status != ERROR_SUCCESS) return status;
        }
        if (!final) return ERROR_SUCCESS;
        for (auto& [oid, digest] : running_) {
            const Status status = digest.Finish(&hashes_[oid]);
            if (status != ERROR_SUCCESS) return status;
        }
        running_.clear();
        // Set after the digests have finished, so hashes_ is complete by the time the computed
        // hash or a verification may read it.
        contentFinal_ = true;
        return ERROR_SUCCESS;
    }

    // The signer of that certificate: its signed attributes (when there are any) must
    // describe the content, and its signature must verify with the certificate's key.
    Status Verify(const CERT_INFO& certificate) const {
        const DecodedSigner* signer = nullptr;
        for (const DecodedSigner& candidate : signers_) {
            // The first signer that the certificate matches is the one checked.
            if (NamesSigner(candidate, certificate)) {
                signer = &candidate;
                break;
            }
        }
        if (signer == nullptr) return CRYPT_E_SIGNER_NOT_FOUND;
        const Algorithm* digest = HashAlgorithmOfOid(signer->digest.oid.c_str());
        const auto contentHash = hashes_.find(signer->digest.oid);
        if (digest == nullptr || contentHash == hashes_.end()) return CRYPT_E_UNKNOWN_ALGO;
        if (!IsRsaSignature(signer->signature.oid)) return NTE_BAD_ALGID;
        const CERT_PUBLIC_KEY_INFO& publicKey = certificate.SubjectPublicKeyInfo;
        if (publicKey.Algorithm.pszObjId == nullptr ||
            std::strcmp(publicKey.Algorithm.pszObjId, kRsaOid) != 0) {
            return NTE_BAD_PUBLIC_KEY;
        }
        const EvpPkey key =
            DecodeRsaPublicKey({publicKey.PublicKey.pbData, publicKey.PublicKey.cbData});
        if (key == nullptr) return NTE_BAD_PUBLIC_KEY;

        // Without signed attributes the signature covers the content hash directly. With them it
        // covers the hash of the attributes, which replaces this value below.
        ByteString signedHash = contentHash->second;
        if (signer->signedSet) {
            // messageDigest ::= OCTET STRING, contentType ::= OBJECT IDENTIFIER (RFC 5652
            // sections 11.1 and 11.2).
            const ByteString* messageDigest =
                SingleValue(signer->signedAttributes, kMessageDigestOid);
            const ByteString* contentType = SingleValue(signer->signedAttributes, kContentTypeOid);
            const auto digestValue = messageDigest ? der::Whole(*messageDigest) : std::nullopt;
            const auto typeValue = contentType ? der::Whole(*contentType) : std::nullopt;
            // An attribute that is missing, repeated, without exactly one value or of the wrong
            // ASN.1 type ends in the same error.
            if (!digestValue || digestValue->tag != der::kOctetString || !typeValue ||
                typeValue->tag != der::kOid) {
                return CRYPT_E_AUTH_ATTR_MISSING;
            }
            // OidText gives an optional. An unreadable OID compares unequal to the inner type and
            // is refused like a different one.
            if (der::OidText(typeValue->content) != innerType_) return CRYPT_E_UNEXPECTED_MSG_TYPE;
            // This ties the content to the signature, which itself covers just the attributes;
            // without it, altered content would still verify. The form of std::equal with both
            // ends compares the lengths too, so a shortened digest does not pass as a prefix.
            if (!std::equal(digestValue->content.begin(), digestValue->content.end(),
                            contentHash->second.begin(), contentHash->second.end())) {
                return CRYPT_E_HASH_VALUE;
            }
            RunningDigest attributes;
            Status status = attributes.Start(*digest);
            // The attributes are hashed with the signer's digest algorithm, the same one as for
            // the content.
            if (status == ERROR_SUCCESS) status = attributes.Update(*signer->signedSet);
            if (status == ERROR_SUCCESS) status = attributes.Finish(&signedHash);
            if (status != ERROR_SUCCESS) return status;
        }
        const EvpPkeyCtx context = RsaSignatureContext(key.get(), false, digest);
        if (context == nullptr) return NTE_FAIL;
        // OpenSSL returns 1 for a good signature, 0 for a bad one and a negative value for other
        // errors, so the result is compared with 1 and not used as a truth value.
        return EVP_PKEY_verify(context.get(), signer->encryptedHash.data(),
                               signer->encryptedHash.size(), signedHash.data(),
                               signedHash.size()) == 1
                   ? ERROR_SUCCESS
                   : NTE_BAD_SIGNATURE;
    }

    const bool detached_;
    const DWORD expectedType_;  // 0: a ContentInfo; CMSG_SIGNED: a SignedData alone
    ByteString pending_;        // the encoding, until its final update
    bool decoded_ = false;
    // Decode may have filled some fields before it failed. decoded_ then stays false, so the
    // parameters, certificates and control calls do not expose them.
    bool failed_ = false;
    bool contentFinal_ = false;

    DWORD type_ = 0;
    std::string innerType_;
    std::optional<ByteString> content_;
    std::vector<ByteString> certificates_;
    std::vector<DecodedSigner> signers_;
    std::map<std::string, RunningDigest> running_;  // by digest OID, until the content is final
    std::map<std::string, ByteString> hashes_;      // by digest OID, once it is
};

}  // namespace

// The detached flag is the one flag accepted. On an error *out is left as it was.
Status OpenToDecode(DWORD flags, DWORD type, std::shared_ptr<Message>* out) {
    if ((flags & ~CMSG_DETACHED_FLAG) != 0) return E_INVALIDARG;
    if (type != 0 && type != CMSG_SIGNED) return CRYPT_E_INVALID_MSG_TYPE;
    *out = std::make_shared<DecodeMessage>(flags, type);
    return ERROR_SUCCESS;
}

}  // namespace qvt::capi
