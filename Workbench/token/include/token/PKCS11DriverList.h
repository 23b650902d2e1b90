// The PKCS#11 provider registry: which PKCS#11 modules are installed on the machine and under
// which provider (slot) names, read from HKEY_LOCAL_MACHINE
// "SOFTWARE\Quenda Technologies\Providers". Each provider object of the token servers owns
// one list, scanned once when it is made and never refreshed.
//
// Registry layout: one subkey per vendor; its value "DllName" is the module's path, every
// other value a provider name whose DWORD is the module's slot number. The vendor
// "Quenda Technologies Inc." (the system's own) is read first, so its names win over the same
// names of other vendors.
//
// The key is an administrator's setting (HKEY_LOCAL_MACHINE): the module a provider names is
// loaded from exactly the path written there, as given. Nothing else names a module.
//
// Bounds: at most 32 providers (the rest are left out and ScanProviders reports
// CKR_ARGUMENTS_BAD), names of at most 2047 characters, module paths of at most MAX_PATH - 1
// bytes (longer registry entries are left out; a longer name asked for is CKR_ARGUMENTS_BAD).
//
// Threading: one provider object's; not shared between threads.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "token/PKCS11Driver.h"
#include "win/registry.h"
#include "workbench/ProviderRecords.h"

namespace qvt::token {

// The registry key of the providers, and the system's own vendor.
inline constexpr char kProvidersKey[] = "SOFTWARE\\Quenda Technologies\\Providers";
inline constexpr char kOwnVendor[] = "Quenda Technologies Inc.";
inline constexpr char kDllNameValue[] = "DllName";

// Results of GetPKCS11DriverFromSlotName besides the module's C_Initialize outcome.
inline constexpr CK_RV kDriverNameNotListed = CKR_FUNCTION_FAILED;  // 6
inline constexpr CK_RV kDriverNotLoadable = CKR_DEVICE_ERROR;       // 48: also a slot mismatch

class CPKCS11DriverList {
public:
    static constexpr size_t kMaxProviders = 32;
    static constexpr size_t kNameBufferSize = 2048;

    // Scans the registry.
    CPKCS11DriverList();
    ~CPKCS11DriverList();
    CPKCS11DriverList(const CPKCS11DriverList&) = delete;
    CPKCS11DriverList& operator=(const CPKCS11DriverList&) = delete;

    // The providers found, in table order (own vendor first), as a new list when `providers`
    // is not null: {count; array of {name copy; slot number}}, array and names from malloc,
    // freed by the caller with free. CKR_OK; CKR_ARGUMENTS_BAD (nothing handed out) when the
    // registry listed more providers than the table holds; CKR_HOST_MEMORY.
    CK_RV ScanProviders(CSPINFO_ARR* providers);

    // Opens the provider `name` (normalised) on `slot`. CKR_OK or the module's C_Initialize
    // failure, with the driver in `driver`; otherwise `driver` is null and the result is
    // CKR_ARGUMENTS_BAD (null or too long a name), kDriverNameNotListed (not in the table),
    // or kDriverNotLoadable (another slot, which loads nothing, or a module that does not
    // load). CKR_CRYPTOKI_ALREADY_INITIALIZED comes with a driver when code outside the
    // driver layer had initialised the module.
    CK_RV GetPKCS11DriverFromSlotName(const char* name, CK_SLOT_ID slot,
                                      std::unique_ptr<CPKCS11Driver>& driver);

private:
    struct Provider {
        std::string name;  // normalised
        CK_SLOT_ID slot;
        std::string modulePath;
    };

    void Scan();
    void ScanVendor(HKEY providers, const std::string& vendor);

    std::vector<Provider> providers_;
    bool scanned_ = false;
    bool overflowed_ = false;
};

// The name a provider is known by: the replacement of the first normalisation row whose key
// occurs in `name` (case-sensitive), else `name` itself.
std::string NormalizeProviderName(std::string_view name);

}  // namespace qvt::token
