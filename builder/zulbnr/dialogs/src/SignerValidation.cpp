// On-line validation of one signer's certificate (SignerValidation.h).
#include "dialogs/SignerValidation.h"

#include <vector>

#include "certval/ValidationRecords.h"
#include "dialogs/DialogResources.h"
#include "engine/Verification.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"
#include "ui/afxwin.h"
#include "ui/texts.h"

namespace qvt::zulbnr {

// Has the policy enforcement object check a signer's certificate on line, and turns failures into
// text for a message box. ValidateSingleCert moves the outcome into the verification result only
// when the call succeeds. On failure the result keeps its earlier response and status, and the
// HRESULT goes back to the caller.
HRESULT ValidateSingleCert(engine::CVerfResult& result, IQVTPolEnf3_1* enforcement,
                           facades::CUnionWbUtil* /*util*/, const QVT_HANDLE* file,
                           bool* responseStored) {
    *responseStored = false;
    std::vector<BYTE> certificate;
    if (result.m_SignerCert != nullptr) certificate = *result.m_SignerCert;
    // The blob only borrows the bytes of the local vector, which therefore has to outlive the
    // ValidateCert call. Without a signer certificate it is size 0 with a null pointer.
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()),
                       certificate.empty() ? nullptr : certificate.data()};
    polenf::_QVT_POLENF_VALCERT_STRATEGY strategy{};
    strategy.eOnLine = polenf::QVTPOLENF_VALCERT_ONLINE_ALWAYS;
    strategy.bIgnorePol = FALSE;
    strategy.bRetRespDetails = TRUE;
    strategy.bRetChainResp = TRUE;
    polenf::_QVT_POLENF_VAL_STATUS status{};
    HRESULT hr = enforcement != nullptr
                     ? enforcement->ValidateCert(0, polenf::QVTPOLENF_ONERR_ASKUSER, &blob, 0,
                                                 file != nullptr ? *file : 0,
                                                 result.m_pOwnerDispatch, strategy, &status)
                     : E_POINTER;
    if (SUCCEEDED(hr)) {
        // Runs before TakeValidationStatus, so that what is freed is the response held from before
        // this call and not what the new status brings.
        result.FreeValResponse();
        *responseStored = status.bStoredInFF != 0;
        engine::TakeValidationStatus(result, enforcement, status);
    }
    QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateSingleCert : cert satus after online call status=0x%x",
                  static_cast<unsigned>(result.m_dwCertStatus));
    return hr;
}

std::string FacadeErrorText(facades::CUnionWbUtil* util, HRESULT code) {
    std::string text;
    LPSTR said = nullptr;
    if (util != nullptr && SUCCEEDED(util->FormatErrorMessage(static_cast<DWORD>(code), &said)) &&
        said != nullptr) {
        // The text is copied before the buffer goes back to the facade that allocated it. With no
        // facade, a failed call or no message, the result is an empty string.
        text = said;
        util->VqWBUtilFree(eByteArr, said);
    }
    return text;
}

void ShowValidationError(CWnd* owner, facades::CUnionWbUtil* util, HRESULT code) {
    const std::string text =
        ui::LoadText(IDS_CERT_VALIDATION_CAPTION) + "\n" + FacadeErrorText(util, code);
    owner->MessageBox(text.c_str(), ui::LoadText(IDS_QUENDA).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace qvt::zulbnr
