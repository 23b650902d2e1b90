/*
 * Puts the token decryption behind COM methods: the decrypting ones refuse a null parameter record
 * and pass the rest to OpenOnToken or DecryptWithPassword. Their bodies run inside Guard, which
 * turns an escaping exception into a result code. The calls share `helper_`, which keeps the
 * driver that the password route finds on first use.
 */
#include "KQDecrypt.h"

#include "DecrErrors.h"
#include "Decryption.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "win/guard.h"
#include "workbench/ProviderMemory.h"

namespace kqdecr {
namespace {

using qvt::token::CPKCS11Driver;

constexpr char kLogTag[] = "KqDecr";
// One code for running out of memory and one for other escaping failures, because an exception
// must not cross a COM boundary.
constexpr qvt::win::GuardCodes<HRESULT> kGuard{KQDECR_E_NOMEMORY, KQDECR_E_INTERNAL,
                                               LogGuardFailure<kLogTag>};

}  // namespace

CKQDecrypt::CKQDecrypt() { LogReadSettings(); }

STDMETHODIMP CKQDecrypt::Decrypt(DECR_OPN_PARAMS* pDecrParams) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "Inside Decrypt()");
        const HRESULT hr =
            pDecrParams != nullptr ? OpenOnToken(helper_, *pDecrParams) : KQDECR_E_INVALIDARG;
        QVT_LOG_TRACE(kLogTag, "Exiting Decrypt, err code:0x%x", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CKQDecrypt::DecryptParts(DECR_OPN_PARAMS* pDecrParams, const CONTENT_PART* pEncrypted,
                                      CONTENT_SINK* pSink) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // Only the record is checked here; OpenOnToken checks the part and the sink together. With
        // both null the call behaves like Decrypt.
        const HRESULT hr = pDecrParams != nullptr
                               ? OpenOnToken(helper_, *pDecrParams, pEncrypted, pSink)
                               : KQDECR_E_INVALIDARG;
        QVT_LOG_TRACE(kLogTag, "Exiting DecryptParts, err code:0x%x", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CKQDecrypt::VqDecrFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        QVT_LOG_TRACE(kLogTag, "Inside VqDecrFree()");
        HRESULT hr = S_OK;
        // A null pointer is a success whatever the type says.
        if (pDataToFree != nullptr) {
            // This provider hands out bytes and blobs only.
            const bool known = type == eByteArr || type == eZULDataBlob || type == ePZULDataBlob;
            // `known` is tested first, so ReleaseOutput is not called for a type outside the
            // three.
            hr = known && qvt::workbench::ReleaseOutput(type, pDataToFree) ? S_OK
                                                                           : KQDECR_E_BAD_DATATYPE;
        }
        QVT_LOG_TRACE(kLogTag, "Exiting VqDecrFree, err code:0x%x", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CKQDecrypt::DoSymmDecryption(SYMM_DECR_OPN_PARAMS*) {
    // The value is 0x32 with the top bit clear, so FAILED() is false for it and a caller has to
    // compare with the constant.
    return KQDECR_SYMMETRIC_NOT_OFFERED;
}

STDMETHODIMP CKQDecrypt::DoPasswordBasedDecryption(SYMM_DECR_OPN_PARAMS* pDecrParams) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pDecrParams == nullptr) return KQDECR_E_INVALIDARG;
        CPKCS11Driver* driver = helper_.GetDriver();
        // A failed lookup leaves `helper_` without a driver, so the next call tries again.
        if (driver == nullptr) {
            // A lookup that answers anything but success keeps no driver.
            std::unique_ptr<CPKCS11Driver> found;
            const CK_RV rv = providers_.GetPKCS11DriverFromSlotName(kSoftTokenProviderName,
                                                                    kSoftTokenSlot, found);
            if (rv != CKR_OK) return MapDecryptError(ErrorKind::Token, rv);
            helper_.SetDriver(std::move(found));
            // `found` was emptied by the move, so the pointer is read back from its new owner.
            driver = helper_.GetDriver();
        }
        return DecryptWithPassword(*driver, *pDecrParams);
    });
}

}  // namespace kqdecr
