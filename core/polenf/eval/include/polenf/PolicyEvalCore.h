// IPolicyEvalCore: what the policy evaluation needs of the enforcement core that holds it.
//
// The statement evaluator collects operation details through the core, adds operations to
// the core's request, computes the policy-signature digest with the core's signing facade,
// searches the container through the core's container operations, validates a policy
// signer's certificate with the core's validation step, and shows the policy text in the
// core's policy evaluation dialog; the policy reader keeps the policy signatures that
// verified in the core's record of them. The enforcement core implements this interface; the
// evaluation objects keep a pointer to it and never own it.
//
// Threading: called on the thread of the request being evaluated.
#pragma once

#include <string>

#include "polenf/OperationRecords.h"
#include "win/types.h"

namespace qvt::facades {
class CUnionSign;
}

namespace qvt::polenf {

class CQVTFFOpns;
class VerifiedPolicySignatures;

class IPolicyEvalCore {
public:
    virtual ~IPolicyEvalCore() = default;

    // Collects the details of one operation from the caller's controls: through the caller's
    // own control when bUseCaller is set, else through a control created for the purpose
    // (records a policy added). S_OK or the step's failure.
    virtual HRESULT GetOpDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller) = 0;

    // The core's signing facade, created with both provider families under the core's
    // creation lock when the core has none yet; null when it cannot be created (the slot
    // then stays empty and the next call tries again).
    virtual facades::CUnionSign* SigningFacade() = 0;

    // The core's container operations (searching the container for signatures and
    // encryptions).
    virtual CQVTFFOpns& FFOpns() = 0;

    // The certificate validation step run directly for a certificate-validation record of
    // the request (no policy is evaluated): fills the record's status.
    virtual HRESULT PerformValidateCert(QVT_OP_INFO& record, CQVTPERequest& request) = 0;
    // Returns what that step handed out in a status record it filled (the responses and the
    // chain, through the certificate validation object) and clears those fields. The default
    // has nothing to return.
    virtual void FreeValStatus(_QVT_POLENF_VAL_STATUS& status) { (void)status; }

    // The policy signatures that verified for this core (polenf/VerifiedPolicySignatures.h),
    // so that a policy read again for another operation is not verified again; null (the
    // default) has every reading verify.
    virtual VerifiedPolicySignatures* VerifiedSignatures() { return nullptr; }

    // The certificate policy evaluation dialog (CCertPolicyEvalDlg): the policy text, the
    // title line and the certificate line (either line may be empty), and bSpecifyOK (set:
    // a single "OK >" button). Answers the modal result, IDOK when the user agreed.
    virtual INT_PTR ShowPolicyEvaluationDialog(const std::string& text, const std::string& title,
                                               const std::string& certificateLine,
                                               BYTE bSpecifyOK) = 0;
};

}  // namespace qvt::polenf
