#include "KQWBUtil.h"

#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "workbench/WBUtilCommon.h"

namespace kqwbutil {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<HRESULT> kGuard = qvt::win::HResultGuard(LogGuardFailure<kLogTag>);

}  // namespace

STDMETHODIMP CKQWBUtil::FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) {
    return qvt::win::Guard(kGuard, [&] {
        return qvt::workbench::FormatErrorMessageOutput(
            dwError, qvt::workbench::MessageOrder::SystemFirst, pszErrString);
    });
}

STDMETHODIMP CKQWBUtil::VqWBUtilFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (type == eASNEncodedCert) {
            if (pDataToFree != nullptr) {
                AU_Free(pDataToFree);
            }
            return S_OK;
        }
        return qvt::workbench::WBUtilFree(type, pDataToFree,
                                          qvt::workbench::CertificateBytes::Keep);
    });
}

}  // namespace kqwbutil
