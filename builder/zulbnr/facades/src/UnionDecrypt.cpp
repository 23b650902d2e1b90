// CUnionDecrypt: opening enveloped data with whichever family holds the recipient's key.
#include "facades/UnionFacades.h"
#include "workbench/DecryptionFailure.h"

namespace qvt::facades {

HRESULT CUnionDecrypt::CreateInstances() {
    return providers_.Create(CLSID_VqDecrypt, CLSID_KQDecrypt, IID_IVqDecrypt).EitherFamily();
}

void CUnionDecrypt::Release() { providers_.Release(); }

HRESULT CUnionDecrypt::Decrypt(DECR_OPN_PARAMS* pDecrParams) {
    HRESULT hr = kFamilyMissing;
    // A family that found the user's key and then failed (a damaged container, an algorithm
    // it lacks) tells more than one that holds no key of a recipient: its answer stands.
    HRESULT telling = S_OK;
    for (const LONG family : {kCapiFamily, kTokenFamily}) {
        IVqDecrypt* object = providers_.Of(family);
        if (object == nullptr) continue;
        hr = object->Decrypt(pDecrParams);
        if (SUCCEEDED(hr)) {
            framework_ = family;
            return hr;
        }
        // The user who cancelled the password prompt is not asked by another family.
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return hr;
        const workbench::DecryptionFailure failure = workbench::DecryptionFailureOf(hr);
        if (telling == S_OK && (failure == workbench::DecryptionFailure::Damaged ||
                                failure == workbench::DecryptionFailure::AlgorithmNotSupported ||
                                failure == workbench::DecryptionFailure::WrongPassword)) {
            telling = hr;
        }
    }
    return FAILED(telling) ? telling : hr;
}

HRESULT CUnionDecrypt::VqDecrFree(eDataType type, LPSTR pDataToFree) {
    return RoutedFree(providers_, framework_,
                      [&](IVqDecrypt* o) { return o->VqDecrFree(type, pDataToFree); });
}

}  // namespace qvt::facades
