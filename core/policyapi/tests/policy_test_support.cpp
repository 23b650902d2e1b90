#include "policy_test_support.h"

#include <sstream>

namespace policytest {

Bytes Tlv(uint8_t tag, const Bytes& contents) {
    Bytes out{tag};
    size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Seq(std::initializer_list<Bytes> members) { return Tlv(0x30, Cat(members)); }

namespace {
Bytes IntContents(int64_t value) {
    Bytes out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
    while (out.size() > 1 &&
           ((out[0] == 0 && (out[1] & 0x80) == 0) || (out[0] == 0xFF && (out[1] & 0x80) != 0))) {
        out.erase(out.begin());
    }
    return out;
}
}  // namespace

Bytes Int(int64_t value) { return Tlv(0x02, IntContents(value)); }
Bytes Enum(int64_t value) { return Tlv(0x0A, IntContents(value)); }
Bytes Bool(bool value) { return Tlv(0x01, {static_cast<uint8_t>(value ? 0xFF : 0x00)}); }
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Oct(const std::string& text) { return Tlv(0x04, B(text)); }
Bytes Oct(const Bytes& bytes) { return Tlv(0x04, bytes); }
Bytes Printable(const std::string& text) { return Tlv(0x13, B(text)); }
Bytes Ctx(int n, const Bytes& inner) { return Tlv(static_cast<uint8_t>(0xA0 | n), inner); }

Bytes Oid(const std::string& dotted) {
    std::vector<uint64_t> arcs;
    std::stringstream in(dotted);
    std::string part;
    while (std::getline(in, part, '.')) arcs.push_back(std::stoull(part));
    Bytes out;
    auto base128 = [&](uint64_t v) {
        Bytes groups{static_cast<uint8_t>(v & 0x7F)};
        for (v >>= 7; v != 0; v >>= 7)
            groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
        out.insert(out.end(), groups.begin(), groups.end());
    };
    base128(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
    return Tlv(0x06, out);
}

std::string Arc(const std::string& suffix) { return "1.3.6.1.4.1.32473." + suffix; }

Bytes TbsBytes(POLICY_HANDLE policy, bool asStored) {
    uint32_t n = 0;
    EXPECT_EQ(POLICY_GetTBSPolicyData(policy, &n, nullptr, asStored), POLICY_E_BUFFER_TOO_SMALL);
    Bytes out(n);
    EXPECT_EQ(POLICY_GetTBSPolicyData(policy, &n, out.data(), asStored), 0);
    EXPECT_EQ(n, out.size());
    return out;
}

Bytes Encoded(POLICY_HANDLE policy) {
    uint32_t n = 0;
    EXPECT_EQ(POLICY_EncodePolicy(policy, &n, nullptr), POLICY_E_BUFFER_TOO_SMALL);
    Bytes out(n);
    EXPECT_EQ(POLICY_EncodePolicy(policy, &n, out.data()), 0);
    return out;
}

Bytes Signature(POLICY_HANDLE policy) {
    uint32_t n = 0;
    EXPECT_EQ(POLICY_GetSignature(policy, nullptr, &n), POLICY_E_BUFFER_TOO_SMALL);
    Bytes out(n);
    EXPECT_EQ(POLICY_GetSignature(policy, out.data(), &n), 0);
    return out;
}

namespace {
template <class Fn>
std::vector<POLICY_HANDLE> HandlesOf(Fn fn) {
    int n = 0;
    int32_t hr = fn(&n, nullptr);
    if (hr == 0) {
        EXPECT_EQ(n, 0);
        return {};
    }
    EXPECT_EQ(hr, POLICY_E_BUFFER_TOO_SMALL);
    std::vector<POLICY_HANDLE> out(n);
    EXPECT_EQ(fn(&n, out.data()), 0);
    return out;
}
}  // namespace

std::vector<POLICY_HANDLE> Statements(POLICY_HANDLE h) {
    return HandlesOf([&](int* n, POLICY_HANDLE* a) { return POLICY_GetStatements(h, n, a); });
}
std::vector<POLICY_HANDLE> Rules(POLICY_HANDLE h) {
    return HandlesOf([&](int* n, POLICY_HANDLE* a) { return POLICY_GetStmtRules(h, n, a); });
}
std::vector<POLICY_HANDLE> Conditionals(POLICY_HANDLE h) {
    return HandlesOf([&](int* n, POLICY_HANDLE* a) { return POLICY_GetRuleConditionals(h, n, a); });
}
std::vector<POLICY_HANDLE> Actions(POLICY_HANDLE h) {
    return HandlesOf([&](int* n, POLICY_HANDLE* a) { return POLICY_GetActionOperations(h, n, a); });
}

std::string StmtOperation(POLICY_HANDLE statement) {
    qvt_policy_statement_info info{0, nullptr, 0};
    EXPECT_EQ(POLICY_GetStmtInfo(statement, &info), POLICY_E_BUFFER_TOO_SMALL);
    std::string text(info.cbOperationId, '\0');
    info.szOperationId = text.data();
    EXPECT_EQ(POLICY_GetStmtInfo(statement, &info), 0);
    text.resize(info.cbOperationId - 1);
    return text;
}

OperandInfo Operand(POLICY_HANDLE h) {
    int t = 0, r = 0, v = 0;
    EXPECT_EQ(POLICY_GetOperandInfo(h, &t, nullptr, &r, nullptr, &v, nullptr),
              POLICY_E_BUFFER_TOO_SMALL);
    std::string type(t, '\0'), relation(r, '\0');
    Bytes value(v);
    EXPECT_EQ(POLICY_GetOperandInfo(h, &t, type.data(), &r, relation.data(), &v, value.data()), 0);
    type.resize(t - 1);
    relation.resize(r - 1);
    return {type, relation, value};
}

ExpressionInfo Expression(POLICY_HANDLE h) {
    int len = 0, count = 0;
    POLICY_HANDLE first = 0;
    EXPECT_EQ(POLICY_GetExpression(h, &len, nullptr, &first, &count, nullptr),
              POLICY_E_BUFFER_TOO_SMALL);
    std::string oper(len + 1, '\0');
    EXPECT_EQ(POLICY_GetExpression(h, &len, oper.data(), &first, &count, nullptr),
              POLICY_E_BUFFER_TOO_SMALL);
    std::vector<POLICY_HANDLE> rest(count > 1 ? count - 1 : 0);
    EXPECT_EQ(POLICY_GetExpression(h, &len, oper.data(), &first, &count, rest.data()), 0);
    oper.resize(len);
    ExpressionInfo info{oper, {first}};
    info.operands.insert(info.operands.end(), rest.begin(), rest.end());
    return info;
}

namespace {

// An operand of the encryption statement's operation, relation "equal", over the value.
POLICY_HANDLE EncryptionOperand(const Bytes& value) {
    const ZUL_DATA_BLOB blob{static_cast<uint32_t>(value.size()),
                             const_cast<uint8_t*>(value.data())};
    POLICY_HANDLE operand = 0;
    EXPECT_EQ(POLICY_CreateOperand(0, Arc("0.0.2.0.1.3").c_str(), Arc("0.0.2.0.2.0").c_str(), 1,
                                   &blob, &operand),
              0);
    return operand;
}

}  // namespace

Bytes SignedPolicy(POLICY_HANDLE statement, const std::filesystem::path& signer,
                   const std::filesystem::path& key, const std::filesystem::path& folder,
                   const std::string& description) {
    QVT_POLICY_INFO info{};
    std::string id = "recipients";
    info.cbPolicyId = static_cast<uint32_t>(id.size());
    info.pbPolicyId = reinterpret_cast<uint8_t*>(id.data());
    info.szPolicyDesc = const_cast<char*>(description.c_str());
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    POLICY_HANDLE policy = 0;
    EXPECT_EQ(POLICY_CreatePolicy(&info, 1, &statement, &policy), 0);
    const std::filesystem::path tbs = folder / "policy.tbs", signature = folder / "policy.sig";
    WriteFile(tbs, TbsBytes(policy, false));
    OpensslExpectingSuccess({"cms", "-sign", "-binary", "-md", "sha256", "-in", tbs.string(),
                             "-signer", signer.string(), "-inkey", key.string(), "-outform", "DER",
                             "-out", signature.string()});
    const Bytes signed_ = ReadFile(signature);
    EXPECT_EQ(POLICY_SetSignature(policy, static_cast<uint32_t>(signed_.size()), signed_.data()),
              0);
    Bytes encoded = Encoded(policy);
    POLICY_Release(policy);
    return encoded;
}

Bytes EncryptionPolicy(const EncryptionRule& rule, const std::filesystem::path& signer,
                       const std::filesystem::path& key, const std::filesystem::path& folder) {
    POLICY_HANDLE statement = 0, made = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, Arc("0.0.2.0.1.3").c_str(), 0, nullptr, &statement), 0);
    EXPECT_EQ(POLICY_CreateRule(statement, nullptr, rule.text.c_str(), 0, 0, nullptr, &made), 0);
    POLICY_HANDLE first = 0, second = 0, condition = 0;
    EXPECT_EQ(POLICY_CreateOpInfoConditional(made, nullptr, nullptr, rule.allowsUser, 0, nullptr,
                                             false, nullptr, 0, nullptr, &first),
              0);
    // Encryption details: the recipient, [30] around the UserInfo, unless another is given.
    const Bytes detail = rule.condition.empty() ? Ctx(30, rule.user) : rule.condition;
    EXPECT_EQ(
        POLICY_CreateCondition(first, nullptr, EncryptionOperand(detail), 1, nullptr, &condition),
        0);
    if (!rule.enforced.empty()) {
        POLICY_HANDLE enforce = 0;
        EXPECT_EQ(POLICY_CreateEnforce(first, nullptr, EncryptionOperand(rule.enforced), 1, nullptr,
                                       &enforce),
                  0);
    }
    EXPECT_EQ(POLICY_CreateOpInfoConditional(made, nullptr, nullptr, !rule.allowsUser, 0, nullptr,
                                             false, nullptr, 0, nullptr, &second),
              0);
    return SignedPolicy(statement, signer, key, folder);
}

Bytes EnforcingEncryptionPolicy(const std::vector<Bytes>& details,
                                const std::filesystem::path& signer,
                                const std::filesystem::path& key,
                                const std::filesystem::path& folder) {
    POLICY_HANDLE statement = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, Arc("0.0.2.0.1.3").c_str(), 0, nullptr, &statement), 0);
    for (const Bytes& detail : details) {
        POLICY_HANDLE rule = 0, conditional = 0, enforce = 0;
        EXPECT_EQ(POLICY_CreateRule(statement, nullptr, nullptr, 1, 0, nullptr, &rule), 0);
        EXPECT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                                 nullptr, 0, nullptr, &conditional),
                  0);
        EXPECT_EQ(POLICY_CreateEnforce(conditional, nullptr, EncryptionOperand(detail), 1, nullptr,
                                       &enforce),
                  0);
    }
    return SignedPolicy(statement, signer, key, folder);
}

}  // namespace policytest
