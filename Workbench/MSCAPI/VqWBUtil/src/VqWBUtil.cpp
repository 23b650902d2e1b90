#include "VqWBUtil.h"

#include "AddrBookCerts.h"
#include "log/QvtLog.h"
#include "ui/afxwin.h"
#include "win/guard.h"
#include "workbench/WBUtilCommon.h"

namespace vqwbutil {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<HRESULT> kGuard = qvt::win::HResultGuard(LogGuardFailure<kLogTag>);
// The store and recipient methods: an exception answers a failure of the utility's family,
// never S_OK with outputs left unset.
constexpr qvt::win::GuardCodes<HRESULT> kMethodGuard{
    static_cast<HRESULT>(0x83ff040a), static_cast<HRESULT>(0x83ff040b), LogGuardFailure<kLogTag>};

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

STDMETHODIMP CVqWBUtil::EnumAddrBookKeyCerts(ENCKEYINFO_ARR* pKeyArr) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    QVT_LOG_TRACE(kLogTag, "EnumAddrBookKeyCerts entered");
    const HRESULT hr =
        qvt::win::Guard(kMethodGuard, [&] { return ChooseRecipientCertificates(pKeyArr); });
    QVT_LOG_TRACE(kLogTag, "EnumAddrBookKeyCerts left: 0x%08x", static_cast<unsigned>(hr));
    return hr;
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
