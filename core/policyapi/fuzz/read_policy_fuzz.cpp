// Fuzz target: arbitrary bytes through POLICY_ReadPolicy and, when they read, a full walk of
// the policy with the getters, the encodings and the release.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "policyapi/QvtPolicyAPI.h"

namespace {

// Aborting makes a broken expectation a crash the fuzzer records with its input, and unlike assert
// it also works in builds with NDEBUG.
void Check(bool ok) {
    if (!ok) std::abort();
}

void WalkExpression(POLICY_HANDLE e, int depth);

// Asks for the sizes with null buffers, then fetches with buffers of those sizes, which must
// succeed. Any other first answer means there is nothing to fetch and is accepted.
void WalkOperand(POLICY_HANDLE h) {
    int type = 0, relation = 0, value = 0;
    if (POLICY_GetOperandInfo(h, &type, nullptr, &relation, nullptr, &value, nullptr) !=
        POLICY_E_BUFFER_TOO_SMALL) {
        return;
    }
    std::vector<char> t(type), r(relation);
    // The extra byte keeps the vector from being empty, so data() is not null for a value of
    // length 0.
    std::vector<uint8_t> v(value + 1);
    Check(POLICY_GetOperandInfo(h, &type, t.data(), &relation, r.data(), &value, v.data()) == 0);
}

void WalkExpression(POLICY_HANDLE e, int depth) {
    // Handle 0 stands for no expression. The depth limit bounds the recursion, so deeply nested
    // input cannot exhaust the stack.
    if (e == 0 || depth > 64) return;
    // These calls answer 0 for success, so 0 here means that the handle is an operand.
    if (POLICY_IsOperand(e) == 0) {
        POLICY_HANDLE op = 0;
        if (POLICY_GetOperand(e, &op) == 0) WalkOperand(op);
        WalkOperand(e);
        return;
    }
    int len = 0, count = 0;
    POLICY_HANDLE first = 0;
    if (POLICY_GetExpression(e, &len, nullptr, &first, &count, nullptr) !=
        POLICY_E_BUFFER_TOO_SMALL)
        return;
    std::vector<char> text(len + 1);
    // The text now fits but the handle array is still missing, so the call must go on answering
    // that the buffer is too small. Only the third call has room for everything.
    if (POLICY_GetExpression(e, &len, text.data(), &first, &count, nullptr) !=
        POLICY_E_BUFFER_TOO_SMALL)
        return;
    // The count includes the first operand, which is returned separately: a count of 3 needs room
    // for 2 more. One slot is kept for smaller counts so that the pointer is not null.
    std::vector<POLICY_HANDLE> rest(count > 1 ? count - 1 : 1);
    Check(POLICY_GetExpression(e, &len, text.data(), &first, &count, rest.data()) == 0);
    WalkExpression(first, depth + 1);
    for (int i = 0; i + 1 < count; ++i) WalkExpression(rest[i], depth + 1);
}

// Lists handles in two calls: fn reports the count, then fills a vector of that size. Success on
// the first call, without a buffer, means an empty list.
template <class Fn>
std::vector<POLICY_HANDLE> Handles(Fn fn) {
    int n = 0;
    int32_t hr = fn(&n, nullptr);
    if (hr == 0) return {};
    Check(hr == POLICY_E_BUFFER_TOO_SMALL);
    std::vector<POLICY_HANDLE> out(n);
    Check(fn(&n, out.data()) == 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    POLICY_HANDLE policy = 0;
    if (POLICY_ReadPolicy(static_cast<int>(size), data, &policy) != 0) return 0;

    uint32_t n = 0;
    if (POLICY_GetPolicyInfo(policy, nullptr, &n) == POLICY_E_BUFFER_TOO_SMALL) {
        // Rounds the size up to whole 8-byte words, which also aligns the buffer for the
        // structure: 20 bytes give 3 words.
        std::vector<uint64_t> info((n + 7) / 8);
        Check(POLICY_GetPolicyInfo(policy, reinterpret_cast<QVT_POLICY_INFO*>(info.data()), &n) ==
              0);
    }
    n = 0;
    if (POLICY_GetTBSPolicyData(policy, &n, nullptr, true) == POLICY_E_BUFFER_TOO_SMALL) {
        std::vector<uint8_t> tbs(n);
        Check(POLICY_GetTBSPolicyData(policy, &n, tbs.data(), true) == 0);
    }
    n = 0;
    if (POLICY_GetSignature(policy, nullptr, &n) == POLICY_E_BUFFER_TOO_SMALL) {
        std::vector<uint8_t> sig(n);
        Check(POLICY_GetSignature(policy, sig.data(), &n) == 0);
    }
    for (POLICY_HANDLE s :
         Handles([&](int*c, POLICY_HANDLE*h) { return POLICY_GetStatements(policy, c, h); })) {
        char id[128];
        qvt_policy_statement_info si{0, id, sizeof id};
        // The id buffer has a fixed size and the result is not checked, so the walk goes on to the
        // rules whatever the call answers.
        POLICY_GetStmtInfo(s, &si);
        for (POLICY_HANDLE r :
             Handles([&](int*c, POLICY_HANDLE*h) { return POLICY_GetStmtRules(s, c, h); })) {
            qvt_policy_rule_info ri{};
            if (POLICY_GetRuleInfo(r, &ri) == POLICY_E_BUFFER_TOO_SMALL) {
                // The sizes reported by the first call stay in ri and tell the second call how
                // much room there is.
                std::vector<char> d(ri.cbDescription + 1), t(ri.cbRuleText + 1);
                ri.szDescription = d.data();
                ri.szRuleText = t.data();
                Check(POLICY_GetRuleInfo(r, &ri) == 0);
            }
            for (POLICY_HANDLE c : Handles(
                     [&](int*k, POLICY_HANDLE*h) { return POLICY_GetRuleConditionals(r, k, h); })) {
                POLICY_HANDLE cond = 0, enf = 0;
                bool allowed = false;
                Check(POLICY_GetConditions(c, &cond, &allowed) == 0);
                Check(POLICY_GetEnforce(c, &enf) == 0);
                WalkExpression(cond, 0);
                WalkExpression(enf, 0);
                for (POLICY_HANDLE a : Handles([&](int*k, POLICY_HANDLE*h) {
                         return POLICY_GetActionOperations(c, k, h);
                     })) {
                    POLICY_HANDLE details = 0;
                    int len = 0;
                    bool exec = false;
                    if (POLICY_GetActionOperationInfo(a, &details, &len, nullptr, &exec) ==
                        POLICY_E_BUFFER_TOO_SMALL) {
                        std::vector<char> text(len + 1);
                        Check(POLICY_GetActionOperationInfo(a, &details, &len, text.data(),
                                                            &exec) == 0);
                        WalkExpression(details, 0);
                    }
                }
            }
        }
    }
    // The release comes last because the handles walked above belong to the policy. Afterwards the
    // old handle must be reported as invalid.
    Check(POLICY_Release(policy) == 0);
    Check(POLICY_IsValidHandle(policy) == POLICY_E_INVALID_HANDLE);
    return 0;
}
