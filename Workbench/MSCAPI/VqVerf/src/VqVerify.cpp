/*
 * Turns the COM calls of the provider into calls of the verification routines. A method runs its
 * body inside one guard, tests the caller's pointers, then hands references on to VerifyMessage,
 * VerifyMessageParts or CheckCertSignature, whose status goes back unchanged. Memory given to the
 * caller comes from the C heap and returns through VqVerfFree, where the type tells how much is
 * released.
 */
#include "VqVerify.h"

#include <cstdlib>

#include "VerfErrors.h"
#include "VqVerfUtil.h"
#include "log/QvtLog.h"
#include "win/guard.h"

namespace vqverf {
namespace {

constexpr char kLogTag[] = "MSCAPI VQVERF CONTROL";
constexpr qvt::win::GuardCodes<HRESULT> kGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>, VQVERF_E_GENERAL);

}  // namespace

STDMETHODIMP CVqVerify::Verify(VERF_OPN_PARAMS* pVerfParams) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pVerfParams == nullptr) return VQVERF_E_NO_SIGNATURE;
        return VerifyMessage(*pVerfParams);
    });
}

STDMETHODIMP CVqVerify::VerifyParts(VERF_OPN_PARAMS* pVerfParams, const CONTENT_PART* pParts,
                                    DWORD nParts) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // A null pParts is accepted with nParts 0, which gives an empty span.
        if (pVerfParams == nullptr || (pParts == nullptr && nParts != 0)) {
            return VQVERF_E_INVALID_PARAMETER;
        }
        return VerifyMessageParts(*pVerfParams, std::span(pParts, nParts));
    });
}

STDMETHODIMP CVqVerify::VqVerfFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        switch (type) {
            case eByteArr:
                std::free(pDataToFree);
                return S_OK;
            // Frees the bytes but not the record, which stays the caller's; clearing it makes a
            // second call harmless.
            case eZULDataBlob: {
                auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree);
                if (blob != nullptr && blob->pbData != nullptr) {
                    std::free(blob->pbData);
                    blob->pbData = nullptr;
                    blob->cbData = 0;
                }
                return S_OK;
            }
            // Here the record is on the heap too, so the bytes go first, while blob can still be
            // read.
            case ePZULDataBlob: {
                auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree);
                if (blob == nullptr || blob->pbData == nullptr) return E_FAIL;
                std::free(blob->pbData);
                std::free(blob);
                return S_OK;
            }
            default:
                return E_FAIL;
        }
    });
}

STDMETHODIMP CVqVerify::VerifyCertSignature(ZUL_DATA_BLOB* pdbSubCert, ZUL_DATA_BLOB* pdbIssuerCert,
                                            BOOL* bValid) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // The answer is FALSE before any later check can return.
        if (bValid == nullptr) return E_POINTER;
        *bValid = FALSE;
        if (pdbSubCert == nullptr || pdbIssuerCert == nullptr) return E_INVALIDARG;
        return CheckCertSignature(*pdbSubCert, *pdbIssuerCert, bValid);
    });
}

}  // namespace vqverf
