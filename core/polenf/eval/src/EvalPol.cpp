// The policy reader of policy enforcement (polenf/EvalPol.h).
#include "polenf/EvalPol.h"

#include "log/QvtLog.h"

namespace qvt::polenf {

int PolicyStatements::Find(QVT_POLICY_OPERATION_ENUM operation) const {
    for (size_t i = 0; i < operations.size(); ++i) {
        if (operations[i] == operation) return static_cast<int>(i);
    }
    return -1;
}

HRESULT CEvalPol::GetBasicInfo(const ZUL_DATA_BLOB*, PolicyHandle&, PolicyBasicInfo&,
                               QVT_POLENF_ENUM_ONERR, BYTE, QVT_HANDLE) {
    return E_NOTIMPL;
}
HRESULT CEvalPol::GetCertPolicy(const ZUL_DATA_BLOB*, PolicyHandle&, PolicyBasicInfo&,
                                QVT_POLENF_ENUM_ONERR, BYTE) {
    return E_NOTIMPL;
}
HRESULT CEvalPol::ExtractStatements(CQVTPERequest&, PolicyHandle&, const QVT_POLICY_INFO&,
                                    IPolicyEvalCore*, PolicyStatements&) {
    return E_NOTIMPL;
}
HRESULT CEvalPol::LoadStatementRules(POLICY_HANDLE, LoadedStatement&) { return E_NOTIMPL; }
HRESULT CEvalPol::ValidatePolicySignerCert(const ZUL_DATA_BLOB* signature, DWORD* status,
                                           BYTE bSilent, QVT_HANDLE hQVTFile) {
    return opDet_.ValidatePolicySignerCert(signature, status, bSilent, hQVTFile);
}
HRESULT CEvalPol::ShowPolicyTextDialog(LONG, const OLECHAR*, const std::string&, BYTE) {
    return E_NOTIMPL;
}
HRESULT CEvalPol::JudgeSignerStatus(DWORD, QVT_POLENF_ENUM_ONERR, BYTE) { return E_NOTIMPL; }

}  // namespace qvt::polenf
