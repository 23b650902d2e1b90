// The five exports of the provider contract.
#include "CamValidation.h"
#include "Messages.h"
#include "ProviderRecords.h"
#include "camwire/CamExchange.h"
#include "log/QvtLog.h"
#include "vqqndvsp/VqQndVsp.h"
#include "win/guard.h"

namespace {

// A string literal cannot be a template argument, so the tag gets a named array with static
// storage that LogGuardFailure can be instantiated with.
constexpr char kLogTag[] = QVT_LOG_TAG;
// What escapes a call: out of memory is the provider's own code; anything else a failure.
constexpr qvt::win::GuardCodes<HRESULT> kGuard{qvt::camwire::CAM_E_OUT_OF_MEMORY, E_FAIL,
                                               LogGuardFailure<kLogTag>};

}  // namespace

HRESULT VqVSP_Initialize() {
    return qvt::win::Guard(kGuard, [] {
        QVT_LOG_TRACE(kLogTag, "VqVSP_Initialize");
        LogReadSettings();
        return S_OK;
    });
}

HRESULT VqVSP_ValidateCert(ZUL_DATA_BLOB* certToValidate, st_VQ_VAL_MECHANISM* valMechanism,
                           DWORD doOnLineChecking, st_VQ_DATA_BLOB_LIST* listOfIntermidiateCACerts,
                           st_VQ_DATA_BLOB_LIST* listOfTrustedCACerts, st_VQ_VAL_UI* valUiParam,
                           BOOL bReturnCertChain, BOOL bReturnValResponse,
                           VqVspCertChain** pCertChain, st_VQ_VAL_RESPONSE** pValResponse,
                           DWORD* status) {
    return qvt::win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "VqVSP_ValidateCert: entered");
        // A caller may pass no status pointer. The word then goes here, so that the arguments
        // carry a pointer that can be written through in either case.
        DWORD ignored = 0;
        // The two BOOLs are judged by their low byte, which must be exactly 1: 0x101 asks for the
        // record, while 2 and 0x100 do not.
        const qvt::vqqndvsp::ValidationArguments arguments{certToValidate,
                                                           valMechanism,
                                                           doOnLineChecking,
                                                           listOfIntermidiateCACerts,
                                                           listOfTrustedCACerts,
                                                           valUiParam,
                                                           (bReturnCertChain & 0xFF) == 1,
                                                           (bReturnValResponse & 0xFF) == 1,
                                                           pCertChain,
                                                           pValResponse,
                                                           status != nullptr ? status : &ignored};
        qvt::vqqndvsp::VqQndVsp validation(arguments);
        const HRESULT hr = validation.Validate();
        // The count serves the trace line only. It is read after failed validations too, so
        // *pCertChain must hold null or a valid chain by this point.
        const DWORD count =
            pCertChain != nullptr && *pCertChain != nullptr ? (*pCertChain)->count : 0;
        QVT_LOG_TRACE(kLogTag, "VqVSP_ValidateCert: 0x%08x, %u certificates in the chain",
                      static_cast<unsigned>(hr), static_cast<unsigned>(count));
        return hr;
    });
}

// Takes the C-heap record that AppendResponse builds up. The release reports no failure of its
// own: the answer is fixed.
HRESULT VqVSP_FreeResponse(st_VQ_VAL_RESPONSE* response) {
    qvt::certval::FreeValResponse(response);
    return S_OK;
}

// Takes chains as CopyChain makes them: one record that owns the entry array and each
// certificate's bytes.
HRESULT VqVSP_FreeCertChain(VqVspCertChain* chain) {
    qvt::certval::FreeProviderChain(chain);
    return S_OK;
}

// Nothing is torn down here, but the success code matters: a loader that, like KitProvider, frees
// a library only after a successful uninitialise would keep this one loaded on a failure.
HRESULT VqVSP_UnInitialize() {
    QVT_LOG_TRACE(kLogTag, "VqVSP_UnInitialize");
    return S_OK;
}
