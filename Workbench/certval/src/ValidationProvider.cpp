#include "ValidationProvider.h"

#include "ValidationSettings.h"
#include "certval/ICertValidation.h"
#include "log/QvtLog.h"
#include "win/module.h"

namespace qvt::certval {

ValidationProvider::~ValidationProvider() {
    if (module_ == nullptr) return;
    const auto uninitialize = Find<PFN_VqVSP_UnInitialize>(kVqVspUnInitialize);
    const HRESULT hr = uninitialize != nullptr ? uninitialize() : E_NOTIMPL;
    if (FAILED(hr)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "toolkit %s not uninitialised (0x%x): left loaded",
                      name_.c_str(), static_cast<unsigned>(hr));
        return;
    }
    FreeLibrary(module_);
}

HRESULT ValidationProvider::Load(const std::string& name) {
    name_ = name;
    const std::optional<std::string> path = ProviderLibraryPath(name);
    if (!path) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Invalid toolkit: %s", name.c_str());
        return CERTVAL_E_UNKNOWN_PROVIDER;
    }
    module_ = LoadLibrary(path->c_str());
    if (module_ == nullptr) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Error loading toolkit: %s. Error = 0x%x", path->c_str(),
                      static_cast<unsigned>(GetLastError()));
        return CERTVAL_E_LOAD_LIBRARY;
    }
    // The provider is loaded and unloaded for each validation or session; the libraries it
    // pulls in (the kit's network and directory clients among them) stay, so that the next
    // load does not load and relocate them all again.
    qvt::win::KeepDependenciesLoaded(module_);
    validateCert_ = Find<PFN_VqVSP_ValidateCert>(kVqVspValidateCert);
    freeResponse_ = Find<PFN_VqVSP_FreeResponse>(kVqVspFreeResponse);
    freeCertChain_ = Find<PFN_VqVSP_FreeCertChain>(kVqVspFreeCertChain);
    const auto initialize = Find<PFN_VqVSP_Initialize>(kVqVspInitialize);
    if (initialize == nullptr) return CERTVAL_E_NO_INITIALIZE;
    // The contract does not act on the initialisation's result.
    initialize();
    return S_OK;
}

void ValidationProvider::Release(VqVspCertChain* chain) const {
    if (freeCertChain_ != nullptr) freeCertChain_(chain);
}

void ValidationProvider::Release(st_VQ_VAL_RESPONSE* response) const {
    if (freeResponse_ != nullptr && response != nullptr) freeResponse_(response);
}

}  // namespace qvt::certval
