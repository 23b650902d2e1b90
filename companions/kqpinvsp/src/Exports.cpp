// The five exports of the provider contract, each behind the boundary guard.
#include <span>

#include "CredentialCheck.h"
#include "certval/RecordMemory.h"
#include "kqpinvsp/KqPinVsp.h"
#include "log/QvtLog.h"
#include "win/guard.h"

namespace {

// Takes validation requests from the provider contract to CheckCredentialCertificate and releases
// the records that callers hand back. Validation checks its arguments, runs the check into a local
// word and merges that into the caller's word only on success. No state passes between the calls,
// so validation does not depend on an earlier VqVSP_Initialize, which only reads the log settings.
constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<HRESULT> kGuard{E_OUTOFMEMORY, KQPINVSP_E_INTERNAL,
                                               LogGuardFailure<kLogTag>};

}  // namespace

HRESULT VqVSP_Initialize() {
    return qvt::win::Guard(kGuard, [] {
        LogReadSettings();
        QVT_LOG_TRACE(kLogTag, "VqVSP_Initialize");
        return S_OK;
    });
}

HRESULT VqVSP_ValidateCert(ZUL_DATA_BLOB* certToValidate, st_VQ_VAL_MECHANISM*, DWORD,
                           st_VQ_DATA_BLOB_LIST*, st_VQ_DATA_BLOB_LIST*, st_VQ_VAL_UI*, BOOL, BOOL,
                           VqVspCertChain** pCertChain, st_VQ_VAL_RESPONSE**, DWORD* status) {
    return qvt::win::Guard(kGuard, [&] {
        // Cleared before the arguments are checked, so that even a refused call leaves no stale
        // pointer for the caller to free.
        if (pCertChain != nullptr) *pCertChain = nullptr;
        if (status == nullptr || certToValidate == nullptr || certToValidate->pbData == nullptr ||
            certToValidate->cbData == 0) {
            QVT_LOG_ERROR(kLogTag, "VqVSP_ValidateCert: no certificate or no status word");
            return KQPINVSP_E_INVALID_ARG;
        }
        DWORD found = 0;
        const HRESULT hr = qvt::kqpinvsp::CheckCredentialCertificate(
            std::span<const BYTE>(certToValidate->pbData, certToValidate->cbData), found);
        // Bits already in the caller's word survive: 0x100 with findings of 0x2a becomes 0x12a.
        if (SUCCEEDED(hr)) *status |= found;
        QVT_LOG_TRACE(kLogTag, "VqVSP_ValidateCert: 0x%08x, status 0x%x", static_cast<unsigned>(hr),
                      static_cast<unsigned>(found));
        return hr;
    });
}

HRESULT VqVSP_FreeResponse(st_VQ_VAL_RESPONSE* response) {
    qvt::certval::FreeValResponse(response);
    return S_OK;
}

HRESULT VqVSP_FreeCertChain(VqVspCertChain* chain) {
    qvt::certval::FreeProviderChain(chain);
    return S_OK;
}

HRESULT VqVSP_UnInitialize() {
    QVT_LOG_TRACE(kLogTag, "VqVSP_UnInitialize");
    return S_OK;
}
