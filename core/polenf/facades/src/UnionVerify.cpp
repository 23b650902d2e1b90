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

// The engine asks the token family first, the selection server the CryptoAPI family (and
// records which one verified). A family that is missing, or fails for another reason than
// finding the signature invalid (it cannot handle the signature), hands on to the other; an
// invalid signature is the answer.
HRESULT CUnionVerify::Verify(VERF_OPN_PARAMS* pVerfParams) {
    const bool server = variant_ == FacadeVariant::kSelectionServer;
    const LONG order[] = {server ? kCapiFamily : kTokenFamily, server ? kTokenFamily : kCapiFamily};
    HRESULT hr = kFamilyMissing;
    for (const LONG family : order) {
        IVqVerify* object = providers_.Of(family);
        if (object == nullptr) continue;
        hr = object->Verify(pVerfParams);
        if (SUCCEEDED(hr) && server) framework_ = family;
        if (SUCCEEDED(hr) || hr == kInvalidSignature) return hr;
    }
    return hr;
}

HRESULT CUnionVerify::VqVerfFree(eDataType type, LPSTR pDataToFree) {
    return RoutedFree(providers_, framework_,
                      [&](IVqVerify* o) { return o->VqVerfFree(type, pDataToFree); });
}

}  // namespace qvt::facades
