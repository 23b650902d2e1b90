// The library's entry point and its exports. Each export forwards to one method of the one
// CPolicyApiImpl through the boundary guard (win/guard.h), so no exception leaves the
// library: a memory shortage gives POLICY_E_OUTOFMEMORY, anything else E_UNEXPECTED, and
// what escaped is logged as an error under the library's tag.
#include "PolicyApiImpl.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/module.h"

namespace qvtpolicy {
namespace {

// Built in this order when the library is loaded and destroyed in reverse at unload, so the
// API object releases what is still held while the manager and the map still exist.
CHandleManager g_HandleManager;
V1PolicyMap g_V1Policies;
// The exports below that work on policy objects all go through this one object, so a handle
// obtained from one export can be passed to another.
CPolicyApiImpl g_PolicyApi(g_HandleManager, g_V1Policies);

// A named array with static storage is needed because the tag is a template argument of
// LogGuardFailure, and a string literal cannot be used there directly.
constexpr char kLogTag[] = "QvtPolicyAPI";
// The order of the two codes matters: both are plain result codes, so swapping them would still
// compile, and a memory shortage would then be reported as E_UNEXPECTED.
constexpr qvt::win::GuardCodes<POLICY_RESULT> kGuard{POLICY_E_OUTOFMEMORY, E_UNEXPECTED,
                                                     LogGuardFailure<kLogTag>};

// The reason argument is unnamed and not looked at, so the log settings are read on whichever
// notification reaches this function. TRUE matters on process attach, where Windows treats FALSE
// as a failed load.
BOOL PolicyDllMain(HINSTANCE, DWORD, LPVOID) {
    LogReadSettings();
    return TRUE;
}

}  // namespace
}  // namespace qvtpolicy

// This line stands at global scope, so the function is named through qvtpolicy. The unnamed
// namespace around it does not get in the way, since its names stay visible within this
// translation unit.
QVT_DLLMAIN(qvtpolicy::PolicyDllMain)

using qvt::win::Guard;
using qvtpolicy::g_PolicyApi;
using qvtpolicy::kGuard;

QVT_POLICY_API POLICY_RESULT POLICY_CreatePolicy(const QVT_POLICY_INFO* pInfo, int nStatements,
                                                 const POLICY_HANDLE* phStatements,
                                                 POLICY_HANDLE* phPolicy) {
    // The lambda captures the parameters by reference, which works because Guard hands back the
    // lambda's own result and so has to run it before this function returns. The same pattern must
    // not be used for work that outlives the call, as the captured parameters would be gone.
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreatePolicy(pInfo, nStatements, phStatements, phPolicy);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateStmt(POLICY_HANDLE hParent, const char* szOperationId,
                                               int nRules, const POLICY_HANDLE* phRules,
                                               POLICY_HANDLE* phStatement) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreateStmt(hParent, szOperationId, nRules, phRules, phStatement);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateRule(POLICY_HANDLE hParent, const char* szDescription,
                                               const char* szRuleText, int nRuleType,
                                               int nConditionals,
                                               const POLICY_HANDLE* phConditionals,
                                               POLICY_HANDLE* phRule) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreateRule(hParent, szDescription, szRuleText, nRuleType, nConditionals,
                                      phConditionals, phRule);
    });
}

// The condition and the enforce expression come by address, unlike hRule, so a null pointer can be
// told apart from a handle whose value is 0. Both pointers are passed on unread, and a check added
// here would have to keep that difference.
QVT_POLICY_API POLICY_RESULT POLICY_CreateOpInfoConditional(
    POLICY_HANDLE hRule, const POLICY_HANDLE* phCondition, const POLICY_HANDLE* phEnforce,
    bool bAllowed, int nActions, const POLICY_HANDLE* phActions, bool bLogEnable,
    const char* szLogDescription, int nAuditServers, const qvt_policy_audit_server* pAuditServers,
    POLICY_HANDLE* phConditional) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreateOpInfoConditional(
            hRule, phCondition, phEnforce, bAllowed, nActions, phActions, bLogEnable,
            szLogDescription, nAuditServers, pAuditServers, phConditional);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_AddActionOperation(POLICY_HANDLE hParent,
                                                       const char* szOperationId, bool bAprioryExec,
                                                       const POLICY_HANDLE* phDetails,
                                                       POLICY_HANDLE* phAction) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.AddActionOperation(hParent, szOperationId, bAprioryExec, phDetails,
                                              phAction);
    });
}

// Condition, enforce and plain expression share CreateExpression and differ here in nothing but
// the kind constant put in front of the caller's arguments. A change to that method's parameters
// therefore has to be made in three exports.
QVT_POLICY_API POLICY_RESULT POLICY_CreateCondition(POLICY_HANDLE hParent, const char* szOperator,
                                                    POLICY_HANDLE hFirstOperand, int nOperands,
                                                    const POLICY_HANDLE* phOperands,
                                                    POLICY_HANDLE* phExpression) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreateExpression(POLICY_KIND_CONDITION, hParent, szOperator,
                                            hFirstOperand, nOperands, phOperands, phExpression);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateEnforce(POLICY_HANDLE hParent, const char* szOperator,
                                                  POLICY_HANDLE hFirstOperand, int nOperands,
                                                  const POLICY_HANDLE* phOperands,
                                                  POLICY_HANDLE* phExpression) {
    // The kind constant is what sets this export apart from POLICY_CreateCondition. A wrong
    // constant would still compile, so check it first when copying one of these bodies.
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreateExpression(POLICY_KIND_ENFORCE, hParent, szOperator, hFirstOperand,
                                            nOperands, phOperands, phExpression);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_CreateExpression(POLICY_HANDLE hParent, const char* szOperator,
                                                     POLICY_HANDLE hFirstOperand, int nOperands,
                                                     const POLICY_HANDLE* phOperands,
                                                     POLICY_HANDLE* phExpression) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreateExpression(POLICY_KIND_EXPRESSION, hParent, szOperator,
                                            hFirstOperand, nOperands, phOperands, phExpression);
    });
}

// Values arrive as an array of nValues blobs, so one operand can carry several values in a single
// call.
QVT_POLICY_API POLICY_RESULT POLICY_CreateOperand(POLICY_HANDLE hParent, const char* szType,
                                                  const char* szRelation, int nValues,
                                                  const ZUL_DATA_BLOB* pValues,
                                                  POLICY_HANDLE* phOperand) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.CreateOperand(hParent, szType, szRelation, nValues, pValues, phOperand);
    });
}

// The delete exports and POLICY_FormatError return a constant and touch no state, so nothing in
// them can throw and they need no guard.
QVT_POLICY_API POLICY_RESULT POLICY_DeleteStmt(POLICY_HANDLE) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteRule(POLICY_HANDLE) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteOpInfoConditional(POLICY_HANDLE) {
    return POLICY_E_NOTIMPL;
}
QVT_POLICY_API POLICY_RESULT POLICY_DeleteActionOperation(POLICY_HANDLE) {
    return POLICY_E_NOTIMPL;
}
// This export and the next take the address of a handle, where the other deletes take the handle
// itself. The caller's variable is neither read nor changed.
QVT_POLICY_API POLICY_RESULT POLICY_DeleteOperand(POLICY_HANDLE*) { return POLICY_E_NOTIMPL; }
QVT_POLICY_API POLICY_RESULT POLICY_DeleteExpression(POLICY_HANDLE*) { return POLICY_E_NOTIMPL; }
// The buffer is not written, so a caller must test the result before reading any text from it.
QVT_POLICY_API POLICY_RESULT POLICY_FormatError(int32_t, int, char*) { return POLICY_E_NOTIMPL; }

// The size pointer comes before the buffer here and in POLICY_EncodePolicy, while
// POLICY_GetSignature has them the other way round.
QVT_POLICY_API POLICY_RESULT POLICY_GetTBSPolicyData(POLICY_HANDLE hPolicy, uint32_t* pcbData,
                                                     uint8_t* pbData, bool bAsStored) {
    return Guard(kGuard,
                 [&] { return g_PolicyApi.GetTBSPolicyData(hPolicy, pcbData, pbData, bAsStored); });
}

QVT_POLICY_API POLICY_RESULT POLICY_EncodePolicy(POLICY_HANDLE hPolicy, uint32_t* pcbData,
                                                 uint8_t* pbData) {
    return Guard(kGuard, [&] { return g_PolicyApi.EncodePolicy(hPolicy, pcbData, pbData); });
}

QVT_POLICY_API POLICY_RESULT POLICY_SetSignature(POLICY_HANDLE hPolicy, uint32_t cbSignature,
                                                 const uint8_t* pbSignature) {
    return Guard(kGuard,
                 [&] { return g_PolicyApi.SetSignature(hPolicy, cbSignature, pbSignature); });
}

// The buffer comes first and the size second. Because the two pointer types differ, arguments
// copied in the order of POLICY_EncodePolicy are rejected by the C++ compiler instead of being
// mixed up silently.
QVT_POLICY_API POLICY_RESULT POLICY_GetSignature(POLICY_HANDLE hPolicy, uint8_t* pbSignature,
                                                 uint32_t* pcbSignature) {
    return Guard(kGuard,
                 [&] { return g_PolicyApi.GetSignature(hPolicy, pbSignature, pcbSignature); });
}

// The length is a signed int, unlike the uint32_t sizes around it, and is forwarded in its own
// type. Converting it to uint32_t on the way would turn -1 into 4294967295 and hide a negative
// length from the method that receives it.
QVT_POLICY_API POLICY_RESULT POLICY_ReadPolicy(int cbData, const uint8_t* pbData,
                                               POLICY_HANDLE* phPolicy) {
    return Guard(kGuard, [&] { return g_PolicyApi.ReadPolicy(cbData, pbData, phPolicy); });
}

// No handle appears in this signature: one blob goes in and another comes out. The input
// descriptor is passed by value, so the caller's own copy of it cannot be altered through this
// parameter.
QVT_POLICY_API POLICY_RESULT POLICY_ImportOldPolicy(ZUL_DATA_BLOB oldPolicy,
                                                    ZUL_DATA_BLOB* pNewPolicy) {
    return Guard(kGuard, [&] { return g_PolicyApi.ImportOldPolicy(oldPolicy, pNewPolicy); });
}

// This call carries a size pointer next to the structure, whereas POLICY_GetStmtInfo and
// POLICY_GetRuleInfo take a bare structure pointer.
QVT_POLICY_API POLICY_RESULT POLICY_GetPolicyInfo(POLICY_HANDLE hPolicy, QVT_POLICY_INFO* pInfo,
                                                  uint32_t* pcbInfo) {
    return Guard(kGuard, [&] { return g_PolicyApi.GetPolicyInfo(hPolicy, pInfo, pcbInfo); });
}

// First step of the walk down a policy: its statements, then POLICY_GetStmtRules, then
// POLICY_GetRuleConditionals, and from a conditional its condition, enforce expression and
// actions. The steps that give lists share one shape, with a count pointer followed by a handle
// array.
QVT_POLICY_API POLICY_RESULT POLICY_GetStatements(POLICY_HANDLE hPolicy, int* pnCount,
                                                  POLICY_HANDLE* phStatements) {
    return Guard(kGuard, [&] { return g_PolicyApi.GetStatements(hPolicy, pnCount, phStatements); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetStmtInfo(POLICY_HANDLE hStatement,
                                                qvt_policy_statement_info* pInfo) {
    return Guard(kGuard, [&] { return g_PolicyApi.GetStmtInfo(hStatement, pInfo); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetStmtRules(POLICY_HANDLE hStatement, int* pnCount,
                                                 POLICY_HANDLE* phRules) {
    return Guard(kGuard, [&] { return g_PolicyApi.GetStmtRules(hStatement, pnCount, phRules); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetRuleInfo(POLICY_HANDLE hRule, qvt_policy_rule_info* pInfo) {
    return Guard(kGuard, [&] { return g_PolicyApi.GetRuleInfo(hRule, pInfo); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetRuleConditionals(POLICY_HANDLE hRule, int* pnCount,
                                                        POLICY_HANDLE* phConditionals) {
    return Guard(kGuard,
                 [&] { return g_PolicyApi.GetRuleConditionals(hRule, pnCount, phConditionals); });
}

// There is no count here: a conditional gives back a single condition handle, together with the
// allowed flag that was a separate argument when it was created.
QVT_POLICY_API POLICY_RESULT POLICY_GetConditions(POLICY_HANDLE hConditional,
                                                  POLICY_HANDLE* phCondition, bool* pbAllowed) {
    return Guard(kGuard,
                 [&] { return g_PolicyApi.GetConditions(hConditional, phCondition, pbAllowed); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetEnforce(POLICY_HANDLE hConditional,
                                               POLICY_HANDLE* phEnforce) {
    return Guard(kGuard, [&] { return g_PolicyApi.GetEnforce(hConditional, phEnforce); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetActionOperations(POLICY_HANDLE hConditional, int* pnCount,
                                                        POLICY_HANDLE* phActions) {
    return Guard(kGuard,
                 [&] { return g_PolicyApi.GetActionOperations(hConditional, pnCount, phActions); });
}

// The details handle, the operation id and the flag come back from one call, and pcchOperationId
// belongs to the szOperationId buffer that follows it.
QVT_POLICY_API POLICY_RESULT POLICY_GetActionOperationInfo(POLICY_HANDLE hAction,
                                                           POLICY_HANDLE* phDetails,
                                                           int* pcchOperationId,
                                                           char* szOperationId,
                                                           bool* pbAprioryExec) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.GetActionOperationInfo(hAction, phDetails, pcchOperationId,
                                                  szOperationId, pbAprioryExec);
    });
}

// Two results vary in length, and each has its own count: pcchOperator for the operator text and
// pnOperands for the handle array. The first operand is returned apart from the array, just as
// POLICY_CreateExpression takes it apart.
QVT_POLICY_API POLICY_RESULT POLICY_GetExpression(POLICY_HANDLE hExpression, int* pcchOperator,
                                                  char* szOperator, POLICY_HANDLE* phFirstOperand,
                                                  int* pnOperands, POLICY_HANDLE* phOperands) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.GetExpression(hExpression, pcchOperator, szOperator, phFirstOperand,
                                         pnOperands, phOperands);
    });
}

// With no output parameter, the answer can travel only in the result code. The guard's failure
// codes come back the same way, so a caller must not take every code other than the expected one
// for a plain "no".
QVT_POLICY_API POLICY_RESULT POLICY_IsOperand(POLICY_HANDLE hExpression) {
    return Guard(kGuard, [&] { return g_PolicyApi.IsOperand(hExpression); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetOperand(POLICY_HANDLE hExpression,
                                               POLICY_HANDLE* phOperand) {
    return Guard(kGuard, [&] { return g_PolicyApi.GetOperand(hExpression, phOperand); });
}

// Each of the three results has its own size pointer directly before its buffer. The value side is
// one byte buffer with one size, not the array of blobs that POLICY_CreateOperand accepts.
QVT_POLICY_API POLICY_RESULT POLICY_GetOperandInfo(POLICY_HANDLE hOperand, int* pcbType,
                                                   char* szType, int* pcbRelation, char* szRelation,
                                                   int* pcbValue, uint8_t* pbValue) {
    return Guard(kGuard, [&] {
        return g_PolicyApi.GetOperandInfo(hOperand, pcbType, szType, pcbRelation, szRelation,
                                          pcbValue, pbValue);
    });
}

QVT_POLICY_API POLICY_RESULT POLICY_IsValidHandle(POLICY_HANDLE hObject) {
    return Guard(kGuard, [&] { return g_PolicyApi.IsValidHandle(hObject); });
}

// The handle manager holds just the addresses of values, so these have to be freed before their
// handles are removed. Once RemoveHandle has run, the addresses can no longer be looked up.
QVT_POLICY_API POLICY_RESULT POLICY_Release(POLICY_HANDLE hObject) {
    return Guard(kGuard, [&] { return g_PolicyApi.Release(hObject); });
}

QVT_POLICY_API POLICY_RESULT POLICY_GetVersion(int* pnVersion) {
    // This is answered without the API object. The lambda has no declared return type, so both of
    // its return statements must have the same type, which matters if either constant is ever
    // redefined.
    return Guard(kGuard, [&] {
        if (pnVersion == nullptr) return POLICY_E_INVALIDARG;
        *pnVersion = 2;
        return POLICY_S_OK;
    });
}
