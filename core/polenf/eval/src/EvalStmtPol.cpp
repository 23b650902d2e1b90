// The statement evaluator of policy enforcement (polenf/EvalStmtPol.h).
#include "polenf/EvalStmtPol.h"

#include "log/QvtLog.h"

namespace qvt::polenf {

HRESULT CEvalStmtPol::EvaluatePolicy(CQVTPERequest&, const PolicyStatements&, int,
                                     IPolicyEvalCore&, QVT_OP_INFO*, BYTE, BYTE) {
    return E_NOTIMPL;
}
HRESULT CEvalStmtPol::EvalExpr(POLICY_HANDLE, QVT_OP_INFO&, QVT_HANDLE, Leaf, BYTE) {
    return E_NOTIMPL;
}
HRESULT CEvalStmtPol::ConditionLeaf(POLICY_HANDLE, QVT_OP_INFO&, QVT_HANDLE) { return E_NOTIMPL; }
HRESULT CEvalStmtPol::EnforcementLeaf(POLICY_HANDLE, QVT_OP_INFO&) { return E_NOTIMPL; }
HRESULT CEvalStmtPol::ApplyPureEnforcement(const LoadedStatement&, QVT_OP_INFO&) {
    return E_NOTIMPL;
}
HRESULT CEvalStmtPol::RunActions(CQVTPERequest&, const PolicyStatements&, IPolicyEvalCore&,
                                 QVT_OP_INFO&, const RuleConditional&) {
    return E_NOTIMPL;
}

}  // namespace qvt::polenf
