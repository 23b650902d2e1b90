// Helpers for the policy library's tests: a small independent DER writer (to make policies
// the way another implementation would, including first-version ones), the two-call
// protocols as plain functions, and a fresh system root per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "policyapi/QvtPolicyAPI.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace policytest {

// The shared test support: files, hex texts, programs, system roots.
using namespace qvt::test;

// ---- DER -------------------------------------------------------------------------------------
Bytes Tlv(uint8_t tag, const Bytes& contents);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Seq(std::initializer_list<Bytes> members);
Bytes Int(int64_t value);
Bytes Enum(int64_t value);
Bytes Bool(bool value);
Bytes Oct(const std::string& text);
Bytes Oct(const Bytes& bytes);
Bytes Printable(const std::string& text);
Bytes Oid(const std::string& dotted);
// [n] explicit (constructed context-specific) around one element.
Bytes Ctx(int n, const Bytes& inner);
Bytes B(const std::string& text);

// Identifiers under the system's arc.
std::string Arc(const std::string& suffix);

// ---- Two-call protocols -----------------------------------------------------------------------
// Each asserts the first call's POLICY_E_BUFFER_TOO_SMALL and the second call's success.
Bytes TbsBytes(POLICY_HANDLE policy, bool asStored);
Bytes Encoded(POLICY_HANDLE policy);
Bytes Signature(POLICY_HANDLE policy);
std::vector<POLICY_HANDLE> Statements(POLICY_HANDLE policy);
std::vector<POLICY_HANDLE> Rules(POLICY_HANDLE statement);
std::vector<POLICY_HANDLE> Conditionals(POLICY_HANDLE rule);
std::vector<POLICY_HANDLE> Actions(POLICY_HANDLE conditional);
std::string StmtOperation(POLICY_HANDLE statement);

struct OperandInfo {
    std::string type;
    std::string relation;
    Bytes value;
};
OperandInfo Operand(POLICY_HANDLE operandOrExpression);

struct ExpressionInfo {
    std::string oper;
    std::vector<POLICY_HANDLE> operands;  // the first and the further ones
};
ExpressionInfo Expression(POLICY_HANDLE expression);

// ---- Signed policies -------------------------------------------------------------------------
// The DER of a policy of the one statement (which it takes over) with that description, signed
// (CMS, detached, SHA-256) by openssl with the certificate `signer` (PEM) and its `key`; the
// working files go to `folder`.
Bytes SignedPolicy(POLICY_HANDLE statement, const std::filesystem::path& signer,
                   const std::filesystem::path& key, const std::filesystem::path& folder,
                   const std::string& description = "Who may read these papers");

// ---- A signed policy of one encryption rule ----------------------------------------------------
// The first conditional of the rule holds for the recipient `user` (a UserInfo's DER: [0] a
// certificate, [1] a wildcard) and allows or refuses the encryption (`allowsUser`); the
// second holds for every other encryption and does the opposite. The refusal's words are the
// rule's `text`. A first conditional that allows may also enforce a detail (the DER of an
// EncrDetails value, `enforced`; none when empty).
struct EncryptionRule {
    Bytes user;
    bool allowsUser;
    std::string text;
    Bytes enforced = {};
    // The condition's EncrDetails DER (a [29] cipher, ...) in place of the recipient, when
    // given; `allowsUser` then says what the first conditional allows.
    Bytes condition = {};
};
// The DER of a policy with one encryption statement holding the rule, built with the policy
// library and signed (CMS, detached, SHA-256) by openssl with the certificate `signer` (PEM)
// and its `key`; the working files go to `folder`.
Bytes EncryptionPolicy(const EncryptionRule& rule, const std::filesystem::path& signer,
                       const std::filesystem::path& key, const std::filesystem::path& folder);

// The DER of a policy with one encryption statement whose rules of pure enforcement enforce
// the encryption details (each the DER of an EncrDetails value: [29] a cipher, [30] a
// recipient's UserInfo, ...), one rule each; built and signed as EncryptionPolicy.
Bytes EnforcingEncryptionPolicy(const std::vector<Bytes>& details,
                                const std::filesystem::path& signer,
                                const std::filesystem::path& key,
                                const std::filesystem::path& folder);

// ---- Fixture -----------------------------------------------------------------------------------
// Each test gets its own system root and temporary folder, `root_`.
using PolicyTest = qvt::test::SystemRootTest;

}  // namespace policytest
