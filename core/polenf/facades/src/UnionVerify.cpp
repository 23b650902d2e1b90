// CUnionVerify: verification by the token family, falling back to the CryptoAPI family.
#include "facades/PolicyFacades.h"

#include "com/com_ptr.h"
#include "workbench/IVqVerifyParts.h"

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
HRESULT CUnionVerify::InOrder(const std::function<HRESULT(IVqVerify*)>& verify) {
    const bool server = variant_ == FacadeVariant::kSelectionServer;
    const LONG order[] = {server ? kCapiFamily : kTokenFamily, server ? kTokenFamily : kCapiFamily};
    HRESULT hr = kFamilyMissing;
    for (const LONG family : order) {
        IVqVerify* object = providers_.Of(family);
        if (object == nullptr) continue;
        hr = verify(object);
        if (SUCCEEDED(hr) && server) framework_ = family;
        if (SUCCEEDED(hr) || hr == kInvalidSignature) return hr;
    }
    return hr;
}

HRESULT CUnionVerify::Verify(VERF_OPN_PARAMS* pVerfParams) {
    return InOrder([&](IVqVerify* object) { return object->Verify(pVerfParams); });
}

HRESULT CUnionVerify::VerifyParts(VERF_OPN_PARAMS* pVerfParams, const CONTENT_PART* pParts,
                                  DWORD nParts) {
    return InOrder([&](IVqVerify* object) {
        com::ComPtr<IVqVerifyParts> parts;
        if (FAILED(object->QueryInterface(IID_IVqVerifyParts, parts.OutVoid()))) {
            return E_NOINTERFACE;
        }
        return parts->VerifyParts(pVerfParams, pParts, nParts);
    });
}

HRESULT CUnionVerify::VqVerfFree(eDataType type, LPSTR pDataToFree) {
    return RoutedFree(providers_, framework_,
                      [&](IVqVerify* o) { return o->VqVerfFree(type, pDataToFree); });
}

}  // namespace qvt::facades
