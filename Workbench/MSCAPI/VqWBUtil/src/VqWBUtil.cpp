#include "VqWBUtil.h"

#include "log/QvtLog.h"
#include "win/guard.h"
#include "workbench/WBUtilCommon.h"

namespace vqwbutil {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<HRESULT> kGuard = qvt::win::HResultGuard(LogGuardFailure<kLogTag>);

}  // namespace

using qvt::workbench::WBU_E_NOT_SUPPORTED;

STDMETHODIMP CVqWBUtil::FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) {
    return qvt::win::Guard(kGuard, [&] {
        return qvt::workbench::FormatErrorMessageOutput(
            dwError, qvt::workbench::MessageOrder::TableFirst, pszErrString);
    });
}

STDMETHODIMP CVqWBUtil::VqWBUtilFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&] {
        return qvt::workbench::WBUtilFree(type, pDataToFree,
                                          qvt::workbench::CertificateBytes::Release);
    });
}

STDMETHODIMP CVqWBUtil::GenKey(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, LPCWSTR, LONG) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::GenCert(ZUL_DATA_BLOB*, nameinfo*, ZUL_DATA_BLOB*, nameinfo*,
                                ZUL_DATA_BLOB*) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::GetCredentialInformation(LONG, ZUL_DATA_BLOB*, LONG, LPCWSTR,
                                                 ZUL_DATA_BLOB*) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::ImportCredential(LPCWSTR, LPCWSTR, LONG, LONG, ZUL_DATA_BLOB*) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::DeleteCredential(LPCWSTR, ZUL_DATA_BLOB*, LPCWSTR, LONG, LONG) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::SetSilentMode(LONG) { return WBU_E_NOT_SUPPORTED; }

}  // namespace vqwbutil
