// Handles: validity, release, adoption and the objects whose value could not be built.
#include "policy_test_support.h"

namespace policytest {
namespace {

const std::string kSign = Arc("0.0.2.0.1.2");
const std::string kRelation = Arc("0.0.2.0.2.0");

POLICY_HANDLE NewRule(POLICY_HANDLE parent = 0) {
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_CreateRule(parent, nullptr, nullptr, 0, 0, nullptr, &h), 0);
    return h;
}

POLICY_HANDLE NewStatement(POLICY_HANDLE parent = 0) {
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_CreateStmt(parent, kSign.c_str(), 0, nullptr, &h), 0);
    return h;
}

POLICY_HANDLE NewPolicy() {
    uint8_t id[] = {7};
    QVT_POLICY_INFO info{};
    info.cbPolicyId = 1;
    info.pbPolicyId = id;
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_CreatePolicy(&info, 0, nullptr, &h), 0);
    return h;
}

// The next handle the manager will issue (made and released to learn it).
POLICY_HANDLE NextHandle() {
    POLICY_HANDLE h = NewRule();
    EXPECT_EQ(POLICY_Release(h), 0);
    return h + 1;
}

TEST(HandlesTest, ZeroAndReleasedHandles) {
    EXPECT_EQ(POLICY_IsValidHandle(0), 0);
    EXPECT_EQ(POLICY_Release(0), POLICY_E_TREE_NO_NODE);
    int n = 0;
    EXPECT_EQ(POLICY_GetStatements(0, &n, nullptr), POLICY_E_NO_KIND);
    EXPECT_EQ(POLICY_IsValidHandle(0x7FFFFFF0), POLICY_E_INVALID_HANDLE);

    POLICY_HANDLE a = NewRule();
    POLICY_HANDLE b = NewRule();
    EXPECT_EQ(b, a + 1) << "handles count up by one, whatever their kind";
    EXPECT_EQ(POLICY_Release(a), 0);
    EXPECT_EQ(POLICY_Release(a), POLICY_E_INVALID_HANDLE);
    EXPECT_EQ(POLICY_IsValidHandle(a), POLICY_E_INVALID_HANDLE);
    POLICY_HANDLE c = NewRule();
    EXPECT_EQ(c, b + 1) << "a released number never comes back";
    POLICY_Release(b);
    POLICY_Release(c);
}

TEST(HandlesTest, AdoptingAHandleThatHasAParentLinksNothing) {
    POLICY_HANDLE policy = NewPolicy();
    POLICY_HANDLE first = NewStatement(policy);
    POLICY_HANDLE rule = NewRule(first);
    POLICY_HANDLE free = NewRule();
    POLICY_HANDLE next = NextHandle();

    POLICY_HANDLE both[] = {free, rule};
    POLICY_HANDLE second = 0;
    EXPECT_EQ(POLICY_CreateStmt(policy, kSign.c_str(), 2, both, &second), POLICY_E_HAS_PARENT);
    EXPECT_EQ(NextHandle(), next + 1) << "no handle was issued by the refused call";
    POLICY_HANDLE twice[] = {free, free};
    EXPECT_EQ(POLICY_CreateStmt(policy, kSign.c_str(), 2, twice, &second), POLICY_E_HAS_PARENT);

    // The first statement keeps its rule, the free rule stays free, nothing new is linked.
    Bytes tbs = TbsBytes(policy, false);
    POLICY_HANDLE adopter = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, kSign.c_str(), 1, &free, &adopter), 0);
    EXPECT_EQ(TbsBytes(policy, false), tbs);
    POLICY_HANDLE read = 0;
    Bytes der = Encoded(policy);
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &read), 0);
    auto statements = Statements(read);
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(Rules(statements[0]).size(), 1u);
    POLICY_Release(read);
    POLICY_Release(adopter);
    POLICY_Release(policy);
}

TEST(HandlesTest, AnObjectCannotBecomeItsOwnAncestor) {
    POLICY_HANDLE rule = NewRule();
    POLICY_HANDLE conditional = 0;
    ASSERT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              0);
    POLICY_HANDLE next = NextHandle();
    POLICY_HANDLE statement = 0;
    // The new statement would adopt the rule and sit below the rule's own conditional.
    EXPECT_EQ(POLICY_CreateStmt(conditional, kSign.c_str(), 1, &rule, &statement),
              POLICY_E_INVALIDARG);
    EXPECT_EQ(NextHandle(), next + 1);
    EXPECT_EQ(POLICY_Release(rule), 0);
    EXPECT_EQ(POLICY_IsValidHandle(conditional), POLICY_E_INVALID_HANDLE);
}

TEST(HandlesTest, ReleasingAPolicyReleasesEverythingBelowIt) {
    POLICY_HANDLE policy = NewPolicy();
    POLICY_HANDLE statement = NewStatement(policy);
    POLICY_HANDLE rule = NewRule(statement);
    Bytes der = Encoded(policy);
    POLICY_HANDLE read = 0;
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &read), 0);
    auto first = Statements(read);
    ASSERT_EQ(first.size(), 1u);
    auto rules = Rules(first[0]);
    // Releasing one read statement removes only that copy.
    EXPECT_EQ(POLICY_Release(first[0]), 0);
    EXPECT_EQ(POLICY_IsValidHandle(rules[0]), POLICY_E_INVALID_HANDLE);
    EXPECT_EQ(POLICY_IsValidHandle(read), 0);
    auto again = Statements(read);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], first[0]);

    EXPECT_EQ(POLICY_Release(read), 0);
    EXPECT_EQ(POLICY_IsValidHandle(again[0]), POLICY_E_INVALID_HANDLE);
    EXPECT_EQ(POLICY_Release(policy), 0);
    for (POLICY_HANDLE h : {policy, statement, rule})
        EXPECT_EQ(POLICY_IsValidHandle(h), POLICY_E_INVALID_HANDLE);
}

TEST(HandlesTest, AnObjectWhoseValueFailedStaysIssuedWithoutKind) {
    POLICY_HANDLE parent = 0;
    ASSERT_EQ(POLICY_CreateExpression(0, nullptr, 0, 0, nullptr, &parent), 0);
    POLICY_HANDLE operand = 0;
    uint8_t v = 1;
    ZUL_DATA_BLOB blob{1, &v};
    EXPECT_EQ(POLICY_CreateOperand(parent, Arc("0.0.7.0.0").c_str(), nullptr, 1, &blob, &operand),
              POLICY_E_INVALIDARG);
    ASSERT_NE(operand, 0u);
    EXPECT_EQ(POLICY_IsValidHandle(operand), 0);
    EXPECT_EQ(POLICY_IsOperand(operand), POLICY_E_NO_KIND);
    EXPECT_EQ(POLICY_Release(operand), 0);
    POLICY_Release(parent);
}

TEST(HandlesTest, ConditionalsGoOnlyUnderBuiltRules) {
    POLICY_HANDLE statement = NewStatement();
    POLICY_HANDLE next = NextHandle();
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_CreateOpInfoConditional(statement, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &h),
              POLICY_E_WRONG_OBJECT);
    EXPECT_EQ(POLICY_CreateOpInfoConditional(0, nullptr, nullptr, true, 0, nullptr, false, nullptr,
                                             0, nullptr, &h),
              POLICY_E_NO_KIND);
    EXPECT_EQ(NextHandle(), next + 1);
    POLICY_Release(statement);
}

TEST(HandlesTest, DeleteFunctionsAreNotProvided) {
    POLICY_HANDLE rule = NewRule();
    POLICY_HANDLE h = rule;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(POLICY_DeleteRule(rule), POLICY_E_NOTIMPL);
    EXPECT_EQ(POLICY_DeleteStmt(rule), POLICY_E_NOTIMPL);
    EXPECT_EQ(POLICY_DeleteOpInfoConditional(rule), POLICY_E_NOTIMPL);
    EXPECT_EQ(POLICY_DeleteActionOperation(rule), POLICY_E_NOTIMPL);
    EXPECT_EQ(POLICY_DeleteOperand(&h), POLICY_E_NOTIMPL);
    EXPECT_EQ(POLICY_DeleteExpression(&h), POLICY_E_NOTIMPL);
    EXPECT_EQ(POLICY_FormatError(POLICY_E_NOTIMPL, sizeof buffer, buffer), POLICY_E_NOTIMPL);
    EXPECT_EQ(h, rule);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(POLICY_IsValidHandle(rule), 0);
    int version = 0;
    EXPECT_EQ(POLICY_GetVersion(&version), 0);
    EXPECT_EQ(version, 2);
    POLICY_Release(rule);
}

TEST(HandlesTest, GettersRefuseBuiltObjects) {
    POLICY_HANDLE policy = NewPolicy();
    POLICY_HANDLE statement = NewStatement(policy);
    int n = 0;
    uint32_t size = 0;
    qvt_policy_statement_info si{};
    EXPECT_EQ(POLICY_GetStatements(policy, &n, nullptr), POLICY_E_WRONG_OBJECT);
    EXPECT_EQ(POLICY_GetPolicyInfo(policy, nullptr, &size), POLICY_E_WRONG_OBJECT);
    EXPECT_EQ(POLICY_GetStmtInfo(statement, &si), POLICY_E_WRONG_OBJECT);
    EXPECT_EQ(POLICY_GetStmtRules(statement, &n, nullptr), POLICY_E_WRONG_OBJECT);
    EXPECT_EQ(POLICY_GetSignature(policy, nullptr, &size), POLICY_E_WRONG_OBJECT);
    POLICY_Release(policy);
}

}  // namespace
}  // namespace policytest
