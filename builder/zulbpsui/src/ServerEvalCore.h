// The enforcement core that the policy evaluation sees inside the policy selection server:
// profiles are evaluated for their details only, so no operation details are collected from
// a control, no container is searched and no policy text is shown.
#pragma once

#include <memory>

#include "facades/UnionFacades.h"
#include "polenf/PolicyEvalCore.h"
#include "polenf/QVTFFOpns.h"
#include "polenf/VerifiedPolicySignatures.h"

namespace qvt::psui {

class ServerEvalCore final : public polenf::IPolicyEvalCore {
public:
    HRESULT GetOpDetails(polenf::CQVTPERequest& request, polenf::QVT_OP_INFO& record,
                         BYTE bUseCaller) override;
    facades::CUnionSign* SigningFacade() override;
    polenf::CQVTFFOpns& FFOpns() override;
    HRESULT PerformValidateCert(polenf::QVT_OP_INFO& record,
                                polenf::CQVTPERequest& request) override;
    polenf::VerifiedPolicySignatures* VerifiedSignatures() override { return &verified_; }
    INT_PTR ShowPolicyEvaluationDialog(const std::string& text, const std::string& title,
                                       const std::string& certificateLine,
                                       BYTE bSpecifyOK) override;
    ~ServerEvalCore() override;

private:
    std::unique_ptr<facades::CUnionSign> signer_;
    std::unique_ptr<polenf::CQVTFFOpns> ffOpns_;
    polenf::VerifiedPolicySignatures verified_;
};

}  // namespace qvt::psui
