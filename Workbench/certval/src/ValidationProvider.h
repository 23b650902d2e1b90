// One loaded validation provider, for one validation or for a session of them on one thread
// (ProviderSession.h): loaded by the path registered under its name and initialised on the
// calling thread; uninitialised and unloaded when the object goes. A provider whose
// VqVSP_UnInitialize is missing or fails stays loaded (its state may still be in use), which is
// logged.
#pragma once

#include <string>

#include "certval/ValidationRecords.h"
#include "win/module.h"

namespace qvt::certval {

class ValidationProvider {
public:
    ValidationProvider() = default;
    ~ValidationProvider();
    ValidationProvider(const ValidationProvider&) = delete;
    ValidationProvider& operator=(const ValidationProvider&) = delete;

    // S_OK; CERTVAL_E_UNKNOWN_PROVIDER (no path registered), CERTVAL_E_LOAD_LIBRARY, or
    // CERTVAL_E_NO_INITIALIZE (the library stays loaded for the unload step).
    HRESULT Load(const std::string& name);

    // The contract's functions; null when the provider lacks them.
    PFN_VqVSP_ValidateCert ValidateCert() const { return validateCert_; }
    PFN_VqVSP_FreeResponse FreeResponse() const { return freeResponse_; }
    PFN_VqVSP_FreeCertChain FreeCertChain() const { return freeCertChain_; }

    // Hands a returned chain and response back to the provider (null is accepted).
    void Release(VqVspCertChain* chain) const;
    void Release(st_VQ_VAL_RESPONSE* response) const;

private:
    template <class Function>
    Function Find(const char* name) const {
        return reinterpret_cast<Function>(GetProcAddress(module_, name));
    }

    std::string name_;
    HMODULE module_ = nullptr;
    PFN_VqVSP_ValidateCert validateCert_ = nullptr;
    PFN_VqVSP_FreeResponse freeResponse_ = nullptr;
    PFN_VqVSP_FreeCertChain freeCertChain_ = nullptr;
};

}  // namespace qvt::certval
