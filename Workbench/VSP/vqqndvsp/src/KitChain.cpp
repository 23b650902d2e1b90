#include "KitChain.h"

#include <exception>
#include <span>
#include <string>

#include "camwire/CamExchange.h"
#include "log/QvtLog.h"
#include "win/module.h"
#include "win/reg_key.h"

namespace qvt::vqqndvsp {

namespace {

constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kKitProvider[] = "Valicert";
// The value holds a path of at most 260 bytes with its terminator.
constexpr size_t kPathSize = 260;
// Of the last certificate's word only the low byte is kept.
constexpr DWORD kLastCertificateBits = 0xFF;
// The bits of the caller's word that chain building leaves alone: 0x10 to 0x8000.
constexpr DWORD kKeptBits = 0xFFF0;

// The kit provider, loaded for one chain and unloaded when the object goes: its
// VqVSP_UnInitialize is called, and the library is freed only when that succeeded (its
// state may still be in use otherwise).
class KitProvider {
public:
    KitProvider() = default;
    KitProvider(const KitProvider&) = delete;
    KitProvider& operator=(const KitProvider&) = delete;
    ~KitProvider() {
        if (module_ == nullptr) return;
        const auto uninitialize =
            reinterpret_cast<PFN_VqVSP_UnInitialize>(GetProcAddress(module_, kVqVspUnInitialize));
        if (uninitialize != nullptr && SUCCEEDED(uninitialize())) {
            FreeLibrary(module_);
        } else {
            QVT_LOG_ERROR(QVT_LOG_TAG, "LoadToolkit : valicert toolkit not uninitialised, kept");
        }
    }

    // Loads and initialises the library (its answer is not used); false when no library is
    // registered or it cannot be loaded.
    bool Load() {
        win::RegKey key;
        win::RegValue<std::string> path;
        if (key.Open(HKEY_LOCAL_MACHINE, kValidationKey, KEY_READ) == ERROR_SUCCESS) {
            path = key.ReadString(kKitProvider);
        }
        if (!path || path->empty() || path->size() >= kPathSize) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "No DLL specified for Valicert toolkit");
            return false;
        }
        module_ = LoadLibrary(path->c_str());
        if (module_ == nullptr) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "LoadToolkit : error loading valicert toolkit");
            return false;
        }
        const auto initialize =
            reinterpret_cast<PFN_VqVSP_Initialize>(GetProcAddress(module_, kVqVspInitialize));
        if (initialize == nullptr) {
            QVT_LOG_ERROR(QVT_LOG_TAG,
                          "LoadToolkit :: error calling initialize function of valicert toolkit");
        } else {
            initialize();
        }
        validateCert_ =
            reinterpret_cast<PFN_VqVSP_ValidateCert>(GetProcAddress(module_, kVqVspValidateCert));
        freeCertChain_ =
            reinterpret_cast<PFN_VqVSP_FreeCertChain>(GetProcAddress(module_, kVqVspFreeCertChain));
        return true;
    }

    PFN_VqVSP_ValidateCert ValidateCert() const { return validateCert_; }

    // Hands the kit provider's chain back to it; what it throws is logged, not passed on.
    void Release(VqVspCertChain* chain) const {
        if (chain == nullptr || freeCertChain_ == nullptr) return;
        try {
            freeCertChain_(chain);
        } catch (const std::exception& e) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "valicert toolkit failed to free its chain: %s", e.what());
        } catch (...) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "valicert toolkit failed to free its chain");
        }
    }

    bool Complete() const { return validateCert_ != nullptr && freeCertChain_ != nullptr; }

private:
    HMODULE module_ = nullptr;
    PFN_VqVSP_ValidateCert validateCert_ = nullptr;
    PFN_VqVSP_FreeCertChain freeCertChain_ = nullptr;
};

}  // namespace

DWORD ChainBits(DWORD word) {
    return ((word & VAL_STATUS_EXPIRED) != 0 ? VAL_STATUS_EXPIRED : VAL_STATUS_NOT_EXPIRED) |
           ((word & VAL_STATUS_UNTRUSTED) != 0 ? VAL_STATUS_UNTRUSTED : VAL_STATUS_TRUSTED);
}

HRESULT BuildChain(const ChainRequest& request, ChainPtr& chain, DWORD& status) {
    KitProvider kit;
    if (!kit.Load() || !kit.Complete()) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "chain building: valicert toolkit not usable");
        return camwire::CAM_E_NO_CHAIN;
    }
    VqVspCertChain* built = nullptr;
    st_VQ_VAL_RESPONSE* noResponse = nullptr;
    DWORD kitStatus = 0;
    const HRESULT kitResult = kit.ValidateCert()(
        request.certificate, request.mechanism, VQ_CHECK_CHAIN_ONLY, request.intermediates,
        request.trusted, request.ui, 1, 0, &built, &noResponse, &kitStatus);
    if (built == nullptr || built->count == 0 || built->kind != 0 || built->entries == nullptr) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "chain building: no chain (0x%08x)",
                      static_cast<unsigned>(kitResult));
        kit.Release(built);
        return camwire::CAM_E_NO_CHAIN;
    }
    built->entries[built->count - 1].valStatus &= kLastCertificateBits;
    try {
        chain = CopyChain(std::span(built->entries, built->count));
    } catch (...) {
        kit.Release(built);
        throw;
    }
    kit.Release(built);
    status = (status & kKeptBits) | ChainBits(kitStatus);
    return S_OK;
}

}  // namespace qvt::vqqndvsp
