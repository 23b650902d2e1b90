// CEvalStmtPol: the statement evaluator of policy enforcement. It takes the statement that
// governs an operation record, applies the enforcement parameters the statement sets,
// evaluates the conditions against the record and the container, refuses the operation
// when an applicable conditional forbids it, and turns the action operations of the
// applicable conditionals into further operation records of the request, each evaluated
// against its own statement of the same policy.
//
// Truth values: S_OK is true, 0x8004985b false, any other failure an error that ends the
// evaluation. Keeps no state between calls; threading as the request's.
#pragma once

#include <string>
#include <string_view>

#include "polenf/EvalPol.h"
#include "polenf/OperationRecords.h"
#include "polenf/PolicyEvalCore.h"
#include "polenf/QVTOpDet.h"

namespace qvt::polenf {

inline constexpr HRESULT QVTPE_E_UNSUPPORTED = static_cast<HRESULT>(0x8004980a);
inline constexpr HRESULT QVTPE_E_NOT_ALLOWED = static_cast<HRESULT>(0x8004985d);
inline constexpr HRESULT QVTPE_E_CONDITION_IN_PURE_ENFORCE = static_cast<HRESULT>(0x8004985c);
inline constexpr HRESULT QVTPE_E_ENCRYPTION_DETACHED = static_cast<HRESULT>(0x8004985a);
inline constexpr HRESULT QVTPE_E_NO_TIMESTAMP_STATEMENT = static_cast<HRESULT>(0x80049e39);
inline constexpr HRESULT QVTPE_E_ADDED_VALIDATION_MEMORY = static_cast<HRESULT>(0x80049841);
inline constexpr HRESULT QVTPE_E_OPERATOR = static_cast<HRESULT>(0x80049b19);
inline constexpr HRESULT QVTPE_E_NO_OPERANDS = static_cast<HRESULT>(0x80049b1a);
inline constexpr HRESULT QVTPE_E_EXPRESSION_MEMORY = static_cast<HRESULT>(0x80049b01);

// How deep expressions nest and how deep actions add operations that are evaluated in
// turn: a policy deeper than this (a validation whose statement asks for another validation
// for ever) is refused, with QVTPE_E_NO_OPERANDS and QVTPE_E_INVALIDARG.
inline constexpr int kMaxExpressionDepth = 32;
inline constexpr int kMaxEvaluationDepth = 8;

// Rule types.
inline constexpr DWORD kRuleFirstApplies = 0;
inline constexpr DWORD kRulePureEnforcement = 1;
inline constexpr DWORD kRuleFirstAppliesToo = 2;

// Expression operators.
enum ExpressionOperator : LONG {
    kOperatorAnd = 0,
    kOperatorOr = 1,
    kOperatorNot = 2,
};

// The operation code of a statement's or an action's operation OID (0x80049800 for none,
// 0x8004980a for an OID of no operation).
HRESULT OperationFromOid(const char* oid, QVT_POLICY_OPERATION_ENUM* operation);
// The operator code of an expression's operator OID (0x80049800 for none or unknown).
HRESULT OperatorFromOid(const char* oid, LONG* op);
// The relation of an operand's relation OID; equal when none or unknown.
LONG RelationFromOid(const char* oid);

class CEvalStmtPol : public CPolEvalBase {
public:
    // The two leaves of an expression.
    enum class Leaf {
        kCondition,    // tests the record (and the container) against the operand
        kEnforcement,  // writes the operand into the record
    };

    explicit CEvalStmtPol(IPolicyEvalCore* core) : core_(core), opDet_(core), evalPol_(core) {}

    // Evaluates statement `index` of `statements` for the record (null: the request's last
    // record). bFromCert: the policy came from a certificate (the record's details are not
    // collected first); bDetails is GetOpDetails' bUseCaller.
    HRESULT EvaluatePolicy(CQVTPERequest& request, const PolicyStatements& statements, int index,
                           IPolicyEvalCore& core, QVT_OP_INFO* record, BYTE bFromCert,
                           BYTE bDetails);
    // An expression (or operand) handle; a zero handle is true. bEnforce allows only the
    // "and" operator. signerTrust: whether the policy's signer is trusted (null: not).
    HRESULT EvalExpr(POLICY_HANDLE expression, QVT_OP_INFO& record, QVT_HANDLE hQVTFile, Leaf leaf,
                     BYTE bEnforce, PolicySignerTrust* signerTrust = nullptr);
    HRESULT ConditionLeaf(POLICY_HANDLE operand, QVT_OP_INFO& record, QVT_HANDLE hQVTFile);
    HRESULT EnforcementLeaf(POLICY_HANDLE operand, QVT_OP_INFO& record,
                            PolicySignerTrust* signerTrust = nullptr);

    // Whether the policy's signing statement asks for a time stamp before a signature of the
    // signer `certificate` (DER): a conditional whose condition holds for a signature record
    // that names only that signer (the rule types decide as they do at signing) allows the
    // signature and takes a time stamp before it. S_OK yes, QVTPE_S_FALSE no, or an error.
    // Conditions on what only the signing knew (the provider, the hash) do not hold.
    HRESULT SigningAsksForTimeStamp(const PolicyStatements& statements,
                                    const std::string& certificate, QVT_HANDLE hQVTFile);

    CQVTOpDet& OpDet() { return opDet_; }
    IPolicyEvalCore* Core() const { return core_; }

private:
    HRESULT EvalExpr(POLICY_HANDLE expression, QVT_OP_INFO& record, QVT_HANDLE hQVTFile, Leaf leaf,
                     BYTE bEnforce, PolicySignerTrust* signerTrust, int depth);
    // depth: the evaluations in progress for the operations that added this one.
    HRESULT EvaluatePolicy(CQVTPERequest& request, const PolicyStatements& statements, int index,
                           IPolicyEvalCore& core, QVT_OP_INFO* record, BYTE bFromCert,
                           BYTE bDetails, int depth);
    HRESULT ApplyPureEnforcement(const LoadedStatement& loaded, QVT_OP_INFO& record,
                                 PolicySignerTrust* signerTrust);
    HRESULT RunActions(CQVTPERequest& request, const PolicyStatements& statements,
                       IPolicyEvalCore& core, QVT_OP_INFO& record,
                       const RuleConditional& conditional, int depth);

    IPolicyEvalCore* core_;
    CQVTOpDet opDet_;
    CEvalPol evalPol_;
};

}  // namespace qvt::polenf
