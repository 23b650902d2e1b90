// The credential file's structures through asnkit (PfxCodec.h). Values are asnkit's records
// of its compiled PKCS #12, CMS and PKCS #8 schemas: decoded values are released as a whole
// by their type code; records built here for encoding live on the stack and point to
// members (identifiers, buffers, elements) held by asnkit's owners.
#include "PfxCodec.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <array>
#include <string_view>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "pkcs12/Limits.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "asnkit_schema/PKCS12.h"
#include "asnkit_schema/PKCS8.h"
#include "log/QvtLog.h"

namespace vqeid {

namespace p12 = ::asnkit::schema::PKCS12;
namespace cms = ::asnkit::schema::CryptographicMessageSyntax;
namespace p8 = ::asnkit::schema::PKCS8;
namespace x509 = ::asnkit::schema::AuthenticationFramework;

using ::asnkit::Au;
using ::asnkit::Decoded;
using ::asnkit::OidPtr;
using ::asnkit::PePtr;
using ::asnkit::QbufPtr;
using ::asnkit::Rt;

namespace {

// Converts between the DER of a PKCS #12 credential file and plain structures, in both directions.
// Reading goes from DecodePfx, which splits the file into ContentInfo encodings and MAC data,
// through DecodeContentInfo to SafeContentsReader, which hands out the bags; writing runs the
// other way, from EncodeSafeContents up to EncodePfx. Encryption happens between these steps,
// outside this code: sealed parts pass through as PbeData. Records point to one another without
// owning, so the owners of identifiers, buffers and elements must stay alive until the encoder has
// run. MAC data read from a file keeps its original bytes, so that it can be written back
// unchanged.
constexpr char kLogTag[] = "vqeid";

// Written as the identifier of each CertBag that EncodeSafeContents builds.
constexpr char kX509Certificate[] = "1.2.840.113549.1.9.22.1";
// This and the next identifier are the two attributes that ReadAttributes keeps and
// EncodeSafeContents writes.
constexpr char kFriendlyName[] = "1.2.840.113549.1.9.20";
constexpr char kLocalKeyId[] = "1.2.840.113549.1.9.21";

// The bag types (RFC 7292 §4.2) and the element types they carry.
struct BagType {
    // In kSecretTypes this holds the identifier of the secret inside the bag, not that of the bag
    // itself.
    const char* bagId;
    uint32_t elementType;
};
// EID_SIGNATURE_IMAGE stands here for secret bags of every kind; ReadBag replaces it with the
// exact type once the secret's own identifier is known from kSecretTypes.
constexpr BagType kBagTypes[] = {
    {"1.2.840.113549.1.12.10.1.1", EID_PRIVATE_KEY},
    {"1.2.840.113549.1.12.10.1.2", EID_SHROUDED_KEY},
    {"1.2.840.113549.1.12.10.1.3", EID_CERTIFICATE},
    {"1.2.840.113549.1.12.10.1.4", EID_CRL},
    {"1.2.840.113549.1.12.10.1.5", EID_SIGNATURE_IMAGE},
    {"1.2.840.113549.1.12.10.1.6", EID_SAFE_CONTENTS},
};
// The system's private secret types and the element types they carry.
constexpr BagType kSecretTypes[] = {
    {"1.3.6.1.4.1.32473.0.7.3", EID_SIGNATURE_IMAGE},
    {"1.3.6.1.4.1.32473.0.7.2", EID_APPLICATION_DATA_2},
    {"1.3.6.1.4.1.32473.0.7.1", EID_APPLICATION_DATA_1},
    {"1.3.6.1.4.1.32473.0.7.4", EID_PREVIEW_BITMAP},
    {"1.3.6.1.4.1.32473.0.7.5", EID_COUNTER_SIGNATURE},
};

// Several element types share the secret bag, so they are picked out before the table, which could
// give only one of them. The test is numeric: an element type numbered at or above
// EID_APPLICATION_DATA_2 gets the secret bag whatever kBagTypes says. Null means that the type has
// no bag.
const char* BagIdOf(uint32_t elementType) {
    if (elementType == EID_SIGNATURE_IMAGE || elementType >= EID_APPLICATION_DATA_2) {
        return "1.2.840.113549.1.12.10.1.5";
    }
    for (const BagType& entry : kBagTypes) {
        if (entry.elementType == elementType) return entry.bagId;
    }
    return nullptr;
}

// Null tells EncodeSafeContents that the element is no secret and needs no SecretBag around it.
const char* SecretTypeOf(uint32_t elementType) {
    for (const BagType& entry : kSecretTypes) {
        if (entry.elementType == elementType) return entry.bagId;
    }
    return nullptr;
}

// Compares the dotted text in full, so the identifier must come in the form OidText gives. The
// result points into the static table and stays valid.
template <size_t N>
const BagType* Find(const BagType (&table)[N], std::string_view id) {
    for (const BagType& entry : table) {
        if (id == entry.bagId) return &entry;
    }
    return nullptr;
}

// Ownership of the text is taken before the result is looked at, so it is released on every path.
// On failure the caller's string keeps its old value.
bool OidText(::asn1rt::OID* oid, std::string* text) {
    if (oid == nullptr) return false;
    char* made = nullptr;
    const int result = AU_oid2str(Au(oid), &made);
    const ::asnkit::AuText owned(made);
    if (result != AU_SUCCESS || made == nullptr) return false;
    *text = made;
    return true;
}

// The bytes an element conversion gives (AU_pe2str by code).
bool ElementBytes(uint32_t code, ::asn1rt::PE* pe, Bytes* bytes) {
    if (pe == nullptr) return false;
    unsigned char* made = nullptr;
    uint32_t length = 0;
    const int result = AU_pe2str(code, Au(pe), &length, &made, nullptr);
    const ::asnkit::AuMemory owned(made);
    if (result != AU_SUCCESS || made == nullptr) return false;
    bytes->assign(made, made + length);
    return true;
}

// Turns a missing member into false, so callers can pass optional schema pointers without testing
// them first.
bool QbufBytes(::asn1rt::qbuf* qb, Bytes* bytes) {
    return qb != nullptr && ::asnkit::QbufBytes(Au(qb), bytes) == AU_SUCCESS;
}

// A value decoded from the DER of an element (an ANY or EXPLICIT member).
template <class T, uint32_t Code>
int DecodeElement(::asn1rt::PE* pe, Decoded<T, Code>* value) {
    Bytes der;
    // The element is first turned back into DER and then decoded with the schema of T. An absent
    // element ends here as a decoding error, which makes the members read this way mandatory.
    if (!ElementBytes(AUT_PRIM_ELEMENT, pe, &der)) return AU_ERR_DECODE;
    return ::asnkit::DecodeInto(std::span<const unsigned char>(der), nullptr, value);
}

// The octets of an element that must be an OCTET STRING.
bool OctetStringOf(::asn1rt::PE* pe, Bytes* octets) {
    Decoded<::qbuf, AUT_PRIM_OCTET_STRING> value;
    return DecodeElement(pe, &value) == AU_SUCCESS &&
           ::asnkit::QbufBytes(value.get(), octets) == AU_SUCCESS;
}

bool MakeOid(const char* text, OidPtr* oid) { return ::asnkit::MakeOid(text, oid) == AU_SUCCESS; }

bool MakeQbuf(std::span<const unsigned char> bytes, QbufPtr* qb) {
    return ::asnkit::MakeQbuf(bytes, nullptr, qb) == AU_SUCCESS;
}

bool MakeElement(uint32_t code, std::span<const unsigned char> bytes, PePtr* pe) {
    // An empty span may have a null data pointer. The converter gets a valid address with length 0
    // instead, so that an empty value still becomes an element.
    static const unsigned char kNoBytes[1] = {0};
    ::PE* made = nullptr;
    const int result = AU_Convert2PE(code, bytes.empty() ? kNoBytes : bytes.data(),
                                     static_cast<uint32_t>(bytes.size()), nullptr, &made);
    // Takes ownership before the check, so an element made by a failing call is released as well.
    pe->reset(made);
    return result == AU_SUCCESS && made != nullptr;
}

// Any failure, including success without a buffer, becomes AU_ERR_ENCODE, and der is changed only
// on success. Callers therefore need a single comparison.
int Encode(uint32_t code, const void* value, Bytes* der) {
    unsigned char* made = nullptr;
    uint32_t length = 0;
    const int result = AU_EncodeObject(code, value, &length, &made, nullptr);
    const ::asnkit::AuMemory owned(made);
    if (result == AU_SUCCESS && made != nullptr) der->assign(made, made + length);
    return result == AU_SUCCESS && made != nullptr ? AU_SUCCESS : AU_ERR_ENCODE;
}

// The most iterations a key derivation of a credential may ask for: the bound every reader of
// PKCS #12 files applies (a file that asks for more is no credential).
constexpr int32_t kMaxIterations = static_cast<int32_t>(qvt::pkcs12::kMaxIterations);

// The algorithm and PKCS12PbeParams of an AlgorithmIdentifier.
bool ReadPbe(const x509::AlgoId* algorithm, PbeData* pbe) {
    // An AlgorithmIdentifier may omit its parameters, but password-based decryption needs the salt
    // and count in them, so DecodeElement's failure on a missing element refuses such a file.
    if (algorithm == nullptr || !OidText(algorithm->algorithm, &pbe->algorithm)) return false;
    Decoded<p12::PKCS12PbeParams, AUT_PKCS_12_PKCS12PbeParams> params;
    if (DecodeElement(algorithm->parameters, &params) != AU_SUCCESS) return false;
    // Accepts counts from 1 to kMaxIterations. The lower bound must be tested before the cast
    // below, where -1 would become 4294967295; the upper one limits the work a file can demand.
    if (!QbufBytes(params->salt, &pbe->salt) || params->iterations <= 0 ||
        params->iterations > kMaxIterations) {
        return false;
    }
    pbe->iterations = static_cast<uint32_t>(params->iterations);
    return true;
}

// An AlgorithmIdentifier with PKCS12PbeParams, held with its members.
struct PbeAlgorithm {
    OidPtr oid;
    QbufPtr salt;
    PePtr parameters;
    // Points to what oid and parameters own, so this object must live until the record that refers
    // to id has been encoded.
    x509::AlgoId id{};

    bool Make(const PbeData& pbe) {
        if (!MakeOid(pbe.algorithm.c_str(), &oid) || !MakeQbuf(pbe.salt, &salt)) return false;
        // The parameters record borrows the salt only until Encode returns; what stays referenced
        // is the element made from its DER.
        p12::PKCS12PbeParams params{Rt(salt.get()), static_cast<int32_t>(pbe.iterations)};
        Bytes der;
        if (Encode(AUT_PKCS_12_PKCS12PbeParams, &params, &der) != AU_SUCCESS) return false;
        if (!MakeElement(AUT_PRIM_ELEMENT, der, &parameters)) return false;
        id = x509::AlgoId{Rt(oid.get()), Rt(parameters.get())};
        return true;
    }
};

// Attributes with other identifiers are skipped, but one whose identifier cannot be read fails the
// whole bag. If an attribute occurs twice, the later one replaces the earlier.
EID_RESULT ReadAttributes(const p12::SafeBag& bag, BagData* out) {
    for (auto* node = bag.bagAttributes; node != nullptr; node = node->next) {
        const p12::PKCS12Attribute* attribute = node->element;
        std::string id;
        if (attribute == nullptr || !OidText(attribute->attrId, &id)) return EID_E_ATTRIBUTE;
        std::optional<Bytes>* target = id == kFriendlyName ? &out->friendlyName
                                       : id == kLocalKeyId ? &out->localKeyId
                                                           : nullptr;
        if (target == nullptr) continue;
        // Only the first value of the attribute's set is read. With no value at all octets stays
        // empty, and the attribute is then recorded as present but empty, which differs from an
        // optional that was never set.
        Bytes octets;
        if (attribute->attrValues != nullptr &&
            !ElementBytes(AUT_PRIM_OCTET_STRING, attribute->attrValues->element, &octets)) {
            return EID_E_ATTRIBUTE;
        }
        *target = std::move(octets);
    }
    return EID_S_OK;
}

// A PKCS12Attribute with one value, held with its members.
struct OneValueAttribute {
    OidPtr oid;
    PePtr value;
    // The attribute record below points to this member, so a copied or moved object would still
    // refer to the original one. Make must be called on the object that is used for encoding.
    p12::PKCS12Attribute_attrValues values{};
    p12::PKCS12Attribute attribute{};

    EID_RESULT Make(const char* id, uint32_t code, std::span<const unsigned char> contents) {
        if (!MakeOid(id, &oid)) return EID_E_CONVERSION;
        if (!MakeElement(code, contents, &value)) return EID_E_MAKE_ELEMENT;
        values = p12::PKCS12Attribute_attrValues{Rt(value.get()), nullptr};
        attribute = p12::PKCS12Attribute{Rt(oid.get()), &values};
        return EID_S_OK;
    }
};

// The compiled schema admits only version 3 (INTEGER {v3(3)}), so a PFX of another version
// does not decode. To tell such a file from one that is no PFX at all, the version is read
// from the first bytes: SEQUENCE, then a short INTEGER (X.690 §8.1, §8.3).
std::optional<int32_t> PeekVersion(std::span<const unsigned char> der) {
    size_t at = 0;
    if (der.size() < 2 || der[at++] != 0x30) return std::nullopt;
    const unsigned char length = der[at++];
    // The indefinite form 0x80 has no further length octets; the mask gives 0 for it and nothing
    // is skipped.
    if (length & 0x80) at += length & 0x7f;  // the long form's length octets
    if (at + 2 > der.size() || der[at] != 0x02) return std::nullopt;
    const size_t size = der[at + 1];
    at += 2;
    // At most three content octets are taken, which fit an int32_t with their sign.
    if (size == 0 || size > 3 || at + size > der.size()) return std::nullopt;
    // Starting from -1 extends the sign: the single octet FF gives -1, whereas 01 00 gives 256.
    int32_t value = (der[at] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < size; ++i) value = static_cast<int32_t>((value << 8) | der[at + i]);
    return value;
}

}  // namespace

// Returns the full size, header included, of the BER element at offset at, or nothing if it is
// malformed or runs past the end of in. The contents of a definite length are not examined; an
// indefinite length has to be walked element by element. For 30 80 02 01 05 00 00 the inner
// INTEGER takes 3, the end marker is found at offset 5, and the result is 7.
std::optional<size_t> ElementSize(std::span<const unsigned char> in, size_t at, int depth) {
    constexpr int kMaxDepth = 64;
    // Nested indefinite lengths recurse once per level, so this limit keeps deeply nested input
    // from exhausting the stack.
    if (depth > kMaxDepth || at >= in.size()) return std::nullopt;
    size_t p = at;
    const unsigned char identifier = in[p++];
    if ((identifier & 0x1f) == 0x1f) {  // high tag number (X.690 §8.1.2.4)
        while (p < in.size() && (in[p] & 0x80) != 0) ++p;
        // Steps over the last tag octet, the one without the high bit. If the input ended within
        // the tag, p now lies beyond the end, which the next check catches.
        ++p;
    }
    if (p >= in.size()) return std::nullopt;
    const unsigned char first = in[p++];
    if (first == 0x80) {
        if ((identifier & 0x20) == 0) return std::nullopt;  // only constructed ones
        for (;;) {
            if (p + 1 >= in.size()) return std::nullopt;
            // Two zero octets in the place of an element are the end-of-contents marker. They
            // count towards the size, which is why ContentsOf takes 2 off again.
            if (in[p] == 0 && in[p + 1] == 0) return p + 2 - at;
            const std::optional<size_t> inner = ElementSize(in, p, depth + 1);
            if (!inner) return std::nullopt;
            p += *inner;
        }
    }
    size_t length = first;
    if ((first & 0x80) != 0) {
        const size_t octets = first & 0x7f;
        // More octets than size_t holds would shift the leading ones out and leave a wrong,
        // smaller length.
        if (octets == 0 || octets > sizeof(size_t)) return std::nullopt;
        length = 0;
        for (size_t i = 0; i < octets; ++i) {
            if (p >= in.size()) return std::nullopt;
            // The octets come most significant first: 82 01 00 gives 1, then 256.
            length = (length << 8) | in[p++];
        }
    }
    // p is at most in.size() here, so the subtraction cannot wrap, whereas p + length could
    // overflow with a huge length.
    if (length > in.size() - p) return std::nullopt;
    return p + length - at;
}

// Where the contents of the constructed element at the start of `in` begin, and where they
// end (before the end-of-contents octets of an indefinite length).
std::optional<std::pair<size_t, size_t>> ContentsOf(std::span<const unsigned char> in) {
    // The offsets count from the start of in, which may extend beyond the element. The length is
    // taken from the second byte, so the identifier must be a single byte, as it is for the
    // SEQUENCE of a PFX.
    const std::optional<size_t> size = ElementSize(in, 0);
    if (!size || in.size() < 2) return std::nullopt;
    size_t start = 2;
    // For 30 82 01 00 the contents start at 2 + 2 = 4 and end at 260. For 30 80 02 01 05 00 00
    // they start at 2 and end at 5.
    if (in[1] != 0x80 && (in[1] & 0x80) != 0) start += in[1] & 0x7f;
    const size_t end = in[1] == 0x80 ? *size - 2 : *size;
    return std::pair{start, end};
}

namespace {

// A DER length (X.690 §10.1).
void AppendLength(size_t length, Bytes* out) {
    if (length < 0x80) {
        out->push_back(static_cast<unsigned char>(length));
        return;
    }
    Bytes octets;
    // The loop yields the low octet first, so each one is inserted at the front to get the order
    // most significant first.
    for (; length != 0; length >>= 8) octets.insert(octets.begin(), length & 0xff);
    out->push_back(static_cast<unsigned char>(0x80 | octets.size()));
    out->insert(out->end(), octets.begin(), octets.end());
}

}  // namespace

// Returns the bytes of the third element exactly as they stand in the file, an empty result if
// there are only two elements, and nothing if the structure cannot be followed. Decoding and
// encoding again might give other bytes when the file uses BER forms that DER does not allow.
std::optional<Bytes> MacDataAsRead(std::span<const unsigned char> pfx) {
    // PFX ::= SEQUENCE { version, authSafe, macData OPTIONAL } (RFC 7292 §4)
    const auto contents = ContentsOf(pfx);
    if (!contents) return std::nullopt;
    size_t at = contents->first;
    for (int skipped = 0; skipped < 2; ++skipped) {
        // The view ends where the contents end, so an element cannot reach into the
        // end-of-contents octets or data after the PFX. It still starts at the beginning of pfx,
        // so at remains an offset into the file.
        const std::optional<size_t> size = ElementSize(pfx.first(contents->second), at);
        if (!size) return std::nullopt;
        at += *size;
    }
    if (at >= contents->second) return Bytes{};
    const std::optional<size_t> size = ElementSize(pfx.first(contents->second), at);
    if (!size) return std::nullopt;
    return Bytes(pfx.begin() + static_cast<std::ptrdiff_t>(at),
                 pfx.begin() + static_cast<std::ptrdiff_t>(at + *size));
}

// Everything is collected in locals and moved into frame at the end, so a refused file leaves
// frame as it was.
EID_RESULT DecodePfx(std::span<const unsigned char> der, PfxFrame* frame) {
    Decoded<p12::PFX, AUT_PKCS_12_PFX> pfx;
    if (::asnkit::DecodeInto(der, nullptr, &pfx) != AU_SUCCESS) {
        // A version that reads as 3 falls through to EID_E_DECODE: the version is then not the
        // reason why decoding failed.
        if (const auto version = PeekVersion(der); version && *version != p12::PFX_version_v3) {
            QVT_LOG_ERROR(kLogTag, "DoInitialPFXDecoding: PFX version %d", *version);
            return EID_E_VERSION;
        }
        QVT_LOG_ERROR(kLogTag, "DoInitialPFXDecoding: the PFX could not be decoded");
        return EID_E_DECODE;
    }
    if (pfx->version != p12::PFX_version_v3) {
        QVT_LOG_ERROR(kLogTag, "DoInitialPFXDecoding: PFX version %d", pfx->version);
        return EID_E_VERSION;
    }
    if (pfx->authSafe == nullptr) return EID_E_NO_AUTHSAFE;

    // DecodeAndFillAuthSafe
    Bytes octets;
    // The content is tested before the type, so an authSafe of another type whose content is no
    // OCTET STRING gives EID_E_DECODE rather than EID_E_INVALID_CONTENT.
    if (!OctetStringOf(pfx->authSafe->content, &octets)) {
        QVT_LOG_ERROR(kLogTag, "DecodeAndFillAuthSafe: authSafe content is no OCTET STRING");
        return EID_E_DECODE;
    }
    std::string type;
    if (!OidText(pfx->authSafe->contentType, &type) || type != kDataContentType) {
        QVT_LOG_ERROR(kLogTag, "DecodeAndFillAuthSafe: authSafe is not of type data");
        return EID_E_INVALID_CONTENT;
    }
    Decoded<p12::AuthenticatedSafe, AUT_PKCS_12_AuthenticatedSafe> safe;
    // An empty AuthenticatedSafe decodes to nothing; it is refused when elements are read.
    const int decoded =
        ::asnkit::DecodeInto(std::span<const unsigned char>(octets), nullptr, &safe);
    // 30 00 is a SEQUENCE without elements. Its decoding result is ignored, and the file goes on
    // with an empty contents list.
    const bool empty = octets.size() == 2 && octets[0] == 0x30 && octets[1] == 0x00;
    if (decoded != AU_SUCCESS && !empty) {
        QVT_LOG_ERROR(kLogTag, "DecodeAndFillAuthSafe: AuthenticatedSafe could not be decoded");
        return EID_E_DECODE;
    }
    std::vector<Bytes> contents;
    // Each ContentInfo is encoded by itself, because the decoded list is released when this
    // function returns. The results are in the form DecodeContentInfo takes.
    for (auto* node = safe.get(); node != nullptr; node = node->next) {
        Bytes content;
        if (node->element == nullptr ||
            Encode(AUT_PKCS_7_ContentInfo, node->element, &content) != AU_SUCCESS) {
            return EID_E_DECODE;
        }
        contents.push_back(std::move(content));
    }

    std::optional<MacInfo> mac;
    if (const p12::MacData* macData = pfx->macData; macData != nullptr) {
        MacInfo info;
        if (macData->mac == nullptr || macData->mac->digestAlgorithm == nullptr ||
            !OidText(macData->mac->digestAlgorithm->algorithm, &info.algorithm) ||
            !QbufBytes(macData->mac->digest, &info.digest) ||
            !QbufBytes(macData->macSalt, &info.salt)) {
            return EID_E_DECODE;
        }
        // The same upper bound as for encryption, tested before anyone derives a key with this
        // count.
        if (macData->iterations > kMaxIterations) {
            QVT_LOG_ERROR(kLogTag, "DecodeAndFillAuthSafe: the MAC asks for %d iterations",
                          static_cast<int>(macData->iterations));
            return EID_E_DECODE;
        }
        // PKCS #12 gives the MAC's count a default of 1, and a count of zero or less is read as
        // that default. ReadPbe refuses such counts instead.
        info.iterations = macData->iterations > 0 ? static_cast<uint32_t>(macData->iterations) : 1;
        // Taken from the file's own bytes and not from the decoded record, so that EncodePfx can
        // put it back octet for octet.
        const std::optional<Bytes> raw = MacDataAsRead(der);
        if (!raw) return EID_E_DECODE;
        info.der = *raw;
        mac = std::move(info);
    }
    // The octets are kept as read because the PKCS #12 MAC is computed over exactly these bytes;
    // encoding the decoded list again could change them.
    frame->authSafe = std::move(octets);
    frame->contents = std::move(contents);
    frame->mac = std::move(mac);
    return EID_S_OK;
}

// Sorts a ContentInfo into plain data, password-encrypted data or another kind. Nothing is
// decrypted: for encrypted data content->sealed receives the algorithm, salt, count and
// ciphertext. The kind is set before the details are read, so it may already be set when an error
// is returned.
EID_RESULT DecodeContentInfo(std::span<const unsigned char> der, SafeContent* content) {
    Decoded<cms::ContentInfo, AUT_PKCS_7_ContentInfo> info;
    std::string type;
    if (::asnkit::DecodeInto(der, nullptr, &info) != AU_SUCCESS ||
        !OidText(info->contentType, &type)) {
        return EID_E_DECODE;
    }
    if (type == kDataContentType) {
        content->kind = SafeContent::Kind::Data;
        return OctetStringOf(info->content, &content->octets) ? EID_S_OK : EID_E_DECODE;
    }
    if (type != kEncryptedDataContentType) {
        // Another content type is no error at this level; the caller learns of it through the kind
        // and gets no octets.
        content->kind = SafeContent::Kind::Other;
        return EID_S_OK;
    }
    // The step that unpacks the EncryptedData.
    content->kind = SafeContent::Kind::Encrypted;
    Decoded<cms::EncryptedData, AUT_PKCS_7_EncryptedData> encrypted;
    if (DecodeElement(info->content, &encrypted) != AU_SUCCESS) return EID_E_DECODE;
    // The version is held by pointer, so it is tested for null before it is read.
    // EncodeEncryptedContent writes the same version 0.
    if (encrypted->version == nullptr || *encrypted->version != 0) {
        QVT_LOG_ERROR(kLogTag, "EncryptedData of a version other than 0");
        return EID_E_ENCRYPTED_DATA_VERSION;
    }
    const cms::EncryptedContentInfo* sealed = encrypted->encryptedContentInfo;
    std::string innerType;
    // encryptedContent is optional in CMS, as the ciphertext may be kept elsewhere. A credential
    // has to carry it, so its absence is refused.
    if (sealed == nullptr || sealed->encryptedContent == nullptr ||
        !OidText(sealed->contentType, &innerType) || innerType != kDataContentType) {
        QVT_LOG_ERROR(kLogTag, "EncryptedData without encrypted data content");
        return EID_E_ENCRYPTED_DATA_CONTENT;
    }
    if (!ReadPbe(sealed->contentEncryptionAlgorithm, &content->sealed) ||
        !QbufBytes(sealed->encryptedContent, &content->sealed.ciphertext)) {
        return EID_E_DECODE;
    }
    return EID_S_OK;
}

// Inside SafeContentsReader this name hides asnkit's Decoded, which is why the members below spell
// out ::asnkit::Decoded.
struct SafeContentsReader::Decoded {
    ::asnkit::Decoded<p12::SafeContents, AUT_PKCS_12_SafeContents> value;
    // Points into value's list to give access by index; the pointers are valid only as long as
    // value is.
    std::vector<const p12::SafeBag*> bags;
};

SafeContentsReader::SafeContentsReader() = default;
// Defined here, where Decoded is a complete type, because destroying decoded_ needs its
// definition.
SafeContentsReader::~SafeContentsReader() = default;

// Works on a local object and stores it last, so after a failure the reader still holds what an
// earlier successful call gave it.
EID_RESULT SafeContentsReader::Decode(std::span<const unsigned char> der) {
    auto decoded = std::make_unique<Decoded>();
    const bool empty = der.size() == 2 && der[0] == 0x30 && der[1] == 0x00;
    // An empty list gets its own error code, and it is recognised by its bytes before the decoder
    // could turn it into a general decoding error.
    if (empty) return EID_E_EMPTY_SAFE_CONTENTS;
    if (::asnkit::DecodeInto(der, nullptr, &decoded->value) != AU_SUCCESS) return EID_E_DECODE;
    for (auto* node = decoded->value.get(); node != nullptr; node = node->next) {
        if (node->element == nullptr) return EID_E_DECODE;
        decoded->bags.push_back(node->element);
    }
    if (decoded->bags.empty()) return EID_E_EMPTY_SAFE_CONTENTS;
    decoded_ = std::move(decoded);
    return EID_S_OK;
}

size_t SafeContentsReader::Size() const { return decoded_ == nullptr ? 0 : decoded_->bags.size(); }

// Needs a successful Decode first, since decoded_ is used without a test; an index of Size() or
// more makes at() throw. The fields of out are filled step by step, so they are complete only
// after EID_S_OK.
EID_RESULT SafeContentsReader::ReadBag(size_t index, BagData* out) const {
    const p12::SafeBag& bag = *decoded_->bags.at(index);
    // GetType
    std::string bagId;
    if (!OidText(bag.bagId, &bagId)) return EID_E_OID_TEXT;
    const BagType* type = Find(kBagTypes, bagId);
    if (type == nullptr) {
        QVT_LOG_ERROR(kLogTag, "GetType: unknown bag type %s", bagId.c_str());
        return EID_E_INVALID_CONTENT;
    }
    out->type = type->elementType;
    out->certificate = type->elementType == EID_CERTIFICATE;
    // True for a shrouded key as well, although its content goes to out->shrouded and out->bytes
    // stays empty.
    out->hasData = true;
    Bytes value;
    // GetValue
    switch (type->elementType) {
        case EID_CERTIFICATE: {  // DecodeCertBag
            ::asnkit::Decoded<p12::CertBag, AUT_PKCS_12_CertBag> cert;
            if (DecodeElement(bag.bagValue, &cert) != AU_SUCCESS) return EID_E_DECODE;
            if (!QbufBytes(cert->certValue, &value)) return EID_E_READ_BYTES;
            break;
        }
        case EID_SIGNATURE_IMAGE: {  // DecodeSecretBag
            ::asnkit::Decoded<p12::SecretBag, AUT_PKCS_12_SecretBag> secret;
            if (DecodeElement(bag.bagValue, &secret) != AU_SUCCESS) return EID_E_DECODE;
            std::string secretType;
            if (!OidText(secret->secretTypeId, &secretType)) return EID_E_OID_TEXT;
            const BagType* own = Find(kSecretTypes, secretType);
            if (own == nullptr) {
                QVT_LOG_ERROR(kLogTag, "DecodeSecretBag: unknown secret type %s",
                              secretType.c_str());
                return EID_E_INVALID_CONTENT;
            }
            // Replaces the general type of the secret bag with the one its secret identifier
            // names.
            out->type = own->elementType;
            if (!QbufBytes(secret->secretValue, &value)) return EID_E_READ_BYTES;
            break;
        }
        case EID_PRIVATE_KEY:  // DecodeKeyBag
            // A key bag's value is passed on as the element's whole DER, not unpacked as for
            // certificates and secrets.
            if (!ElementBytes(AUT_PRIM_ELEMENT, bag.bagValue, &value)) return EID_E_READ_BYTES;
            break;
        case EID_SHROUDED_KEY: {  // DecodeShroudedKeyBag
            ::asnkit::Decoded<p8::EncryptedPrivateKeyInfo, AUT_PKCS_8_EncryptedPrivateKeyInfo> key;
            if (DecodeElement(bag.bagValue, &key) != AU_SUCCESS) return EID_E_DECODE;
            PbeData sealed;
            if (!ReadPbe(key->encryptionAlgorithm, &sealed) ||
                !QbufBytes(key->encryptedData, &sealed.ciphertext)) {
                return EID_E_DECODE;
            }
            // The key remains encrypted here; what is stored is the input DecryptWithPassword
            // takes.
            out->shrouded = std::move(sealed);
            break;
        }
        // The bag is still reported with its type and attributes, and hasData tells the caller
        // that there are no bytes.
        default:  // CRL and safe-contents bags give no bytes
            out->hasData = false;
            break;
    }
    out->bytes.assign(value.data(), value.size());
    // The vector may hold an unencrypted private key, and its destructor would release the memory
    // without overwriting it.
    qvt::win::CleanseMemory(value.data(), value.size());
    return ReadAttributes(bag, out);  // GetAttributes
}

// Writes a SafeContents with exactly one bag. Certificates and secrets are given as raw bytes and
// wrapped here, whereas the value of any other type must already be the DER of the bag value, such
// as the output of EncodeShroudedKey for a shrouded key.
EID_RESULT EncodeSafeContents(const BagOut& bag, Bytes* der) {
    const char* bagId = BagIdOf(bag.type);
    if (bagId == nullptr) return EID_E_INVALID_ELEMENT;
    OidPtr bagOid;
    if (!MakeOid(bagId, &bagOid)) return EID_E_CONVERSION;

    // SetCertBag, SetSecretBag, SetKeyBag, SetShroudedKeyBag: the DER of the bag value.
    Bytes valueDer;
    std::span<const unsigned char> value = bag.value;
    if (bag.type == EID_CERTIFICATE || SecretTypeOf(bag.type) != nullptr) {
        OidPtr id;
        QbufPtr octets;
        if (!MakeOid(bag.type == EID_CERTIFICATE ? kX509Certificate : SecretTypeOf(bag.type),
                     &id) ||
            !MakeQbuf(bag.value, &octets)) {
            return EID_E_CONVERSION;
        }
        // CertBag and SecretBag are both {identifier, [0] EXPLICIT OCTET STRING}.
        const p12::CertBag cert{Rt(id.get()), Rt(octets.get())};
        // Both records are filled from the same two members, but only the one that fits the type
        // is encoded.
        const p12::SecretBag secret{Rt(id.get()), Rt(octets.get())};
        const int result = bag.type == EID_CERTIFICATE
                               ? Encode(AUT_PKCS_12_CertBag, &cert, &valueDer)
                               : Encode(AUT_PKCS_12_SecretBag, &secret, &valueDer);
        if (result != AU_SUCCESS) return EID_E_ENCODE;
        // valueDer is declared outside this block because value refers to it until the element has
        // been made.
        value = valueDer;
    }
    PePtr valueElement;
    if (!MakeElement(AUT_PRIM_ELEMENT, value, &valueElement)) return EID_E_MAKE_ELEMENT;

    // GenerateBagAttribute
    OneValueAttribute friendlyName;
    OneValueAttribute localKeyId;
    // Both attributes are written even if their bytes are empty; MakeElement accepts an empty
    // span.
    EID_RESULT made = friendlyName.Make(kFriendlyName, AUT_PRIM_BMPString, bag.friendlyName);
    if (made == EID_S_OK)
        made = localKeyId.Make(kLocalKeyId, AUT_PRIM_OCTET_STRING, bag.localKeyId);
    if (made != EID_S_OK) return made;
    // The list is linked from its end, since the first node needs the address of the second. Nodes
    // and attributes are locals that must last until Encode below.
    p12::SafeBag_bagAttributes second{&localKeyId.attribute, nullptr};
    p12::SafeBag_bagAttributes first{&friendlyName.attribute, &second};

    p12::SafeBag safeBag{Rt(bagOid.get()), Rt(valueElement.get()), &first};
    p12::SafeContents contents{&safeBag, nullptr};
    return Encode(AUT_PKCS_12_SafeContents, &contents, der) == AU_SUCCESS ? EID_S_OK : EID_E_ENCODE;
}

// Builds the DER that EncodeSafeContents expects as the value of a shrouded key bag. The
// ciphertext must already be in sealed, as EncryptWithPassword leaves it.
EID_RESULT EncodeShroudedKey(const PbeData& sealed, Bytes* der) {
    PbeAlgorithm algorithm;
    QbufPtr ciphertext;
    if (!algorithm.Make(sealed) || !MakeQbuf(sealed.ciphertext, &ciphertext)) {
        return EID_E_CONVERSION;
    }
    p8::EncryptedPrivateKeyInfo key{&algorithm.id, Rt(ciphertext.get())};
    return Encode(AUT_PKCS_8_EncryptedPrivateKeyInfo, &key, der) == AU_SUCCESS ? EID_S_OK
                                                                               : EID_E_ENCODE;
}

namespace {

// The code decides how bytes become the content: with AUT_PRIM_OCTET_STRING they are the octets of
// a new OCTET STRING, with AUT_PRIM_ELEMENT they are taken as an element that is already encoded.
EID_RESULT EncodeContentInfo(const char* type, uint32_t code, std::span<const unsigned char> bytes,
                             Bytes* der) {
    OidPtr oid;
    PePtr content;
    if (!MakeOid(type, &oid)) return EID_E_CONVERSION;
    if (!MakeElement(code, bytes, &content)) return EID_E_MAKE_ELEMENT;
    cms::ContentInfo info{Rt(oid.get()), Rt(content.get())};
    return Encode(AUT_PKCS_7_ContentInfo, &info, der) == AU_SUCCESS ? EID_S_OK : EID_E_ENCODE;
}

}  // namespace

EID_RESULT EncodeDataContent(std::span<const unsigned char> octets, Bytes* der) {
    return EncodeContentInfo(kDataContentType, AUT_PRIM_OCTET_STRING, octets, der);
}

// Encodes in two layers: first the EncryptedData with its algorithm and ciphertext, then a
// ContentInfo that carries this DER as its content. DecodeContentInfo takes them apart in the
// reverse order.
EID_RESULT EncodeEncryptedContent(const PbeData& sealed, Bytes* der) {
    // GenerateEncryptBlob
    PbeAlgorithm algorithm;
    OidPtr dataType;
    QbufPtr ciphertext;
    if (!algorithm.Make(sealed) || !MakeOid(kDataContentType, &dataType) ||
        !MakeQbuf(sealed.ciphertext, &ciphertext)) {
        return EID_E_CONVERSION;
    }
    cms::EncryptedContentInfo info{Rt(dataType.get()), &algorithm.id, Rt(ciphertext.get())};
    // A named variable, because the record stores the address of the version and not its value.
    int32_t version = 0;
    cms::EncryptedData encrypted{&version, &info, nullptr};
    Bytes encryptedDer;
    if (Encode(AUT_PKCS_7_EncryptedData, &encrypted, &encryptedDer) != AU_SUCCESS) {
        return EID_E_ENCODE;
    }
    return EncodeContentInfo(kEncryptedDataContentType, AUT_PRIM_ELEMENT, encryptedDer, der);
}

EID_RESULT EncodeAuthenticatedSafe(const std::vector<Bytes>& contents, Bytes* der) {
    using Info = ::asnkit::Decoded<cms::ContentInfo, AUT_PKCS_7_ContentInfo>;
    // infos owns the decoded values that the nodes point to, so it has to outlive the encoding.
    std::vector<Info> infos(contents.size());
    // Created at full size, because growing the vector later would move the nodes and break the
    // addresses stored in them. With three contents, node 0 points to node 1, node 1 to node 2,
    // and node 2 to null.
    std::vector<p12::AuthenticatedSafe> nodes(contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
        if (::asnkit::DecodeInto(std::span<const unsigned char>(contents[i]), nullptr, &infos[i]) !=
            AU_SUCCESS) {
            return EID_E_DECODE;
        }
        nodes[i] = p12::AuthenticatedSafe{infos[i].get(),
                                          i + 1 < contents.size() ? &nodes[i + 1] : nullptr};
    }
    // There is no first node to hand to the encoder, so the empty SEQUENCE is written directly, in
    // the form DecodePfx accepts.
    if (nodes.empty()) {
        *der = Bytes{0x30, 0x00};
        return EID_S_OK;
    }
    return Encode(AUT_PKCS_12_AuthenticatedSafe, nodes.data(), der) == AU_SUCCESS ? EID_S_OK
                                                                                  : EID_E_ENCODE;
}

// Without mac the PFX gets no MacData. With mac->der set, those bytes are written as they are;
// with it empty, MacData is built from the algorithm, digest, salt and iterations. authSafe must
// be the same octets the MAC was computed over.
EID_RESULT EncodePfx(std::span<const unsigned char> authSafe, const MacInfo* mac, Bytes* der) {
    OidPtr dataType;
    PePtr content;
    if (!MakeOid(kDataContentType, &dataType)) return EID_E_CONVERSION;
    if (!MakeElement(AUT_PRIM_OCTET_STRING, authSafe, &content)) return EID_E_MAKE_ELEMENT;
    cms::ContentInfo info{Rt(dataType.get()), Rt(content.get())};

    OidPtr digestOid;
    QbufPtr digest;
    QbufPtr salt;
    // Declared outside the block below because the PFX record refers to them, directly or through
    // one another, until it is encoded.
    x509::AlgoId digestAlgorithm{};
    cms::DigestInfo digestInfo{};
    p12::MacData macData{};
    if (mac != nullptr) {
        if (!MakeOid(mac->algorithm.c_str(), &digestOid) || !MakeQbuf(mac->digest, &digest) ||
            !MakeQbuf(mac->salt, &salt)) {
            return EID_E_CONVERSION;
        }
        digestAlgorithm = x509::AlgoId{Rt(digestOid.get()), nullptr};
        digestInfo = cms::DigestInfo{&digestAlgorithm, Rt(digest.get())};
        macData = p12::MacData{&digestInfo, Rt(salt.get()), static_cast<int32_t>(mac->iterations)};
    }
    const bool macAsRead = mac != nullptr && !mac->der.empty();
    // When the MAC's original bytes are to be kept, the PFX is first encoded without MacData, and
    // they are appended afterwards.
    p12::PFX pfx{p12::PFX_version_v3, &info, mac != nullptr && !macAsRead ? &macData : nullptr};
    if (Encode(AUT_PKCS_12_PFX, &pfx, der) != AU_SUCCESS) return EID_E_ENCODE;
    if (!macAsRead) return EID_S_OK;
    // The MacData as the file held it, after the version and the authSafe.
    const auto contents = ContentsOf(*der);
    if (!contents) return EID_E_ENCODE;
    Bytes body(der->begin() + static_cast<std::ptrdiff_t>(contents->first),
               der->begin() + static_cast<std::ptrdiff_t>(contents->second));
    // The outer length no longer fits once the MAC is added, so only the contents are reused and a
    // new header is put in front. With 200 bytes of version and authSafe and a MacData of 65, the
    // body has 265 bytes and the header is 30 82 01 09.
    body.insert(body.end(), mac->der.begin(), mac->der.end());
    Bytes out{0x30};
    AppendLength(body.size(), &out);
    out.insert(out.end(), body.begin(), body.end());
    *der = std::move(out);
    return EID_S_OK;
}

}  // namespace vqeid
