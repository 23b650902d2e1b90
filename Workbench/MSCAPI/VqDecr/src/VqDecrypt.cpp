/*
 * Forwards the COM decryption calls to the operations in Decryption.h and releases the memory that
 * callers hand back. Both entry points for enveloped messages end in InternalDecrypt, one of them
 * adding the encrypted part and the sink; the key blob entry ends in DecryptData. The calls that
 * do work run inside one shared guard, which carries the log tag and the internal error code.
 */
#include "VqDecrypt.h"

#include <cstdlib>

#include "DecrErrors.h"
#include "Decryption.h"

namespace vqdecr {
namespace {

constexpr char kLogTag[] = "VqDecr";
constexpr qvt::win::GuardCodes<HRESULT> kGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>, VQDECR_E_INTERNAL);

}  // namespace

STDMETHODIMP CVqDecrypt::Decrypt(DECR_OPN_PARAMS* pDecrParams) {
    return qvt::win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "entering Decrypt(DECR_OPN_PARAMS)");
        const HRESULT hr = InternalDecrypt(pDecrParams);
        QVT_LOG_TRACE(kLogTag, "leaving Decrypt(DECR_OPN_PARAMS,0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CVqDecrypt::DecryptParts(DECR_OPN_PARAMS* pDecrParams, const CONTENT_PART* pEncrypted,
                                      CONTENT_SINK* pSink) {
    return qvt::win::Guard(kGuard, [&] {
        const HRESULT hr = InternalDecrypt(pDecrParams, pEncrypted, pSink);
        QVT_LOG_TRACE(kLogTag, "leaving DecryptParts(0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CVqDecrypt::VqDecrFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "entering VqDecrFree(%d)", static_cast<int>(type));
        HRESULT hr = S_OK;
        // A null pointer is accepted for every type, even an unknown one, and gives S_OK.
        if (pDataToFree != nullptr) {
            switch (type) {
                case eByteArr:
                    std::free(pDataToFree);
                    break;
                case eZULDataBlob: {
                    auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree);
                    // Only the buffer is freed, as the record belongs to the caller. Resetting it
                    // to {0, nullptr} makes a second call on the same record harmless.
                    std::free(blob->pbData);
                    *blob = ZUL_DATA_BLOB{0, nullptr};
                    break;
                }
                case ePZULDataBlob: {
                    auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree);
                    // Here the record itself is on the heap too. The buffer must go first, because
                    // its pointer is read from the record.
                    std::free(blob->pbData);
                    std::free(blob);
                    break;
                }
                // Nothing is freed for an unknown type, so the caller still owns the data.
                default:
                    hr = VQDECR_E_BAD_DATATYPE;
            }
        }
        QVT_LOG_TRACE(kLogTag, "leaving VqDecrFree(0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CVqDecrypt::DoSymmDecryption(SYMM_DECR_OPN_PARAMS* pDecrParams) {
    return qvt::win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "entering DoSymmDecryption(SYMM_DECR_OPN_PARAMS)");
        return DecryptData(pDecrParams);
    });
}

// The parameters are not read, so the record's output fields keep whatever the caller put there.
STDMETHODIMP CVqDecrypt::DoPasswordBasedDecryption(SYMM_DECR_OPN_PARAMS*) {
    return VQDECR_E_NOT_SUPPORTED;
}

}  // namespace vqdecr
