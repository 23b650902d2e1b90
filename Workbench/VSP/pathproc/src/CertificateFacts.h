// What path processing reads of one certificate: whether it is self-issued and the
// extensions that steer the policy tree and the checks of an intermediate certificate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qvt::pathproc {

// One PolicyQualifierInfo: its identifier and the DER of its qualifier.
struct PolicyQualifier {
    std::string id;
    std::vector<uint8_t> qualifier;

    bool operator==(const PolicyQualifier&) const = default;
};

// One PolicyInformation of a certificatePolicies extension.
struct PolicyInformation {
    std::string policy;  // dotted OID
    std::vector<PolicyQualifier> qualifiers;
};

struct CertificateFacts {
    bool selfIssued = false;  // the issuer Name's DER equals the subject Name's
    // certificatePolicies (2.5.29.32), in the extension's order, and its criticality.
    std::optional<std::vector<PolicyInformation>> policies;
    bool policiesCritical = false;
    // policyConstraints (2.5.29.36); each field absent when the extension lacks it.
    bool hasPolicyConstraints = false;
    std::optional<int32_t> requireExplicitPolicy;
    std::optional<int32_t> inhibitPolicyMapping;
    // basicConstraints (2.5.29.19).
    bool hasBasicConstraints = false;
    bool cA = false;
    std::optional<int32_t> pathLenConstraint;
    // inhibitAnyPolicy (2.5.29.54).
    std::optional<int32_t> inhibitAnyPolicy;
    // keyUsage (2.5.29.15): present, and whether keyCertSign (bit 5) is set.
    bool hasKeyUsage = false;
    bool keyCertSign = false;
    // Whether the authority may have signers of documents under it: its extKeyUsage
    // (2.5.29.37) is absent or names a purpose of signing documents (the validation's one
    // rule, signeddata/SignerUsage.h).
    bool signsDocuments = true;
    // policyMappings (2.5.29.33): present, and its pairs (issuerDomainPolicy,
    // subjectDomainPolicy) as dotted OIDs in the extension's order.
    bool hasPolicyMappings = false;
    std::vector<std::pair<std::string, std::string>> policyMappings;

    // Reads a DER certificate; one that cannot be read gives facts without extensions.
    static CertificateFacts Read(std::span<const uint8_t> der);
};

}  // namespace qvt::pathproc
