// First-version policies, made here from the first-version module text, read and converted.
#include <cstdlib>
#include <filesystem>

#include "policy_test_support.h"
#include "win/registry.h"

namespace policytest {
namespace {

const std::string kSignOp = Arc("0.0.2.0.1.2");
const std::string kEncryptOp = Arc("0.0.2.0.1.3");
const std::string kAnd = Arc("0.0.2.0.0.0");
const std::string kOr = Arc("0.0.2.0.0.1");
const std::string kRelation = Arc("0.0.2.0.2.0");
const std::string kSha256 = "2.16.840.1.101.3.4.2.1";

// [n] explicit with a tag number above 30 (detail alternatives).
Bytes CtxHigh(int n, const Bytes& inner) {
    Bytes tagged = Tlv(0x00, inner);
    tagged[0] = 0xBF;
    tagged.insert(tagged.begin() + 1, static_cast<uint8_t>(n));
    return tagged;
}

// SIGN_PROFILE_IN_POLICY members, in order.
Bytes SignProfile(std::initializer_list<Bytes> members) { return Seq(members); }
Bytes Prov(const std::string& name) { return Ctx(0, Oct(name)); }
Bytes HashAlgo(const std::string& oid) { return Ctx(1, Oid(oid)); }
Bytes Bitmap(int live, const std::string& file) { return Ctx(5, Seq({Enum(live), Oct(file)})); }

// OpInfoConditional: condition [0], enforce [1] (profile DER inside OCTET STRINGs) and the
// actions of one PreConditionsAndAction.
Bytes Conditional(const Bytes* condition, const Bytes* enforce, int allowed = -1,
                  std::vector<int> actions = {}) {
    Bytes body;
    if (condition != nullptr) body = Cat({body, Ctx(0, Oct(*condition))});
    if (enforce != nullptr) body = Cat({body, Ctx(1, Oct(*enforce))});
    if (allowed >= 0) {
        Bytes ops;
        for (int code : actions) ops = Cat({ops, Seq({Ctx(0, Enum(code))})});
        Bytes pca = Seq({Int(allowed)});
        if (!actions.empty()) pca = Seq({Int(allowed), Ctx(1, Tlv(0x30, ops))});
        body = Cat({body, Ctx(2, Seq({pca}))});
    }
    return Tlv(0x30, body);
}

Bytes Statement(int id, int code, std::initializer_list<Bytes> conditionals) {
    return Seq({Int(id), Enum(code), Seq(conditionals)});
}

Bytes V1Tbs(const Bytes& body) {
    return Seq({Int(1), Oct("ID-1"), Ctx(0, Printable("Old policy")), body});
}
Bytes V1Policy(std::initializer_list<Bytes> statements) {
    return Seq({V1Tbs(Ctx(3, Seq(statements))), Oct("signature")});
}

class ImportTest : public PolicyTest {
protected:
    POLICY_HANDLE Read(const Bytes& der, int32_t expected = 0) {
        POLICY_HANDLE h = 0;
        EXPECT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &h), expected);
        return h;
    }
    // The single expression of the only rule's only conditional.
    POLICY_HANDLE OnlyExpression(POLICY_HANDLE policy, bool enforce, size_t statement = 0) {
        auto statements = Statements(policy);
        EXPECT_GT(statements.size(), statement);
        auto rules = Rules(statements[statement]);
        EXPECT_EQ(rules.size(), 1u);
        auto conditionals = Conditionals(rules[0]);
        EXPECT_EQ(conditionals.size(), 1u);
        POLICY_HANDLE h = 0;
        bool allowed = false;
        if (enforce) {
            EXPECT_EQ(POLICY_GetEnforce(conditionals[0], &h), 0);
        } else {
            EXPECT_EQ(POLICY_GetConditions(conditionals[0], &h, &allowed), 0);
        }
        return h;
    }
};

TEST_F(ImportTest, TextPolicyKeepsItsPartsAndItsFirstVersionSignature) {
    Bytes tbs = Seq({Int(1), Oct("OLD-7"), Ctx(0, Printable("desc")), Ctx(1, Printable("doc")),
                     Ctx(2, Seq({Printable("Policy text"), Int(4)}))});
    Bytes der = Seq({tbs, Oct("sig-bytes")});
    POLICY_HANDLE policy = Read(der);
    ASSERT_NE(policy, 0u);
    uint32_t size = 0;
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, nullptr, &size), POLICY_E_BUFFER_TOO_SMALL);
    std::vector<uint64_t> room((size + 7) / 8);
    auto* info = reinterpret_cast<QVT_POLICY_INFO*>(room.data());
    ASSERT_EQ(POLICY_GetPolicyInfo(policy, info, &size), 0);
    EXPECT_EQ(info->dwVersion, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info->pbPolicyId), info->cbPolicyId), "OLD-7");
    EXPECT_STREQ(info->szPolicyDesc, "desc");
    EXPECT_STREQ(info->szDocName, "doc");
    EXPECT_STREQ(info->szPolicyText, "Policy text");
    EXPECT_EQ(info->dwPromptType, 4u);
    // The signature covers the first-version bytes, whatever the flag.
    EXPECT_EQ(TbsBytes(policy, true), tbs);
    EXPECT_EQ(TbsBytes(policy, false), tbs);
    EXPECT_EQ(Signature(policy), B("sig-bytes"));
    EXPECT_EQ(Encoded(policy), der);
    EXPECT_EQ(POLICY_Release(policy), 0);
}

TEST_F(ImportTest, SignatureDetailsBecomeOperands) {
    Bytes both = SignProfile({Prov("Prov"), HashAlgo(kSha256)});
    Bytes one = SignProfile({Prov("Prov")});
    POLICY_HANDLE policy = Read(V1Policy({Statement(1, 2, {Conditional(nullptr, &both)}),
                                          Statement(2, 2, {Conditional(nullptr, &one)})}));
    ASSERT_NE(policy, 0u);
    POLICY_HANDLE enforce = OnlyExpression(policy, true);
    ExpressionInfo joined = Expression(enforce);
    EXPECT_EQ(joined.oper, kAnd);
    ASSERT_EQ(joined.operands.size(), 2u);
    OperandInfo prov = Operand(joined.operands[0]);
    EXPECT_EQ(prov.type, Arc("0.0.7.0.0"));
    EXPECT_EQ(prov.relation, kRelation);
    EXPECT_EQ(prov.value, CtxHigh(40, Printable("Prov")));
    OperandInfo hash = Operand(joined.operands[1]);
    EXPECT_EQ(hash.type, Arc("0.0.7.0.1"));
    EXPECT_EQ(hash.value, CtxHigh(41, Seq({Oid(kSha256)})));

    POLICY_HANDLE single = OnlyExpression(policy, true, 1);
    EXPECT_EQ(POLICY_IsOperand(single), 0);
    EXPECT_EQ(Operand(single).value, CtxHigh(40, Printable("Prov")));
    POLICY_Release(policy);
}

TEST_F(ImportTest, StatementsActionsAndSeveralConditionals) {
    Bytes sign = SignProfile({Prov("A"), HashAlgo(kSha256)});
    Bytes signOne = SignProfile({Prov("B")});
    Bytes encr = Seq({Ctx(0, Oct("E"))});
    POLICY_HANDLE policy = Read(V1Policy({
        Statement(1, 2, {Conditional(&sign, nullptr, 0, {2, 3})}),
        Statement(2, 3, {}),  // no conditionals: no statement
        Statement(3, 3, {Conditional(&encr, nullptr, 1), Conditional(&encr, nullptr)}),
        Statement(4, 2, {Conditional(&sign, nullptr, 1), Conditional(&signOne, nullptr)}),
    }));
    ASSERT_NE(policy, 0u);
    auto statements = Statements(policy);
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(StmtOperation(statements[0]), kSignOp);
    EXPECT_EQ(StmtOperation(statements[1]), kEncryptOp);

    // The first statement: a condition, allowed 0, and the two actions.
    auto rules = Rules(statements[0]);
    qvt_policy_rule_info ri{9, 8, nullptr, nullptr, 8};
    char d[8], t[8];
    ri.szDescription = d;
    ri.szRuleText = t;
    ASSERT_EQ(POLICY_GetRuleInfo(rules[0], &ri), 0);
    EXPECT_EQ(ri.dwRuleType, 0u);
    EXPECT_EQ(ri.cbDescription, 1u) << "present and empty";
    auto conditionals = Conditionals(rules[0]);
    POLICY_HANDLE condition = 0;
    bool allowed = true;
    ASSERT_EQ(POLICY_GetConditions(conditionals[0], &condition, &allowed), 0);
    EXPECT_FALSE(allowed);
    EXPECT_EQ(Expression(condition).operands.size(), 2u);
    auto actions = Actions(conditionals[0]);
    ASSERT_EQ(actions.size(), 2u);
    std::vector<std::string> ids;
    for (POLICY_HANDLE a : actions) {
        POLICY_HANDLE details = 0;
        int len = 64;
        char text[65];
        bool exec = true;
        ASSERT_EQ(POLICY_GetActionOperationInfo(a, &details, &len, text, &exec), 0);
        EXPECT_FALSE(exec);
        EXPECT_EQ(details, 0u);
        ids.push_back(text);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{kSignOp, kEncryptOp}));

    // Several conditionals: one disjunction with one condition per conditional.
    for (size_t s : {1u, 2u}) {
        POLICY_HANDLE any = OnlyExpression(policy, false, s);
        ExpressionInfo info = Expression(any);
        EXPECT_EQ(info.oper, kOr);
        ASSERT_EQ(info.operands.size(), 2u);
    }
    POLICY_HANDLE last = OnlyExpression(policy, false, 2);
    ExpressionInfo parts = Expression(last);
    EXPECT_EQ(Expression(parts.operands[0]).oper, kAnd);
    EXPECT_EQ(POLICY_IsOperand(parts.operands[1]), 0);
    POLICY_Release(policy);
}

TEST_F(ImportTest, FailuresFailTheReadAndLeaveNoHandles) {
    Bytes sign = SignProfile({Prov("A")});
    Bytes notAProfile = Int(5);
    Bytes empty = SignProfile({});
    struct Case {
        const char* name;
        Bytes der;
        int32_t expected;
    } cases[] = {
        {"action of code 4 has no identifier",
         V1Policy({Statement(1, 2, {Conditional(&sign, nullptr, 1, {4})})}),
         POLICY_E_ENCODE_FAILED},
        // The enumeration admits 0 to 6 only, so the decoding already refuses it.
        {"operation code outside 0 to 6",
         V1Policy({Statement(1, 9, {Conditional(nullptr, &sign)})}), POLICY_E_DECODE_FAILED},
        {"condition that is not a profile",
         V1Policy({Statement(1, 2, {Conditional(&notAProfile, nullptr, 1)})}),
         POLICY_E_DECODE_FAILED},
        {"joined condition that is not a profile",
         V1Policy({Statement(
             1, 2, {Conditional(&sign, nullptr, 1), Conditional(&notAProfile, nullptr)})}),
         POLICY_E_DECODE_FAILED},
        {"profile without details", V1Policy({Statement(1, 2, {Conditional(&empty, nullptr, 1)})}),
         POLICY_E_INVALIDARG},
        {"no identifier", Seq({Seq({Int(1), Oct(""), Ctx(2, Seq({Printable("t"), Int(0)}))})}),
         POLICY_E_ENCODE_FAILED},
    };
    for (const Case& c : cases) {
        POLICY_HANDLE before = 0;
        ASSERT_EQ(POLICY_CreateRule(0, nullptr, nullptr, 0, 0, nullptr, &before), 0);
        POLICY_Release(before);
        POLICY_HANDLE h = Read(c.der, c.expected);
        EXPECT_EQ(h, 0u) << c.name;
        POLICY_HANDLE after = 0;
        ASSERT_EQ(POLICY_CreateRule(0, nullptr, nullptr, 0, 0, nullptr, &after), 0);
        POLICY_Release(after);
        for (POLICY_HANDLE issued = before + 1; issued < after; ++issued) {
            EXPECT_EQ(POLICY_IsValidHandle(issued), POLICY_E_INVALID_HANDLE) << c.name;
        }
    }
}

// A bitmap detail's file path comes from the policy: it is carried as data and the file is
// never read (an existing file's contents must not end up in the policy).
TEST_F(ImportTest, BitmapFileIsKeptAsAPathAndNotRead) {
    auto image = root_ / "logo.bmp";
    WriteFile(image, B("SECRET IMAGE BYTES"));
    for (const std::string& path : {image.string(), (root_ / "missing.bmp").string()}) {
        Bytes profile = SignProfile({Bitmap(2, path)});
        POLICY_HANDLE policy = Read(V1Policy({Statement(1, 2, {Conditional(nullptr, &profile)})}));
        ASSERT_NE(policy, 0u);
        OperandInfo bitmap = Operand(OnlyExpression(policy, true));
        EXPECT_EQ(bitmap.type, Arc("0.0.7.0.6"));
        EXPECT_EQ(bitmap.value, CtxHigh(45, Seq({Enum(2), Oct(path)})));
        POLICY_Release(policy);
    }
    EXPECT_EQ(ReadFile(image), B("SECRET IMAGE BYTES"));
}

TEST_F(ImportTest, ImportOldPolicy) {
    Bytes sign = SignProfile({Prov("A")});
    Bytes v1 = V1Policy({Statement(1, 2, {Conditional(nullptr, &sign)})});
    ZUL_DATA_BLOB in{static_cast<uint32_t>(v1.size()), v1.data()};
    ZUL_DATA_BLOB out{};
    ASSERT_EQ(POLICY_ImportOldPolicy(in, &out), 0);
    Bytes converted(out.pbData, out.pbData + out.cbData);
    std::free(out.pbData);
    // The result is a second-version policy without signature.
    POLICY_HANDLE policy = Read(converted);
    EXPECT_EQ(POLICY_GetSignature(policy, nullptr, &out.cbData), POLICY_E_NO_SIGNATURE);
    EXPECT_EQ(Statements(policy).size(), 1u);
    POLICY_Release(policy);

    ZUL_DATA_BLOB v2{static_cast<uint32_t>(converted.size()), converted.data()};
    EXPECT_EQ(POLICY_ImportOldPolicy(v2, &out), POLICY_E_INVALIDARG);
    uint8_t garbage[] = {0x04, 0x01, 0x00};
    EXPECT_EQ(POLICY_ImportOldPolicy(ZUL_DATA_BLOB{sizeof garbage, garbage}, &out),
              POLICY_E_DECODE_FAILED);
}

// What the second version has no place for is left out, with a warning in the log.
TEST_F(ImportTest, WhatTheConversionLeavesOutIsLogged) {
    Bytes sign = SignProfile({Prov("A"), Bitmap(2, "C:\\logo.bmp")});
    // An action with details, and a second set of actions.
    Bytes pca = Ctx(2, Seq({Seq({Int(1), Ctx(1, Seq({Seq({Ctx(0, Enum(2)), Ctx(1, Oct("d"))})}))}),
                            Seq({Int(0)})}));
    Bytes conditional = Seq({Ctx(0, Oct(sign)), pca});
    auto policy = root_ / "old.der", log = root_ / "policy.log";
    WriteFile(policy, V1Policy({Statement(1, 2, {conditional}), Statement(2, 3, {})}));

    std::string settings =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenda Technologies\\Quenda QVT]\n"
        "\"LogLevel\"=dword:00000004\n\"LogFile\"=\"" +
        log.string() + "\"\n";
    ASSERT_EQ(qvt::win::RegImportText(settings), 0);
    ASSERT_EQ(RunTool({POLICY_READER, policy.string()}).exitCode, 0);

    Bytes text = ReadFile(log);
    std::string lines(text.begin(), text.end());
    for (const char* expected :
         {"statement 2 has no conditionals and is left out",
          "details of an action operation are left out",
          "preconditions, log settings, audit servers and further action sets are left out",
          "bitmap detail names a file; the path is kept, the file is not read"}) {
        EXPECT_NE(lines.find(std::string("QvtPolicyAPI: ") + expected), std::string::npos)
            << expected << "\n"
            << lines;
    }
    EXPECT_NE(lines.find("WRN:"), std::string::npos);
}

TEST(CorpusTest, EverySeedOfTheFuzzCorpusReads) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR)) {
        Bytes der = ReadFile(entry.path());
        POLICY_HANDLE h = 0;
        EXPECT_EQ(POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &h), 0)
            << entry.path();
        POLICY_Release(h);
        ++seeds;
    }
    EXPECT_GE(seeds, 4);
}

}  // namespace
}  // namespace policytest
