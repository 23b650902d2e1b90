// Assembly of built policies, the byte-buffer protocol, text bodies, the packed policy
// information and the two-call protocols of the getters.
#include <cstring>
#include <functional>

#include "policy_test_support.h"

namespace policytest {
namespace {

const std::string kSign = Arc("0.0.2.0.1.2");
const std::string kAnd = Arc("0.0.2.0.0.0");
const std::string kRelation = Arc("0.0.2.0.2.0");
const std::string kType = Arc("0.0.7.0.0");

// The default value serves the cases where only the presence of an operand matters, not its
// content.
POLICY_HANDLE AddOperand(POLICY_HANDLE parent, const std::string& value = "v") {
    ZUL_DATA_BLOB blob{static_cast<uint32_t>(value.size()),
                       reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()))};
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_CreateOperand(parent, kType.c_str(), kRelation.c_str(), 1, &blob, &h), 0);
    return h;
}

// The creators of expressions, conditions and enforces share one signature, so the caller picks
// the kind by passing the function. No operands are given here; they are added later by naming the
// returned handle as parent. A null operator makes an expression for a single operand.
POLICY_HANDLE Expr(POLICY_HANDLE parent, const char* oper,
                   int32_t (*create)(POLICY_HANDLE, const char*, POLICY_HANDLE, int,
                                     const POLICY_HANDLE*,
                                     POLICY_HANDLE*) = POLICY_CreateExpression) {
    POLICY_HANDLE h = 0;
    EXPECT_EQ(create(parent, oper, 0, 0, nullptr, &h), 0);
    return h;
}

// A policy with one statement, one rule and one conditional; the case adds below the
// conditional (the deepest level, where a failure used to leave a weaker policy).
struct Skeleton {
    POLICY_HANDLE policy = 0, statement = 0, rule = 0, conditional = 0;
    // Each object is created under the one before it, so the policy holds them all and a single
    // release is enough.
    Skeleton() {
        uint8_t id[] = {'I', 'D'};
        QVT_POLICY_INFO info{};
        info.cbPolicyId = 2;
        info.pbPolicyId = id;
        info.dwBodyKind = POLICY_BODY_STATEMENTS;
        EXPECT_EQ(POLICY_CreatePolicy(&info, 0, nullptr, &policy), 0);
        EXPECT_EQ(POLICY_CreateStmt(policy, kSign.c_str(), 0, nullptr, &statement), 0);
        EXPECT_EQ(POLICY_CreateRule(statement, nullptr, nullptr, 0, 0, nullptr, &rule), 0);
        EXPECT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                                 nullptr, 0, nullptr, &conditional),
                  0);
    }
    // A test that releases the policy itself must set the handle to 0 first, so that a released
    // handle is not passed again.
    ~Skeleton() { POLICY_Release(policy); }
};

// The add function shapes the skeleton below its conditional, and the expected code must then come
// from both encoding calls. The name also serves as the name of the test.
struct AssemblyCase {
    const char* name;
    std::function<void(Skeleton&)> add;
    int32_t expected;
};

// The creators accept each of these shapes and return 0; the mistake comes to light only when the
// tree is assembled for encoding. Each case is otherwise complete, so that the expected code can
// have one cause only.
const AssemblyCase kAssemblyCases[] = {
    {"two conditions",
     [](Skeleton& s) {
         // Both conditions get an operand, so neither fails by itself and the second one is the
         // only thing wrong.
         AddOperand(Expr(s.conditional, nullptr, POLICY_CreateCondition));
         AddOperand(Expr(s.conditional, nullptr, POLICY_CreateCondition));
     },
     POLICY_E_SECOND_CONDITION},
    {"two enforces",
     [](Skeleton& s) {
         AddOperand(Expr(s.conditional, nullptr, POLICY_CreateEnforce));
         AddOperand(Expr(s.conditional, nullptr, POLICY_CreateEnforce));
     },
     POLICY_E_SECOND_ENFORCE},
    {"action with two details",
     [](Skeleton& s) {
         POLICY_HANDLE a = 0;
         EXPECT_EQ(POLICY_AddActionOperation(s.conditional, kSign.c_str(), false, nullptr, &a), 0);
         // An action takes one details expression. A second one is answered with the same code as
         // a second enforce.
         AddOperand(Expr(a, nullptr));
         AddOperand(Expr(a, nullptr));
     },
     POLICY_E_SECOND_ENFORCE},
    {"operand expression without operand",
     [](Skeleton& s) { Expr(s.conditional, nullptr, POLICY_CreateCondition); },
     POLICY_E_OPERAND_COUNT},
    {"operand expression with two operands",
     [](Skeleton& s) {
         // A null operator asks for exactly one operand, so two are refused with the same code as
         // none in the case above.
         POLICY_HANDLE e = Expr(s.conditional, nullptr, POLICY_CreateCondition);
         AddOperand(e);
         AddOperand(e);
     },
     POLICY_E_OPERAND_COUNT},
    {"operator without operands, nested",
     [](Skeleton& s) {
         POLICY_HANDLE e = Expr(s.conditional, kAnd.c_str(), POLICY_CreateCondition);
         // The outer operator has an operand and is valid by itself, so the failure has to come up
         // from the nested expression, which has none.
         AddOperand(e);
         Expr(e, kAnd.c_str());
     },
     POLICY_E_NO_OPERANDS},
    {"operand expression holding an expression",
     [](Skeleton& s) {
         POLICY_HANDLE e = Expr(s.conditional, nullptr, POLICY_CreateEnforce);
         // The inner expression is complete. What is refused is its place: an expression without
         // an operator may hold an operand but not another expression.
         AddOperand(Expr(e, nullptr));
     },
     POLICY_E_WRONG_OBJECT},
    {"rule under a conditional",
     [](Skeleton& s) {
         POLICY_HANDLE r = 0;
         // The creator does not check that the parent's kind suits a rule, so the misplaced object
         // is found at assembly.
         EXPECT_EQ(POLICY_CreateRule(s.conditional, nullptr, nullptr, 0, 0, nullptr, &r), 0);
     },
     POLICY_E_WRONG_OBJECT},
    {"operator identifier that does not parse",
     [](Skeleton& s) { AddOperand(Expr(s.conditional, "not.an.oid", POLICY_CreateCondition)); },
     POLICY_E_ENCODE_FAILED},
    {"action identifier that does not parse",
     [](Skeleton& s) {
         POLICY_HANDLE a = 0;
         // The identifier text is taken as it is here and parsed only during encoding, unlike a
         // statement's identifier, which is parsed at creation.
         EXPECT_EQ(POLICY_AddActionOperation(s.conditional, "x", false, nullptr, &a), 0);
     },
     POLICY_E_ENCODE_FAILED},
};

// GoogleTest finds this function by its name and prints the case with it; without it a failure
// would show the raw bytes of the structure.
void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }

class AssemblyTest : public ::testing::TestWithParam<AssemblyCase> {};

// Every failure below the rule fails the whole call, again on every call, and leaves the
// objects' values intact (released cleanly afterwards).
TEST_P(AssemblyTest, AFailureAnywhereFailsTheWholeEncoding) {
    Skeleton s;
    GetParam().add(s);
    // Size 0 with a null buffer is the normal way to ask for the size. On failure the size must
    // stay 0, so that a caller cannot take it for a usable length.
    uint32_t n = 0;
    EXPECT_EQ(POLICY_GetTBSPolicyData(s.policy, &n, nullptr, false), GetParam().expected);
    EXPECT_EQ(POLICY_EncodePolicy(s.policy, &n, nullptr), GetParam().expected);
    EXPECT_EQ(POLICY_EncodePolicy(s.policy, &n, nullptr), GetParam().expected);
    EXPECT_EQ(n, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssemblyTest, ::testing::ValuesIn(kAssemblyCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "operator without operands, nested" becomes
                             // "operator_without_operands__nested". The cast is needed because
                             // isalnum is undefined for negative values.
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A chain of expressions, each joining the next, with an operand at the bottom.
void ChainOfExpressions(POLICY_HANDLE parent, int levels) {
    // The condition is itself the first level, so the loop starts at 1 and adds levels - 1 more.
    // For 60 levels that is one condition and 59 expressions.
    POLICY_HANDLE e = Expr(parent, kAnd.c_str(), POLICY_CreateCondition);
    for (int level = 1; level < levels; ++level) e = Expr(e, kAnd.c_str());
    // Without an operand the innermost expression would fail with POLICY_E_NO_OPERANDS, and the
    // test would no longer be about depth.
    AddOperand(e);
}

// Expressions nest as deep as the reader accepts; a deeper tree is refused with a code (it
// could never be read back) rather than assembled on an unbounded stack, and is still
// released whole.
TEST(EncodeTest, DeeplyNestedExpressions) {
    {
        Skeleton s;
        // Sixty levels must pass both ways: the encoder writes them and the reader takes them
        // back.
        ChainOfExpressions(s.conditional, 60);
        const Bytes der = Encoded(s.policy);
        POLICY_HANDLE read = 0;
        ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &read), 0);
        EXPECT_EQ(POLICY_Release(read), 0);
    }
    Skeleton s;
    // Creating the objects has no depth limit of its own; the refusal comes from the two encoding
    // calls below.
    ChainOfExpressions(s.conditional, 100000);
    uint32_t n = 0;
    EXPECT_EQ(POLICY_GetTBSPolicyData(s.policy, &n, nullptr, false), POLICY_E_ENCODE_FAILED);
    EXPECT_EQ(POLICY_EncodePolicy(s.policy, &n, nullptr), POLICY_E_ENCODE_FAILED);
    // Released by hand so that the result can be checked. The conditional's handle must become
    // invalid with it, although only the policy was named.
    EXPECT_EQ(POLICY_Release(s.policy), 0);
    EXPECT_EQ(POLICY_IsValidHandle(s.conditional), POLICY_E_INVALID_HANDLE);
    // Keeps the destructor from passing the handle that was just released.
    s.policy = 0;
}

TEST(EncodeTest, ByteBufferProtocol) {
    Skeleton s;
    EXPECT_EQ(POLICY_GetTBSPolicyData(0, nullptr, nullptr, false), POLICY_E_INVALIDARG);
    Bytes tbs = TbsBytes(s.policy, false);
    // The buffer is ten bytes larger than needed, and the call must lower the size to what it
    // wrote. The 0xEE fill would show up in the comparison if a byte were left unwritten.
    uint32_t n = static_cast<uint32_t>(tbs.size()) + 10;
    Bytes big(n, 0xEE);
    EXPECT_EQ(POLICY_GetTBSPolicyData(s.policy, &n, big.data(), false), 0);
    EXPECT_EQ(n, tbs.size());
    EXPECT_EQ(Bytes(big.begin(), big.begin() + n), tbs);
    // A null buffer is a size query only when the size is 0; with a size that claims room it is an
    // invalid argument.
    n = static_cast<uint32_t>(tbs.size());
    EXPECT_EQ(POLICY_GetTBSPolicyData(s.policy, &n, nullptr, false), POLICY_E_INVALIDARG);
    // The rule's handle is valid but of the wrong kind, which gets a code of its own.
    EXPECT_EQ(POLICY_GetTBSPolicyData(s.rule, &n, big.data(), false), POLICY_E_WRONG_OBJECT);
    EXPECT_EQ(POLICY_SetSignature(s.policy, 0, big.data()), POLICY_E_INVALIDARG);
}

TEST(EncodeTest, EmptyListsAndMissingIdentifier) {
    // A statement body without statements, and a statement without rules, still encode.
    uint8_t id[] = {'X'};
    QVT_POLICY_INFO info{};
    info.cbPolicyId = 1;
    info.pbPolicyId = id;
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    POLICY_HANDLE empty = 0;
    ASSERT_EQ(POLICY_CreatePolicy(&info, 0, nullptr, &empty), 0);
    Bytes der = TbsBytes(empty, false);
    // [2] { SEQ { INT 2, [2] { SEQ { OCT "X", [3] { [1] { SEQ {} } } } } } }
    EXPECT_EQ(der, Ctx(2, Seq({Int(2), Ctx(2, Seq({Oct("X"), Ctx(3, Ctx(1, Seq({})))}))})));
    POLICY_HANDLE statement = 0;
    ASSERT_EQ(POLICY_CreateStmt(empty, kSign.c_str(), 0, nullptr, &statement), 0);
    // The same policy is encoded again after a statement was added, so the result has to follow
    // the objects as they stand at the time of the call. The new statement has number 0 and keeps
    // an empty sequence for its rules.
    EXPECT_EQ(TbsBytes(empty, false),
              Ctx(2, Seq({Int(2),
                          Ctx(2, Seq({Oct("X"), Ctx(3, Ctx(1, Seq({Seq({Int(0), Ctx(2, Oid(kSign)),
                                                                        Seq({})})})))}))})));
    POLICY_Release(empty);

    // An empty identifier gets past the creator and is refused by the encoder, while the unknown
    // body kind below is refused at creation.
    info.cbPolicyId = 0;
    POLICY_HANDLE noId = 0;
    ASSERT_EQ(POLICY_CreatePolicy(&info, 0, nullptr, &noId), 0);
    uint32_t n = 0;
    EXPECT_EQ(POLICY_EncodePolicy(noId, &n, nullptr), POLICY_E_ENCODE_FAILED);
    POLICY_Release(noId);

    info.dwBodyKind = 3;
    EXPECT_EQ(POLICY_CreatePolicy(&info, 0, nullptr, &noId), POLICY_E_INVALIDARG);
    POLICY_HANDLE bad = 0;
    // A statement's identifier is parsed at creation. Text that does not parse comes back as
    // POLICY_E_OUTOFMEMORY, and the handle stays 0.
    EXPECT_EQ(POLICY_CreateStmt(0, "1..2", 0, nullptr, &bad), POLICY_E_OUTOFMEMORY);
    EXPECT_EQ(bad, 0u);
}

TEST(EncodeTest, TextBodyRoundTrip) {
    uint8_t id[] = {'T', '1'};
    QVT_POLICY_INFO info{};
    info.cbPolicyId = 2;
    info.pbPolicyId = id;
    info.szDocName = const_cast<char*>("memo");
    info.dwBodyKind = POLICY_BODY_TEXT;
    info.szPolicyText = const_cast<char*>("Sign only approved memos");
    info.dwPromptType = 3;
    POLICY_HANDLE built = 0;
    ASSERT_EQ(POLICY_CreatePolicy(&info, 0, nullptr, &built), 0);
    Bytes der = Encoded(built);
    POLICY_Release(built);
    POLICY_HANDLE policy = 0;
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &policy), 0);
    // For a text body the list of statements is simply empty.
    EXPECT_TRUE(Statements(policy).empty());
    uint32_t size = 0;
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, nullptr, &size), POLICY_E_BUFFER_TOO_SMALL);
    // Of these terms, 5 is "memo" with its terminator, 3 is the two identifier bytes with a zero
    // behind them, and 24 is the number of characters in the policy text.
    EXPECT_EQ(size, sizeof(QVT_POLICY_INFO) + 5 + 3 + 4 + 8 + 24);
    std::vector<uint64_t> room((size + 7) / 8);
    auto* out = reinterpret_cast<QVT_POLICY_INFO*>(room.data());
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, out, &size), 0);
    EXPECT_EQ(out->dwBodyKind, POLICY_BODY_TEXT);
    EXPECT_STREQ(out->szPolicyText, "Sign only approved memos");
    EXPECT_EQ(out->dwPromptType, 3u);
    // An absent text comes back as a null pointer and not as an empty string, so callers must
    // check before reading it.
    EXPECT_EQ(out->szPolicyDesc, nullptr);
    EXPECT_STREQ(out->szDocName, "memo");
    POLICY_Release(policy);
}

// A policy read from an encoding made here: statement body, description "D", no document
// name, identifier "AB" and three statements, the first with an expression of three
// operands and an operand without relation.
Bytes ThreeStatementPolicy() {
    // The relation is optional and sits between the type and the values. Leaving it out gives the
    // getter a case with no relation to report.
    Bytes operandNoRelation = Ctx(2, Seq({Oid(kType), Seq({Oct("val")})}));
    // Two values are stored, so that the test can show which of them the getter returns.
    Bytes operandWithRelation =
        Ctx(2, Seq({Oid(kType), Oid(kRelation), Seq({Oct("x"), Oct("y")})}));
    // The first operand stands alone and the others follow in a sequence of their own, so 1 + 2
    // makes the three operands that are counted later. GetExpression keeps the same split in its
    // parameters.
    Bytes expression = Ctx(
        0, Seq({Oid(kAnd), operandNoRelation, Seq({operandWithRelation, operandWithRelation})}));
    Bytes conditional = Seq({Ctx(0, expression), Bool(true)});
    Bytes rule = Seq({Seq({conditional}), Enum(2)});
    Bytes statement = Seq({Int(5), Ctx(2, Oid(kSign)), Seq({rule})});
    // This statement names its operation by a number instead of an identifier; the getter is
    // expected to turn the 3 into dotted text.
    Bytes plain = Seq({Int(6), Enum(3), Seq({})});
    Bytes body =
        Seq({Oct("AB"), Ctx(0, Printable("D")), Ctx(3, Ctx(1, Seq({statement, plain, plain})))});
    // Nothing follows the signed part: the policy has no signature, and the reader is still
    // expected to accept it.
    return Seq({Ctx(2, Seq({Int(2), Ctx(2, body)}))});
}

TEST(GetterTest, TwoCallProtocols) {
    Bytes der = ThreeStatementPolicy();
    POLICY_HANDLE policy = 0;
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &policy), 0);
    // Works out the size of the outer header from the length byte. As there is no signature,
    // everything behind the header is the signed part.
    size_t header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
    EXPECT_EQ(TbsBytes(policy, true), Bytes(der.begin() + static_cast<long>(header), der.end()));

    uint32_t size = 0;
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, nullptr, &size), POLICY_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(size, sizeof(QVT_POLICY_INFO) + 2 + 3 + 4);
    // Filled with ones so that the zero bytes checked below must have been written by the call.
    std::vector<uint64_t> room((size + 7) / 8, 0xFFFFFFFFFFFFFFFFull);
    auto* info = reinterpret_cast<QVT_POLICY_INFO*>(room.data());
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, info, &size), 0);
    const char* area = reinterpret_cast<const char*>(info) + sizeof(QVT_POLICY_INFO);
    // The texts are packed right behind the structure: "D" and its null at 0 and 1, the identifier
    // at 2 and 3 with a zero at 4, then four zero bytes. That makes the 2 + 3 + 4 = 9 of the size.
    EXPECT_EQ(std::memcmp(area, "D\0AB\0\0\0\0\0", 9), 0);
    // The pointers lead into the caller's own block, so they hold only as long as that block stays
    // where it is.
    EXPECT_EQ(info->szPolicyDesc, area);
    EXPECT_EQ(info->szDocName, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(info->pbPolicyId), area + 2);
    EXPECT_EQ(info->cbPolicyId, 2u);
    EXPECT_EQ(info->dwStatements, 3u);

    int count = 0;
    std::vector<POLICY_HANDLE> handles(3);
    // The array has room, but a count of 0 says otherwise. The call goes by the count: it reports
    // 3 and leaves the array untouched.
    EXPECT_EQ(POLICY_GetStatements(policy, &count, handles.data()), POLICY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(handles[0], 0u);
    ASSERT_EQ(POLICY_GetStatements(policy, &count, handles.data()), 0);
    std::vector<POLICY_HANDLE> more(3);
    ASSERT_EQ(POLICY_GetStatements(policy, &count, more.data()), 0);
    EXPECT_GT(more[0], handles[2]) << "every call issues new handles";

    // A first-version operation code reads as the identifier it stands for.
    EXPECT_EQ(StmtOperation(handles[1]), Arc("0.0.2.0.1.3"));
    qvt_policy_statement_info si{0, nullptr, 0};
    // The handles of the first call still work after the second one. Without room for the text
    // only the size is filled in, terminator included, and the statement number stays 0 until a
    // call succeeds.
    EXPECT_EQ(POLICY_GetStmtInfo(handles[0], &si), POLICY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(si.cbOperationId, kSign.size() + 1);
    EXPECT_EQ(si.dwStatementId, 0u);
    std::string text(si.cbOperationId, '\0');
    si.szOperationId = text.data();
    // The structure can be passed again as it is, because the failed call already left the needed
    // size in it.
    ASSERT_EQ(POLICY_GetStmtInfo(handles[0], &si), 0);
    EXPECT_EQ(si.dwStatementId, 5u);

    auto rules = Rules(handles[0]);
    ASSERT_EQ(rules.size(), 1u);
    qvt_policy_rule_info ri{0, 0, nullptr, nullptr, 0};
    ASSERT_EQ(POLICY_GetRuleInfo(rules[0], &ri), 0);
    EXPECT_EQ(ri.dwRuleType, 2u);
    auto conditionals = Conditionals(rules[0]);
    POLICY_HANDLE condition = 0;
    bool allowed = false;
    ASSERT_EQ(POLICY_GetConditions(conditionals[0], &condition, &allowed), 0);

    int len = 0;
    count = 0;
    POLICY_HANDLE first = 0;
    // GetExpression reports the length without the terminator, so the buffer is made one larger.
    std::string oper(kAnd.size() + 1, '\0');
    EXPECT_EQ(POLICY_GetExpression(condition, &len, nullptr, &first, &count, nullptr),
              POLICY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, static_cast<int>(kAnd.size()));
    EXPECT_EQ(count, 0) << "the text is checked first";
    // The length now suffices, so the check moves on to the count. It is still 0, so the call
    // fails once more and reports 3.
    EXPECT_EQ(POLICY_GetExpression(condition, &len, oper.data(), &first, &count, nullptr),
              POLICY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3);
    // Two places are enough for a count of 3, because the first operand has a parameter of its
    // own.
    POLICY_HANDLE rest[2] = {};
    ASSERT_EQ(POLICY_GetExpression(condition, &len, oper.data(), &first, &count, rest), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(POLICY_GetOperand(condition, &first), POLICY_E_NOT_OPERAND);
    // One variable can stand in for all three lengths, since an expression is refused whatever the
    // sizes are.
    EXPECT_EQ(POLICY_GetOperandInfo(condition, &len, nullptr, &len, nullptr, &len, nullptr),
              POLICY_E_IS_EXPRESSION);

    int t = 0, r = 0, v = 0;
    EXPECT_EQ(POLICY_GetOperandInfo(first, &t, nullptr, &r, nullptr, &v, nullptr),
              POLICY_E_BUFFER_TOO_SMALL);
    // The type counts its terminator, an absent relation counts as an empty text of 1, and the
    // value counts raw bytes only, 3 for "val".
    EXPECT_EQ(t, static_cast<int>(kType.size() + 1));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(v, 3);
    OperandInfo noRelation = Operand(first);
    EXPECT_EQ(noRelation.relation, "");
    EXPECT_EQ(noRelation.value, B("val"));
    EXPECT_EQ(Operand(rest[1]).value, B("x")) << "only the first value is given";
    POLICY_Release(policy);
}

TEST(ReadTest, BytesThatAreNotAPolicy) {
    // No bytes at all; a well-formed sequence that holds only the integer 5; an indefinite-length
    // header with nothing behind it; and a signed part that has a version but no policy.
    const Bytes cases[] = {
        {},
        {0x30, 0x03, 0x02, 0x01, 0x05},
        {0x30, 0x80},
        Seq({Ctx(2, Seq({Int(2)}))}),
    };
    for (const Bytes& bytes : cases) {
        POLICY_HANDLE h = 0;
        EXPECT_EQ(POLICY_ReadPolicy(static_cast<int>(bytes.size()), bytes.data(), &h),
                  POLICY_E_DECODE_FAILED);
        // A failed read must leave no handle behind, so there is nothing to release.
        EXPECT_EQ(h, 0u);
    }
}

}  // namespace
}  // namespace policytest
