// CUnionVerify: verification by the token family, falling back to the CryptoAPI family.
#include "facades/PolicyFacades.h"

namespace qvt::facades {
namespace {

// "Invalid signature.": a verdict on the signature, which the other family would only repeat.
constexpr HRESULT kInvalidSignature = static_cast<HRESULT>(0x8004b824);

}  // namespace

HRESULT CUnionVerify::CreateInstances() {
    return providers_.Create(CLSID_VqVerify, CLSID_KQVerify, IID_IVqVerify).EitherFamily();
}

void CUnionVerify::ReleaseProviders() { providers_.Release(); }

HRESULT CUnionVerify::Verify(VERF_OPN_PARAMS* pVerfParams) {
    HRESULT hr = kFamilyMissing;
    if (variant_ == FacadeVariant::kSelectionServer) {
        for (const LONG family : {kCapiFamily, kTokenFamily}) {
            IVqVerify* object = providers_.Of(family);
            if (object == nullptr) continue;
            hr = object->Verify(pVerfParams);
            if (SUCCEEDED(hr)) {
                framework_ = family;
                return hr;
            }
        }
        return hr;
    }
    if (IVqVerify* token = providers_.Token()) {
        hr = token->Verify(pVerfParams);
        if (SUCCEEDED(hr) || hr == kInvalidSignature) return hr;
    }
    if (IVqVerify* capi = providers_.Capi()) hr = capi->Verify(pVerfParams);
    return hr;
}

HRESULT CUnionVerify::VqVerfFree(eDataType type, LPSTR pDataToFree) {
    return RoutedFree(providers_, framework_,
                      [&](IVqVerify* o) { return o->VqVerfFree(type, pDataToFree); });
}

}  // namespace qvt::facades
