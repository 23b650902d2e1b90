// The envelope halves through the ASN.1 library's object codec (envelope/EnvelopeCodec.h).
//
// Values are the library's records (its compiled CMS schema). Records built here for
// encoding live in this file's owners and are only read by the library; the members they
// point to (OIDs, octet buffers, elements) are the library's and go back to it. Decoded
// values are released as a whole by their type code.
#include "envelope/EnvelopeCodec.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/RC2Parameters.h"

namespace qvt::envelope {
namespace {

namespace cms = ::asnkit::schema::CryptographicMessageSyntax;
namespace x509 = ::asnkit::schema::AuthenticationFramework;
namespace rc2 = ::asnkit::schema::RC2Parameters;

using ::asnkit::Au;
using ::asnkit::AuMemory;
using ::asnkit::Decoded;
using ::asnkit::MakeOid;
using ::asnkit::OidPtr;
using ::asnkit::PePtr;
using ::asnkit::QbufPtr;
using ::asnkit::Rt;

// The library allocates the dotted text, so it is copied into the string and given back with
// AU_Free. On failure the string keeps its old value.
int OidText(::asn1rt::OID* oid, std::string* text) {
    char* made = nullptr;
    const int result = AU_oid2str(Au(oid), &made);
    if (result == AU_SUCCESS) {
        *text = made;
        AU_Free(made);
    }
    return result;
}

int MakeQbuf(std::span<const BYTE> bytes, QbufPtr* qb) {
    return ::asnkit::MakeQbuf(bytes, nullptr, qb);
}

// The octets of a buffer; an absent buffer holds none.
int QbufBytes(::asn1rt::qbuf* qb, std::vector<BYTE>* bytes) {
    return ::asnkit::QbufBytes(Au(qb), bytes);
}

// The type code must match the record that value points to: value is untyped, so the compiler
// cannot catch a mismatch.
int Encode(uint32_t code, const void* value, bool toFile, Encoding* out) {
    return ::asnkit::EncodeInto(code, value, toFile, out);
}

// The code is part of the owner's type, so a value is released under the same code it was decoded
// with. Callers that decode from memory pass a null file in the source.
template <class T, uint32_t Code>
int Decode(const ContentSource& source, Decoded<T, Code>* value) {
    return ::asnkit::DecodeInto(source.bytes, source.file, value);
}

// An EncryptedContentInfo of id-data in memory; `content` absent leaves encryptedContent out.
int EncodeInfo(std::string_view algorithm, std::span<const BYTE> parameters, ::qbuf* content,
               Encoding* out) {
    OidPtr contentType;
    OidPtr algorithmOid;
    int result = MakeOid(kDataContentType, &contentType);
    if (result == AU_SUCCESS) result = MakeOid(algorithm, &algorithmOid);
    if (result != AU_SUCCESS) return result;

    PePtr parameterElement;
    // Empty parameters leave parameterElement null, so the algorithm identifier is built without a
    // parameters field. Otherwise the bytes must already be one encoded element, such as the
    // output of EncodeOctetString or EncodeRc2Parameter.
    if (!parameters.empty()) {
        ::PE* made = nullptr;
        result = AU_Convert2PE(AUT_PRIM_ELEMENT, parameters.data(),
                               static_cast<uint32_t>(parameters.size()), nullptr, &made);
        // The owner takes the pointer before the result is checked, so whatever the call left
        // there is released on the failure path too.
        parameterElement.reset(made);
        if (result != AU_SUCCESS) return result;
    }

    // Both records borrow their pointers from the owners above and from the caller's content. That
    // is enough because the encoding is made before this function returns.
    x509::AlgoId algorithmId{Rt(algorithmOid.get()), Rt(parameterElement.get())};
    cms::EncryptedContentInfo info{Rt(contentType.get()), &algorithmId, Rt(content)};
    return Encode(AUT_PKCS_7_EncryptedContentInfo, &info, false, out);
}

}  // namespace

// An Encoding owns its buffer and, when it has a file name, the file on disk as well. Anyone who
// needs the file must use it or copy it while the object lives.
Encoding::~Encoding() {
    AU_Free(bytes_);
    if (!file_.empty()) std::remove(file_.c_str());
}

// Ownership of the buffer passes to the caller, who must free it with AU_Free. The length is reset
// to 0 here, so it has to be read before this call.
BYTE* Encoding::ReleaseBytes() {
    length_ = 0;
    return std::exchange(bytes_, nullptr);
}

// The name is a library string: it is copied and then freed here, so the caller must not use the
// pointer afterwards. From then on the destructor removes the file of that name.
void Encoding::AdoptFile(char* name) {
    if (name == nullptr) return;
    file_ = name;
    AU_Free(name);
}

int EncodeEncryptedContentInfo(std::string_view algorithm, std::span<const BYTE> parameters,
                               std::span<const BYTE> ciphertext, Encoding* out) {
    QbufPtr content;
    const int result = MakeQbuf(ciphertext, &content);
    if (result != AU_SUCCESS) return result;
    return EncodeInfo(algorithm, parameters, content.get(), out);
}

// Yields the encoded contentType and contentEncryptionAlgorithm without the SEQUENCE header around
// them, so that a caller can write its own header with a length that also covers the ciphertext.
int EncodeEncryptedContentInfoFields(std::string_view algorithm, std::span<const BYTE> parameters,
                                     std::vector<BYTE>* fields) {
    // The EncryptedContentInfo without its optional content is SEQUENCE {fields}.
    Encoding head;
    const int result = EncodeInfo(algorithm, parameters, nullptr, &head);
    if (result != AU_SUCCESS) return result;
    const std::span<const BYTE> der = head.Bytes();
    if (der.size() < 2) return AU_ERR_ENCODE;
    // One identifier octet and one length octet. In the long form the low seven bits of the second
    // octet count further length octets: 30 23 has a header of 2, 30 81 90 one of 3, and 30 82 01
    // 0A one of 4.
    size_t header = 2;
    if ((der[1] & 0x80) != 0) header += der[1] & 0x7F;
    if (header > der.size()) return AU_ERR_ENCODE;
    fields->assign(der.begin() + static_cast<long>(header), der.end());
    return AU_SUCCESS;
}

// With contentFile set the ciphertext goes to that file and content is not touched; with a null
// contentFile it goes to content. The algorithm parameters come back still encoded, ready for
// DecodeRc2Parameter or DecodeOctetString.
int DecodeEncryptedContentInfo(const ContentSource& encoding, const char* contentFile,
                               EncryptedContentHeader* header, std::vector<BYTE>* content) {
    Decoded<cms::EncryptedContentInfo, AUT_PKCS_7_EncryptedContentInfo> info;
    int result = Decode(encoding, &info);
    if (result != AU_SUCCESS) return result;
    const x509::AlgoId* algorithm = info->contentEncryptionAlgorithm;
    if (info->contentType == nullptr || algorithm == nullptr || algorithm->algorithm == nullptr) {
        return AU_ERR_DECODE;
    }
    EncryptedContentHeader read;
    result = OidText(info->contentType, &read.contentType);
    if (result == AU_SUCCESS) result = OidText(algorithm->algorithm, &read.algorithm);
    if (result != AU_SUCCESS) return result;
    if (algorithm->parameters != nullptr) {
        unsigned char* der = nullptr;
        uint32_t length = 0;
        result = AU_pe2str(AUT_PRIM_ELEMENT, Au(algorithm->parameters), &length, &der, nullptr);
        if (result != AU_SUCCESS) return result;
        // Frees the library's buffer at the end of this block, after the copy below. The
        // parameters are an optional, so an absent field stays distinct from a present one.
        const AuMemory owned(der);
        read.parameters.emplace(der, der + length);
    }

    if (contentFile != nullptr) {
        // An absent encryptedContent still creates or truncates the file, so on success the caller
        // finds a file there and never stale content from an earlier run.
        if (info->encryptedContent == nullptr) {
            std::FILE* empty = std::fopen(contentFile, "wb");
            if (empty == nullptr) return AU_ERR_CONVERSION;
            std::fclose(empty);
        } else {
            result = AU_qb2strl(Au(info->encryptedContent), nullptr, nullptr, contentFile);
        }
    } else {
        result = QbufBytes(info->encryptedContent, content);
    }
    // The header is handed over last, so a failed conversion or file write leaves the caller's
    // header as it was.
    if (result == AU_SUCCESS) *header = std::move(read);
    return result;
}

// Builds a linked list of library records over the entries and encodes it in one call. Any
// recipient that fails ends the whole encoding with its result, and out is then not written.
int EncodeRecipientInfos(std::span<const KeyTransport> recipients, Encoding* out) {
    // Everything the records point to, kept until the encoding is made.
    struct Entry {
        Decoded<cms::IssuerAndSerialNumber, AUT_PKCS_7_IssuerAndSerialNumber> issuerAndSerial;
        OidPtr algorithmOid;
        QbufPtr encryptedKey;
        x509::AlgoId algorithm{};
        cms::RecipientIdentifier rid{};
        // CMS gives a key transport recipient version 0 when it is identified by issuer and serial
        // number, the one form built here.
        cms::CMSVersion version = 0;
        cms::KeyTransRecipientInfo ktri{};
        cms::RecipientInfo info{};
        cms::RecipientInfos node{};
    };
    // Sized once and never grown: the records hold the addresses of other members in their entry
    // and of the next entry's node, and a reallocation would leave those pointers dangling.
    std::vector<Entry> entries(recipients.size());
    for (size_t i = 0; i < recipients.size(); ++i) {
        const KeyTransport& recipient = recipients[i];
        Entry& entry = entries[i];
        // The caller supplies issuer and serial number already encoded. They are decoded into a
        // record because the recipient identifier needs a pointer to one.
        int result =
            Decode(ContentSource{nullptr, recipient.issuerAndSerial}, &entry.issuerAndSerial);
        if (result == AU_SUCCESS)
            result = MakeOid(recipient.keyEncryptionAlgorithm, &entry.algorithmOid);
        if (result == AU_SUCCESS) result = MakeQbuf(recipient.encryptedKey, &entry.encryptedKey);
        if (result != AU_SUCCESS) return result;
        entry.algorithm.algorithm = Rt(entry.algorithmOid.get());
        entry.rid.choice = cms::RecipientIdentifier::alt_issuerAndSerialNumber;
        entry.rid.issuerAndSerialNumber = entry.issuerAndSerial.get();
        entry.ktri = {&entry.version, &entry.rid, &entry.algorithm, Rt(entry.encryptedKey.get())};
        entry.info.choice = cms::RecipientInfo::alt_ktri;
        entry.info.ktri = &entry.ktri;
        entry.node.element = &entry.info;
        // With three recipients, node 0 points to node 1, node 1 to node 2, and node 2 to null.
        // The next node may still be blank at this point; it is filled in on the next pass, before
        // the list is encoded.
        entry.node.next = i + 1 < recipients.size() ? &entries[i + 1].node : nullptr;
    }
    if (entries.empty()) {
        // The empty SET: the library has no value for a list without elements.
        static const BYTE kEmptySet[] = {0x31, 0x00};
        // The buffer must come from the library's allocator, since Encoding frees it with AU_Free;
        // the static array itself could not be handed over.
        auto* bytes = static_cast<BYTE*>(AU_Malloc(sizeof kEmptySet));
        if (bytes == nullptr) return AU_ERR_NO_MEMORY;
        std::copy(std::begin(kEmptySet), std::end(kEmptySet), bytes);
        *out->BytesOut() = bytes;
        *out->LengthOut() = sizeof kEmptySet;
        return AU_SUCCESS;
    }
    return Encode(AUT_PKCS_7_RecipientInfos, &entries.front().node, false, out);
}

namespace {

// The header of the DER element at `at`: its first identifier octet, its header's size and
// its whole size; nothing when the bytes there are not a whole element of definite length.
struct DerElement {
    BYTE tag = 0;
    size_t header = 0;
    size_t size = 0;
};
std::optional<DerElement> ElementAt(std::span<const BYTE> der, size_t at) {
    // Two octets are the smallest possible header. Low tag bits that are all ones announce a tag
    // number in further octets, a form this walk does not read.
    if (at + 2 > der.size() || (der[at] & 0x1F) == 0x1F) return std::nullopt;
    size_t length = der[at + 1];
    size_t header = 2;
    if ((length & 0x80) != 0) {
        const size_t digits = length & 0x7F;
        // Zero digits means indefinite length, and more than four are refused. The subtraction
        // cannot wrap, because at + 2 was checked against the size above.
        if (digits == 0 || digits > sizeof(uint32_t) || digits > der.size() - at - 2) {
            return std::nullopt;
        }
        length = 0;
        // The length is big-endian: 30 82 01 0A gives 0x01 and then 0x010A, so 266 content octets,
        // a header of 4 and a size of 270.
        for (size_t i = 0; i < digits; ++i) length = length << 8 | der[at + 2 + i];
        header += digits;
    }
    // Compared by subtraction, so that a huge length cannot overflow a sum. The header is already
    // known to lie within the bytes.
    if (length > der.size() - at - header) return std::nullopt;
    return DerElement{der[at], header, header + length};
}

// RecipientInfo ::= CHOICE { ktri KeyTransRecipientInfo (a SEQUENCE), kari [1], kekri [2],
// pwri [3], ori [4] } (RFC 5652 §6.2). Only key transport is read here: members of another
// kind, which the schema may not even know (pwri, ori), are taken out of the SET before it
// is decoded, so that they are passed over instead of failing the whole list. A SET that
// cannot be walked as DER is left as it is, for the decoder to judge.
std::vector<BYTE> KeyTransportMembers(std::span<const BYTE> encoding) {
    constexpr BYTE kSet = 0x31;
    constexpr BYTE kSequence = 0x30;
    const std::vector<BYTE> unchanged(encoding.begin(), encoding.end());
    const auto set = ElementAt(encoding, 0);
    // The SET must fill the input exactly; with trailing bytes the input goes to the decoder
    // untouched.
    if (!set || set->tag != kSet || set->size != encoding.size()) return unchanged;
    std::vector<BYTE> members;
    // An element is at least two octets long, so the position moves forward on each pass and the
    // loop ends.
    for (size_t at = set->header; at < encoding.size();) {
        const auto member = ElementAt(encoding, at);
        if (!member) return unchanged;
        if (member->tag == kSequence) {
            members.insert(members.end(), encoding.begin() + static_cast<std::ptrdiff_t>(at),
                           encoding.begin() + static_cast<std::ptrdiff_t>(at + member->size));
        }
        at += member->size;
    }
    // The SET again, around the key transports alone (DER: the shortest length form).
    std::vector<BYTE> out{kSet};
    if (members.size() < 0x80) {
        out.push_back(static_cast<BYTE>(members.size()));
    } else {
        std::vector<BYTE> digits;
        // Takes the low byte first and inserts it in front, which gives big-endian order. For 300
        // octets (0x012C) the digits become 01 2C and the header 31 82 01 2C.
        for (size_t length = members.size(); length != 0; length >>= 8) {
            digits.insert(digits.begin(), static_cast<BYTE>(length));
        }
        out.push_back(static_cast<BYTE>(0x80 | digits.size()));
        out.insert(out.end(), digits.begin(), digits.end());
    }
    out.insert(out.end(), members.begin(), members.end());
    return out;
}

}  // namespace

// Compares the dotted text that OidText produces. The first is PKCS #1 rsaEncryption, the second
// the older OIW identifier for RSA key transport.
bool IsRsaKeyTransport(std::string_view oid) {
    return oid == "1.2.840.113549.1.1.1" || oid == "1.3.14.3.2.22";
}

// The return value speaks for the list as a whole, and each entry's result for that recipient
// alone. One unreadable recipient therefore does not hide the others, and callers must check an
// entry's result before using its fields.
int DecodeRecipientInfos(std::span<const BYTE> encoding, std::vector<RecipientEntry>* entries) {
    entries->clear();
    const std::vector<BYTE> keyTransports = KeyTransportMembers(encoding);
    Decoded<cms::RecipientInfos, AUT_PKCS_7_RecipientInfos> list;
    const int result = Decode(ContentSource{nullptr, keyTransports}, &list);
    // An empty SET decodes to no list at all.
    if (result == AU_ERR_DECODE && list == nullptr && keyTransports.size() == 2 &&
        keyTransports[0] == 0x31 && keyTransports[1] == 0x00) {
        // A list holding no key transport, for instance a single key agreement member, has been
        // reduced to 31 00 and also ends here: success with no entries.
        return AU_SUCCESS;
    }
    if (result != AU_SUCCESS) return result;
    for (const cms::RecipientInfos* node = list.get(); node != nullptr; node = node->next) {
        const cms::RecipientInfo* info = node->element;
        if (info == nullptr || info->choice != cms::RecipientInfo::alt_ktri ||
            info->ktri == nullptr || info->ktri->rid == nullptr) {
            continue;
        }
        const cms::KeyTransRecipientInfo& ktri = *info->ktri;
        const cms::RecipientIdentifier& rid = *ktri.rid;
        const bool byKeyId = rid.choice == cms::RecipientIdentifier::alt_subjectKeyIdentifier &&
                             rid.subjectKeyIdentifier != nullptr;
        // A recipient needs one of the two identifiers with its value present; without it no entry
        // is made, not even a failed one.
        if (!byKeyId && (rid.choice != cms::RecipientIdentifier::alt_issuerAndSerialNumber ||
                         rid.issuerAndSerialNumber == nullptr)) {
            continue;
        }
        RecipientEntry entry;
        // From here on the first failure is kept in the entry and later steps are skipped, but the
        // entry is still added to the list.
        entry.result = QbufBytes(ktri.encryptedKey, &entry.encryptedKey);
        if (entry.result == AU_SUCCESS) {
            entry.result = ktri.keyEncryptionAlgorithm == nullptr ||
                                   ktri.keyEncryptionAlgorithm->algorithm == nullptr
                               ? AU_ERR_DECODE
                               : OidText(ktri.keyEncryptionAlgorithm->algorithm,
                                         &entry.keyEncryptionAlgorithm);
        }
        if (byKeyId) {
            if (entry.result == AU_SUCCESS) {
                entry.result = QbufBytes(rid.subjectKeyIdentifier, &entry.keyId);
            }
            // An empty key identifier would leave a successful entry with neither an issuer nor a
            // key identifier, so it counts as a decoding failure.
            if (entry.result == AU_SUCCESS && entry.keyId.empty()) entry.result = AU_ERR_DECODE;
            entries->push_back(std::move(entry));
            continue;
        }
        if (entry.result == AU_SUCCESS) {
            unsigned char* issuer = nullptr;
            uint32_t length = 0;
            // The issuer is encoded again from its decoded value, so the entry holds a complete
            // encoded name that does not depend on the list, which is released on return.
            entry.result = AU_EncodeObject(AUT_X501_Name, ktri.rid->issuerAndSerialNumber->issuer,
                                           &length, &issuer, nullptr);
            const AuMemory owned(issuer);
            if (entry.result == AU_SUCCESS) entry.issuer.assign(issuer, issuer + length);
        }
        if (entry.result == AU_SUCCESS) {
            entry.result = QbufBytes(ktri.rid->issuerAndSerialNumber->serialNumber, &entry.serial);
        }
        entries->push_back(std::move(entry));
    }
    return AU_SUCCESS;
}

int EncodeRc2Parameter(int32_t version, std::span<const BYTE> iv, Encoding* out) {
    QbufPtr ivBuffer;
    const int result = MakeQbuf(iv, &ivBuffer);
    if (result != AU_SUCCESS) return result;
    // The version is passed by address because the field is optional in the record; the parameter
    // lives until the encoding is made.
    rc2::Params params{&version, Rt(ivBuffer.get())};
    rc2::RC2CBCParameter parameter{};
    parameter.choice = rc2::RC2CBCParameter::alt_params;
    parameter.params = &params;
    return Encode(AUT_RC2_RC2CBCParameter, &parameter, false, out);
}

int DecodeRc2Parameter(std::span<const BYTE> encoding, std::optional<int32_t>* version,
                       std::vector<BYTE>* iv) {
    Decoded<rc2::RC2CBCParameter, AUT_RC2_RC2CBCParameter> parameter;
    const int result = Decode(ContentSource{nullptr, encoding}, &parameter);
    if (result != AU_SUCCESS) return result;
    // The parameter is either a bare IV or a sequence of version and IV. For the bare form the
    // version is cleared, so that no earlier value remains in the caller's variable.
    if (parameter->choice == rc2::RC2CBCParameter::alt_iv) {
        version->reset();
        return QbufBytes(parameter->iv, iv);
    }
    if (parameter->choice != rc2::RC2CBCParameter::alt_params || parameter->params == nullptr ||
        parameter->params->version == nullptr) {
        return AU_ERR_DECODE;
    }
    *version = *parameter->params->version;
    return QbufBytes(parameter->params->iv, iv);
}

int EncodeOctetString(std::span<const BYTE> octets, Encoding* out) {
    QbufPtr buffer;
    const int result = MakeQbuf(octets, &buffer);
    if (result != AU_SUCCESS) return result;
    return Encode(AUT_PRIM_OCTET_STRING, buffer.get(), false, out);
}

int DecodeOctetString(std::span<const BYTE> encoding, std::vector<BYTE>* octets) {
    Decoded<::qbuf, AUT_PRIM_OCTET_STRING> buffer;
    const int result = Decode(ContentSource{nullptr, encoding}, &buffer);
    if (result != AU_SUCCESS) return result;
    // The owner holds the library's own buffer type, while the helper takes the schema's; Rt
    // converts the pointer between the two.
    return QbufBytes(Rt(buffer.get()), octets);
}

}  // namespace qvt::envelope
