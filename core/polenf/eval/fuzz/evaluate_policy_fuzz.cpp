// Fuzz target: arbitrary bytes read as a policy and, when they read, each of its statements
// evaluated for an operation record of the statement's operation: rules, conditions,
// enforcements, details values and the operations actions add. No container is involved
// and the enforcement core collects nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "polenf/EvalStmtPol.h"

namespace {

using namespace qvt::polenf;

class FuzzCore : public IPolicyEvalCore {
public:
    HRESULT GetOpDetails(CQVTPERequest&, QVT_OP_INFO&, BYTE) override { return S_OK; }
    qvt::facades::CUnionSign* SigningFacade() override { return nullptr; }
    // Reached only with a container, which no request here has.
    CQVTFFOpns& FFOpns() override { std::abort(); }
    HRESULT PerformValidateCert(QVT_OP_INFO&, CQVTPERequest&) override { return S_OK; }
    INT_PTR ShowPolicyEvaluationDialog(const std::string&, const std::string&, const std::string&,
                                       BYTE) override {
        return 2;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    POLICY_HANDLE read = 0;
    if (POLICY_ReadPolicy(static_cast<int>(size), data, &read) != 0) {
        POLICY_Release(read);
        return 0;
    }
    PolicyHandle policy(read);
    uint32_t infoSize = 0;
    if (POLICY_GetPolicyInfo(read, nullptr, &infoSize) != POLICY_E_BUFFER_TOO_SMALL) return 0;
    PolicyBasicInfo info(static_cast<QVT_POLICY_INFO*>(std::malloc(infoSize)));
    if (!info || POLICY_GetPolicyInfo(read, info.get(), &infoSize) != 0) return 0;

    FuzzCore core;
    CEvalPol reader(&core);
    CQVTPERequest listing;
    PolicyStatements statements;
    if (reader.ExtractStatements(listing, policy, *info, nullptr, statements) != S_OK) return 0;
    CEvalStmtPol evaluator(&core);
    for (int index = 0; index < statements.Count(); ++index) {
        CQVTPERequest request;
        request.eOperation = statements.operations[static_cast<size_t>(index)];
        request.Append(request.eOperation);
        evaluator.EvaluatePolicy(request, statements, index, core, nullptr, 0, 1);
    }
    return 0;
}
