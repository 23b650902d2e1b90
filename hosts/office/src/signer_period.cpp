#include "officehost/signer_period.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qvt::office_host {
namespace {

// A signature's operations in a container: the PKCS #7 signature (whose signer info names the
// certificate) and the signature record (whose attributes hold the id) stand side by side in
// one list of operations, each an operation identifier of this arc and its value.
constexpr char kOperationArc[] = "1.3.6.1.4.1.32473.0.4.";
// The attribute of a signature record that holds the signature's id: the text and its zero.
constexpr char kSignatureIdOid[] = "1.3.6.1.4.1.32473.0.3.6";
// Containers nest a few levels deep (data, operation lists, signatures, certificate sets);
// anything deeper is not walked.
constexpr int kMaxDepth = 24;

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, decltype(&PKCS7_SIGNER_INFO_free)>;

// One list of operations: the ids its signature records carry and its signers.
struct Operations {
    std::vector<std::string> ids;
    std::vector<SignerInfo> signers;
};

struct Found {
    std::vector<Certificate> certificates;
    std::vector<Operations> lists;
};

// One element: where its contents start and how long they are.
struct Element {
    const unsigned char* start = nullptr;     // its tag
    const unsigned char* contents = nullptr;  // its contents
    long length = 0;                          // of the contents
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;
    bool indefinite = false;
};

std::optional<Element> Read(const unsigned char* at, const unsigned char* end) {
    Element element;
    element.start = at;
    const int info =
        ASN1_get_object(&at, &element.length, &element.tag, &element.tagClass, end - element.start);
    if ((info & 0x80) != 0) return std::nullopt;
    element.contents = at;
    element.constructed = (info & V_ASN1_CONSTRUCTED) != 0;
    element.indefinite = info == (V_ASN1_CONSTRUCTED | 1);
    return element;
}

bool IsUniversal(const Element& element, int tag) {
    return element.tagClass == V_ASN1_UNIVERSAL && element.tag == tag && !element.indefinite;
}

// The dotted identifier of the first element of a SEQUENCE's contents, when it is one.
std::string FirstOid(const Element& sequence) {
    const unsigned char* const end = sequence.contents + sequence.length;
    const std::optional<Element> first = Read(sequence.contents, end);
    if (!first || !IsUniversal(*first, V_ASN1_OBJECT)) return {};
    const unsigned char* at = first->start;
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
        d2i_ASN1_OBJECT(nullptr, &at,
                        static_cast<long>(first->contents - first->start) + first->length),
        ASN1_OBJECT_free);
    char text[128] = "";
    if (!oid || OBJ_obj2txt(text, sizeof text, oid.get(), 1) <= 0) return {};
    return text;
}

// Whether a SEQUENCE is a list of operations: its first element an operation of the arc.
bool IsOperationList(const Element& sequence) {
    const std::optional<Element> first =
        Read(sequence.contents, sequence.contents + sequence.length);
    return first && IsUniversal(*first, V_ASN1_SEQUENCE) &&
           FirstOid(*first).starts_with(kOperationArc);
}

// The id a signature-id attribute (its identifier, then a SET of one OCTET STRING) holds,
// without its terminating zero.
std::optional<std::string> SignatureIdOf(const Element& attribute) {
    if (FirstOid(attribute) != kSignatureIdOid) return std::nullopt;
    const unsigned char* const end = attribute.contents + attribute.length;
    const std::optional<Element> oid = Read(attribute.contents, end);
    const std::optional<Element> values = Read(oid->contents + oid->length, end);
    if (!values || !IsUniversal(*values, V_ASN1_SET)) return std::nullopt;
    const std::optional<Element> text = Read(values->contents, values->contents + values->length);
    if (!text || !IsUniversal(*text, V_ASN1_OCTET_STRING) || text->constructed) {
        return std::nullopt;
    }
    std::string id(reinterpret_cast<const char*>(text->contents),
                   static_cast<size_t>(text->length));
    while (!id.empty() && id.back() == '\0') id.pop_back();
    return id;
}

// What `parse` makes of the element when it reads the element whole, or null.
template <typename T, typename Parse>
T* ParseWhole(Parse parse, const Element& element) {
    const long size = static_cast<long>(element.contents - element.start) + element.length;
    const unsigned char* at = element.start;
    T* value = parse(nullptr, &at, size);
    if (value != nullptr && at != element.start + size) return nullptr;
    return value;
}

// Collects the certificates of the container, wherever they stand, and each list of
// operations with the signer infos and signature ids in it. Every constructed element that
// is none of these, and every OCTET STRING (which may wrap encoded contents), is looked into.
void Walk(const unsigned char* at, long size, int depth, Found* found, Operations* list) {
    if (depth > kMaxDepth) return;
    const unsigned char* const end = at + size;
    while (at < end) {
        const std::optional<Element> element = Read(at, end);
        if (!element) return;
        if (element->indefinite) {
            // Its elements run on to the end-of-contents octets, and the elements after it
            // follow in the same bytes: the rest is walked as one.
            Walk(element->contents, end - element->contents, depth + 1, found, list);
            return;
        }
        if (element->constructed && IsUniversal(*element, V_ASN1_SEQUENCE)) {
            std::optional<std::string> id;
            if (X509* certificate = ParseWhole<X509>(d2i_X509, *element)) {
                found->certificates.emplace_back(certificate, X509_free);
            } else if (PKCS7_SIGNER_INFO* signer =
                           ParseWhole<PKCS7_SIGNER_INFO>(d2i_PKCS7_SIGNER_INFO, *element)) {
                SignerInfo owned(signer, PKCS7_SIGNER_INFO_free);
                if (list != nullptr) list->signers.push_back(std::move(owned));
            } else if ((id = SignatureIdOf(*element))) {
                if (list != nullptr) list->ids.push_back(std::move(*id));
            } else if (IsOperationList(*element)) {
                Operations operations;
                Walk(element->contents, element->length, depth + 1, found, &operations);
                found->lists.push_back(std::move(operations));
            } else {
                Walk(element->contents, element->length, depth + 1, found, list);
            }
        } else if (element->constructed || IsUniversal(*element, V_ASN1_OCTET_STRING)) {
            Walk(element->contents, element->length, depth + 1, found, list);
        }
        at = element->contents + element->length;
    }
}

std::optional<std::time_t> TimeOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    return timegm(&parts);
}

// The certificate a signer info names by issuer and serial number, or null.
const X509* CertificateOf(const PKCS7_SIGNER_INFO& signer, const Found& found) {
    const PKCS7_ISSUER_AND_SERIAL* names = signer.issuer_and_serial;
    if (names == nullptr) return nullptr;
    for (const Certificate& certificate : found.certificates) {
        if (X509_NAME_cmp(X509_get_issuer_name(certificate.get()), names->issuer) == 0 &&
            ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate.get()), names->serial) == 0) {
            return certificate.get();
        }
    }
    return nullptr;
}

}  // namespace

std::optional<ValidityPeriod> SignerPeriod(std::string_view container, std::string_view id) {
    if (id.empty() || container.empty()) return std::nullopt;
    Found found;
    Walk(reinterpret_cast<const unsigned char*>(container.data()),
         static_cast<long>(container.size()), 0, &found, nullptr);
    std::optional<ValidityPeriod> period;
    for (const Operations& list : found.lists) {
        if (std::find(list.ids.begin(), list.ids.end(), id) == list.ids.end()) continue;
        for (const SignerInfo& signer : list.signers) {
            const X509* certificate = CertificateOf(*signer, found);
            if (certificate == nullptr) return std::nullopt;
            const std::optional<std::time_t> from = TimeOf(X509_get0_notBefore(certificate));
            const std::optional<std::time_t> to = TimeOf(X509_get0_notAfter(certificate));
            if (!from || !to) return std::nullopt;
            // Signatures of one id whose certificates differ leave the period unknown.
            if (period && (period->notBefore != *from || period->notAfter != *to)) {
                return std::nullopt;
            }
            period = ValidityPeriod{*from, *to};
        }
    }
    return period;
}

std::string ContainerBytesOfText(std::string_view text) {
    std::string letters;
    letters.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') letters += c;
    }
    if (letters.empty() || letters.size() % 4 != 0) return {};
    std::string bytes(letters.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(letters.data()),
                                        static_cast<int>(letters.size()));
    if (written < 0) return {};
    // EVP_DecodeBlock counts the padding's bytes as decoded zeros.
    size_t padding = 0;
    if (letters.back() == '=') ++padding;
    if (letters.size() >= 2 && letters[letters.size() - 2] == '=') ++padding;
    bytes.resize(static_cast<size_t>(written) - padding);
    return bytes;
}

}  // namespace qvt::office_host
