// The first handle a process gets is 1 (alone in its executable: no handle may be issued
// before it).
#include <gtest/gtest.h>

#include "policyapi/QvtPolicyAPI.h"

TEST(FirstHandleTest, TheFirstHandleIsOne) {
    POLICY_HANDLE rule = 0;
    ASSERT_EQ(POLICY_CreateRule(0, nullptr, nullptr, 0, 0, nullptr, &rule), 0);
    EXPECT_EQ(rule, 1u);
    POLICY_HANDLE operand = 0;
    ASSERT_EQ(POLICY_CreateExpression(rule, nullptr, 0, 0, nullptr, &operand), 0);
    EXPECT_EQ(operand, 2u);
    EXPECT_EQ(POLICY_Release(rule), 0);
}
