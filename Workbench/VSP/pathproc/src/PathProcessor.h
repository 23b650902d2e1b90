// The state of one path processing: the valid-policy tree, the state variables and the
// user-initial-policy-set, and the steps run for each certificate of the path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CertificateFacts.h"
#include "pathproc/PathProcessing.h"

namespace qvt::pathproc {

// A node of the valid-policy tree; it owns its children.
struct PolicyNode {
    std::string validPolicy;
    std::vector<PolicyQualifier> qualifierSet;
    bool criticalityIndicator = false;
    std::vector<std::string> expectedPolicySet;
    std::vector<std::unique_ptr<PolicyNode>> children;

    PolicyNode* AddChild(std::string policy, std::vector<PolicyQualifier> qualifiers,
                         bool critical);
};

class PathProcessor {
public:
    // A processor for a path of `pathLength` certificates (n, the trust anchor excluded).
    PathProcessor(const PathProcessingSettings& settings, int32_t pathLength);

    // The steps for certificate i (1 to n) of the path; each returns false when
    // processing fails there.
    bool processCert(int32_t i, const CertificateFacts& certificate);
    bool prepareForNextCert(const CertificateFacts& certificate);
    bool wrapUp(const CertificateFacts& certificate);
    // Deletes, from depth `depth` - 1 up to the root, the children that have no children
    // themselves, and the whole tree when the root is left without children.
    void pruneChildlessNodes(int32_t depth);

    // The tree; null once it has been deleted.
    const PolicyNode* Tree() const { return tree_.get(); }
    // The valid policies of the nodes at `depth`, in tree order.
    std::vector<std::string> PoliciesAtDepth(int32_t depth) const;

private:
    std::vector<PolicyNode*> NodesAtDepth(int32_t depth) const;
    bool ExplicitPolicySatisfied() const;
    void IntersectWithUserPolicies();
    // RFC 5280 §6.1.4 (b): the certificate's policy mappings applied to depth `depth`.
    void ApplyPolicyMappings(int32_t depth, const CertificateFacts& certificate);

    int32_t n_;
    int32_t current_ = 0;  // the certificate processCert saw last
    std::vector<std::string> userInitialPolicySet_;
    std::unique_ptr<PolicyNode> tree_;
    int32_t explicitPolicy_;
    int32_t inhibitAnyPolicy_;
    int32_t policyMapping_;
    int32_t maxPathLength_;
};

}  // namespace qvt::pathproc
