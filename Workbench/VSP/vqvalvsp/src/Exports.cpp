// The five functions of the provider contract, each behind the boundary guard.
#include <memory>

#include "ThreadRegistry.h"
#include "ValidateCert.h"
#include "ValidationSettings.h"
#include "certval/RecordMemory.h"
#include "log/QvtLog.h"
#include "vqvalvsp/VqValVSP.h"
#include "win/sync.h"

namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardReporter kReport = LogGuardFailure<kLogTag>;
// An allocation that fails inside a validation is the failure of a record's allocation.
constexpr qvt::win::GuardCodes<HRESULT> kValidateGuard{static_cast<HRESULT>(-1), VQVSP_E_EXCEPTION,
                                                       kReport};

}  // namespace

// Prepares the calling thread: settings are read and stored first, then an empty data record is
// registered, and finally it is filled from the kit settings.
HRESULT VqVSP_Initialize() {
    return qvt::win::Guard(qvt::win::HResultGuard(kReport), []() -> HRESULT {
        LogReadSettings();
        QVT_LOG_TRACE(kLogTag, "VqVSP_Initialize: entered");
        qvt::vqvalvsp::ValidationSettings settings = qvt::vqvalvsp::ReadValidationSettings();
        qvt::vqvalvsp::StoreValidationSettings(settings);
        auto data = std::make_unique<qvt::vsp::ValidationThreadData>();
        // Taken before the move, because `data` is null afterwards; the reference relies on the
        // registry keeping the object.
        qvt::vsp::ValidationThreadData& filled = *data;
        qvt::vqvalvsp::AddTLSData(std::move(data));
        // The trust anchors serve only this filling; the copy goes with `settings`.
        const HRESULT result = qvt::vsp::Initialise(filled, settings.kit);
        QVT_LOG_TRACE(kLogTag, "VqVSP_Initialize: 0x%x", static_cast<unsigned>(result));
        return result;
    });
}

// Passes its arguments on unchanged and adds the guard and two traces. The guard answers -1 when
// an allocation fails and VQVSP_E_EXCEPTION for other exceptions.
HRESULT VqVSP_ValidateCert(ZUL_DATA_BLOB* certToValidate, st_VQ_VAL_MECHANISM* valMechanism,
                           DWORD doOnLineChecking, st_VQ_DATA_BLOB_LIST* listOfIntermidiateCACerts,
                           st_VQ_DATA_BLOB_LIST* listOfTrustedCACerts, st_VQ_VAL_UI* valUiParam,
                           BOOL bReturnCertChain, BOOL bReturnValResponse,
                           VqVspCertChain** pCertChain, st_VQ_VAL_RESPONSE** pValResponse,
                           DWORD* status) {
    return qvt::win::Guard(kValidateGuard, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "VqVSP_ValidateCert: mode %u", doOnLineChecking);
        const HRESULT result = qvt::vqvalvsp::ValidateCert(
            certToValidate, valMechanism, doOnLineChecking, listOfIntermidiateCACerts,
            listOfTrustedCACerts, valUiParam, bReturnCertChain, bReturnValResponse, pCertChain,
            pValResponse, status);
        // `status` may be null, so the trace then shows 0 instead of reading it.
        QVT_LOG_TRACE(kLogTag, "VqVSP_ValidateCert: 0x%x, status 0x%x",
                      static_cast<unsigned>(result), status != nullptr ? *status : 0u);
        return result;
    });
}

// Responses handed out by VqVSP_ValidateCert come back here, so that they are released by the
// record memory code of this library. The answer is S_OK in each case.
HRESULT VqVSP_FreeResponse(st_VQ_VAL_RESPONSE* response) {
    qvt::certval::FreeValResponse(response);
    return S_OK;
}

// The counterpart for chains; a chain and a response are released separately.
HRESULT VqVSP_FreeCertChain(VqVspCertChain* chain) {
    qvt::certval::FreeProviderChain(chain);
    return S_OK;
}

// Drops the calling thread's data. A thread without any is only traced, so a call without a
// matching VqVSP_Initialize still answers S_OK.
HRESULT VqVSP_UnInitialize() {
    qvt::win::Guard(kReport, [] {
        if (!qvt::vqvalvsp::DeleteTLSdata()) {
            QVT_LOG_TRACE(kLogTag, "DeleteTLSdata:The Thread id did NOT match for deleteion = %u ",
                          static_cast<unsigned>(GetCurrentThreadId()));
        }
    });
    return S_OK;
}
