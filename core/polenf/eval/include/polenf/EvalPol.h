// CEvalPol: the policy reader of policy enforcement. It reads a signature policy from its
// DER through the policy objects (QvtPolicyAPI), insists on version 2 and on a signature
// that verifies over the policy's to-be-signed bytes (once per core: the core's record of
// verified signatures answers for the same signature over the same bytes), optionally
// validates the policy signer's certificate (the per-user switch "ValidatePolSignerCert")
// and asks the user about doubtful findings; reads the policy a certificate carries in its
// private extension; lists the policy's statements with their operations (computing the
// digest of the policy's signature that a signature will carry); loads a statement's rules;
// shows a policy's text.
//
// Policy handles are the policy objects'; every handle obtained from a policy handle lives
// as long as it and goes with it. Threading: the request's thread.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "polenf/OperationRecords.h"
#include "polenf/PolicyEvalCore.h"
#include "polenf/PolicySignerTrust.h"
#include "polenf/QVTOpDet.h"
#include "policyapi/QvtPolicyAPI.h"

namespace qvt::polenf {

inline constexpr HRESULT QVTPE_E_POLICY_VERSION = static_cast<HRESULT>(0x80049b4e);
inline constexpr HRESULT QVTPE_E_POLICY_NO_SIGNATURE = static_cast<HRESULT>(0x80049b5b);
inline constexpr HRESULT QVTPE_E_POLICY_SIGNATURE_MEMORY = static_cast<HRESULT>(0x80049b41);
inline constexpr HRESULT QVTPE_E_POLICY_SIGNER_NOT_VALIDATED = static_cast<HRESULT>(0x80049b5a);
inline constexpr HRESULT QVTPE_E_POLICY_SIGNER_STATUS = static_cast<HRESULT>(0x80049b59);
inline constexpr HRESULT QVTPE_E_POLICY_CERT_DECODING = static_cast<HRESULT>(0x80049b51);
// A policy's signature that does not verify over its to-be-signed bytes.
inline constexpr HRESULT QVTPE_E_POLICY_BAD_SIGNATURE = QVTPE_E_POLICY_CERT_DECODING;
inline constexpr HRESULT QVTPE_E_STATEMENTS_MEMORY = static_cast<HRESULT>(0x80049821);
inline constexpr HRESULT QVTPE_E_NO_STATEMENT = static_cast<HRESULT>(0x80049820);
inline constexpr HRESULT QVTPE_E_CANCELLED = static_cast<HRESULT>(0x800704c7);

// The base of the two evaluators.
class CPolEvalBase {
public:
    CPolEvalBase() = default;
    virtual ~CPolEvalBase() = default;
    CPolEvalBase(const CPolEvalBase&) = delete;
    CPolEvalBase& operator=(const CPolEvalBase&) = delete;
};

// Owns a policy handle of the policy objects and releases it (with every handle obtained
// from it).
class PolicyHandle {
public:
    PolicyHandle() = default;
    explicit PolicyHandle(POLICY_HANDLE handle) : handle_(handle) {}
    ~PolicyHandle() { Reset(); }
    PolicyHandle(PolicyHandle&& other) noexcept : handle_(other.Detach()) {}
    PolicyHandle& operator=(PolicyHandle&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    POLICY_HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }
    POLICY_HANDLE Detach() {
        const POLICY_HANDLE handle = handle_;
        handle_ = 0;
        return handle;
    }
    void Reset(POLICY_HANDLE handle = 0) {
        if (handle_ != 0) POLICY_Release(handle_);
        handle_ = handle;
    }

private:
    POLICY_HANDLE handle_ = 0;
};

// The policy's basic information: the record the policy objects fill, with its texts packed
// behind it in the same C heap block.
struct BasicInfoFree {
    void operator()(QVT_POLICY_INFO* info) const noexcept { std::free(info); }
};
using PolicyBasicInfo = std::unique_ptr<QVT_POLICY_INFO, BasicInfoFree>;

// A policy's statements in policy order with their operations, and the position of the
// (last) statement for the request's operation, -1 when none. The handles belong to the
// policy handle.
struct PolicyStatements {
    std::vector<POLICY_HANDLE> handles;
    std::vector<QVT_POLICY_OPERATION_ENUM> operations;
    int index = -1;
    // Whether the policy may say what validation trusts (null: it may not).
    std::shared_ptr<PolicySignerTrust> signerTrust;

    LONG Count() const { return static_cast<LONG>(handles.size()); }
    // The position of the first statement for the operation, -1 when none.
    int Find(QVT_POLICY_OPERATION_ENUM operation) const;
};

// A conditional of a rule. The handles belong to the policy.
struct RuleConditional {
    POLICY_HANDLE hCondition = 0;  // 0: the conditional always holds
    POLICY_HANDLE hEnforce = 0;    // 0: none
    std::vector<POLICY_HANDLE> phActions;
    BYTE bAllowed = 0;  // the operation is allowed when this conditional applies

    LONG nActions() const { return static_cast<LONG>(phActions.size()); }
};

struct StatementRule {
    DWORD nRuleType = 0;
    std::optional<std::string> szDescription;  // none when the policy gives none
    std::optional<std::string> szRuleText;     // shown when the rule refuses an operation
    std::vector<RuleConditional> pConditionals;

    LONG nConditionals() const { return static_cast<LONG>(pConditionals.size()); }
};

// A statement's rules, loaded by LoadStatementRules.
struct LoadedStatement {
    std::vector<StatementRule> pRules;

    LONG nRules() const { return static_cast<LONG>(pRules.size()); }
};

class CEvalPol : public CPolEvalBase {
public:
    // The core is used for the policy signer's validation with a container and for the
    // policy text dialog; it may be null where neither is needed.
    explicit CEvalPol(IPolicyEvalCore* core) : core_(core), opDet_(core) {}

    // Reads the policy (a missing or empty blob reads nothing: S_OK with both outputs as
    // they were). The handle and the information stay the caller's whatever the result.
    HRESULT GetBasicInfo(const ZUL_DATA_BLOB* policy, PolicyHandle& handle, PolicyBasicInfo& info,
                         QVT_POLENF_ENUM_ONERR eOnErr, BYTE bSignOrEncr, QVT_HANDLE hQVTFile);
    // The policy a certificate (DER) carries in its private extension; both outputs empty
    // when it carries none.
    HRESULT GetCertPolicy(const ZUL_DATA_BLOB* certificate, PolicyHandle& handle,
                          PolicyBasicInfo& info, QVT_POLENF_ENUM_ONERR eOnErr, BYTE bSignOrEncr);
    // The statements of the policy and the index of the one for the request's operation,
    // with the trust in the policy's signer that GetBasicInfo found. With signingCore (the
    // container's policy) the request receives the MD5 digested data of the policy's signature
    // value (pPolicySigDigest). On failure the policy handle is released and the outputs are empty.
    HRESULT ExtractStatements(CQVTPERequest& request, PolicyHandle& policy,
                              const QVT_POLICY_INFO& info, IPolicyEvalCore* signingCore,
                              PolicyStatements& statements);
    HRESULT LoadStatementRules(POLICY_HANDLE statement, LoadedStatement& loaded);
    // The status word of the signer of a policy's signature (see CQVTOpDet).
    HRESULT ValidatePolicySignerCert(const ZUL_DATA_BLOB* signature, DWORD* status, BYTE bSilent,
                                     QVT_HANDLE hQVTFile);
    // Shows the policy text in the policy evaluation dialog: S_OK when the user agreed,
    // 0x800704c7 otherwise. certificateName may be null.
    HRESULT ShowPolicyTextDialog(LONG operationType, const OLECHAR* certificateName,
                                 const std::string& text, BYTE bSpecifyOK);

    IPolicyEvalCore* Core() const { return core_; }

private:
    HRESULT JudgeSignerStatus(DWORD status, QVT_POLENF_ENUM_ONERR eOnErr, BYTE bSignOrEncr);

    IPolicyEvalCore* core_;
    CQVTOpDet opDet_;
    // The signer of the policy GetBasicInfo read last (null: none read).
    std::shared_ptr<PolicySignerTrust> signerTrust_;
};

}  // namespace qvt::polenf
