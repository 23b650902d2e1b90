// The library's entry point and its exports. Each export forwards to one method of the one
// CPolicyApiImpl; a guard turns a memory shortage into POLICY_E_OUTOFMEMORY, so no
// exception leaves the library.
#include <new>

#include "PolicyApiImpl.h"
#include "log/QvtLog.h"
#include "win/module.h"

namespace qvtpolicy {
namespace {

// Built in this order when the library is loaded and destroyed in reverse at unload, so the
// API object releases what is still held while the manager and the map still exist.
CHandleManager g_HandleManager;
V1PolicyMap g_V1Policies;
CPolicyApiImpl g_PolicyApi(g_HandleManager, g_V1Policies);

template <class Fn>
POLICY_RESULT Guard(Fn fn) {
    try {
        return fn(g_PolicyApi);
    } catch (const std::bad_alloc&) {
        return POLICY_E_OUTOFMEMORY;
    }
}

BOOL PolicyDllMain(HINSTANCE, DWORD, LPVOID) {
    LogReadSettings();
    return TRUE;
}

}  // namespace
}  // namespace qvtpolicy

QVT_DLLMAIN(qvtpolicy::PolicyDllMain)

using qvtpolicy::CPolicyApiImpl;
using qvtpolicy::Guard;

QVT_POLICY_API POLICY_RESULT POLICY_CreatePolicy(const QVT_POLICY_INFO* pInfo, int nStatements,
                                                 const POLICY_HANDLE* phStatements, POLICY_HANDLE* phPolicy) {
    return Guard([&](CPolicyApiImpl& api) { return api.CreatePolicy(pInfo, nStatements, phStatements, phPolicy); });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateStmt(POLICY_HANDLE hParent, const char* szOperationId, int nRules,
                                               const POLICY_HANDLE* phRules, POLICY_HANDLE* phStatement) {
    return Guard([&](CPolicyApiImpl& api) { return api.CreateStmt(hParent, szOperationId, nRules, phRules, phStatement); });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateRule(POLICY_HANDLE hParent, const char* szDescription,
                                               const char* szRuleText, int nRuleType, int nConditionals,
                                               const POLICY_HANDLE* phConditionals, POLICY_HANDLE* phRule) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.CreateRule(hParent, szDescription, szRuleText, nRuleType, nConditionals, phConditionals, phRule);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateOpInfoConditional(
    POLICY_HANDLE hRule, const POLICY_HANDLE* phCondition, const POLICY_HANDLE* phEnforce, bool bAllowed,
    int nActions, const POLICY_HANDLE* phActions, bool bLogEnable, const char* szLogDescription,
    int nAuditServers, const qvt_policy_audit_server* pAuditServers, POLICY_HANDLE* phConditional) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.CreateOpInfoConditional(hRule, phCondition, phEnforce, bAllowed, nActions, phActions, bLogEnable,
                                           szLogDescription, nAuditServers, pAuditServers, phConditional);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_AddActionOperation(POLICY_HANDLE hParent, const char* szOperationId,
                                                       bool bAprioryExec, const POLICY_HANDLE* phDetails,
                                                       POLICY_HANDLE* phAction) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.AddActionOperation(hParent, szOperationId, bAprioryExec, phDetails, phAction);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateCondition(POLICY_HANDLE hParent, const char* szOperator,
                                                    POLICY_HANDLE hFirstOperand, int nOperands,
                                                    const POLICY_HANDLE* phOperands, POLICY_HANDLE* phExpression) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.CreateExpression(POLICY_KIND_CONDITION, hParent, szOperator, hFirstOperand, nOperands, phOperands,
                                    phExpression);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateEnforce(POLICY_HANDLE hParent, const char* szOperator,
                                                  POLICY_HANDLE hFirstOperand, int nOperands,
                                                  const POLICY_HANDLE* phOperands, POLICY_HANDLE* phExpression) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.CreateExpression(POLICY_KIND_ENFORCE, hParent, szOperator, hFirstOperand, nOperands, phOperands,
                                    phExpression);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateExpression(POLICY_HANDLE hParent, const char* szOperator,
                                                     POLICY_HANDLE hFirstOperand, int nOperands,
                                                     const POLICY_HANDLE* phOperands, POLICY_HANDLE* phExpression) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.CreateExpression(POLICY_KIND_EXPRESSION, hParent, szOperator, hFirstOperand, nOperands,
                                    phOperands, phExpression);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateOperand(POLICY_HANDLE hParent, const char* szType,
                                                  const char* szRelation, int nValues,
                                                  const ZUL_DATA_BLOB* pValues, POLICY_HANDLE* phOperand) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.CreateOperand(hParent, szType, szRelation, nValues, pValues, phOperand);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_DeleteStmt(POLICY_HANDLE) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteRule(POLICY_HANDLE) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteOpInfoConditional(POLICY_HANDLE) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteActionOperation(POLICY_HANDLE) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteOperand(POLICY_HANDLE*) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteExpression(POLICY_HANDLE*) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_FormatError(int32_t, int, char*) { return POLICY_E_NOTIMPL; }

QVT_POLICY_API POLICY_RESULT POLICY_GetTBSPolicyData(POLICY_HANDLE hPolicy, uint32_t* pcbData, uint8_t* pbData,
                                                     bool bAsStored) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetTBSPolicyData(hPolicy, pcbData, pbData, bAsStored); });
}

QVT_POLICY_API POLICY_RESULT POLICY_EncodePolicy(POLICY_HANDLE hPolicy, uint32_t* pcbData, uint8_t* pbData) {
    return Guard([&](CPolicyApiImpl& api) { return api.EncodePolicy(hPolicy, pcbData, pbData); });
}

QVT_POLICY_API POLICY_RESULT POLICY_SetSignature(POLICY_HANDLE hPolicy, uint32_t cbSignature,
                                                 const uint8_t* pbSignature) {
    return Guard([&](CPolicyApiImpl& api) { return api.SetSignature(hPolicy, cbSignature, pbSignature); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetSignature(POLICY_HANDLE hPolicy, uint8_t* pbSignature, uint32_t* pcbSignature) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetSignature(hPolicy, pbSignature, pcbSignature); });
}

QVT_POLICY_API POLICY_RESULT POLICY_ReadPolicy(int cbData, const uint8_t* pbData, POLICY_HANDLE* phPolicy) {
    return Guard([&](CPolicyApiImpl& api) { return api.ReadPolicy(cbData, pbData, phPolicy); });
}

QVT_POLICY_API POLICY_RESULT POLICY_ImportOldPolicy(ZUL_DATA_BLOB oldPolicy, ZUL_DATA_BLOB* pNewPolicy) {
    return Guard([&](CPolicyApiImpl& api) { return api.ImportOldPolicy(oldPolicy, pNewPolicy); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetPolicyInfo(POLICY_HANDLE hPolicy, QVT_POLICY_INFO* pInfo, uint32_t* pcbInfo) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetPolicyInfo(hPolicy, pInfo, pcbInfo); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetStatements(POLICY_HANDLE hPolicy, int* pnCount, POLICY_HANDLE* phStatements) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetStatements(hPolicy, pnCount, phStatements); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetStmtInfo(POLICY_HANDLE hStatement, qvt_policy_statement_info* pInfo) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetStmtInfo(hStatement, pInfo); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetStmtRules(POLICY_HANDLE hStatement, int* pnCount, POLICY_HANDLE* phRules) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetStmtRules(hStatement, pnCount, phRules); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetRuleInfo(POLICY_HANDLE hRule, qvt_policy_rule_info* pInfo) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetRuleInfo(hRule, pInfo); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetRuleConditionals(POLICY_HANDLE hRule, int* pnCount,
                                                        POLICY_HANDLE* phConditionals) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetRuleConditionals(hRule, pnCount, phConditionals); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetConditions(POLICY_HANDLE hConditional, POLICY_HANDLE* phCondition,
                                                  bool* pbAllowed) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetConditions(hConditional, phCondition, pbAllowed); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetEnforce(POLICY_HANDLE hConditional, POLICY_HANDLE* phEnforce) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetEnforce(hConditional, phEnforce); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetActionOperations(POLICY_HANDLE hConditional, int* pnCount,
                                                        POLICY_HANDLE* phActions) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetActionOperations(hConditional, pnCount, phActions); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetActionOperationInfo(POLICY_HANDLE hAction, POLICY_HANDLE* phDetails,
                                                           int* pcchOperationId, char* szOperationId,
                                                           bool* pbAprioryExec) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.GetActionOperationInfo(hAction, phDetails, pcchOperationId, szOperationId, pbAprioryExec);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetExpression(POLICY_HANDLE hExpression, int* pcchOperator, char* szOperator,
                                                  POLICY_HANDLE* phFirstOperand, int* pnOperands,
                                                  POLICY_HANDLE* phOperands) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.GetExpression(hExpression, pcchOperator, szOperator, phFirstOperand, pnOperands, phOperands);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_IsOperand(POLICY_HANDLE hExpression) {
    return Guard([&](CPolicyApiImpl& api) { return api.IsOperand(hExpression); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetOperand(POLICY_HANDLE hExpression, POLICY_HANDLE* phOperand) {
    return Guard([&](CPolicyApiImpl& api) { return api.GetOperand(hExpression, phOperand); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetOperandInfo(POLICY_HANDLE hOperand, int* pcbType, char* szType,
                                                   int* pcbRelation, char* szRelation, int* pcbValue,
                                                   uint8_t* pbValue) {
    return Guard([&](CPolicyApiImpl& api) {
        return api.GetOperandInfo(hOperand, pcbType, szType, pcbRelation, szRelation, pcbValue, pbValue);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_IsValidHandle(POLICY_HANDLE hObject) {
    return Guard([&](CPolicyApiImpl& api) { return api.IsValidHandle(hObject); });
}

QVT_POLICY_API POLICY_RESULT POLICY_Release(POLICY_HANDLE hObject) {
    return Guard([&](CPolicyApiImpl& api) { return api.Release(hObject); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetVersion(int* pnVersion) {
    if (pnVersion == nullptr) return POLICY_E_INVALIDARG;
    *pnVersion = 2;
    return 0;
}
