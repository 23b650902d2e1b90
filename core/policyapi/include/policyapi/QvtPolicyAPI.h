// QvtPolicyAPI: signature policies as trees of handles.
//
// A caller builds a policy piece by piece with the creating functions, takes the bytes to
// be signed from POLICY_GetTBSPolicyData, signs them elsewhere, stores the signature with
// POLICY_SetSignature and gets the whole DER from POLICY_EncodePolicy. A reader turns DER
// into a policy handle with POLICY_ReadPolicy (first-version policies are converted on the
// way), walks it with the getters and checks the signature over POLICY_GetTBSPolicyData
// (as stored) with POLICY_GetSignature. POLICY_Release on the policy handle releases every
// handle issued below it.
//
// Handles are 32-bit numbers issued 1, 2, 3, ... and never reused (after 0x7FFFFFFF, creating
// answers POLICY_E_OUTOFMEMORY); 0 names no object.
// Objects made by the creating functions are "built" objects (kinds 0 to 8); objects
// handed out by reading are "read" objects (the same kinds with bit 31 set). The creating
// functions take built objects, the getters read ones.
//
// Two-call protocols: a function that fills caller memory answers
// POLICY_E_BUFFER_TOO_SMALL with the needed size (or count) written when the size given is
// too small; the caller allocates and calls again.
//
// Threading: the library takes no lock. Callers must not call it from several threads at
// once.
#pragma once

#include <cstdint>

#define QVT_POLICY_API extern "C" __attribute__((visibility("default")))

using POLICY_HANDLE = uint32_t;
using POLICY_RESULT = int32_t;

#ifndef QVT_ZUL_DATA_BLOB_DEFINED
#define QVT_ZUL_DATA_BLOB_DEFINED
// The system's byte-string record.
struct ZUL_DATA_BLOB {
    uint32_t cbData;
    uint8_t* pbData;
};
#endif

// ---- Results --------------------------------------------------------------------------------
inline constexpr POLICY_RESULT POLICY_S_OK = 0;
inline constexpr POLICY_RESULT POLICY_E_INVALIDARG = static_cast<POLICY_RESULT>(0x80048803);
inline constexpr POLICY_RESULT POLICY_E_NOTIMPL = static_cast<POLICY_RESULT>(0x80048805);
inline constexpr POLICY_RESULT POLICY_E_NO_SIGNATURE = static_cast<POLICY_RESULT>(0x80048808);
inline constexpr POLICY_RESULT POLICY_E_OUTOFMEMORY = static_cast<POLICY_RESULT>(0x80048810);
inline constexpr POLICY_RESULT POLICY_E_BUFFER_TOO_SMALL = static_cast<POLICY_RESULT>(0x80048811);
inline constexpr POLICY_RESULT POLICY_E_ENCODE_FAILED = static_cast<POLICY_RESULT>(0x80048820);
inline constexpr POLICY_RESULT POLICY_E_DECODE_FAILED = static_cast<POLICY_RESULT>(0x80048821);
inline constexpr POLICY_RESULT POLICY_E_INVALID_HANDLE = static_cast<POLICY_RESULT>(0x80048830);
inline constexpr POLICY_RESULT POLICY_E_WRONG_OBJECT = static_cast<POLICY_RESULT>(0x80048831);
inline constexpr POLICY_RESULT POLICY_E_NOT_OPERAND = static_cast<POLICY_RESULT>(0x80048832);
inline constexpr POLICY_RESULT POLICY_E_HAS_PARENT = static_cast<POLICY_RESULT>(0x80048834);
inline constexpr POLICY_RESULT POLICY_E_NO_KIND = static_cast<POLICY_RESULT>(0x80048835);
inline constexpr POLICY_RESULT POLICY_E_IS_EXPRESSION = static_cast<POLICY_RESULT>(0x80048837);
inline constexpr POLICY_RESULT POLICY_E_NOT_EXPRESSION = static_cast<POLICY_RESULT>(0x80048838);
// Assembly of a built policy for encoding.
inline constexpr POLICY_RESULT POLICY_E_SECOND_CONDITION = static_cast<POLICY_RESULT>(0x80048840);
inline constexpr POLICY_RESULT POLICY_E_SECOND_ENFORCE = static_cast<POLICY_RESULT>(0x80048841);
inline constexpr POLICY_RESULT POLICY_E_OPERAND_COUNT = static_cast<POLICY_RESULT>(0x80048842);
inline constexpr POLICY_RESULT POLICY_E_NO_OPERANDS = static_cast<POLICY_RESULT>(0x80048843);
// First-version conversion: a bitmap detail's file.
inline constexpr POLICY_RESULT POLICY_E_BITMAP_FILE = static_cast<POLICY_RESULT>(0x80048853);
// Passed through from the object tree.
inline constexpr POLICY_RESULT POLICY_E_TREE_NO_NODE = static_cast<POLICY_RESULT>(0x88ff2804);
inline constexpr POLICY_RESULT POLICY_E_TREE_NO_DATA = static_cast<POLICY_RESULT>(0x88ff2806);

// ---- Object kinds ---------------------------------------------------------------------------
inline constexpr uint32_t POLICY_KIND_POLICY = 0;
inline constexpr uint32_t POLICY_KIND_STATEMENT = 1;
inline constexpr uint32_t POLICY_KIND_RULE = 2;
inline constexpr uint32_t POLICY_KIND_CONDITIONAL = 3;
inline constexpr uint32_t POLICY_KIND_CONDITION = 4;
inline constexpr uint32_t POLICY_KIND_ENFORCE = 5;
inline constexpr uint32_t POLICY_KIND_ACTION = 6;
inline constexpr uint32_t POLICY_KIND_EXPRESSION = 7;
inline constexpr uint32_t POLICY_KIND_OPERAND = 8;
inline constexpr uint32_t POLICY_KIND_READ = 0x80000000u;  // set on objects made by reading

// ---- Records --------------------------------------------------------------------------------
inline constexpr uint32_t POLICY_BODY_TEXT = 1;
inline constexpr uint32_t POLICY_BODY_STATEMENTS = 2;

// Policy information. POLICY_CreatePolicy reads it; POLICY_GetPolicyInfo fills it followed
// by a packed area that its pointers point into (see that function).
struct QVT_POLICY_INFO {
    uint32_t dwVersion;   // out: the policy's version; ignored on creation (always 2)
    uint32_t cbPolicyId;  // byte count of the identifier; 0 = none
    uint8_t* pbPolicyId;  // the identifier's bytes
    char* szPolicyDesc;   // NUL-terminated description, or null
    char* szDocName;      // NUL-terminated document name, or null
    uint32_t dwBodyKind;  // POLICY_BODY_TEXT or POLICY_BODY_STATEMENTS
    union {
        char* szPolicyText;     // text body: the NUL-terminated policy text
        uint32_t dwStatements;  // statement body (out): the number of statements
    };
    uint32_t dwPromptType;  // text body: the prompt type stored with the text
    uint32_t dwReserved;    // not read; 0 on output
};

struct qvt_policy_statement_info {
    uint32_t dwStatementId;  // out: the statement's identifier
    char* szOperationId;     // caller's buffer for the dotted operation identifier
    uint32_t cbOperationId;  // in: buffer size; out: text length plus terminator
};

struct qvt_policy_rule_info {
    uint32_t dwRuleType;     // out
    uint32_t cbDescription;  // in: buffer size; out: length plus terminator, 0 when none
    char* szDescription;
    char* szRuleText;
    uint32_t cbRuleText;  // in/out like cbDescription
};

struct qvt_policy_audit_server {
    ZUL_DATA_BLOB* pAuditTrailId;  // required
    char* szAuditServerName;       // NUL-terminated
};

// ---- Creating (built objects) ---------------------------------------------------------------
// Identifier texts are dotted object identifiers. A parent handle of 0 makes a root. Handles
// passed to adopt must have no parent (else POLICY_E_HAS_PARENT and nothing is linked).
QVT_POLICY_API POLICY_RESULT POLICY_CreatePolicy(const QVT_POLICY_INFO* pInfo, int nStatements,
                                                 const POLICY_HANDLE* phStatements,
                                                 POLICY_HANDLE* phPolicy);
QVT_POLICY_API POLICY_RESULT POLICY_CreateStmt(POLICY_HANDLE hParent, const char* szOperationId,
                                               int nRules, const POLICY_HANDLE* phRules,
                                               POLICY_HANDLE* phStatement);
QVT_POLICY_API POLICY_RESULT POLICY_CreateRule(POLICY_HANDLE hParent, const char* szDescription,
                                               const char* szRuleText, int nRuleType,
                                               int nConditionals,
                                               const POLICY_HANDLE* phConditionals,
                                               POLICY_HANDLE* phRule);
QVT_POLICY_API POLICY_RESULT POLICY_CreateOpInfoConditional(
    POLICY_HANDLE hRule, const POLICY_HANDLE* phCondition, const POLICY_HANDLE* phEnforce,
    bool bAllowed, int nActions, const POLICY_HANDLE* phActions, bool bLogEnable,
    const char* szLogDescription, int nAuditServers, const qvt_policy_audit_server* pAuditServers,
    POLICY_HANDLE* phConditional);
QVT_POLICY_API POLICY_RESULT POLICY_AddActionOperation(POLICY_HANDLE hParent,
                                                       const char* szOperationId, bool bAprioryExec,
                                                       const POLICY_HANDLE* phDetails,
                                                       POLICY_HANDLE* phAction);
// Expressions: with an operator text the expression joins its operands; without one it
// holds exactly one operand.
QVT_POLICY_API POLICY_RESULT POLICY_CreateCondition(POLICY_HANDLE hParent, const char* szOperator,
                                                    POLICY_HANDLE hFirstOperand, int nOperands,
                                                    const POLICY_HANDLE* phOperands,
                                                    POLICY_HANDLE* phExpression);
QVT_POLICY_API POLICY_RESULT POLICY_CreateEnforce(POLICY_HANDLE hParent, const char* szOperator,
                                                  POLICY_HANDLE hFirstOperand, int nOperands,
                                                  const POLICY_HANDLE* phOperands,
                                                  POLICY_HANDLE* phExpression);
QVT_POLICY_API POLICY_RESULT POLICY_CreateExpression(POLICY_HANDLE hParent, const char* szOperator,
                                                     POLICY_HANDLE hFirstOperand, int nOperands,
                                                     const POLICY_HANDLE* phOperands,
                                                     POLICY_HANDLE* phExpression);
QVT_POLICY_API POLICY_RESULT POLICY_CreateOperand(POLICY_HANDLE hParent, const char* szType,
                                                  const char* szRelation, int nValues,
                                                  const ZUL_DATA_BLOB* pValues,
                                                  POLICY_HANDLE* phOperand);

// ---- Not provided: answer POLICY_E_NOTIMPL; objects are removed only by POLICY_Release ----
QVT_POLICY_API POLICY_RESULT POLICY_DeleteStmt(POLICY_HANDLE hStatement);
QVT_POLICY_API POLICY_RESULT POLICY_DeleteRule(POLICY_HANDLE hRule);
QVT_POLICY_API POLICY_RESULT POLICY_DeleteOpInfoConditional(POLICY_HANDLE hConditional);
QVT_POLICY_API POLICY_RESULT POLICY_DeleteActionOperation(POLICY_HANDLE hAction);
QVT_POLICY_API POLICY_RESULT POLICY_DeleteOperand(POLICY_HANDLE* phOperand);
QVT_POLICY_API POLICY_RESULT POLICY_DeleteExpression(POLICY_HANDLE* phExpression);
QVT_POLICY_API POLICY_RESULT POLICY_FormatError(int32_t lResult, int cchBuffer, char* szBuffer);

// ---- Encoding and signature ------------------------------------------------------------------
// The DER of the policy's part to be signed. bAsStored true: as read (read policies);
// false: assembled from the built tree (built policies). A policy converted from the first
// version always gives the first-version bytes its signature covers.
QVT_POLICY_API POLICY_RESULT POLICY_GetTBSPolicyData(POLICY_HANDLE hPolicy, uint32_t* pcbData,
                                                     uint8_t* pbData, bool bAsStored);
// The DER of the whole built policy.
QVT_POLICY_API POLICY_RESULT POLICY_EncodePolicy(POLICY_HANDLE hPolicy, uint32_t* pcbData,
                                                 uint8_t* pbData);
QVT_POLICY_API POLICY_RESULT POLICY_SetSignature(POLICY_HANDLE hPolicy, uint32_t cbSignature,
                                                 const uint8_t* pbSignature);
QVT_POLICY_API POLICY_RESULT POLICY_GetSignature(POLICY_HANDLE hPolicy, uint8_t* pbSignature,
                                                 uint32_t* pcbSignature);

// ---- Reading ---------------------------------------------------------------------------------
QVT_POLICY_API POLICY_RESULT POLICY_ReadPolicy(int cbData, const uint8_t* pbData,
                                               POLICY_HANDLE* phPolicy);
// Converts a first-version policy to the DER of a second-version one. The output bytes are
// malloc'd; the caller frees them with free().
QVT_POLICY_API POLICY_RESULT POLICY_ImportOldPolicy(ZUL_DATA_BLOB oldPolicy,
                                                    ZUL_DATA_BLOB* pNewPolicy);

// ---- Getters (read objects); every call that hands out handles issues new ones --------------
// pcbInfo: in the buffer's size (the record and room behind it), out the size used.
QVT_POLICY_API POLICY_RESULT POLICY_GetPolicyInfo(POLICY_HANDLE hPolicy, QVT_POLICY_INFO* pInfo,
                                                  uint32_t* pcbInfo);
QVT_POLICY_API POLICY_RESULT POLICY_GetStatements(POLICY_HANDLE hPolicy, int* pnCount,
                                                  POLICY_HANDLE* phStatements);
QVT_POLICY_API POLICY_RESULT POLICY_GetStmtInfo(POLICY_HANDLE hStatement,
                                                qvt_policy_statement_info* pInfo);
QVT_POLICY_API POLICY_RESULT POLICY_GetStmtRules(POLICY_HANDLE hStatement, int* pnCount,
                                                 POLICY_HANDLE* phRules);
QVT_POLICY_API POLICY_RESULT POLICY_GetRuleInfo(POLICY_HANDLE hRule, qvt_policy_rule_info* pInfo);
QVT_POLICY_API POLICY_RESULT POLICY_GetRuleConditionals(POLICY_HANDLE hRule, int* pnCount,
                                                        POLICY_HANDLE* phConditionals);
QVT_POLICY_API POLICY_RESULT POLICY_GetConditions(POLICY_HANDLE hConditional,
                                                  POLICY_HANDLE* phCondition, bool* pbAllowed);
QVT_POLICY_API POLICY_RESULT POLICY_GetEnforce(POLICY_HANDLE hConditional,
                                               POLICY_HANDLE* phEnforce);
QVT_POLICY_API POLICY_RESULT POLICY_GetActionOperations(POLICY_HANDLE hConditional, int* pnCount,
                                                        POLICY_HANDLE* phActions);
// pcchOperationId: the text's length without terminator; the buffer holds one byte more.
QVT_POLICY_API POLICY_RESULT POLICY_GetActionOperationInfo(POLICY_HANDLE hAction,
                                                           POLICY_HANDLE* phDetails,
                                                           int* pcchOperationId,
                                                           char* szOperationId,
                                                           bool* pbAprioryExec);
// pcchOperator like pcchOperationId; pnOperands counts the first operand too, and the
// array receives the further ones.
QVT_POLICY_API POLICY_RESULT POLICY_GetExpression(POLICY_HANDLE hExpression, int* pcchOperator,
                                                  char* szOperator, POLICY_HANDLE* phFirstOperand,
                                                  int* pnOperands, POLICY_HANDLE* phOperands);
// 0 for an expression holding one operand; POLICY_E_IS_EXPRESSION for one with an operator.
QVT_POLICY_API POLICY_RESULT POLICY_IsOperand(POLICY_HANDLE hExpression);
QVT_POLICY_API POLICY_RESULT POLICY_GetOperand(POLICY_HANDLE hExpression, POLICY_HANDLE* phOperand);
QVT_POLICY_API POLICY_RESULT POLICY_GetOperandInfo(POLICY_HANDLE hOperand, int* pcbType,
                                                   char* szType, int* pcbRelation, char* szRelation,
                                                   int* pcbValue, uint8_t* pbValue);

// ---- Handles ---------------------------------------------------------------------------------
QVT_POLICY_API POLICY_RESULT POLICY_IsValidHandle(POLICY_HANDLE hObject);
// Releases the object and everything below it.
QVT_POLICY_API POLICY_RESULT POLICY_Release(POLICY_HANDLE hObject);
QVT_POLICY_API POLICY_RESULT POLICY_GetVersion(int* pnVersion);
