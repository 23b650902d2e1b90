// Encoding of signed and hashed messages (CryptMsgOpenToEncode,
// CryptMsgCalculateEncodedLength). The structures are those of RFC 5652: ContentInfo
// (section 3), SignedData and SignerInfo (section 5), DigestedData (section 7).
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Der.h"
#include "Handles.h"
#include "Hash.h"
#include "KeyContainers.h"
#include "Message.h"
#include "ProviderContext.h"

namespace qvt::capi {
namespace {

using der::Encoding;
using ByteString = std::vector<BYTE>;

// The first two name the body in the outer ContentInfo, the next two the attributes added to those
// that get signed, and the last the signature algorithm of the SignerInfo.
constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";
constexpr char kDigestedDataOid[] = "1.2.840.113549.1.7.5";
constexpr char kContentTypeOid[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";
// MakePlan refuses a call that has a flag outside this set.
constexpr DWORD kEncodeFlags =
    CMSG_BARE_CONTENT_FLAG | CMSG_DETACHED_FLAG | CMSG_AUTHENTICATED_ATTRIBUTES_FLAG;

// The OBJECT IDENTIFIER of one of the constant texts above (or of a table's OID).
ByteString OidOf(const char* text) { return der::Oid(text).value(); }

// Callers check the blob with IsElement first, which excludes a null pointer.
ByteString BytesOf(const CRYPTOAPI_BLOB& blob) {
    return ByteString(blob.pbData, blob.pbData + blob.cbData);
}

// True when the blob holds exactly one DER element.
bool IsElement(const CRYPTOAPI_BLOB& blob) {
    // These blobs are put into the message as they are. Stray bytes after the element, or a length
    // that does not fit, would damage the structure around them.
    return blob.pbData != nullptr && der::Whole({blob.pbData, blob.cbData}).has_value();
}

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
ByteString Attribute(const ByteString& type, std::vector<ByteString> values) {
    return der::Wrap(der::kSequence, {type, der::SetOf(der::kSet, std::move(values))}).Fill();
}

// What the signer adds to a SignedData.
struct SignerPlan {
    ByteString issuerAndSerial;  // IssuerAndSerialNumber
    EvpPkey key;                 // the key pair that signs
    // May be set while the caller's list is empty; the set that is signed then consists of
    // contentType and messageDigest.
    bool signedAttributes = false;
    std::vector<ByteString> authenticated;  // the caller's Attributes
    std::vector<ByteString> unauthenticated;
};

// Everything an encoding needs but the content.
struct EncodePlan {
    DWORD type = 0;
    bool detached = false;
    // Read by EncodedLength. A message keeps both forms and lets the caller choose between them by
    // parameter.
    bool bare = false;
    std::string innerTypeText;
    ByteString innerType;  // OBJECT IDENTIFIER
    bool innerIsData = true;
    const Algorithm* digest = nullptr;
    ByteString digestAlgorithm;  // AlgorithmIdentifier
    // Set for CMSG_SIGNED and unset for CMSG_HASHED; Finish and SignatureSize go by its presence.
    std::optional<SignerPlan> signer;
    std::vector<ByteString> certificates;
};

Status ReadAttributes(DWORD count, const CRYPT_ATTRIBUTE* attributes,
                      std::vector<ByteString>* out) {
    // A null array is acceptable as long as the count is zero.
    if (count > 0 && attributes == nullptr) return E_INVALIDARG;
    for (DWORD i = 0; i < count; ++i) {
        const CRYPT_ATTRIBUTE& attribute = attributes[i];
        const auto type =
            attribute.pszObjId != nullptr ? der::Oid(attribute.pszObjId) : std::nullopt;
        if (!type || (attribute.cValue > 0 && attribute.rgValue == nullptr)) return E_INVALIDARG;
        std::vector<ByteString> values;
        for (DWORD j = 0; j < attribute.cValue; ++j) {
            // Values must already be encoded. A raw string without tag and length is refused here,
            // unless its bytes happen to form one element.
            if (!IsElement(attribute.rgValue[j])) return E_INVALIDARG;
            values.push_back(BytesOf(attribute.rgValue[j]));
        }
        out->push_back(Attribute(*type, std::move(values)));
    }
    return ERROR_SUCCESS;
}

// The digest algorithm: the OID with the caller's parameters, NULL when none are given.
Status ReadHashAlgorithm(const CRYPT_ALGORITHM_IDENTIFIER& algorithm, EncodePlan* plan) {
    // The lookup comes first because it also vouches for the OID text, which OidOf below would
    // otherwise answer with an exception if it were malformed.
    plan->digest = HashAlgorithmOfOid(algorithm.pszObjId);
    if (plan->digest == nullptr) return CRYPT_E_UNKNOWN_ALGO;
    // Without parameters from the caller the identifier ends in the explicit NULL 05 00, and is
    // not left with the OID alone.
    ByteString parameters = der::Null();
    if (algorithm.Parameters.cbData > 0) {
        if (!IsElement(algorithm.Parameters)) return E_INVALIDARG;
        parameters = BytesOf(algorithm.Parameters);
    }
    plan->digestAlgorithm =
        der::Wrap(der::kSequence, {OidOf(algorithm.pszObjId), parameters}).Fill();
    return ERROR_SUCCESS;
}

// The key pair of a container slot of the context.
Status SigningKey(HCRYPTPROV handle, DWORD keySpec, EvpPkey* key) {
    const auto provider = ProviderTable().Find(handle);
    if (provider == nullptr) return NTE_BAD_UID;
    // A context opened without a container has no key pair to sign with, and a key specification
    // other than the two slots names none.
    if (!provider->Container() || (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE))
        return NTE_NO_KEY;
    // ContainerKey reports this as well, but signing has no use for it.
    bool exportable = false;
    return provider->ContainerKey(keySpec, key, &exportable);
}

Status ReadSigner(const CMSG_SIGNER_ENCODE_INFO& info, DWORD flags, EncodePlan* plan) {
    if (info.pCertInfo == nullptr) return E_INVALIDARG;
    const CERT_INFO& certificate = *info.pCertInfo;
    // The issuer must be an encoded Name, while the serial number is the bare bytes of the integer
    // without tag and length; hence the different checks.
    if (!IsElement(certificate.Issuer) || certificate.SerialNumber.cbData == 0 ||
        certificate.SerialNumber.pbData == nullptr) {
        return E_INVALIDARG;
    }
    Status status = ReadHashAlgorithm(info.HashAlgorithm, plan);
    if (status != ERROR_SUCCESS) return status;
    SignerPlan signer;
    // CERT_INFO holds the serial number least significant byte first.
    const BYTE* serial = certificate.SerialNumber.pbData;
    // The reverse iterator made from the end pointer starts at the last byte. Serial 300, held as
    // 2C 01, becomes the content 01 2C and, with its tag and length, 02 02 01 2C. A sign byte is
    // neither added nor removed.
    const ByteString integer(std::make_reverse_iterator(serial + certificate.SerialNumber.cbData),
                             std::make_reverse_iterator(serial));
    signer.issuerAndSerial = der::Wrap(der::kSequence, {BytesOf(certificate.Issuer),
                                                        Encoding(integer).Wrapped(der::kInteger)})
                                 .Fill();
    status = ReadAttributes(info.cAuthAttr, info.rgAuthAttr, &signer.authenticated);
    if (status == ERROR_SUCCESS)
        status = ReadAttributes(info.cUnauthAttr, info.rgUnauthAttr, &signer.unauthenticated);
    if (status != ERROR_SUCCESS) return status;
    // Content of another type than data must be described by signed attributes (RFC 5652
    // section 5.3).
    signer.signedAttributes = !signer.authenticated.empty() ||
                              (flags & CMSG_AUTHENTICATED_ATTRIBUTES_FLAG) != 0 ||
                              !plan->innerIsData;
    // The key is fetched last, so faulty input is refused before the container is used.
    status = SigningKey(info.hCryptProv, info.dwKeySpec, &signer.key);
    if (status != ERROR_SUCCESS) return status;
    plan->signer = std::move(signer);
    return ERROR_SUCCESS;
}

// The inner type has to be settled before the switch, because ReadSigner uses innerIsData to
// decide whether signed attributes are required. On an error the plan may be partly filled and
// must not be used.
Status MakePlan(DWORD flags, DWORD type, const void* info, LPCSTR innerType, EncodePlan* plan) {
    if (info == nullptr || (flags & ~kEncodeFlags) != 0) return E_INVALIDARG;
    plan->type = type;
    plan->detached = (flags & CMSG_DETACHED_FLAG) != 0;
    plan->bare = (flags & CMSG_BARE_CONTENT_FLAG) != 0;
    // No inner type means ordinary data.
    plan->innerTypeText = innerType != nullptr ? innerType : szOID_RSA_data;
    const auto oid = der::Oid(plan->innerTypeText);
    if (!oid) return E_INVALIDARG;
    plan->innerType = *oid;
    plan->innerIsData = plan->innerTypeText == szOID_RSA_data;
    switch (type) {
        case CMSG_HASHED:
            return ReadHashAlgorithm(
                static_cast<const CMSG_HASHED_ENCODE_INFO*>(info)->HashAlgorithm, plan);
        case CMSG_SIGNED: {
            const auto& signedInfo = *static_cast<const CMSG_SIGNED_ENCODE_INFO*>(info);
            // Exactly one signer is supported and no revocation lists. Other counts are refused
            // rather than ignored, so the caller does not get a message that lacks something it
            // asked for.
            if (signedInfo.cSigners != 1 || signedInfo.rgSigners == nullptr ||
                signedInfo.cCrlEncoded != 0 ||
                (signedInfo.cCertEncoded > 0 && signedInfo.rgCertEncoded == nullptr)) {
                return E_INVALIDARG;
            }
            for (DWORD i = 0; i < signedInfo.cCertEncoded; ++i) {
                // Certificates are checked for being one DER element, but their fields are not
                // looked into.
                if (!IsElement(signedInfo.rgCertEncoded[i])) return E_INVALIDARG;
                plan->certificates.push_back(BytesOf(signedInfo.rgCertEncoded[i]));
            }
            return ReadSigner(signedInfo.rgSigners[0], flags, plan);
        }
        default:
            return CRYPT_E_INVALID_MSG_TYPE;
    }
}

// ---- Building -----------------------------------------------------------------------------------

// EncapsulatedContentInfo ::= SEQUENCE { eContentType, eContent [0] EXPLICIT OCTET STRING
// OPTIONAL }, the content left as a gap.
Encoding Encapsulated(const EncodePlan& plan, size_t contentSize) {
    Encoding parts(plan.innerType);
    // A detached message leaves eContent out altogether, which differs from an empty OCTET STRING.
    // For attached content of 5 bytes, 04 05 and the gap make 7 bytes, and A0 07 in front makes 9.
    if (!plan.detached)
        parts.Append(Encoding::Gap(contentSize).Wrapped(der::kOctetString).Wrapped(0xA0));
    return parts.Wrapped(der::kSequence);
}

// The signed attributes as the SET OF that is signed: contentType and messageDigest, then
// the caller's.
ByteString SignedAttributes(const EncodePlan& plan, std::span<const BYTE> digest) {
    // The digest is that of the content. EncodedLength calls this with zero bytes of the same
    // length, which gives a set of the same size.
    std::vector<ByteString> attributes{
        Attribute(OidOf(kContentTypeOid), {plan.innerType}),
        Attribute(OidOf(kMessageDigestOid), {der::OctetString(digest)})};
    const auto& own = plan.signer->authenticated;
    attributes.insert(attributes.end(), own.begin(), own.end());
    return der::SetOf(der::kSet, std::move(attributes));
}

// SignedData or DigestedData, the content left as a gap of contentSize bytes.
Encoding Body(const EncodePlan& plan, size_t contentSize, std::span<const BYTE> digest,
              std::span<const BYTE> signedAttributes, std::span<const BYTE> signature) {
    if (plan.type == CMSG_HASHED) {
        // Version 0 for data, 2 for any other content type.
        return der::Wrap(der::kSequence,
                         {der::Integer(plan.innerIsData ? 0 : 2), plan.digestAlgorithm,
                          Encapsulated(plan, contentSize), der::OctetString(digest)});
    }
    // A plan that gets here is of type CMSG_SIGNED, for which MakePlan succeeds only with a
    // signer.
    const SignerPlan& signer = *plan.signer;
    // Version 1 goes with a signer named by issuer and serial number.
    Encoding signerInfo(der::Integer(1));
    signerInfo.Append(signer.issuerAndSerial).Append(plan.digestAlgorithm);
    if (!signedAttributes.empty()) {
        // The signature covers the set under its SET tag, so the change is made on a copy. Tag [0]
        // also takes one byte, which leaves the length and the members as they were hashed.
        ByteString implicit(signedAttributes.begin(), signedAttributes.end());
        implicit[0] = 0xA0;  // signedAttrs [0] IMPLICIT SET OF Attribute
        signerInfo.Append(implicit);
    }
    // The identifier names plain RSA. Which hash was signed follows from the digest algorithm
    // placed earlier in the SignerInfo.
    signerInfo.Append(der::Wrap(der::kSequence, {OidOf(kRsaOid), der::Null()}));
    signerInfo.Append(der::OctetString(signature));
    if (!signer.unauthenticated.empty())
        signerInfo.Append(der::SetOf(0xA1, signer.unauthenticated));

    // The order of the members is fixed by the SignedData syntax: digest algorithms, content,
    // certificates, signer infos. The certificates are optional and are left out when there are
    // none, not written as an empty set.
    Encoding body(der::Integer(1));
    body.Append(der::SetOf(der::kSet, {plan.digestAlgorithm}))
        .Append(Encapsulated(plan, contentSize));
    if (!plan.certificates.empty())
        body.Append(der::SetOf(0xA0, plan.certificates));  // [0] IMPLICIT
    body.Append(der::SetOf(der::kSet, {signerInfo.Wrapped(der::kSequence).Fill()}));
    return body.Wrapped(der::kSequence);
}

// ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT }
Encoding ContentInfo(const EncodePlan& plan, const Encoding& body) {
    // The body is the last member, so its bytes end the encoding. CMSG_BARE_CONTENT_PARAM depends
    // on that.
    return der::Wrap(
        der::kSequence,
        {OidOf(plan.type == CMSG_SIGNED ? kSignedDataOid : kDigestedDataOid), body.Wrapped(0xA0)});
}

size_t SignatureSize(const EncodePlan& plan) {
    // An RSA signature is as long as the modulus, so a 2048-bit key gives 256 bytes. A hashed
    // message has no signer and gets 0.
    return plan.signer ? static_cast<size_t>(EVP_PKEY_get_size(plan.signer->key.get())) : 0;
}

// RSASSA-PKCS1-v1_5 over a hash value under the plan's digest.
Status Sign(const EncodePlan& plan, std::span<const BYTE> hash, ByteString* signature) {
    const EvpPkeyCtx context = RsaSignatureContext(plan.signer->key.get(), true, plan.digest);
    signature->resize(SignatureSize(plan));
    // On input this is the room in the buffer, on output the length written, to which the vector
    // is then trimmed.
    size_t size = signature->size();
    if (context == nullptr ||
        EVP_PKEY_sign(context.get(), signature->data(), &size, hash.data(), hash.size()) != 1) {
        return NTE_FAIL;
    }
    signature->resize(size);
    return ERROR_SUCCESS;
}

Status DigestOf(const Algorithm& algorithm, std::span<const BYTE> data, ByteString* value) {
    RunningDigest digest;
    Status status = digest.Start(algorithm);
    if (status == ERROR_SUCCESS) status = digest.Update(data);
    if (status == ERROR_SUCCESS) status = digest.Finish(value);
    return status;
}

// ---- The message --------------------------------------------------------------------------------

class EncodeMessage final : public Message {
public:
    // The plan fixes everything but the content. Updates hash the content and, unless detached,
    // store it; the final one signs and builds the encoding, and from then on the results can be
    // read. Start has to succeed before the first update, and OpenToEncode hands out no message
    // for which it did not.
    explicit EncodeMessage(EncodePlan plan) : plan_(std::move(plan)) {}

    Status Start() { return digest_.Start(*plan_.digest); }

protected:
    Status DoUpdate(std::span<const BYTE> data, bool final) override {
        if (finished_) return CRYPT_E_MSG_ERROR;
        const Status status = digest_.Update(data);
        if (status != ERROR_SUCCESS) return status;
        // Detached content is hashed but not kept, so its size does not affect the memory used.
        if (!plan_.detached) content_.insert(content_.end(), data.begin(), data.end());
        return final ? Finish() : ERROR_SUCCESS;
    }

    Status DoGetParam(DWORD param, DWORD index, void* data, DWORD* size) override {
        auto* bytes = static_cast<BYTE*>(data);
        switch (param) {
            case CMSG_TYPE_PARAM:
                // The type, the inner type and the certificates come from the plan and can be read
                // before the message is finished. The parameters that check finished_ cannot.
                return CopyOutDword(plan_.type, bytes, size);
            case CMSG_INNER_CONTENT_TYPE_PARAM:
                return CopyOutText(plan_.innerTypeText, bytes, size);
            case CMSG_CONTENT_PARAM:
                if (!finished_) return CRYPT_E_MSG_ERROR;
                return CopyOut(encoded_, bytes, size);
            case CMSG_BARE_CONTENT_PARAM:
                if (!finished_) return CRYPT_E_MSG_ERROR;
                // The body is cut from the end of the ContentInfo instead of being stored twice.
                // With a body of 981 bytes the signed ContentInfo has 1000: 4 for the outer
                // header, 11 for the OID and 4 for the [0] header come before it.
                return CopyOut(std::span<const BYTE>(encoded_).last(bareSize_), bytes, size);
            case CMSG_COMPUTED_HASH_PARAM:
                if (!finished_) return CRYPT_E_MSG_ERROR;
                // This is the hash of the content, also when the signature was made over the hash
                // of the attributes.
                return CopyOut(hash_, bytes, size);
            case CMSG_CERT_COUNT_PARAM:
                return CopyOutDword(static_cast<DWORD>(plan_.certificates.size()), bytes, size);
            case CMSG_CERT_PARAM:
                if (index >= plan_.certificates.size()) return CRYPT_E_INVALID_INDEX;
                return CopyOut(plan_.certificates[index], bytes, size);
            default:
                return CRYPT_E_INVALID_MSG_TYPE;
        }
    }

    Status DoControl(DWORD, const void*) override { return CRYPT_E_INVALID_MSG_TYPE; }

    Status DoCertificates(std::vector<std::vector<BYTE>>* out) override {
        *out = plan_.certificates;
        return ERROR_SUCCESS;
    }

private:
    Status Finish() {
        // The order matters: the content hash goes into the attributes, the hash of the attributes
        // is what gets signed, and the signature goes into the body.
        Status status = digest_.Finish(&hash_);
        ByteString attributes;
        ByteString signature;
        if (status == ERROR_SUCCESS && plan_.signer) {
            ByteString signedHash = hash_;
            if (plan_.signer->signedAttributes) {
                // These same bytes are hashed for the signature and then handed to Body, so what
                // is signed and what is sent cannot differ.
                attributes = SignedAttributes(plan_, hash_);
                status = DigestOf(*plan_.digest, attributes, &signedHash);
            }
            if (status == ERROR_SUCCESS) status = Sign(plan_, signedHash, &signature);
        }
        if (status != ERROR_SUCCESS) return status;
        // The gap must have the size of the content that Fill puts into it below. For a detached
        // message content_ is empty and the body has no gap.
        const Encoding body = Body(plan_, content_.size(), hash_, attributes, signature);
        bareSize_ = body.Size();
        encoded_ = ContentInfo(plan_, body).Fill(content_);
        content_ = ByteString();
        // Set last, so a failure in signing leaves the encoding, the bare content and the hash
        // unavailable.
        finished_ = true;
        return ERROR_SUCCESS;
    }

    const EncodePlan plan_;
    RunningDigest digest_;
    ByteString content_;  // attached messages only
    bool finished_ = false;
    ByteString hash_;
    ByteString encoded_;  // the ContentInfo; the SignedData or DigestedData is its end
    size_t bareSize_ = 0;
};

}  // namespace

Status OpenToEncode(DWORD flags, DWORD type, const void* info, LPCSTR innerType,
                    std::shared_ptr<Message>* out) {
    EncodePlan plan;
    Status status = MakePlan(flags, type, info, innerType, &plan);
    if (status != ERROR_SUCCESS) return status;
    auto message = std::make_shared<EncodeMessage>(std::move(plan));
    // *out is written after the digest has started, so the caller never receives a message that
    // cannot take updates.
    status = message->Start();
    if (status == ERROR_SUCCESS) *out = std::move(message);
    return status;
}

Status EncodedLength(DWORD flags, DWORD type, const void* info, LPCSTR innerType,
                     size_t contentSize, size_t* length) {
    EncodePlan plan;
    // This makes the same demands as opening the message, the signing key included, since the size
    // of the signature depends on it. Nothing is signed here.
    const Status status = MakePlan(flags, type, info, innerType, &plan);
    if (status != ERROR_SUCCESS) return status;
    // A hash and a signature have a fixed size: the RSA signature is as long as the modulus.
    const ByteString digest(plan.digest->hashBytes, 0);
    const ByteString signature(SignatureSize(plan), 0);
    const ByteString attributes = plan.signer && plan.signer->signedAttributes
                                      ? SignedAttributes(plan, digest)
                                      : ByteString();
    // The content enters as a gap, so a large contentSize is counted without memory for that many
    // bytes. For a detached message the size has no effect.
    const Encoding body =
        Body(plan, plan.detached ? 0 : contentSize, digest, attributes, signature);
    *length = plan.bare ? body.Size() : ContentInfo(plan, body).Size();
    return ERROR_SUCCESS;
}

}  // namespace qvt::capi
