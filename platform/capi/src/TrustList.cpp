/*
 * Decodes a signed certificate trust list into a CTL_INFO and checks its signature against a set
 * of roots. Parse copies the encoded message and runs Read, which extracts the signed content and
 * walks its DER fields in order. The blobs in the result point into the object's own content
 * buffer, and its strings and arrays live in member containers, so those must not move once their
 * addresses are taken. Parsing does not check the signature: a caller that relies on the list must
 * also call VerifiesWith, which decodes the stored message again.
 */
#include "TrustList.h"

#include <openssl/cms.h>
#include <openssl/x509_vfy.h>

#include "Cms.h"
#include "Der.h"
#include "OpenSsl.h"

namespace qvt::capi {
namespace {

constexpr char kCtlContentType[] = "1.3.6.1.4.1.311.10.1";

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;

// The CryptoAPI structures take non-const pointers, hence the cast. Nothing is copied: the result
// points into the bytes given, which must outlive the blob and must not be written through it.
BYTE* Data(der::Bytes bytes) { return const_cast<BYTE*>(bytes.data()); }
DWORD Size(der::Bytes bytes) { return static_cast<DWORD>(bytes.size()); }

}  // namespace

// The list reads from its own copy, so the caller's buffer may go away afterwards. `*out` is set
// only on success; a list that fails halfway is discarded whole. The constructor is private, which
// rules out std::make_shared.
Status TrustList::Parse(std::span<const BYTE> encoded, std::shared_ptr<const TrustList>* out) {
    std::shared_ptr<TrustList> list(new TrustList());
    list->encoded_.assign(encoded.begin(), encoded.end());
    const Status status = list->Read();
    if (status != ERROR_SUCCESS) return status;
    *out = std::move(list);
    return ERROR_SUCCESS;
}

// CertificateTrustList ::= SEQUENCE {
//     version INTEGER DEFAULT v1, subjectUsage SEQUENCE OF OBJECT IDENTIFIER,
//     listIdentifier OCTET STRING OPTIONAL, sequenceNumber INTEGER OPTIONAL,
//     ctlThisUpdate Time, ctlNextUpdate Time OPTIONAL, subjectAlgorithm AlgorithmIdentifier,
//     trustedSubjects SEQUENCE OF TrustedSubject OPTIONAL,
//     ctlExtensions [0] EXPLICIT Extensions OPTIONAL }
// TrustedSubject ::= SEQUENCE { subjectIdentifier OCTET STRING,
//     subjectAttributes SET OF Attribute OPTIONAL }
// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY }
Status TrustList::Read() {
    const CmsPtr cms = DecodeSignedData(encoded_, false);
    if (cms == nullptr) return CRYPT_E_ASN1_BADTAG;
    char type[80];
    // The final 1 asks for the dotted number rather than a name, which is the form kCtlContentType
    // is compared in.
    OBJ_obj2txt(type, sizeof type, CMS_get0_eContentType(cms.get()), 1);
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    // CMS_get0_content returns the address of a pointer, so both levels are tested; the inner one
    // is null when the message is detached from its content.
    if (std::string_view(type) != kCtlContentType || content == nullptr || *content == nullptr) {
        return CRYPT_E_UNEXPECTED_MSG_TYPE;
    }
    // The content is copied because `cms` is freed when Read returns, while the blobs in info_ go
    // on pointing at these bytes. content_ must not change after this.
    content_.assign(ASN1_STRING_get0_data(*content),
                    ASN1_STRING_get0_data(*content) + ASN1_STRING_length(*content));

    const auto list = der::Whole(content_);
    if (!list || list->tag != der::kSequence) return CRYPT_E_ASN1_BADTAG;
    der::Reader fields(list->content);
    // An absent version leaves dwVersion at 0, the value info_ starts with. Only a one-byte
    // version is accepted.
    if (const auto version = fields.NextIf(der::kInteger)) {
        if (version->content.size() != 1) return CRYPT_E_ASN1_BADTAG;
        info_.dwVersion = version->content[0];
    }
    const auto usage = fields.NextIf(der::kSequence);
    if (!usage) return CRYPT_E_ASN1_BADTAG;
    der::Reader usages(usage->content);
    while (!usages.AtEnd()) {
        const auto oid = usages.NextIf(der::kOid);
        const auto text = oid ? der::OidText(oid->content) : std::nullopt;
        if (!text) return CRYPT_E_ASN1_BADTAG;
        // oids_ is a deque because adding to its end leaves earlier strings where they are. In a
        // vector, growth would move them and break the pointers already stored in usages_.
        oids_.push_back(*text);
        usages_.push_back(oids_.back().data());
    }
    // The array's address is taken only after the loop, since each push_back may reallocate
    // usages_.
    info_.SubjectUsage = {static_cast<DWORD>(usages_.size()),
                          usages_.empty() ? nullptr : usages_.data()};
    if (const auto identifier = fields.NextIf(der::kOctetString)) {
        info_.ListIdentifier = {Size(identifier->content), Data(identifier->content)};
    }
    if (const auto number = fields.NextIf(der::kInteger)) {
        // DER stores integers with the high byte first and CryptoAPI integer blobs with the low
        // byte first, so the bytes are reversed: 01 02 becomes 02 01.
        sequenceNumber_.assign(number->content.rbegin(), number->content.rend());
        info_.SequenceNumber = {static_cast<DWORD>(sequenceNumber_.size()), sequenceNumber_.data()};
    }
    const auto thisUpdate = fields.Next();
    const auto seconds = thisUpdate ? der::TimeSeconds(*thisUpdate) : std::nullopt;
    if (!seconds) return CRYPT_E_ASN1_BADTAG;
    info_.ThisUpdate = UnixToFileTime(*seconds);
    // The next update is optional and is recognised by its tag alone, as the field that follows is
    // a SEQUENCE. If it is absent, NextUpdate stays zero.
    if (fields.PeekTag() == der::kUtcTime || fields.PeekTag() == der::kGeneralizedTime) {
        const auto next = der::TimeSeconds(*fields.Next());
        if (!next) return CRYPT_E_ASN1_BADTAG;
        info_.NextUpdate = UnixToFileTime(*next);
    }
    const auto algorithm = fields.NextIf(der::kSequence);
    if (!algorithm || !ReadAlgorithm(*algorithm, oids_, &info_.SubjectAlgorithm))
        return CRYPT_E_ASN1_BADTAG;
    if (const auto subjects = fields.NextIf(der::kSequence)) {
        der::Reader each(subjects->content);
        while (!each.AtEnd()) {
            const auto subject = each.NextIf(der::kSequence);
            if (!subject) return CRYPT_E_ASN1_BADTAG;
            der::Reader parts(subject->content);
            const auto identifier = parts.NextIf(der::kOctetString);
            if (!identifier) return CRYPT_E_ASN1_BADTAG;
            // A subject without an attribute set keeps the zero count and null pointer given here.
            CTL_ENTRY entry{{Size(identifier->content), Data(identifier->content)}, 0, nullptr};
            if (const auto set = parts.NextIf(der::kSet)) {
                auto& attributes = attributes_.emplace_back();
                der::Reader attributeReader(set->content);
                while (!attributeReader.AtEnd()) {
                    const auto attribute = attributeReader.NextIf(der::kSequence);
                    if (!attribute) return CRYPT_E_ASN1_BADTAG;
                    der::Reader attributeParts(attribute->content);
                    const auto oid = attributeParts.NextIf(der::kOid);
                    const auto text = oid ? der::OidText(oid->content) : std::nullopt;
                    const auto valueSet = attributeParts.NextIf(der::kSet);
                    if (!text || !valueSet || !attributeParts.AtEnd()) return CRYPT_E_ASN1_BADTAG;
                    // Each attribute gets its own vector inside the deque, so later attributes
                    // don't disturb the addresses of earlier values. The same holds for
                    // attributes_, with one vector per subject that has a set.
                    auto& values = values_.emplace_back();
                    der::Reader valueReader(valueSet->content);
                    while (const auto value = valueReader.Next())
                        values.push_back({Size(value->whole), Data(value->whole)});
                    // Next also yields nothing on malformed input, so the end of the loop alone
                    // doesn't show that all values were read.
                    if (valueReader.Failed()) return CRYPT_E_ASN1_BADTAG;
                    oids_.push_back(*text);
                    attributes.push_back({oids_.back().data(), static_cast<DWORD>(values.size()),
                                          values.empty() ? nullptr : values.data()});
                }
                // The count and address are taken once the subject's attributes are complete,
                // because the vector may move while it grows.
                entry.cAttribute = static_cast<DWORD>(attributes.size());
                entry.rgAttribute = attributes.empty() ? nullptr : attributes.data();
            }
            if (!parts.AtEnd()) return CRYPT_E_ASN1_BADTAG;
            entries_.push_back(entry);
        }
    }
    info_.cCTLEntry = static_cast<DWORD>(entries_.size());
    info_.rgCTLEntry = entries_.empty() ? nullptr : entries_.data();
    // 0xA0 is the constructed context tag [0]. The tagging is EXPLICIT, so the wrapper holds a
    // complete Extensions element with its own header.
    if (const auto wrapper = fields.NextIf(0xA0)) {
        const auto extensions = der::Whole(wrapper->content);
        if (!extensions || !ReadExtensions(*extensions, oids_, extensions_))
            return CRYPT_E_ASN1_BADTAG;
        info_.cExtension = static_cast<DWORD>(extensions_.size());
        info_.rgExtension = extensions_.empty() ? nullptr : extensions_.data();
    }
    // Fields left over, being unknown or out of order, make the whole list invalid.
    return fields.AtEnd() && !fields.Failed() ? ERROR_SUCCESS
                                              : static_cast<Status>(CRYPT_E_ASN1_BADTAG);
}

// The store is built afresh for each call from the given roots only, so with no roots nothing
// verifies. A message or store that can't be made counts as not verified.
bool TrustList::VerifiesWith(const std::vector<std::shared_ptr<const Certificate>>& roots) const {
    const CmsPtr cms = DecodeSignedData(encoded_, false);
    X509StorePtr store(X509_STORE_new());
    if (cms == nullptr || store == nullptr) return false;
    for (const auto& root : roots) {
        const unsigned char* at = root->Encoded().data();
        X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(root->Encoded().size())));
        // The store takes its own reference, so `certificate` may be freed at the end of each
        // pass. A root that OpenSSL can't decode is skipped and the others still count.
        if (certificate != nullptr) X509_STORE_add_cert(store.get(), certificate.get());
    }
    // The list's signer needs no particular purpose; its chain must end in a root.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return CMS_verify(cms.get(), nullptr, store.get(), nullptr, nullptr, CMS_BINARY) == 1;
}

}  // namespace qvt::capi
