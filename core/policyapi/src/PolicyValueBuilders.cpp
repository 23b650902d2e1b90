// The new values of the creating functions. Each builds the whole record first and hands
// it out only when every part was made.
#include <cstring>

#include "PolicyApiImpl.h"

namespace qvtpolicy {

using asn1rt::qbuf;

int32_t PolicyValueBuilders::Policy(const QVT_POLICY_INFO& info,
                                    ValuePtr<pm::QVTPolicy>* out) const {
    if (info.dwBodyKind != POLICY_BODY_TEXT && info.dwBodyKind != POLICY_BODY_STATEMENTS) {
        return POLICY_E_INVALIDARG;
    }
    if (info.dwBodyKind == POLICY_BODY_TEXT && info.szPolicyText == nullptr)
        return POLICY_E_INVALIDARG;
    if (info.cbPolicyId != 0 && info.pbPolicyId == nullptr) return POLICY_E_INVALIDARG;

    auto policy = NewValue<pm::QVTPolicy>(pm::QVTPolicy_desc);
    auto* tbs = policy->tobeSignedPolicy = NewPart<pm::QVTToBeSignedPolicy>();
    tbs->choice = pm::QVTToBeSignedPolicy::alt_tbsPolicyV2;
    auto* v2 = tbs->tbsPolicyV2 = NewPart<pm::QVTTBSPolicy>();
    v2->version = 2;
    auto* the = v2->thePolicy = NewPart<pm::ThePolicy>();
    the->choice = pm::ThePolicy::alt_thePolicy;
    auto* body = the->thePolicy = NewPart<pm::PolicyV2>();
    if (info.cbPolicyId != 0) body->policyId = QbufFromBytes(info.pbPolicyId, info.cbPolicyId);
    if (info.szPolicyDesc != nullptr) body->policyDesc = QbufFromText(info.szPolicyDesc);
    if (info.szDocName != nullptr) body->docName = QbufFromText(info.szDocName);
    auto* kind = body->policyBody = NewPart<pm::PolicyBody>();
    if (info.dwBodyKind == POLICY_BODY_TEXT) {
        kind->choice = pm::PolicyBody::alt_policyText;
        auto* text = kind->policyText = NewPart<pm::PolicyText>();
        text->text = QbufFromText(info.szPolicyText);
        text->promptType = static_cast<int32_t>(info.dwPromptType);
    } else {
        kind->choice = pm::PolicyBody::alt_policyStatements;
        auto* statements = kind->policyStatements = NewPart<pm::PolicyStatements>();
        statements->choice = pm::PolicyStatements::alt_v2Stmts;  // the list is the children's
    }
    *out = std::move(policy);
    return 0;
}

int32_t PolicyValueBuilders::Statement(const char* operationId,
                                       ValuePtr<pm::QVTPolicyStatementv2>* out) const {
    asn1rt::OID* oid = OidFromText(operationId);
    if (oid == nullptr) return POLICY_E_OUTOFMEMORY;
    auto statement = NewValue<pm::QVTPolicyStatementv2>(pm::QVTPolicyStatementv2_desc);
    auto* code = NewPart<pm::QVTOperationTypes>();
    code->choice = pm::QVTOperationTypes::alt_operationId;
    code->operationId = oid;
    statement->operationCode = code;
    *out = std::move(statement);
    return 0;
}

int32_t PolicyValueBuilders::Rule(const char* description, const char* ruleText, int ruleType,
                                  ValuePtr<pm::QVTRule>* out) const {
    auto rule = NewValue<pm::QVTRule>(pm::QVTRule_desc);
    if (description != nullptr) rule->ruleDesciption = QbufFromText(description);
    rule->ruleType = NewPart<pm::RuleTypes>();
    *rule->ruleType = ruleType;
    if (ruleText != nullptr) rule->ruleText = QbufFromText(ruleText);
    *out = std::move(rule);
    return 0;
}

int32_t PolicyValueBuilders::Conditional(bool allowed, bool logEnable, const char* logDescription,
                                         int auditCount, const qvt_policy_audit_server* audits,
                                         ValuePtr<pm::OpInfoConditionalv2>* out) const {
    if (auditCount > 0 && audits == nullptr) return POLICY_E_INVALIDARG;
    auto conditional = NewValue<pm::OpInfoConditionalv2>(pm::OpInfoConditionalv2_desc);
    conditional->bAllowed = allowed ? 1 : 0;
    conditional->bLogEnable = logEnable ? 1 : 0;
    if (logDescription != nullptr) conditional->logDescription = QbufFromText(logDescription);
    pm::AuditServers** tail = &conditional->audits;
    for (int i = 0; i < auditCount; ++i) {
        const qvt_policy_audit_server& server = audits[i];
        if (server.pAuditTrailId == nullptr || server.szAuditServerName == nullptr) {
            return POLICY_E_INVALIDARG;
        }
        const ZUL_DATA_BLOB& id = *server.pAuditTrailId;
        if (id.cbData != 0 && id.pbData == nullptr) return POLICY_E_INVALIDARG;
        auto* node = *tail = NewPart<pm::AuditServers>();
        tail = &node->next;
        auto* info = node->element = NewPart<pm::QVTAuditServerInfo>();
        info->auditTrailId = QbufFromBytes(id.pbData, id.cbData);
        info->auditServerName = QbufFromText(server.szAuditServerName);
    }
    *out = std::move(conditional);
    return 0;
}

int32_t PolicyValueBuilders::ActionOperation(const char* operationId, bool aprioryExec,
                                             ValuePtr<pm::QVTOperationv2>* out) const {
    auto action = NewValue<pm::QVTOperationv2>(pm::QVTOperationv2_desc);
    auto* type = action->operationType = NewPart<pm::QVTOperationTypes>();
    type->choice = pm::QVTOperationTypes::alt_operationId;
    // An identifier that does not parse stays empty; the encoding then refuses the policy.
    type->operationId = OidFromText(operationId);
    action->a_priory_exec = aprioryExec ? 1 : 0;
    *out = std::move(action);
    return 0;
}

int32_t PolicyValueBuilders::Expression(const char* operatorId,
                                        ValuePtr<pm::Expression>* out) const {
    auto expression = NewValue<pm::Expression>(pm::Expression_desc);
    if (operatorId != nullptr) {
        expression->choice = pm::Expression::alt_expr;
        auto* expr = expression->expr = NewPart<pm::Expr>();
        auto* oper = expr->oper = NewPart<pm::Operator>();
        oper->choice = pm::Operator::alt_operatorV2;
        oper->operatorV2 = OidFromText(operatorId);
    } else {
        expression->choice = pm::Expression::alt_operand;  // the operand is the child's
    }
    *out = std::move(expression);
    return 0;
}

int32_t PolicyValueBuilders::Operand(const char* type, const char* relation, int valueCount,
                                     const ZUL_DATA_BLOB* values,
                                     ValuePtr<pm::Operand>* out) const {
    if (type == nullptr || relation == nullptr || valueCount < 0) return POLICY_E_INVALIDARG;
    if (valueCount > 0 && values == nullptr) return POLICY_E_INVALIDARG;
    auto operand = NewValue<pm::Operand>(pm::Operand_desc);
    operand->type = OidFromText(type);
    operand->relation = OidFromText(relation);
    pm::Values** tail = &operand->valuelist;
    for (int i = 0; i < valueCount; ++i) {
        if (values[i].cbData != 0 && values[i].pbData == nullptr) return POLICY_E_INVALIDARG;
        auto* node = *tail = NewPart<pm::Values>();
        tail = &node->next;
        node->element = QbufFromBytes(values[i].pbData, values[i].cbData);
    }
    *out = std::move(operand);
    return 0;
}

}  // namespace qvtpolicy
