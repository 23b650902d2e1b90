// A policy built, signed with the real `openssl` command, encoded, read back and walked.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "policy_test_support.h"

namespace policytest {
namespace {

const std::string kSign = Arc("0.0.2.0.1.2");
const std::string kEncrypt = Arc("0.0.2.0.1.3");
const std::string kAnd = Arc("0.0.2.0.0.0");
const std::string kOr = Arc("0.0.2.0.0.1");
const std::string kRelation = Arc("0.0.2.0.2.0");
const std::string kProvider = Arc("0.0.7.0.0");
const std::string kHash = Arc("0.0.7.0.1");
const std::string kPreText = Arc("0.0.7.0.3");

// With parent 0 the operand stays loose until its handle is passed to a creator; otherwise it
// joins the parent at once. The blob's data pointer is not const, hence the cast.
POLICY_HANDLE MakeOperand(POLICY_HANDLE parent, const std::string& type, const std::string& value) {
    ZUL_DATA_BLOB blob{static_cast<uint32_t>(value.size()),
                       reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()))};
    POLICY_HANDLE h = 0;
    EXPECT_EQ(POLICY_CreateOperand(parent, type.c_str(), kRelation.c_str(), 1, &blob, &h), 0);
    return h;
}

// Two statements. The first is built mostly bottom-up (children passed to their parent's
// creator), the second top-down. The first conditional gets its action before its
// condition and enforce; the encoding puts them in schema order anyway.
POLICY_HANDLE BuildPolicy() {
    POLICY_HANDLE rule1 = 0;
    EXPECT_EQ(
        POLICY_CreateRule(0, "Signing rule", "Sign with a strong hash", 0, 0, nullptr, &rule1), 0);
    POLICY_HANDLE details = 0;
    // A null operator makes an expression that stands for a single operand, so exactly one operand
    // has to be added below it.
    EXPECT_EQ(POLICY_CreateExpression(0, nullptr, 0, 0, nullptr, &details), 0);
    MakeOperand(details, kPreText, "Approved");
    POLICY_HANDLE action1 = 0;
    // The action has no parent yet. It takes the details expression as its child and is itself
    // handed to the conditional further down.
    EXPECT_EQ(POLICY_AddActionOperation(0, kEncrypt.c_str(), true, &details, &action1), 0);

    uint8_t trail[] = {0x01, 0x02, 0x03};
    ZUL_DATA_BLOB trailId{sizeof trail, trail};
    qvt_policy_audit_server audit{&trailId, const_cast<char*>("audit.example")};
    POLICY_HANDLE c1 = 0;
    // The action comes in through the child array here, so it is attached before the condition and
    // the enforce exist.
    EXPECT_EQ(POLICY_CreateOpInfoConditional(rule1, nullptr, nullptr, true, 1, &action1, true,
                                             "logged", 1, &audit, &c1),
              0);

    POLICY_HANDLE prov = MakeOperand(0, kProvider, "Quenda Provider");
    POLICY_HANDLE alt1 = MakeOperand(0, kHash, "sha256");
    POLICY_HANDLE alt2 = MakeOperand(0, kHash, "sha384");
    POLICY_HANDLE nested = 0;
    // The count includes the operand passed on its own: alt1 is the first, and the array holds the
    // remaining 2 - 1 = 1, which is alt2. An array of two entries would need a count of 3.
    EXPECT_EQ(POLICY_CreateExpression(0, kOr.c_str(), alt1, 2, &alt2, &nested), 0);
    POLICY_HANDLE condition = 0;
    // The same counting applies across kinds: an operand comes first and the nested OR expression
    // is the one array entry. The reader must later give them back in this order.
    EXPECT_EQ(POLICY_CreateCondition(c1, kAnd.c_str(), prov, 2, &nested, &condition), 0);
    POLICY_HANDLE token = MakeOperand(0, kProvider, "Token Provider");
    POLICY_HANDLE enforce = 0;
    // A count of 1 is used up by the token operand, so the array may be null.
    EXPECT_EQ(POLICY_CreateEnforce(c1, nullptr, token, 1, nullptr, &enforce), 0);

    POLICY_HANDLE stmt1 = 0;
    // The rule was made without a parent, and its whole subtree joins the statement through this
    // one handle.
    EXPECT_EQ(POLICY_CreateStmt(0, kSign.c_str(), 1, &rule1, &stmt1), 0);

    POLICY_HANDLE stmt2 = 0;
    // From here on each object names its parent at creation, so the child counts are zero and the
    // arrays null.
    EXPECT_EQ(POLICY_CreateStmt(0, kEncrypt.c_str(), 0, nullptr, &stmt2), 0);
    POLICY_HANDLE rule2 = 0;
    EXPECT_EQ(POLICY_CreateRule(stmt2, nullptr, nullptr, 1, 0, nullptr, &rule2), 0);
    POLICY_HANDLE c2 = 0;
    // No condition or enforce is ever added to this conditional, and both flags are false. The
    // reading side uses it to check how absent parts are reported.
    EXPECT_EQ(POLICY_CreateOpInfoConditional(rule2, nullptr, nullptr, false, 0, nullptr, false,
                                             nullptr, 0, nullptr, &c2),
              0);
    POLICY_HANDLE action2 = 0;
    EXPECT_EQ(POLICY_AddActionOperation(c2, kSign.c_str(), false, nullptr, &action2), 0);

    uint8_t id[] = {'P', '-', '7'};
    QVT_POLICY_INFO info{};
    // The identifier is raw bytes with a length and has no terminator.
    info.cbPolicyId = sizeof id;
    info.pbPolicyId = id;
    info.szPolicyDesc = const_cast<char*>("Corporate signing");
    info.szDocName = const_cast<char*>("contract.doc");
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    // The array order is the order in the encoding: the reader is expected to list the signing
    // statement first.
    POLICY_HANDLE statements[] = {stmt1, stmt2};
    POLICY_HANDLE policy = 0;
    EXPECT_EQ(POLICY_CreatePolicy(&info, 2, statements, &policy), 0);
    return policy;
}

// (depth, type) of every element as `openssl asn1parse` prints it.
std::vector<std::pair<int, std::string>> Asn1Parse(const std::filesystem::path& der) {
    // The tool decodes the file without knowing anything of the policy schema, so its listing is a
    // view of the structure that does not depend on the library.
    const ToolResult parsed = Openssl({"asn1parse", "-inform", "DER", "-in", der.string()});
    EXPECT_EQ(parsed.exitCode, 0);
    std::vector<std::pair<int, std::string>> items;
    std::stringstream lines(parsed.output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t d = line.find("d=");
        // The search for the colon starts at the length field, which skips the colon behind the
        // offset at the start of the line. In "2:d=1  hl=2 l=   1 prim: INTEGER           :02" it
        // finds the one after "prim".
        size_t colon = line.find(": ", line.find("l="));
        // Lines that lack either mark are not elements and are passed over.
        if (d == std::string::npos || colon == std::string::npos) continue;
        std::string type = line.substr(colon + 2);
        // The type ends at a value's colon or at the padding, whichever comes first. "INTEGER
        // :02" becomes "INTEGER", and "cont [ 2 ]" keeps its single spaces because only a double
        // space ends it.
        type = type.substr(0, std::min(type.find(':'), type.find("  ")));
        while (!type.empty() && type.back() == ' ') type.pop_back();
        // The number conversion stops at the first character that is not a digit, so "1  hl=2"
        // gives depth 1.
        items.emplace_back(std::stoi(line.substr(d + 2)), type);
    }
    return items;
}

class BuildReadTest : public PolicyTest {};

// The bytes to sign are followed through the whole cycle: taken from the built policy, signed
// outside the library, found again in the encoding, and taken once more from the policy read back.
// After that the getters walk the tree and compare it with what BuildPolicy put in.
TEST_F(BuildReadTest, SignedPolicyRoundTripsThroughOpensslAndTheGetters) {
    POLICY_HANDLE built = BuildPolicy();
    // The flag is false for a policy assembled from objects and true further down, where the
    // stored bytes of a policy that was read are wanted.
    Bytes tbs = TbsBytes(built, false);
    EXPECT_EQ(TbsBytes(built, false), tbs) << "the bytes to sign are the same on every call";

    // Sign with a key made now.
    auto key = root_ / "key.pem", pub = root_ / "pub.pem", data = root_ / "tbs.der",
         sig = root_ / "sig.bin";
    WriteFile(data, tbs);
    ASSERT_EQ(Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                       key.string()})
                  .exitCode,
              0);
    ASSERT_EQ(Openssl({"pkey", "-in", key.string(), "-pubout", "-out", pub.string()}).exitCode, 0);
    // An ECDSA signature in DER varies in length from run to run, so its size is taken from the
    // file and not assumed.
    ASSERT_EQ(
        Openssl({"dgst", "-sha256", "-sign", key.string(), "-out", sig.string(), data.string()})
            .exitCode,
        0);
    Bytes signature = ReadFile(sig);
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ(POLICY_SetSignature(built, static_cast<uint32_t>(signature.size()), signature.data()),
              0);
    // A signature is set on a built policy and fetched from one that was read. Each call refuses
    // the other kind of policy, even though a signature has just been set here.
    EXPECT_EQ(POLICY_GetSignature(built, nullptr, nullptr), POLICY_E_WRONG_OBJECT);
    Bytes whole = Encoded(built);
    // The encoding carries exactly the signed bytes right behind its outer header.
    ASSERT_GT(whole.size(), tbs.size());
    // In DER a second byte below 0x80 is the length itself, which makes a header of 2 bytes.
    // Otherwise its low seven bits count the length bytes that follow: 0x82 gives 2 + 2 = 4.
    size_t header = whole[1] < 0x80 ? 2 : 2 + (whole[1] & 0x7F);
    EXPECT_TRUE(std::equal(tbs.begin(), tbs.end(), whole.begin() + static_cast<long>(header)));
    EXPECT_EQ(POLICY_Release(built), 0);

    POLICY_HANDLE policy = 0;
    ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(whole.size()), whole.data(), &policy), 0);
    EXPECT_EQ(POLICY_SetSignature(policy, 1, whole.data()), POLICY_E_WRONG_OBJECT);
    Bytes stored = TbsBytes(policy, true);
    EXPECT_EQ(stored, tbs);
    EXPECT_EQ(Signature(policy), signature);
    auto storedPath = root_ / "stored.der";
    WriteFile(storedPath, stored);
    // The verification runs over the bytes fetched from the policy that was read, so success shows
    // that reading left the signed content unchanged to the byte.
    const ToolResult verdict = Openssl({"dgst", "-sha256", "-verify", pub.string(), "-signature",
                                        sig.string(), storedPath.string()});
    EXPECT_EQ(verdict.exitCode, 0);
    EXPECT_NE(verdict.output.find("Verified OK"), std::string::npos);

    // Policy information.
    uint32_t size = 0;
    // A null buffer with size 0 asks for the size, which covers the structure and the texts packed
    // behind it.
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, nullptr, &size), POLICY_E_BUFFER_TOO_SMALL);
    // The elements are 64-bit so that the block is aligned for the structure placed in it. The
    // division rounds up: 101 bytes need 13 elements, or 104 bytes.
    std::vector<uint64_t> room((size + 7) / 8);
    auto* info = reinterpret_cast<QVT_POLICY_INFO*>(room.data());
    uint32_t again = size;
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, info, &again), 0);
    EXPECT_EQ(again, size);
    // BuildPolicy left the version field at zero, so the 2 is what the encoder writes on its own.
    EXPECT_EQ(info->dwVersion, 2u);
    EXPECT_EQ(info->dwBodyKind, POLICY_BODY_STATEMENTS);
    EXPECT_EQ(info->dwStatements, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info->pbPolicyId), info->cbPolicyId), "P-7");
    EXPECT_STREQ(info->szPolicyDesc, "Corporate signing");
    EXPECT_STREQ(info->szDocName, "contract.doc");

    // Statement 1.
    auto statements = Statements(policy);
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(StmtOperation(statements[0]), kSign);
    EXPECT_EQ(StmtOperation(statements[1]), kEncrypt);
    auto rules = Rules(statements[0]);
    ASSERT_EQ(rules.size(), 1u);
    char desc[64], text[64];
    // The 99 is a marker: the rule type expected is 0, and starting from 0 would not show that the
    // call wrote it.
    qvt_policy_rule_info ri{99, sizeof desc, desc, text, sizeof text};
    ASSERT_EQ(POLICY_GetRuleInfo(rules[0], &ri), 0);
    EXPECT_EQ(ri.dwRuleType, 0u);
    EXPECT_STREQ(desc, "Signing rule");
    EXPECT_STREQ(text, "Sign with a strong hash");
    // The size that went in as capacity comes back as the size used, terminator included: 12
    // characters and a null make 13.
    EXPECT_EQ(ri.cbDescription, sizeof "Signing rule");

    auto conditionals = Conditionals(rules[0]);
    ASSERT_EQ(conditionals.size(), 1u);
    POLICY_HANDLE condition = 0, enforce = 0;
    bool allowed = false;
    ASSERT_EQ(POLICY_GetConditions(conditionals[0], &condition, &allowed), 0);
    EXPECT_TRUE(allowed);
    // The answer is a code and not a truth value: 0 for an operand, POLICY_E_IS_EXPRESSION for a
    // real expression.
    EXPECT_EQ(POLICY_IsOperand(condition), POLICY_E_IS_EXPRESSION);
    ExpressionInfo all = Expression(condition);
    EXPECT_EQ(all.oper, kAnd);
    ASSERT_EQ(all.operands.size(), 2u);
    EXPECT_EQ(POLICY_IsOperand(all.operands[0]), 0);
    OperandInfo provider = Operand(all.operands[0]);
    EXPECT_EQ(provider.type, kProvider);
    EXPECT_EQ(provider.relation, kRelation);
    EXPECT_EQ(provider.value, B("Quenda Provider"));
    ExpressionInfo any = Expression(all.operands[1]);
    EXPECT_EQ(any.oper, kOr);
    ASSERT_EQ(any.operands.size(), 2u);
    POLICY_HANDLE first = 0;
    // An operand's value can be read through the handle that GetOperand issues, as here, or
    // straight through the handle listed in the expression, as for the second alternative.
    ASSERT_EQ(POLICY_GetOperand(any.operands[0], &first), 0);
    EXPECT_EQ(Operand(first).value, B("sha256"));
    EXPECT_EQ(Operand(any.operands[1]).value, B("sha384"));

    ASSERT_EQ(POLICY_GetEnforce(conditionals[0], &enforce), 0);
    ASSERT_NE(enforce, 0u);
    EXPECT_EQ(POLICY_IsOperand(enforce), 0);
    // The kind of object is reported even though every output pointer is null.
    EXPECT_EQ(POLICY_GetExpression(enforce, nullptr, nullptr, nullptr, nullptr, nullptr),
              POLICY_E_NOT_EXPRESSION);
    EXPECT_EQ(Operand(enforce).value, B("Token Provider"));

    auto actions = Actions(conditionals[0]);
    ASSERT_EQ(actions.size(), 1u);
    POLICY_HANDLE detailsHandle = 99;
    int len = 0;
    bool exec = false;
    // With no room for the text the call fails but still reports the length, and it puts 0 in
    // place of the 99 in the details handle, so nothing is issued on this attempt.
    ASSERT_EQ(POLICY_GetActionOperationInfo(actions[0], &detailsHandle, &len, nullptr, &exec),
              POLICY_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(detailsHandle, 0u);
    EXPECT_EQ(len, 29);
    // One character more than the reported 29, which leaves room for the terminator.
    char opText[30];
    ASSERT_EQ(POLICY_GetActionOperationInfo(actions[0], &detailsHandle, &len, opText, &exec), 0);
    EXPECT_EQ(std::string(opText), kEncrypt);
    EXPECT_TRUE(exec);
    ASSERT_NE(detailsHandle, 0u);
    EXPECT_EQ(Operand(detailsHandle).value, B("Approved"));

    // Statement 2.
    auto rules2 = Rules(statements[1]);
    ASSERT_EQ(rules2.size(), 1u);
    // Zero sizes and null buffers are enough here because this rule has neither a description nor
    // a text.
    qvt_policy_rule_info ri2{99, 0, nullptr, nullptr, 0};
    ASSERT_EQ(POLICY_GetRuleInfo(rules2[0], &ri2), 0);
    EXPECT_EQ(ri2.dwRuleType, 1u);
    EXPECT_EQ(ri2.cbDescription, 0u);
    EXPECT_EQ(ri2.cbRuleText, 0u);
    auto conditionals2 = Conditionals(rules2[0]);
    ASSERT_EQ(conditionals2.size(), 1u);
    // An absent condition is no error: the call succeeds and overwrites the handle left from the
    // first conditional with 0. The enforce below behaves the same way.
    ASSERT_EQ(POLICY_GetConditions(conditionals2[0], &condition, &allowed), 0);
    EXPECT_EQ(condition, 0u);
    EXPECT_FALSE(allowed);
    ASSERT_EQ(POLICY_GetEnforce(conditionals2[0], &enforce), 0);
    EXPECT_EQ(enforce, 0u);
    auto actions2 = Actions(conditionals2[0]);
    ASSERT_EQ(actions2.size(), 1u);
    // The length is both input and output, so it is set again as the capacity before the call.
    len = 29;
    ASSERT_EQ(POLICY_GetActionOperationInfo(actions2[0], &detailsHandle, &len, opText, &exec), 0);
    EXPECT_EQ(std::string(opText), kSign);
    EXPECT_FALSE(exec);
    EXPECT_EQ(detailsHandle, 0u);

    // Releasing the policy releases every handle the getters issued.
    EXPECT_EQ(POLICY_Release(policy), 0);
    for (POLICY_HANDLE h : {policy, statements[0], rules[0], conditionals[0], condition,
                            all.operands[1], first, detailsHandle, actions2[0]}) {
        // Zero stands for no object. The second conditional set condition and detailsHandle to 0,
        // so those two are passed over here.
        if (h != 0) {
            EXPECT_EQ(POLICY_IsValidHandle(h), POLICY_E_INVALID_HANDLE) << h;
        }
    }
}

TEST_F(BuildReadTest, AnIndependentReaderSeesTheSchemaStructure) {
    POLICY_HANDLE built = BuildPolicy();
    // Any bytes will do as a signature, since this test looks only at the structure and verifies
    // nothing.
    uint8_t sig[] = {0xDE, 0xAD};
    ASSERT_EQ(POLICY_SetSignature(built, sizeof sig, sig), 0);
    auto path = root_ / "policy.der";
    WriteFile(path, Encoded(built));
    POLICY_Release(built);

    auto items = Asn1Parse(path);
    // Only the start of the listing is spelled out, from the outer sequence down to the first
    // condition. The numbers are nesting depths, so a field in the wrong place shows up as a
    // changed depth or order.
    const std::vector<std::pair<int, std::string>> head = {
        {0, "SEQUENCE"},                            // QVTPolicy
        {1, "cont [ 2 ]"},                          // tobeSignedPolicy, second-version alternative
        {2, "SEQUENCE"},                            // QVTTBSPolicy
        {3, "INTEGER"},                             // version
        {3, "cont [ 2 ]"},                          // thePolicy
        {4, "SEQUENCE"},                            // PolicyV2
        {5, "OCTET STRING"},                        // policyId
        {5, "cont [ 0 ]"},                          // policyDesc
        {6, "PRINTABLESTRING"}, {5, "cont [ 1 ]"},  // docName
        {6, "PRINTABLESTRING"}, {5, "cont [ 3 ]"},  // policyBody: statements
        {6, "cont [ 1 ]"},                          // v2Stmts
        {7, "SEQUENCE"},                            // the statements
        {8, "SEQUENCE"},                            // statement 1
        {9, "INTEGER"},                             // policyStmtId
        {9, "cont [ 2 ]"},                          // operation identifier
        {10, "OBJECT"},         {9, "SEQUENCE"},    // qvtRules
        {10, "SEQUENCE"},                           // rule
        {11, "SEQUENCE"},                           // operationConditionals
        {12, "SEQUENCE"},                           // conditional
        {13, "cont [ 0 ]"},  // conditionOpInfo first, though created after the action
    };
    // Stops the test before the range below could run past the end of a shorter listing.
    ASSERT_GE(items.size(), head.size());
    std::vector<std::pair<int, std::string>> seen(items.begin(),
                                                  items.begin() + static_cast<long>(head.size()));
    EXPECT_EQ(seen, head);
    // Depth 1 places the signature beside the signed part, directly in the outer sequence, and
    // being the last element it closes the encoding.
    EXPECT_EQ(items.back(), std::make_pair(1, std::string("OCTET STRING")));  // the signature
    // bAllowed, bLogEnable and a_priory_exec true in the first conditional; in the second
    // only bAllowed (false): the false DEFAULTs are not written.
    EXPECT_EQ(
        std::count_if(items.begin(), items.end(), [](auto& i) { return i.second == "BOOLEAN"; }),
        4);
}

}  // namespace
}  // namespace policytest
