/*
 * Implements the utility's certificate texts, error messages, release of outputs and file
 * shredding, each method running its body as a lambda under Guard or Run. The two certificate
 * methods share CertificateText and differ only in the asnkit function they pass to it. Their
 * texts remain asnkit's memory, so a caller gives them back through VqWBUtilFree with
 * eASNEncodedCert, the one type that method handles itself instead of passing it on.
 */
#include "Codes.h"
#include "KQWBUtil.h"

#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "workbench/WBUtilCommon.h"

namespace kqwbutil {
namespace {

// A text of a DER certificate made by asnkit (GetCertSubjName, GetCertDispString), handed
// out as asnkit allocated it.
HRESULT CertificateText(int (*make)(const AU_BLOB*, char**), const ZUL_DATA_BLOB* certificate,
                        LPSTR* text) {
    if (certificate == nullptr || certificate->pbData == nullptr || text == nullptr) {
        return KQWB_E_INVALID_PARAMETER;
    }
    const AU_BLOB blob{certificate->cbData, certificate->pbData};
    char* made = nullptr;
    // Success without a text counts as a failure too, so S_OK means that *text was set to a
    // non-null pointer. On failure the caller's *text keeps its old value.
    if (make(&blob, &made) != AU_SUCCESS || made == nullptr) {
        if (made != nullptr) AU_Free(made);
        QVT_LOG_ERROR(kLogTag, "the certificate could not be described");
        return KQWB_E_DECODE;
    }
    *text = made;
    return S_OK;
}

}  // namespace

STDMETHODIMP CKQWBUtil::GetCertSubjName(ZUL_DATA_BLOB* pEncodedCert, LPSTR* pCertSubjName) {
    return qvt::win::Guard(
        kGuard, [&] { return CertificateText(AU_GetCertSubjName, pEncodedCert, pCertSubjName); });
}

STDMETHODIMP CKQWBUtil::GetCertDispString(ZUL_DATA_BLOB* pCertBlob, LPSTR* pszDispString) {
    return qvt::win::Guard(
        kGuard, [&] { return CertificateText(AU_CertDisplayString, pCertBlob, pszDispString); });
}

STDMETHODIMP CKQWBUtil::FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) {
    return Run(__func__, [&] {
        return qvt::workbench::FormatErrorMessageOutput(
            dwError, qvt::workbench::MessageOrder::SystemFirst, pszErrString);
    });
}

STDMETHODIMP CKQWBUtil::VqWBUtilFree(eDataType type, LPSTR pDataToFree) {
    return Run(__func__, [&]() -> HRESULT {
        if (type == eASNEncodedCert) {
            if (pDataToFree != nullptr) {
                AU_Free(pDataToFree);
            }
            return S_OK;
        }
        return qvt::workbench::WBUtilFree(type, pDataToFree,
                                          qvt::workbench::CertificateBytes::Release);
    });
}

STDMETHODIMP CKQWBUtil::ShredFile(LPCSTR szFileName) {
    return Run(__func__, [&]() -> HRESULT {
        if (szFileName == nullptr) return KQWB_E_INVALID_PARAMETER;
        // Error 0 becomes S_OK; error 5 (access denied) becomes 0x80070005.
        return HRESULT_FROM_WIN32(qvt::workbench::ShredFile(szFileName));
    });
}

}  // namespace kqwbutil
