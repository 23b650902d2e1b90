// The handle manager at the end of its number space, built from its sources (the library
// exports only the POLICY_ functions).
#include <gtest/gtest.h>

#include "HandleManager.h"
#include "policyapi/QvtPolicyAPI.h"

namespace qvtpolicy::test {
namespace {

// The last numbers are issued once; after them creating fails and every live handle keeps
// its node, kind and place.
TEST(HandleManagerTest, NumbersAreNeverIssuedTwice) {
    CHandleManager handles(CHandleManager::kLastHandle - 1);
    uint32_t root = 0;
    ASSERT_EQ(handles.CreateHandle(0, &root), 0);
    EXPECT_EQ(root, 0x7FFFFFFEu);
    ASSERT_EQ(handles.SetKind(root, POLICY_KIND_POLICY), 0);
    uint32_t child = 0;
    ASSERT_EQ(handles.CreateHandle(root, &child), 0);
    EXPECT_EQ(child, 0x7FFFFFFFu);

    uint32_t more = 0;
    EXPECT_EQ(handles.CreateHandle(0, &more), POLICY_E_OUTOFMEMORY);
    EXPECT_EQ(handles.CreateHandle(root, &more), POLICY_E_OUTOFMEMORY);
    EXPECT_EQ(handles.CreateParentHandle(&child, 0, &more), POLICY_E_OUTOFMEMORY);
    EXPECT_EQ(more, 0u);

    uint32_t kind = 99;
    EXPECT_EQ(handles.GetKind(root, &kind), 0);
    EXPECT_EQ(kind, POLICY_KIND_POLICY);
    std::vector<uint32_t> children;
    ASSERT_EQ(handles.GetChildHandles(root, &children), 0);
    EXPECT_EQ(children, std::vector<uint32_t>{child});
    EXPECT_EQ(handles.LiveCount(), 2u);

    // A released number does not come back either.
    ASSERT_EQ(handles.RemoveHandle(root), 0);
    EXPECT_EQ(handles.CreateHandle(0, &more), POLICY_E_OUTOFMEMORY);
    EXPECT_EQ(handles.LiveCount(), 0u);
}

}  // namespace
}  // namespace qvtpolicy::test
