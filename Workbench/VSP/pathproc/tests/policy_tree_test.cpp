// The valid-policy tree over certificates described by their facts: which policies are left
// at each depth after each step, where the processing departs from a plain reading of the
// RFC (both children of an anyPolicy listed first) and how pruning and the
// intersection with the user's policies shape it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PathProcessor.h"

namespace {

using namespace qvt::pathproc;
using Policies = std::vector<std::string>;

const std::string kP1 = "1.3.6.1.4.1.32473.99.1";
const std::string kP2 = "1.3.6.1.4.1.32473.99.2";
const std::string kP3 = "1.3.6.1.4.1.32473.99.3";
const std::string kAny = kAnyPolicy;

// A CA certificate (or an end certificate) with the policies listed, not self-issued.
CertificateFacts With(const Policies& policies) {
    CertificateFacts facts;
    facts.hasBasicConstraints = true;
    facts.cA = true;
    std::vector<PolicyInformation> list;
    for (const std::string& policy : policies) list.push_back({policy, {}});
    facts.policies = std::move(list);
    return facts;
}

// Runs the steps over a path (certificate 1 first); the outcome of the last step run.
bool RunPath(PathProcessor& processor, const std::vector<CertificateFacts>& path) {
    const auto n = static_cast<int32_t>(path.size());
    for (int32_t i = 1; i <= n; ++i) {
        const CertificateFacts& certificate = path[static_cast<size_t>(i - 1)];
        if (!processor.processCert(i, certificate)) return false;
        if (i < n && !processor.prepareForNextCert(certificate)) return false;
    }
    return processor.wrapUp(path.back());
}

TEST(PolicyTree, AnyPolicyListedFirstLeavesBothChildren) {
    PathProcessor anyFirst({}, 2);
    ASSERT_TRUE(RunPath(anyFirst, {With({kP1}), With({kAny, kP1})}));
    EXPECT_EQ(anyFirst.PoliciesAtDepth(2), (Policies{kP1, kP1}));

    PathProcessor policyFirst({}, 2);
    ASSERT_TRUE(RunPath(policyFirst, {With({kP1}), With({kP1, kAny})}));
    EXPECT_EQ(policyFirst.PoliciesAtDepth(2), (Policies{kP1}));
}

TEST(PolicyTree, ARepeatedPolicyCountsOnce) {
    const CertificateFacts repeating = With({kP1, kP1, kP1, kP1});
    PathProcessor processor({}, 3);
    ASSERT_TRUE(RunPath(processor, {repeating, repeating, repeating}));
    for (int32_t depth = 1; depth <= 3; ++depth) {
        EXPECT_EQ(processor.PoliciesAtDepth(depth), (Policies{kP1})) << depth;
    }
}

TEST(PolicyTree, ACertificateWithTooManyPoliciesFailsTheStep) {
    Policies many;
    for (int policy = 0; policy <= 1024; ++policy) {
        many.push_back("1.3.6.1.4.1.32473.98." + std::to_string(policy));
    }
    PathProcessor processor({}, 1);
    EXPECT_FALSE(processor.processCert(1, With(many)));
    many.pop_back();
    PathProcessor bounded({}, 1);
    EXPECT_TRUE(bounded.processCert(1, With(many)));
}

// A CA's certificate with the policies and the mappings (issuer's policy, subject's).
CertificateFacts Mapping(const Policies& policies,
                         std::vector<std::pair<std::string, std::string>> mappings) {
    CertificateFacts facts = With(policies);
    facts.hasPolicyMappings = true;
    facts.policyMappings = std::move(mappings);
    return facts;
}

// RFC 5280 §6.1.4 (a) and (b), with an explicit policy required throughout.
TEST(PolicyTree, PolicyMappingsAreApplied) {
    const struct {
        const char* name;
        CertificateFacts ca;
        bool inhibitMapping;
        bool valid;
        Policies end;  // the policies at the end certificate's depth
    } rows[] = {
        {"MappedPolicyIsAcceptedBelow", Mapping({kP1}, {{kP1, kP2}}), false, true, {kP2}},
        {"OneOfSeveralEquivalents", Mapping({kP1}, {{kP1, kP3}, {kP1, kP2}}), false, true, {kP2}},
        {"UnmappedPolicyNoLongerMatches", Mapping({kP2}, {{kP2, kP3}}), false, false, {}},
        {"AnyPolicyStandsForTheMappedPolicy", Mapping({kAny}, {{kP1, kP2}}), false, true, {kP2}},
        {"MappingFromAnyPolicyIsRefused", Mapping({kP1}, {{kAny, kP2}}), false, false, {}},
        {"MappingToAnyPolicyIsRefused", Mapping({kP1}, {{kP1, kAny}}), false, false, {}},
        {"InhibitedMappingDeletesTheMappedPolicy", Mapping({kP1}, {{kP1, kP2}}), true, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PathProcessor processor({{}, true, false, row.inhibitMapping}, 2);
        EXPECT_EQ(RunPath(processor, {row.ca, With({kP2})}), row.valid);
        if (row.valid) {
            EXPECT_EQ(processor.PoliciesAtDepth(2), row.end);
        }
    }
}

TEST(PolicyTree, UnmatchedPoliciesArePrunedAtTheNextCertificate) {
    PathProcessor processor({}, 3);
    ASSERT_TRUE(processor.processCert(1, With({kP1, kP2, kP3})));
    EXPECT_EQ(processor.PoliciesAtDepth(1), (Policies{kP1, kP2, kP3}));
    ASSERT_TRUE(processor.prepareForNextCert(With({kP1, kP2, kP3})));
    ASSERT_TRUE(processor.processCert(2, With({kP3, kP1})));
    EXPECT_EQ(processor.PoliciesAtDepth(1), (Policies{kP1, kP3}));
    EXPECT_EQ(processor.PoliciesAtDepth(2), (Policies{kP1, kP3}));
}

TEST(PolicyTree, CriticalityIsThatOfTheExtension) {
    CertificateFacts critical = With({kP1, kP2});
    critical.policiesCritical = true;
    PathProcessor processor({}, 2);
    ASSERT_TRUE(processor.processCert(1, critical));
    for (const auto& child : processor.Tree()->children) EXPECT_TRUE(child->criticalityIndicator);
}

TEST(PolicyTree, AnyPolicyLeafTakesTheRemainingUserPolicies) {
    PathProcessor processor({{kP2, kP1}, true, false, false}, 2);
    ASSERT_TRUE(RunPath(processor, {With({kAny}), With({kAny})}));
    EXPECT_EQ(processor.PoliciesAtDepth(1), (Policies{kAny}));
    EXPECT_EQ(processor.PoliciesAtDepth(2), (Policies{kP2, kP1}));
}

TEST(PolicyTree, UserPoliciesFoundBelowAnyPolicyAreNotAddedAgain) {
    PathProcessor processor({{kP1, kP2}, true, false, false}, 2);
    ASSERT_TRUE(RunPath(processor, {With({kP1, kAny}), With({kAny})}));
    // P1 stays where the certificates put it; only P2 replaces the anyPolicy leaf.
    EXPECT_EQ(processor.PoliciesAtDepth(1), (Policies{kP1, kAny}));
    EXPECT_EQ(processor.PoliciesAtDepth(2), (Policies{kP1, kP2}));
}

TEST(PolicyTree, PoliciesOutsideTheUserSetAreDropped) {
    PathProcessor processor({{kP1}, true, false, false}, 2);
    EXPECT_FALSE(RunPath(processor, {With({kAny}), With({kP3})}));
    EXPECT_EQ(processor.Tree(), nullptr);

    PathProcessor notExplicit({{kP1}, false, false, false}, 2);
    EXPECT_TRUE(RunPath(notExplicit, {With({kAny}), With({kP3})}));
    EXPECT_EQ(notExplicit.Tree(), nullptr);
}

TEST(PolicyTree, SelfIssuedIntermediateKeepsCountersAndAnyPolicy) {
    // inhibit_any_policy starts at 0, yet a self-issued intermediate still expands anyPolicy.
    CertificateFacts selfIssued = With({kAny});
    selfIssued.selfIssued = true;
    PathProcessor processor({{}, true, true, false}, 2);
    ASSERT_TRUE(processor.processCert(1, selfIssued));
    EXPECT_EQ(processor.PoliciesAtDepth(1), (Policies{kAny}));
    ASSERT_TRUE(processor.prepareForNextCert(selfIssued));
    EXPECT_FALSE(processor.processCert(2, With({kAny})));
}

TEST(PolicyTree, PathLengthIsNotSpentBySelfIssuedCertificates) {
    CertificateFacts constrained = With({kAny});
    constrained.pathLenConstraint = 0;
    CertificateFacts selfIssued = With({kAny});
    selfIssued.selfIssued = true;
    PathProcessor processor({}, 4);
    ASSERT_TRUE(processor.prepareForNextCert(constrained));
    EXPECT_TRUE(processor.prepareForNextCert(selfIssued));
    EXPECT_FALSE(processor.prepareForNextCert(With({kAny})));
}

TEST(PolicyTree, PruningDeletesTheTreeWhenTheRootIsLeftWithoutChildren) {
    PathProcessor processor({}, 2);
    ASSERT_TRUE(processor.processCert(1, With({kP1})));
    ASSERT_NE(processor.Tree(), nullptr);
    processor.Tree()->children.front()->children.clear();
    // Depth 2: the childless P1 node of depth 1 goes, and with it the root.
    processor.pruneChildlessNodes(2);
    EXPECT_EQ(processor.Tree(), nullptr);
}

}  // namespace
