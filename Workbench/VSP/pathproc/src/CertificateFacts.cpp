/*
 * Collects from one DER certificate the facts that policy processing works with. Read opens an
 * asnkit context and fetches the extensions by OID, most of them through Extension, which returns
 * an owner that is empty when there is no usable value. What it finds is copied into the result
 * before the owners release the decoded data, so the facts do not depend on the context. An absent
 * extension and an unreadable one both leave their facts at the defaults; the difference shows at
 * most in the log.
 */
#include "CertificateFacts.h"

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "log/QvtLog.h"
#include "signeddata/SignerUsage.h"

namespace qvt::pathproc {

namespace {

namespace ce = asnkit::schema::CertificateExtensions;

constexpr char kCertificatePolicies[] = "2.5.29.32";
constexpr char kPolicyConstraints[] = "2.5.29.36";
constexpr char kBasicConstraints[] = "2.5.29.19";
constexpr char kInhibitAnyPolicy[] = "2.5.29.54";
constexpr char kKeyUsage[] = "2.5.29.15";
constexpr char kPolicyMappings[] = "2.5.29.33";
// KeyUsage bits are numbered from 0, digitalSignature, which makes keyCertSign number 5.
constexpr int32_t kKeyCertSignBit = 5;
// An OID that is null or cannot be converted gives an empty string. Callers keep such an entry in
// their lists rather than drop it.
std::string OidText(::asn1rt::OID* oid) {
    char* text = nullptr;
    if (oid == nullptr || AU_oid2str(asnkit::Au(oid), &text) != AU_SUCCESS) return {};
    // The returned string is built before `owned` releases the text, so it is a copy.
    const asnkit::AuText owned(text);
    return text;
}

// Returns the encoded name that `selector` picks, or nothing when it cannot be had. Callers must
// therefore not take two empty results for equal names.
std::vector<uint8_t> NameBytes(AU_CERT_CONTEXT* context, uint32_t selector) {
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (AU_GetCertValues(selector, context, &length, &bytes) != AU_SUCCESS) return {};
    const asnkit::AuMemory owned(bytes);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// A decoded extension with its release by type code; empty when the certificate has none
// or its value cannot be read.
template <class T, uint32_t Code>
asnkit::Decoded<T, Code> Extension(AU_CERT_CONTEXT* context, const char* oidText,
                                   int32_t* critical = nullptr) {
    asnkit::OidPtr oid;
    void* decoded = nullptr;
    if (asnkit::MakeOid(oidText, &oid) != AU_SUCCESS) return {};
    int32_t flag = 0;
    const int result =
        AU_GetCertExtValueAndCriticality(context, oid.get(), nullptr, nullptr, &decoded, &flag);
    // Ownership is taken before the result is looked at, so a value handed back along with an
    // error is released too.
    asnkit::Decoded<T, Code> value(static_cast<T*>(decoded));
    if (result != AU_SUCCESS) {
        // A missing extension is normal and is not logged; any other failure leaves a warning.
        if (result != AU_ERR_NOT_FOUND) {
            QVT_LOG_WARNING(QVT_LOG_TAG, "Path processing: extension %s unreadable (%d)", oidText,
                            result);
        }
        value.reset();
    }
    // Written on failure as well, but not when the OID could not be made, so the caller has to
    // initialise its variable.
    if (critical != nullptr) *critical = flag;
    return value;
}

std::vector<PolicyQualifier> Qualifiers(ce::PolicyInformation_policyQualifiers* list) {
    std::vector<PolicyQualifier> qualifiers;
    for (; list != nullptr; list = list->next) {
        if (list->element == nullptr) continue;
        PolicyQualifier qualifier{OidText(list->element->policyQualifierId), {}};
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        // When the qualifier is absent or cannot be encoded, the entry is still added, with its
        // OID and no bytes.
        if (list->element->qualifier != nullptr &&
            AU_pe2str(AUT_PRIM_ELEMENT, asnkit::Au(list->element->qualifier), &length, &bytes,
                      nullptr) == AU_SUCCESS) {
            const asnkit::AuMemory owned(bytes);
            qualifier.qualifier.assign(bytes, bytes + length);
        }
        qualifiers.push_back(std::move(qualifier));
    }
    return qualifiers;
}

// inhibitAnyPolicy is a bare INTEGER, which asnkit does not decode by extension type.
std::optional<int32_t> InhibitAnyPolicy(AU_CERT_CONTEXT* context) {
    asnkit::OidPtr oid;
    if (asnkit::MakeOid(kInhibitAnyPolicy, &oid) != AU_SUCCESS) return std::nullopt;
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    // Absence and failure are not told apart here and nothing is logged; only a value that is
    // present but does not decode gives the warning below.
    if (AU_GetCertExtValue(context, oid.get(), &length, &bytes, nullptr) != AU_SUCCESS) {
        return std::nullopt;
    }
    const asnkit::AuMemory owned(bytes);
    asnkit::Decoded<int32_t, AUT_PRIM_INT32> value;
    if (asnkit::DecodeInto(std::span<const unsigned char>(bytes, length), nullptr, &value) !=
        AU_SUCCESS) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "Path processing: inhibitAnyPolicy unreadable");
        return std::nullopt;
    }
    // The number is copied out before its owner goes.
    return *value;
}

}  // namespace

CertificateFacts CertificateFacts::Read(std::span<const uint8_t> der) {
    CertificateFacts facts;
    AU_CERT_CONTEXT* made = nullptr;
    // Empty input is caught before the library sees it. Either failure returns facts with nothing
    // set, so the certificate counts as having no extensions.
    if (der.empty() ||
        AU_CreateCertContext(der.data(), static_cast<uint32_t>(der.size()), &made) != AU_SUCCESS) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Path processing: certificate unreadable");
        return facts;
    }
    const asnkit::CertContextPtr context(made);

    const std::vector<uint8_t> issuer = NameBytes(context.get(), AUCV_ISSUER_NAME);
    // The names are compared as encoded bytes. Without the test for empty, a certificate whose two
    // names both failed to read would count as self-issued.
    facts.selfIssued = !issuer.empty() && issuer == NameBytes(context.get(), AUCV_SUBJECT_NAME);

    int32_t critical = 0;
    if (const auto policies = Extension<ce::CertificatePolicies, AUT_X509_EXT_CertificatePolicies>(
            context.get(), kCertificatePolicies, &critical)) {
        // Entries keep the order of the certificate, and duplicates are not merged.
        std::vector<PolicyInformation> list;
        for (const ce::CertificatePolicies* entry = policies.get(); entry != nullptr;
             entry = entry->next) {
            if (entry->element == nullptr) continue;
            list.push_back({OidText(entry->element->policyIdentifier),
                            Qualifiers(entry->element->policyQualifiers)});
        }
        facts.policies = std::move(list);
        facts.policiesCritical = critical != 0;
    }
    if (const auto constraints = Extension<ce::PolicyConstraints, AUT_X509_EXT_PolicyConstraints>(
            context.get(), kPolicyConstraints)) {
        // Recorded apart from the two values because each of them is optional: the extension can
        // be present with either one missing.
        facts.hasPolicyConstraints = true;
        if (constraints->requireExplicitPolicy != nullptr) {
            facts.requireExplicitPolicy = *constraints->requireExplicitPolicy;
        }
        if (constraints->inhibitPolicyMapping != nullptr) {
            facts.inhibitPolicyMapping = *constraints->inhibitPolicyMapping;
        }
    }
    if (const auto basic = Extension<ce::BasicConstraints, AUT_X509_EXT_BasicConstraints>(
            context.get(), kBasicConstraints)) {
        // A path length of 0 is a real limit, allowing no further intermediate certificate, so it
        // must stay distinct from an absent one.
        facts.hasBasicConstraints = true;
        facts.cA = basic->cA != 0;
        // asnkit gives -1 for an absent pathLenConstraint.
        if (basic->pathLenConstraint >= 0) facts.pathLenConstraint = basic->pathLenConstraint;
    }
    facts.inhibitAnyPolicy = InhibitAnyPolicy(context.get());
    if (const auto usage = Extension<::PE, AUT_X509_EXT_KeyUsage>(context.get(), kKeyUsage)) {
        // Presence is kept apart from the bit, so a certificate without keyUsage can be told from
        // one whose keyUsage leaves out certificate signing.
        facts.hasKeyUsage = true;
        facts.keyCertSign = AU_BitTest(usage.get(), kKeyCertSignBit) == 1;
    }
    // Judged from the DER itself, not from the context opened above.
    facts.signsDocuments = signeddata::AuthorityMaySign(der);
    if (const auto mappings = Extension<ce::PolicyMappings, AUT_X509_EXT_PolicyMappings>(
            context.get(), kPolicyMappings)) {
        facts.hasPolicyMappings = true;
        // Each pair runs from the issuer's policy to the subject's. Reversing it would map
        // policies the wrong way.
        for (const ce::PolicyMappings* entry = mappings.get(); entry != nullptr;
             entry = entry->next) {
            if (entry->element == nullptr) continue;
            facts.policyMappings.emplace_back(OidText(entry->element->issuerDomainPolicy),
                                              OidText(entry->element->subjectDomainPolicy));
        }
    }
    return facts;
}

}  // namespace qvt::pathproc
