// CPolicyApiImpl: the methods behind the POLICY_ exports, over the process-wide handle
// manager and the first-version map.
//
// Creating functions build "built" objects (kinds 0 to 8) whose values leave the fields
// that stand for children empty; those are filled only while a policy is assembled for
// encoding (CPolicyEncodeContext) and emptied again afterwards. Getters take "read"
// objects (bit 31 set) and hand out new read objects, children of the one asked, each
// holding a private deep copy of its part.
//
// Methods answer the library's result codes and never throw except std::bad_alloc, which
// the export guard turns into POLICY_E_OUTOFMEMORY. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HandleManager.h"
#include "PolicyValues.h"
#include "policyapi/QvtPolicyAPI.h"

namespace qvtpolicy {

// Identifiers under the system's private arc that the library writes itself.
inline constexpr char kArc[] = "1.3.6.1.4.1.32473";
inline constexpr char kOperatorAnd[] = "1.3.6.1.4.1.32473.0.0.2.0.0.0";
inline constexpr char kOperatorOr[] = "1.3.6.1.4.1.32473.0.0.2.0.0.1";
inline constexpr char kOperationPrefix[] = "1.3.6.1.4.1.32473.0.0.2.0.1.";
inline constexpr char kSignOperation[] = "1.3.6.1.4.1.32473.0.0.2.0.1.2";
inline constexpr char kDetailRelation[] = "1.3.6.1.4.1.32473.0.0.2.0.2.0";

// The decoded first-version policies that read policies were converted from, by the read
// policy's handle.
class V1PolicyMap {
public:
    void Put(uint32_t handle, ValuePtr<pm::QVTPolicy> value) { map_[handle] = std::move(value); }
    bool Has(uint32_t handle) const { return map_.count(handle) != 0; }
    // The stored value; null when there is no entry or the entry has no value.
    pm::QVTPolicy* Get(uint32_t handle) const {
        auto it = map_.find(handle);
        return it == map_.end() ? nullptr : it->second.get();
    }
    void Erase(uint32_t handle) { map_.erase(handle); }

private:
    std::map<uint32_t, ValuePtr<pm::QVTPolicy>> map_;
};

// Builds the new value of each creating function. Throws std::bad_alloc when short;
// answers POLICY_E_INVALIDARG for missing arguments and POLICY_E_OUTOFMEMORY for an
// operation identifier of a statement that does not parse.
class PolicyValueBuilders {
public:
    virtual ~PolicyValueBuilders() = default;
    int32_t Policy(const QVT_POLICY_INFO& info, ValuePtr<pm::QVTPolicy>* out) const;
    int32_t Statement(const char* operationId, ValuePtr<pm::QVTPolicyStatementv2>* out) const;
    int32_t Rule(const char* description, const char* ruleText, int ruleType,
                 ValuePtr<pm::QVTRule>* out) const;
    int32_t Conditional(bool allowed, bool logEnable, const char* logDescription, int auditCount,
                        const qvt_policy_audit_server* audits,
                        ValuePtr<pm::OpInfoConditionalv2>* out) const;
    int32_t ActionOperation(const char* operationId, bool aprioryExec,
                            ValuePtr<pm::QVTOperationv2>* out) const;
    int32_t Expression(const char* operatorId, ValuePtr<pm::Expression>* out) const;
    int32_t Operand(const char* type, const char* relation, int valueCount,
                    const ZUL_DATA_BLOB* values, ValuePtr<pm::Operand>* out) const;
};

class CPolicyApiImpl {
public:
    CPolicyApiImpl(CHandleManager& handles, V1PolicyMap& v1map)
        : handles_(handles), v1map_(v1map) {}
    // Releases the objects still held, so nothing outlives the library.
    virtual ~CPolicyApiImpl();
    CPolicyApiImpl(const CPolicyApiImpl&) = delete;
    CPolicyApiImpl& operator=(const CPolicyApiImpl&) = delete;

    // ---- Creating -----------------------------------------------------------------------
    int32_t CreatePolicy(const QVT_POLICY_INFO* info, int count, const uint32_t* statements,
                         uint32_t* out);
    int32_t CreateStmt(uint32_t parent, const char* operationId, int count, const uint32_t* rules,
                       uint32_t* out);
    int32_t CreateRule(uint32_t parent, const char* description, const char* ruleText, int ruleType,
                       int count, const uint32_t* conditionals, uint32_t* out);
    int32_t CreateOpInfoConditional(uint32_t rule, const uint32_t* condition,
                                    const uint32_t* enforce, bool allowed, int actionCount,
                                    const uint32_t* actions, bool logEnable,
                                    const char* logDescription, int auditCount,
                                    const qvt_policy_audit_server* audits, uint32_t* out);
    int32_t AddActionOperation(uint32_t parent, const char* operationId, bool aprioryExec,
                               const uint32_t* details, uint32_t* out);
    int32_t CreateExpression(uint32_t kind, uint32_t parent, const char* operatorId,
                             uint32_t firstOperand, int count, const uint32_t* operands,
                             uint32_t* out);
    int32_t CreateOperand(uint32_t parent, const char* type, const char* relation, int count,
                          const ZUL_DATA_BLOB* values, uint32_t* out);

    // ---- Getters ------------------------------------------------------------------------
    int32_t GetPolicyInfo(uint32_t policy, QVT_POLICY_INFO* info, uint32_t* size);
    int32_t GetStatements(uint32_t policy, int* count, uint32_t* out);
    int32_t GetStmtInfo(uint32_t statement, qvt_policy_statement_info* info);
    int32_t GetStmtRules(uint32_t statement, int* count, uint32_t* out);
    int32_t GetRuleInfo(uint32_t rule, qvt_policy_rule_info* info);
    int32_t GetRuleConditionals(uint32_t rule, int* count, uint32_t* out);
    int32_t GetConditions(uint32_t conditional, uint32_t* condition, bool* allowed);
    int32_t GetEnforce(uint32_t conditional, uint32_t* enforce);
    int32_t GetActionOperations(uint32_t conditional, int* count, uint32_t* out);
    int32_t GetActionOperationInfo(uint32_t action, uint32_t* details, int* length, char* text,
                                   bool* aprioryExec);
    int32_t GetExpression(uint32_t expression, int* length, char* text, uint32_t* first, int* count,
                          uint32_t* further);
    int32_t IsOperand(uint32_t expression);
    int32_t GetOperand(uint32_t expression, uint32_t* operand);
    int32_t GetOperandInfo(uint32_t handle, int* typeSize, char* type, int* relationSize,
                           char* relation, int* valueSize, uint8_t* value);

    // ---- Encoding and signature ---------------------------------------------------------
    enum class Part { ToBeSigned, Whole };
    int32_t GetTBSPolicyData(uint32_t policy, uint32_t* size, uint8_t* buffer, bool asStored);
    int32_t EncodePolicy(uint32_t policy, uint32_t* size, uint8_t* buffer);
    int32_t EncodePolicyTree(uint32_t policy, uint32_t* size, uint8_t* buffer, Part part,
                             bool assemble);
    int32_t SetSignature(uint32_t policy, uint32_t size, const uint8_t* bytes);
    int32_t GetSignature(uint32_t policy, uint8_t* buffer, uint32_t* size);

    // ---- Reading and first-version import -----------------------------------------------
    int32_t ReadPolicy(int size, const uint8_t* bytes, uint32_t* out);
    int32_t ImportOldPolicy(const ZUL_DATA_BLOB& oldPolicy, ZUL_DATA_BLOB* newPolicy);

    // ---- Handles ------------------------------------------------------------------------
    int32_t IsValidHandle(uint32_t handle) const { return handles_.IsValid(handle); }
    int32_t Release(uint32_t handle);

    CHandleManager& Handles() { return handles_; }

private:
    // Records a new object's value and then its kind; on failure the value is released.
    template <class T>
    int32_t Record(uint32_t handle, ValuePtr<T> value, uint32_t kind) {
        if (int32_t hr = handles_.SetValue(handle, value.get())) return hr;
        value.release();
        return handles_.SetKind(handle, kind);
    }
    // Links a new object: adopts the children (when any) and puts it under the parent.
    int32_t Link(uint32_t parent, const std::vector<uint32_t>& children, uint32_t* out);
    // The value of a handle of one of the given kinds; POLICY_E_WRONG_OBJECT otherwise.
    int32_t ValueOfKind(uint32_t handle, std::initializer_list<uint32_t> kinds, void** value,
                        uint32_t* kind = nullptr);
    // Issues read objects under parent for deep copies of the parts, in order.
    int32_t IssueCopies(uint32_t parent, uint32_t kind, const asn1codec::TypeDesc* type,
                        const std::vector<const void*>& parts, uint32_t* out);
    // A handle-array getter: the two-call protocol over the parts.
    int32_t HandOut(uint32_t parent, uint32_t kind, const asn1codec::TypeDesc* type,
                    const std::vector<const void*>& parts, int* count, uint32_t* out);
    void ReleaseValue(uint32_t handle);

    int32_t ConvertV1Policy(const pm::QVTPolicy& v1, std::vector<uint8_t>* der);
    int32_t ConvertV1Statements(uint32_t policy, const pm::V1Stmts* statements);
    int32_t ConvertV1Conditionals(uint32_t rule, const pm::OperationConditionals* conditionals,
                                  const std::string& operationId);
    int32_t ConvertV1Actions(uint32_t conditional, const pm::ActionsToDo* actions);
    int32_t ConvertProfileDetails(uint32_t parent, asn1rt::qbuf* details,
                                  const std::string& operationId, bool enforce);

    CHandleManager& handles_;
    V1PolicyMap& v1map_;
    PolicyValueBuilders builders_;
};

// Dotted text of an operation: the identifier, or for a first-version code n the
// identifier that names operation n.
std::string OperationText(const pm::QVTOperationTypes* operation);

}  // namespace qvtpolicy
