/*
 * Decides from a DER certificate's extensions whether its key may be used for signing documents.
 * Both entry points parse the certificate and test its extendedKeyUsage against
 * kDocumentSigningPurposes; the one for signers tests keyUsage first. A certificate that cannot be
 * parsed is refused, while a missing extension restricts nothing.
 */
#include "signeddata/SignerUsage.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace qvt::signeddata {
namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BitStringFree {
    void operator()(ASN1_BIT_STRING* bits) const { ASN1_BIT_STRING_free(bits); }
};
struct UsagesFree {
    void operator()(EXTENDED_KEY_USAGE* usages) const {
        sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    }
};

// KeyUsage bits (RFC 5280 §4.2.1.3).
constexpr int kDigitalSignature = 0;
constexpr int kNonRepudiation = 1;

// X509_get_ext_d2i's answer in `critical` when the certificate has no such extension.
constexpr int kAbsent = -1;

bool NamesDocumentSigning(const ASN1_OBJECT* purpose) {
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, purpose, 1);
    // OBJ_obj2txt returns the length the full text needs, so a value of 128 or more means the text
    // was cut and must not be compared.
    if (length <= 0 || length >= static_cast<int>(sizeof text)) return false;
    const std::string_view oid(text, static_cast<size_t>(length));
    return std::find(std::begin(kDocumentSigningPurposes), std::end(kDocumentSigningPurposes),
                     oid) != std::end(kDocumentSigningPurposes);
}

std::unique_ptr<X509, X509Free> Parsed(std::span<const BYTE> certificate) {
    // d2i_X509 takes its length as a long, so a larger size would not survive the cast.
    if (certificate.empty() || certificate.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
    const unsigned char* next = certificate.data();
    return std::unique_ptr<X509, X509Free>(
        d2i_X509(nullptr, &next, static_cast<long>(certificate.size())));
}

// Whether the certificate's extendedKeyUsage, when it has one, names the signing of documents.
bool PurposesAllowSigning(X509* certificate) {
    int critical = kAbsent;
    const std::unique_ptr<EXTENDED_KEY_USAGE, UsagesFree> purposes(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr)));
    // A null result has two meanings. With critical still at kAbsent there is no extension and
    // signing is allowed; with another value the extension is repeated or cannot be decoded, and
    // the certificate is refused.
    if (!purposes) return critical == kAbsent;
    // One matching purpose is enough, whatever else is listed; anyExtendedKeyUsage gets no special
    // treatment.
    for (int i = 0; i < sk_ASN1_OBJECT_num(purposes.get()); ++i) {
        if (NamesDocumentSigning(sk_ASN1_OBJECT_value(purposes.get(), i))) return true;
    }
    return false;
}

}  // namespace

bool SignerMaySign(std::span<const BYTE> certificate) {
    const std::unique_ptr<X509, X509Free> parsed = Parsed(certificate);
    if (!parsed) return false;

    int critical = kAbsent;
    const std::unique_ptr<ASN1_BIT_STRING, BitStringFree> usage(static_cast<ASN1_BIT_STRING*>(
        X509_get_ext_d2i(parsed.get(), NID_key_usage, &critical, nullptr)));
    if (!usage && critical != kAbsent) return false;
    // Either bit is enough: a keyUsage of nonRepudiation alone passes, one of keyEncipherment
    // alone does not.
    if (usage && ASN1_BIT_STRING_get_bit(usage.get(), kDigitalSignature) == 0 &&
        ASN1_BIT_STRING_get_bit(usage.get(), kNonRepudiation) == 0) {
        return false;
    }

    return PurposesAllowSigning(parsed.get());
}

// Leaves keyUsage out of the decision, so an authority whose keyUsage has only keyCertSign can
// still pass.
bool AuthorityMaySign(std::span<const BYTE> certificate) {
    const std::unique_ptr<X509, X509Free> parsed = Parsed(certificate);
    return parsed && PurposesAllowSigning(parsed.get());
}

}  // namespace qvt::signeddata
