/*
 * Takes a DER certificate apart into a CERT_INFO, checks signatures between certificates, and
 * matches certificates against issuer and serial number or key identifier. Parse copies the
 * encoding into the object and Read walks it once, filling info_ mostly with pointers into that
 * copy; object identifiers, the serial number and the extension list have storage of their own in
 * the same object. Those buffers must therefore stay unchanged for as long as info_ is used.
 * SignedBy does not use the parsed fields but has OpenSSL decode the kept encoding again. The free
 * functions at the end work on any CERT_INFO, whether it came from Read or from a caller.
 */
#include "Certificate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "Der.h"
#include "OpenSsl.h"

namespace qvt::capi {
namespace {

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

// The CryptoAPI records hold non-const pointers, hence the cast. The result borrows the parsed
// bytes: it must not be written through or outlive them.
BYTE* Data(der::Bytes bytes) { return const_cast<BYTE*>(bytes.data()); }
DWORD Size(der::Bytes bytes) { return static_cast<DWORD>(bytes.size()); }

// Content 03 A8 becomes one byte, A8, with 3 unused bits. The mask keeps the count within 0 to 7.
CRYPT_BIT_BLOB BitBlob(const der::Element& bits) {
    // The first content octet counts the unused bits of the last one.
    if (bits.content.empty()) return {};
    return {Size(bits.content.subspan(1)), Data(bits.content.subspan(1)),
            static_cast<DWORD>(bits.content[0] & 7)};
}

}  // namespace

// The text of the identifier goes into oids and pszObjId points at it. This needs a deque:
// push_back leaves its elements in place, while a growing vector would move the strings and leave
// earlier pointers dangling. On false, *out may be partly filled.
bool ReadAlgorithm(const der::Element& element, std::deque<std::string>& oids,
                   CRYPT_ALGORITHM_IDENTIFIER* out) {
    if (element.tag != der::kSequence) return false;
    der::Reader reader(element.content);
    const auto oid = reader.NextIf(der::kOid);
    const auto text = oid ? der::OidText(oid->content) : std::nullopt;
    if (!text) return false;
    oids.push_back(*text);
    out->pszObjId = oids.back().data();
    // Parameters are optional and are kept whole, tag and length included: an ASN.1 NULL arrives
    // as the two bytes 05 00.
    if (const auto parameters = reader.Next()) {
        out->Parameters = {Size(parameters->whole), Data(parameters->whole)};
    }
    return reader.AtEnd() && !reader.Failed();
}

bool ReadExtensions(const der::Element& list, std::deque<std::string>& oids,
                    std::vector<CERT_EXTENSION>& out) {
    if (list.tag != der::kSequence) return false;
    der::Reader entries(list.content);
    while (!entries.AtEnd()) {
        const auto entry = entries.NextIf(der::kSequence);
        if (!entry) return false;
        der::Reader members(entry->content);
        const auto oid = members.NextIf(der::kOid);
        const auto critical = members.NextIf(der::kBoolean);
        const auto value = members.NextIf(der::kOctetString);
        const auto text = oid ? der::OidText(oid->content) : std::nullopt;
        // The critical flag may be absent, which means not critical. If present it must be exactly
        // one octet, because content[0] is read below.
        if (!text || !value || !members.AtEnd() || (critical && critical->content.size() != 1))
            return false;
        oids.push_back(*text);
        out.push_back({oids.back().data(),
                       critical && critical->content[0] != 0 ? TRUE : FALSE,
                       {Size(value->content), Data(value->content)}});
    }
    return true;
}

// Parts of a second are dropped by the division, which rounds toward zero: 15,000,000 ticks after
// the 1970 epoch give 1.
int64_t FileTimeToUnix(const FILETIME& time) {
    const int64_t ticks =
        static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    return (ticks - kUnixEpochTicks) / kTicksPerSecond;
}

// Second 0 gives 116444736000000000 ticks, which is 0x019DB1DED53E8000: high half 0x019DB1DE, low
// half 0xD53E8000.
FILETIME UnixToFileTime(int64_t seconds) {
    const uint64_t ticks = static_cast<uint64_t>(seconds * kTicksPerSecond + kUnixEpochTicks);
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

Status Certificate::Parse(std::span<const BYTE> encoded, std::shared_ptr<const Certificate>* out) {
    std::shared_ptr<Certificate> certificate(new Certificate());
    // The copy comes before Read, since info_ will point into encoded_ and not into the caller's
    // buffer. *out is left alone on failure.
    certificate->encoded_.assign(encoded.begin(), encoded.end());
    const Status status = certificate->Read();
    if (status != ERROR_SUCCESS) return status;
    *out = std::move(certificate);
    return ERROR_SUCCESS;
}

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature } and
// TBSCertificate as RFC 5280 section 4.1 gives them.
Status Certificate::Read() {
    der::Reader outer(encoded_);
    const auto certificate = outer.Next();
    if (!certificate)
        return outer.Failed() || encoded_.size() < 2 ? CRYPT_E_ASN1_EOD : CRYPT_E_ASN1_BADTAG;
    if (certificate->tag != der::kSequence || !outer.AtEnd()) return CRYPT_E_ASN1_BADTAG;
    der::Reader parts(certificate->content);
    const auto tbs = parts.NextIf(der::kSequence);
    if (!tbs) return CRYPT_E_ASN1_BADTAG;

    der::Reader fields(tbs->content);
    // The version is wrapped in an explicit [0] tag and counts from zero, so 2 means v3. A v1
    // certificate leaves it out, and dwVersion then keeps its initial value.
    if (const auto version = fields.NextIf(0xA0)) {
        const auto number = der::Whole(version->content);
        if (!number || number->tag != der::kInteger || number->content.size() != 1 ||
            number->content[0] > 2) {
            return CRYPT_E_ASN1_BADTAG;
        }
        info_.dwVersion = number->content[0];
    }
    const auto serial = fields.NextIf(der::kInteger);
    const auto signature = fields.NextIf(der::kSequence);
    const auto issuer = fields.NextIf(der::kSequence);
    const auto validity = fields.NextIf(der::kSequence);
    const auto subject = fields.NextIf(der::kSequence);
    const auto publicKey = fields.NextIf(der::kSequence);
    if (!serial || serial->content.empty() || !signature || !issuer || !validity || !subject ||
        !publicKey) {
        return CRYPT_E_ASN1_BADTAG;
    }

    // DER stores integers with the highest byte first, CryptoAPI with the lowest first: 01 02 03
    // becomes 03 02 01. The reversed bytes exist nowhere in the encoding, so they need a buffer of
    // their own. A leading 00 sign octet is kept and ends up last.
    serial_.assign(serial->content.rbegin(), serial->content.rend());
    info_.SerialNumber = {static_cast<DWORD>(serial_.size()), serial_.data()};

    if (!ReadAlgorithm(*signature, oids_, &info_.SignatureAlgorithm)) return CRYPT_E_ASN1_BADTAG;

    // Names are kept as whole elements with tag and length, the form that KeyIdOfIssuer parses and
    // NamesCertificate compares byte by byte.
    info_.Issuer = {Size(issuer->whole), Data(issuer->whole)};
    info_.Subject = {Size(subject->whole), Data(subject->whole)};

    der::Reader times(validity->content);
    const auto notBefore = times.Next();
    const auto notAfter = times.Next();
    const auto from = notBefore ? der::TimeSeconds(*notBefore) : std::nullopt;
    const auto to = notAfter ? der::TimeSeconds(*notAfter) : std::nullopt;
    if (!from || !to || !times.AtEnd()) return CRYPT_E_ASN1_BADTAG;
    info_.NotBefore = UnixToFileTime(*from);
    info_.NotAfter = UnixToFileTime(*to);

    der::Reader key(publicKey->content);
    const auto keyAlgorithm = key.NextIf(der::kSequence);
    const auto keyBits = key.NextIf(der::kBitString);
    if (!keyAlgorithm || !keyBits || !key.AtEnd() ||
        !ReadAlgorithm(*keyAlgorithm, oids_, &info_.SubjectPublicKeyInfo.Algorithm) ||
        keyBits->content.empty()) {
        return CRYPT_E_ASN1_BADTAG;
    }
    info_.SubjectPublicKeyInfo.PublicKey = BitBlob(*keyBits);

    // The unique identifiers carry implicit tags, so their content is directly that of a BIT
    // STRING and suits BitBlob. The extensions use an explicit tag, so a SEQUENCE has to be
    // unwrapped first.
    if (const auto issuerId = fields.NextIf(0x81)) info_.IssuerUniqueId = BitBlob(*issuerId);
    if (const auto subjectId = fields.NextIf(0x82)) info_.SubjectUniqueId = BitBlob(*subjectId);
    if (const auto wrapper = fields.NextIf(0xA3)) {
        const auto list = der::Whole(wrapper->content);
        if (!list || !ReadExtensions(*list, oids_, extensions_)) return CRYPT_E_ASN1_BADTAG;
    }
    if (!fields.AtEnd()) return CRYPT_E_ASN1_BADTAG;
    // The array's address is taken only after the last extension is added, as growth of the vector
    // would move it.
    info_.cExtension = static_cast<DWORD>(extensions_.size());
    info_.rgExtension = extensions_.empty() ? nullptr : extensions_.data();

    // Only the presence and tags of these two are checked here; whether the signature verifies is
    // left to SignedBy.
    const auto outerAlgorithm = parts.NextIf(der::kSequence);
    const auto outerSignature = parts.NextIf(der::kBitString);
    if (!outerAlgorithm || !outerSignature || !parts.AtEnd()) return CRYPT_E_ASN1_BADTAG;

    unsigned int length = 0;
    // Both digests cover the complete encoding, signature included, not just the signed part.
    EVP_Digest(encoded_.data(), encoded_.size(), sha1_.data(), &length, EVP_sha1(), nullptr);
    EVP_Digest(encoded_.data(), encoded_.size(), md5_.data(), &length, EVP_md5(), nullptr);
    return ERROR_SUCCESS;
}

// Tells only whether the issuer's public key verifies this certificate's signature. Names,
// validity dates and the issuer's right to sign are not looked at, so a caller building a chain
// must check them itself.
bool Certificate::SignedBy(const Certificate& issuer) const {
    // The library's context has the legacy provider for MD2 and MD4 signatures.
    auto decode = [](const Certificate& certificate) {
        X509Ptr x509(X509_new_ex(LibraryContext(), nullptr));
        X509* target = x509.get();
        // d2i_X509 advances the pointer it is given, so it gets a local one.
        const unsigned char* data = certificate.encoded_.data();
        if (target == nullptr ||
            d2i_X509(&target, &data, static_cast<long>(certificate.encoded_.size())) == nullptr) {
            return X509Ptr();
        }
        return x509;
    };
    const X509Ptr subject = decode(*this);
    const X509Ptr signer = decode(issuer);
    if (subject == nullptr || signer == nullptr) return false;
    // The key still belongs to signer and must not be freed here. X509_verify can also return a
    // negative value on error, hence the comparison with 1.
    EVP_PKEY* key = X509_get0_pubkey(signer.get());
    return key != nullptr && X509_verify(subject.get(), key) == 1;
}

namespace {

constexpr char kSubjectKeyIdentifierOid[] = "2.5.29.14";

// Two empty values are equal without a call to memcmp, as their pointers may be null.
bool SameBytes(std::span<const BYTE> a, const CRYPTOAPI_BLOB& b) {
    return a.size() == b.cbData && (a.empty() || std::memcmp(a.data(), b.pbData, a.size()) == 0);
}

}  // namespace

// Builds an issuer name that carries a key identifier instead of a real name, for places that only
// have room for issuer and serial number. KeyIdOfIssuer is its inverse.
std::vector<BYTE> KeyIdIssuer(std::span<const BYTE> keyId) {
    // Name ::= SEQUENCE OF SET OF SEQUENCE { type, value }, with one RDN of one value.
    static const std::vector<BYTE> kType = *der::Oid(szOID_KEYID_RDN);
    return der::Wrap(der::kSequence,
                     {der::Wrap(der::kSet,
                                {der::Wrap(der::kSequence, {kType, der::OctetString(keyId)})})})
        .Fill();
}

// Accepts only the exact shape KeyIdIssuer builds: one RDN with one value, of type szOID_KEYID_RDN
// and held in an OCTET STRING. An ordinary issuer name gives nullopt, which NamesCertificate takes
// as the sign to compare issuer and serial number.
std::optional<std::vector<BYTE>> KeyIdOfIssuer(const CERT_NAME_BLOB& issuer) {
    if (issuer.pbData == nullptr) return std::nullopt;
    const auto name = der::Whole({issuer.pbData, issuer.cbData});
    if (!name || name->tag != der::kSequence) return std::nullopt;
    const auto rdn = der::Whole(name->content);
    if (!rdn || rdn->tag != der::kSet) return std::nullopt;
    const auto value = der::Whole(rdn->content);
    if (!value || value->tag != der::kSequence) return std::nullopt;
    der::Reader parts(value->content);
    const auto type = parts.NextIf(der::kOid);
    const auto keyId = parts.NextIf(der::kOctetString);
    if (!type || !keyId || !parts.AtEnd() || der::OidText(type->content) != szOID_KEYID_RDN) {
        return std::nullopt;
    }
    return std::vector<BYTE>(keyId->content.begin(), keyId->content.end());
}

// The first extension with this identifier decides, and a malformed one gives nullopt without a
// further search. The extension's value is itself DER: key identifier AB CD is stored as 04 02 AB
// CD, and the two leading bytes are stripped.
std::optional<std::vector<BYTE>> SubjectKeyIdOf(const CERT_INFO& certificate) {
    for (DWORD i = 0; i < certificate.cExtension; ++i) {
        const CERT_EXTENSION& extension = certificate.rgExtension[i];
        if (extension.pszObjId == nullptr ||
            std::strcmp(extension.pszObjId, kSubjectKeyIdentifierOid) != 0) {
            continue;
        }
        // SubjectKeyIdentifier ::= KeyIdentifier ::= OCTET STRING
        const auto value = der::Whole({extension.Value.pbData, extension.Value.cbData});
        if (!value || value->tag != der::kOctetString) return std::nullopt;
        return std::vector<BYTE>(value->content.begin(), value->content.end());
    }
    return std::nullopt;
}

// When the issuer in id carries a key identifier, that alone decides: the serial number is
// ignored, and a certificate without a subject key identifier does not match. Otherwise issuer and
// serial number must both be equal byte for byte, with the serial in CryptoAPI's order, lowest
// byte first.
bool NamesCertificate(const CERT_INFO& id, const CERT_INFO& certificate) {
    if (const auto keyId = KeyIdOfIssuer(id.Issuer)) {
        const auto subjectKeyId = SubjectKeyIdOf(certificate);
        return subjectKeyId && *subjectKeyId == *keyId;
    }
    return SameBytes({id.Issuer.pbData, id.Issuer.cbData}, certificate.Issuer) &&
           SameBytes({id.SerialNumber.pbData, id.SerialNumber.cbData}, certificate.SerialNumber);
}

// Gives the first match if an identifier occurs twice, or null if there is none. The pointer leads
// into extensions_ and is valid only while this certificate lives.
const CERT_EXTENSION* Certificate::Extension(std::string_view oid) const {
    for (const CERT_EXTENSION& extension : extensions_) {
        if (oid == extension.pszObjId) return &extension;
    }
    return nullptr;
}

}  // namespace qvt::capi
