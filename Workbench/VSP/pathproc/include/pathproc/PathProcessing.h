// Certificate-policy processing of a certification path: the valid-policy tree, explicit
// policy, inhibit any-policy and policy constraints, intersected with the user's initial
// policy set, together with the basic-constraints, path-length and key-usage checks of each
// intermediate certificate.
//
// It follows the certification path validation of RFC 5280 (section 6.1), policy mappings
// included (6.1.4 (a) and (b)), with these differences, which the validation provider
// relies on:
// - the end certificate decrements explicit_policy in the wrap-up only when it is not
//   self-issued;
// - an intermediate certificate must carry basicConstraints with cA true (an absent
//   extension is not accepted).
//
// Certificates are DER, decoded with asnkit; one that cannot be read counts as having no
// extensions. Processing never reports an error: it succeeds or fails, and a failure is
// logged with its reason. Threading: each call works on its own state only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvt::pathproc {

// anyPolicy (RFC 3280 4.2.1.5).
inline constexpr char kAnyPolicy[] = "2.5.29.32.0";

// The validation settings that steer path processing.
struct PathProcessingSettings {
    // The initial policies ("InitialPolicy%d"), dotted OIDs in the settings' order. With
    // anyPolicy among them the set is {anyPolicy}; an empty list counts as any policy.
    std::vector<std::string> initialPolicies;
    bool explicitPolicy = false;        // `ExplicitPolicy` non-zero
    bool inhibitAnyPolicy = false;      // `InhibitAnyPolicy` non-zero
    bool inhibitPolicyMapping = false;  // `InhibitPolicyMapping` non-zero
};

// Runs path processing over a chain as chain building returns it: the certificate under
// validation first, each certificate followed by its issuer, the trust anchor last (the
// anchor itself is not processed). True when processing succeeds; a chain of the anchor
// alone has nothing to process and succeeds.
bool doPathProcessing(std::span<const std::vector<uint8_t>> chainCerts,
                      const PathProcessingSettings& settings);

}  // namespace qvt::pathproc
