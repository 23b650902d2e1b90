/*
 * Checks a certificate chain's policies, path length and CA markings by RFC 5280, from the
 * certificate under the trust anchor down to the end certificate. doPathProcessing hands the facts
 * of one certificate at a time to a PathProcessor: processCert grows the valid-policy tree by one
 * level, prepareForNextCert applies mappings and tightens the limits, and wrapUp intersects the
 * tree with the user's policies. The steps share the tree and the counters, so they must run in
 * that order, and the first to return false ends the path. A deleted tree is a failure only once
 * explicitPolicy_ is zero.
 */
#include "PathProcessor.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "log/QvtLog.h"

namespace qvt::pathproc {

namespace {

constexpr char kExplicitPolicyFailure[] =
    "Path processing failed: Explicity policy required but valid policy tree empty";

// A depth of the valid-policy tree holds at most this many nodes. Real paths hold a few;
// a certificate listing many policies must not make each later step take quadratic time.
constexpr size_t kMaxPolicyNodesAtDepth = 1024;

bool Contains(const std::vector<std::string>& set, const std::string& oid) {
    return std::find(set.begin(), set.end(), oid) != set.end();
}

// The user-initial-policy-set from the settings: {anyPolicy} when they list it anywhere,
// else the listed policies in order (none: any policy).
std::vector<std::string> UserInitialPolicySet(const std::vector<std::string>& initial) {
    // One anyPolicy makes the other entries pointless: {P2, anyPolicy} becomes {anyPolicy}, the
    // form wrapUp recognises as no restriction.
    if (Contains(initial, kAnyPolicy)) return {kAnyPolicy};
    return initial;
}

// A counter at zero means its constraint is in force. It stays there for the rest of the path,
// since the other assignments to these counters only lower them.
void DecrementUnlessZero(int32_t& value) {
    if (value != 0) --value;
}

}  // namespace

// The new node at first expects its own policy; a mapping may replace that set later. The returned
// pointer stays good while more children are added, because the vector moves the owning pointers
// and not the nodes.
PolicyNode* PolicyNode::AddChild(std::string policy, std::vector<PolicyQualifier> qualifiers,
                                 bool critical) {
    auto child = std::make_unique<PolicyNode>();
    // Copied before the next line moves `policy` away.
    child->expectedPolicySet = {policy};
    child->validPolicy = std::move(policy);
    child->qualifierSet = std::move(qualifiers);
    child->criticalityIndicator = critical;
    children.push_back(std::move(child));
    return children.back().get();
}

// A counter set to 0 puts its constraint in force from the first certificate. Otherwise it starts
// at n + 1, which the path alone cannot use up: for n = 2 it goes from 3 to 2 in
// prepareForNextCert, and explicitPolicy_ to 1 in wrapUp. So it reaches zero only if a certificate
// lowers it. The tree starts as a lone anyPolicy root at depth 0.
PathProcessor::PathProcessor(const PathProcessingSettings& settings, int32_t pathLength)
    : n_(pathLength),
      userInitialPolicySet_(UserInitialPolicySet(settings.initialPolicies)),
      tree_(std::make_unique<PolicyNode>()),
      explicitPolicy_(settings.explicitPolicy ? 0 : pathLength + 1),
      inhibitAnyPolicy_(settings.inhibitAnyPolicy ? 0 : pathLength + 1),
      policyMapping_(settings.inhibitPolicyMapping ? 0 : pathLength + 1),
      maxPathLength_(pathLength) {
    tree_->validPolicy = kAnyPolicy;
    tree_->expectedPolicySet = {kAnyPolicy};
}

// Walks down level by level from the root. A deleted tree, a negative depth or a depth below the
// leaves gives an empty list, so callers can loop without checking. The pointers do not own the
// nodes and must not be used after a node is erased.
std::vector<PolicyNode*> PathProcessor::NodesAtDepth(int32_t depth) const {
    std::vector<PolicyNode*> level;
    if (!tree_ || depth < 0) return level;
    level.push_back(tree_.get());
    for (int32_t d = 0; d < depth; ++d) {
        std::vector<PolicyNode*> next;
        for (PolicyNode* node : level) {
            for (const auto& child : node->children) next.push_back(child.get());
        }
        level = std::move(next);
    }
    return level;
}

std::vector<std::string> PathProcessor::PoliciesAtDepth(int32_t depth) const {
    std::vector<std::string> policies;
    for (const PolicyNode* node : NodesAtDepth(depth)) policies.push_back(node->validPolicy);
    return policies;
}

// Above zero, explicitPolicy_ does not yet demand a policy, so a deleted tree passes. At zero the
// tree must still exist.
bool PathProcessor::ExplicitPolicySatisfied() const {
    if (explicitPolicy_ > 0 || tree_) return true;
    QVT_LOG_ERROR(QVT_LOG_TAG, "%s", kExplicitPolicyFailure);
    return false;
}

bool PathProcessor::processCert(int32_t i, const CertificateFacts& certificate) {
    // Kept for prepareForNextCert, which is not told the index but needs the depth its mappings
    // apply to.
    current_ = i;
    // Without certificatePolicies the tree goes, and as only the constructor makes one, later
    // certificates cannot bring it back.
    if (certificate.policies && tree_) {
        // The new nodes go to depth i, so this list stays right while children are added.
        const std::vector<PolicyNode*> parents = NodesAtDepth(i - 1);
        std::vector<std::string> seen;
        for (const PolicyInformation& information : *certificate.policies) {
            // RFC 5280 §4.2.1.4: a policy appears once in a certificate. A repeated one adds
            // nothing (taken again, it doubled a parent's children at every certificate).
            if (Contains(seen, information.policy)) continue;
            seen.push_back(information.policy);
            if (information.policy != kAnyPolicy) {
                bool matched = false;
                for (PolicyNode* parent : parents) {
                    if (!Contains(parent->expectedPolicySet, information.policy)) continue;
                    parent->AddChild(information.policy, information.qualifiers, false);
                    matched = true;
                }
                if (!matched) {
                    // No parent expects the policy, so it hangs under an anyPolicy parent if there
                    // is one. At certificate 1 the root expects just anyPolicy, so a listed P1
                    // arrives here and becomes the root's child.
                    const auto any =
                        std::find_if(parents.begin(), parents.end(),
                                     [](PolicyNode* p) { return p->validPolicy == kAnyPolicy; });
                    if (any != parents.end()) {
                        (*any)->AddChild(information.policy, information.qualifiers, false);
                    }
                }
            } else if (inhibitAnyPolicy_ > 0 || (i < n_ && certificate.selfIssued)) {
                // The certificate's anyPolicy stands for whatever a parent expects and has no
                // child for yet: a parent expecting {P1, P2} with a child P1 gains P2. Once
                // inhibitAnyPolicy_ is zero this holds just for a self-issued certificate that is
                // not the last.
                for (PolicyNode* parent : parents) {
                    // The expected set is copied: adding children leaves it as it is, but the
                    // loop must not depend on that.
                    const std::vector<std::string> expected = parent->expectedPolicySet;
                    for (const std::string& oid : expected) {
                        const bool present = std::any_of(
                            parent->children.begin(), parent->children.end(),
                            [&oid](const auto& child) { return child->validPolicy == oid; });
                        if (!present) parent->AddChild(oid, information.qualifiers, false);
                    }
                }
            }
        }
        // Removes the parents that gained no child, and their ancestors left bare. The depth is i
        // - 1 because the new nodes at depth i are childless by nature and must stay. If nothing
        // matched, the whole tree goes.
        pruneChildlessNodes(i - 1);
        const std::vector<PolicyNode*> added = NodesAtDepth(i);
        // Going over the limit fails the path even when no explicit policy is required.
        if (added.size() > kMaxPolicyNodesAtDepth) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "Path processing failed: %zu policies at certificate %d",
                          added.size(), i);
            return false;
        }
        for (PolicyNode* node : added) {
            node->criticalityIndicator = certificate.policiesCritical;
        }
    } else {
        tree_.reset();
    }
    return ExplicitPolicySatisfied();
}

bool PathProcessor::prepareForNextCert(const CertificateFacts& certificate) {
    if (certificate.hasPolicyMappings) {
        // RFC 5280 §6.1.4 (a): anyPolicy is mapped neither from nor to.
        for (const auto& [issuerPolicy, subjectPolicy] : certificate.policyMappings) {
            // Refused even when the tree is already gone.
            if (issuerPolicy == kAnyPolicy || subjectPolicy == kAnyPolicy) {
                QVT_LOG_ERROR(QVT_LOG_TAG, "Path processing failed: anyPolicy in a policy mapping");
                return false;
            }
        }
        // Runs before the counters change, so a certificate's own inhibitPolicyMapping of 0 does
        // not stop its own mappings, just those of the certificates below it.
        if (tree_) ApplyPolicyMappings(current_, certificate);
    }
    // A self-issued certificate does not use up a step of the counters.
    if (!certificate.selfIssued) {
        DecrementUnlessZero(explicitPolicy_);
        DecrementUnlessZero(inhibitAnyPolicy_);
        DecrementUnlessZero(policyMapping_);
    }
    // A certificate can tighten a limit but not loosen it. Its value is taken after the decrement
    // and so counts from the next certificate: with inhibitAnyPolicy 1 the next certificate may
    // still use anyPolicy, with 0 it may not.
    if (certificate.requireExplicitPolicy && *certificate.requireExplicitPolicy < explicitPolicy_) {
        explicitPolicy_ = *certificate.requireExplicitPolicy;
    }
    if (certificate.inhibitPolicyMapping && *certificate.inhibitPolicyMapping < policyMapping_) {
        policyMapping_ = *certificate.inhibitPolicyMapping;
    }
    if (certificate.inhibitAnyPolicy && *certificate.inhibitAnyPolicy < inhibitAnyPolicy_) {
        inhibitAnyPolicy_ = *certificate.inhibitAnyPolicy;
    }
    // An intermediate certificate must say that it is a CA; without basicConstraints it
    // says nothing, and it is refused like one that says no.
    if (!certificate.hasBasicConstraints || !certificate.cA) {
        QVT_LOG_ERROR(QVT_LOG_TAG,
                      "Path processing failed: Intermediate cert not marked as CA cert");
        return false;
    }
    if (!certificate.selfIssued) {
        // The certificate is checked against the limits from above before its own
        // pathLenConstraint is taken. With n = 3 and pathlen 0 on the first CA, the limit goes 3,
        // 2, 0, and the second CA fails here; with pathlen 1 it passes and leaves 0. The end
        // certificate is not counted, as it never comes to this method.
        if (maxPathLength_ == 0) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "Path processing failed: path length longer than allowed");
            return false;
        }
        --maxPathLength_;
    }
    if (certificate.pathLenConstraint && *certificate.pathLenConstraint < maxPathLength_) {
        maxPathLength_ = *certificate.pathLenConstraint;
    }
    // A certificate without keyUsage passes; the bit is demanded only where the extension is
    // present.
    if (certificate.hasKeyUsage && !certificate.keyCertSign) {
        QVT_LOG_ERROR(QVT_LOG_TAG,
                      "Path processing failed: KeyUsage does not have keyCertSign bit");
        return false;
    }
    // An authority restricted to other purposes (a TLS server CA) issues no signers of
    // documents: the signer's purpose rule holds for the authorities above it too.
    if (!certificate.signsDocuments) {
        QVT_LOG_ERROR(QVT_LOG_TAG,
                      "Path processing failed: the authority's extended key usage names no "
                      "document signing");
        return false;
    }
    return true;
}

void PathProcessor::ApplyPolicyMappings(int32_t depth, const CertificateFacts& certificate) {
    // Each issuerDomainPolicy once, in the extension's order, with its equivalents.
    std::vector<std::pair<std::string, std::vector<std::string>>> mapped;
    // Pairs A to B, C to D and A to E become A with {B, E} and C with {D}. Handled one pair at a
    // time, the second A would overwrite the expected set of the first.
    for (const auto& mapping : certificate.policyMappings) {
        auto entry = std::find_if(mapped.begin(), mapped.end(),
                                  [&](const auto& m) { return m.first == mapping.first; });
        if (entry == mapped.end()) {
            mapped.emplace_back(mapping.first, std::vector<std::string>{});
            // emplace_back may move the storage, so the iterator is taken anew.
            entry = std::prev(mapped.end());
        }
        if (!Contains(entry->second, mapping.second)) entry->second.push_back(mapping.second);
    }
    for (const auto& entry : mapped) {
        const std::string& policy = entry.first;
        const std::vector<std::string>& equivalents = entry.second;
        // Pruning for an earlier entry may have deleted the tree. For the same reason the nodes
        // are listed again for each entry.
        if (!tree_) return;
        const std::vector<PolicyNode*> nodes = NodesAtDepth(depth);
        if (policyMapping_ > 0) {
            // (b)(1): the nodes of the policy now expect its equivalents; without such a
            // node, anyPolicy at this depth stands for it.
            bool found = false;
            for (PolicyNode* node : nodes) {
                if (node->validPolicy != policy) continue;
                // The node keeps its valid policy and changes what it expects: after A is mapped
                // to B, the next certificate matches this node by listing B, not A.
                node->expectedPolicySet = equivalents;
                found = true;
            }
            const bool anyAtDepth = std::any_of(nodes.begin(), nodes.end(), [](PolicyNode* n) {
                return n->validPolicy == kAnyPolicy;
            });
            if (found || !anyAtDepth) continue;
            std::vector<PolicyQualifier> qualifiers;
            if (certificate.policies) {
                for (const PolicyInformation& information : *certificate.policies) {
                    if (information.policy == kAnyPolicy) qualifiers = information.qualifiers;
                }
            }
            for (PolicyNode* parent : NodesAtDepth(depth - 1)) {
                if (parent->validPolicy != kAnyPolicy) continue;
                PolicyNode* child = parent->AddChild(policy, qualifiers, false);
                child->expectedPolicySet = equivalents;
                break;
            }
        } else {
            // (b)(2): mapping is inhibited: the policy's nodes go, and with them every node
            // left without children.
            for (PolicyNode* parent : NodesAtDepth(depth - 1)) {
                std::erase_if(parent->children,
                              [&](const auto& child) { return child->validPolicy == policy; });
            }
            // A tree emptied here is not reported at once; the next processCert judges it.
            pruneChildlessNodes(depth - 1);
        }
    }
}

// Needs a tree and a user set that is not any policy. It uses up userInitialPolicySet_, so it can
// run just once.
void PathProcessor::IntersectWithUserPolicies() {
    std::vector<PolicyNode*> validPolicyNodeSet;
    for (int32_t depth = 0; depth < n_; ++depth) {
        for (PolicyNode* node : NodesAtDepth(depth)) {
            if (node->validPolicy != kAnyPolicy) continue;
            // Policies are compared where they first branch off anyPolicy. Nodes further down are
            // not compared, so a mapped policy is judged by its name at the top of its branch.
            std::erase_if(node->children, [this](const auto& child) {
                return child->validPolicy != kAnyPolicy &&
                       !Contains(userInitialPolicySet_, child->validPolicy);
            });
            for (const auto& child : node->children) validPolicyNodeSet.push_back(child.get());
        }
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "wrapUp: Step 3");
    // What stays in the set are the user's policies without a node of their own. The collected
    // pointers are still good, because later rounds erased only deeper nodes.
    for (const PolicyNode* node : validPolicyNodeSet)
        std::erase(userInitialPolicySet_, node->validPolicy);
    QVT_LOG_TRACE(QVT_LOG_TAG, "wrapUp: Step 3 contd...");
    for (PolicyNode* node : NodesAtDepth(n_ - 1)) {
        const auto any =
            std::find_if(node->children.begin(), node->children.end(),
                         [](const auto& child) { return child->validPolicy == kAnyPolicy; });
        if (any == node->children.end()) continue;
        // Moved out first, since its qualifiers are needed after the slot is erased and AddChild
        // may move the vector. With {P1, P2} wanted and P1 already found, the anyPolicy leaf is
        // replaced by a P2 leaf.
        const std::unique_ptr<PolicyNode> anyChild = std::move(*any);
        node->children.erase(any);
        for (const std::string& oid : userInitialPolicySet_) {
            node->AddChild(oid, anyChild->qualifierSet, anyChild->criticalityIndicator);
        }
    }
    pruneChildlessNodes(n_ - 1);
}

bool PathProcessor::wrapUp(const CertificateFacts& certificate) {
    if (!certificate.selfIssued) DecrementUnlessZero(explicitPolicy_);
    // Nothing follows the end certificate, so a value above zero could never take effect.
    if (certificate.requireExplicitPolicy && *certificate.requireExplicitPolicy == 0) {
        explicitPolicy_ = 0;
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "wrapUp: Step g");
    const bool anyPolicySet =
        userInitialPolicySet_.empty() ||
        (userInitialPolicySet_.size() == 1 && userInitialPolicySet_[0] == kAnyPolicy);
    if (tree_ && !anyPolicySet) IntersectWithUserPolicies();
    return ExplicitPolicySatisfied();
}

void PathProcessor::pruneChildlessNodes(int32_t depth) {
    // Goes upwards because removing a child can leave its parent bare. For root, A, B with B
    // childless, depth 2 removes B, then A, then the tree. For depth 0 the loop is skipped and
    // just the root is checked.
    for (int32_t k = depth - 1; k >= 0; --k) {
        for (PolicyNode* node : NodesAtDepth(k)) {
            std::erase_if(node->children,
                          [](const auto& child) { return child->children.empty(); });
        }
    }
    if (tree_ && tree_->children.empty()) tree_.reset();
}

bool doPathProcessing(std::span<const std::vector<uint8_t>> chainCerts,
                      const PathProcessingSettings& settings) {
    if (chainCerts.size() < 2) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "Path processing: no certificate below the trust anchor");
        return true;
    }
    // The anchor is the last entry and its extensions are not read. Three entries give n = 2, with
    // certificate 1 at entry 1 and certificate 2 at entry 0.
    const auto n = static_cast<int32_t>(chainCerts.size() - 1);
    PathProcessor processor(settings, n);
    // Certificate i of the path is entry n - i of the chain (the anchor's subject is 1).
    const auto facts = [&](int32_t i) {
        return CertificateFacts::Read(chainCerts[static_cast<size_t>(n - i)]);
    };
    for (int32_t i = 1; i <= n; ++i) {
        const CertificateFacts certificate = facts(i);
        if (!processor.processCert(i, certificate)) return false;
        if (i < n && !processor.prepareForNextCert(certificate)) return false;
        if (i == n) return processor.wrapUp(certificate);
    }
    return false;
}

}  // namespace qvt::pathproc
