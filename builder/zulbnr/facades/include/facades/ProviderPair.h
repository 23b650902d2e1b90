// What every dual-provider facade has: one provider object of each family behind the same
// interface, the framework value that selects and records the family, and the rule that
// routes a provider name to a family.
//
// Framework values: 1 the token family only, 2 the CryptoAPI family only, 3 both. They are
// the facades' own numbering, unrelated to the installation's security-framework setting.
#pragma once

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "workbench/ProviderRecords.h"

namespace qvt::facades {

inline constexpr LONG kTokenFamily = 1;
inline constexpr LONG kCapiFamily = 2;
inline constexpr LONG kBothFamilies = 3;

// The token family's own provider.
inline constexpr char kStandAloneProvider[] = "Quenda Stand Alone Cryptographic Provider";

// Whether a provider name names the token family: the whole name equals the stand-alone
// provider's, letter case aside (no trimming: a trailing blank makes another name).
bool IsStandAloneProvider(const char* cspName);

// The builds of the facades. The signing engine's is the default; the policy selection
// server's differs in the rules its facades name, and answers no other operations.
enum class FacadeVariant { kEngine, kSelectionServer };

// The answer of an operation that needs a family whose object is not there: the class is
// not registered (or could not be made), and no provider was touched.
inline constexpr HRESULT kFamilyMissing = REGDB_E_CLASSNOTREG;

// The two provider objects. Create makes each that is still empty, in-process, by its class
// and the interface; Release lets both go, so that a later Create makes them afresh.
template <class Interface>
class ProviderPair {
public:
    struct Results {
        HRESULT capi = S_OK;
        HRESULT token = S_OK;
        // Creation fails only when neither family could be made: the CryptoAPI's result
        // when it succeeded, else the token's.
        HRESULT EitherFamily() const { return SUCCEEDED(capi) ? capi : token; }
    };

    Results Create(REFCLSID capiClass, REFCLSID tokenClass, REFIID iid) {
        return {CreateCapi(capiClass, iid), CreateToken(tokenClass, iid)};
    }
    // One family's object, when it is still empty (S_OK when it is there already).
    HRESULT CreateCapi(REFCLSID capiClass, REFIID iid) {
        if (capi_) return S_OK;
        return CoCreateInstance(capiClass, nullptr, CLSCTX_INPROC_SERVER, iid, capi_.OutVoid());
    }
    HRESULT CreateToken(REFCLSID tokenClass, REFIID iid) {
        if (token_) return S_OK;
        return CoCreateInstance(tokenClass, nullptr, CLSCTX_INPROC_SERVER, iid, token_.OutVoid());
    }
    void Release() {
        capi_.Reset();
        token_.Reset();
    }

    Interface* Capi() const { return capi_.get(); }
    Interface* Token() const { return token_.get(); }
    // The object of a family (kCapiFamily or kTokenFamily); null for another value.
    Interface* Of(LONG family) const {
        return family == kCapiFamily ? Capi() : family == kTokenFamily ? Token() : nullptr;
    }

private:
    com::ComPtr<Interface> capi_;
    com::ComPtr<Interface> token_;
};

// The routed free of passed-through outputs: the object of the recorded family frees it;
// with framework 3 (or any other value) nothing is done and the answer is S_OK.
template <class Interface, class Free>
HRESULT RoutedFree(const ProviderPair<Interface>& providers, LONG framework, Free free) {
    Interface* object = providers.Of(framework);
    return object != nullptr ? free(object) : S_OK;
}

}  // namespace qvt::facades
