#include "ServerEvalCore.h"

#include "ui/user.h"

namespace qvt::psui {

ServerEvalCore::~ServerEvalCore() {
    if (signer_) signer_->Release();
}

HRESULT ServerEvalCore::GetOpDetails(polenf::CQVTPERequest&, polenf::QVT_OP_INFO&, BYTE) {
    return S_OK;
}

facades::CUnionSign* ServerEvalCore::SigningFacade() {
    if (!signer_) {
        auto made = std::make_unique<facades::CUnionSign>();
        if (FAILED(made->CreateInstances())) return nullptr;
        signer_ = std::move(made);
    }
    return signer_.get();
}

polenf::CQVTFFOpns& ServerEvalCore::FFOpns() {
    if (!ffOpns_) ffOpns_ = std::make_unique<polenf::CQVTFFOpns>();
    return *ffOpns_;
}

HRESULT ServerEvalCore::PerformValidateCert(polenf::QVT_OP_INFO&, polenf::CQVTPERequest&) {
    // Profiles are read without a container: the evaluation validates a signer itself.
    return E_NOTIMPL;
}

INT_PTR ServerEvalCore::ShowPolicyEvaluationDialog(const std::string&, const std::string&,
                                                   const std::string&, BYTE) {
    // A profile states the user's own settings; there is no document policy to agree to.
    return IDOK;
}

}  // namespace qvt::psui
