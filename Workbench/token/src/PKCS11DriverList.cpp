/*
 * Builds a table of providers from the registry and opens drivers from it. The constructor scans
 * once: each vendor key names one module, and its other values map a provider name to a slot.
 * ScanProviders copies the table out for callers, and GetPKCS11DriverFromSlotName looks a provider
 * up by name and loads its module. Names go through NormalizeProviderName both when stored and
 * when looked up, so a module's old name and its replacement find the same row.
 */
#include "token/PKCS11DriverList.h"

#include <cstdlib>
#include <cstring>

#include "log/QvtLog.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "workbench/ProviderMemory.h"

namespace qvt::token {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

// Older modules registered themselves under names of their own; they are known by their
// providers' names. The first row whose key occurs in a name replaces the whole name.
struct NameRow {
    std::string_view contains;
    std::string_view becomes;
};
// The match is case-sensitive and may fall anywhere in the name: "DataKey Inc. Token" becomes
// "Datakey RSA CSP", while "Datakey Inc. Token" stays as it is.
constexpr NameRow kNormalization[] = {
    {"DataKey Inc.", "Datakey RSA CSP"},
    {"Gemplus.", "GemPlus GemSAFE Card CSP"},
    {"iKey PKCS 11 library", "Rainbow iKey 1000 RSA Cryptographic Service Provider."},
};

// The names of a key's subkeys or values, in enumeration order; names that do not fit the
// name buffer are left out.
template <class Enumerate>
std::vector<std::string> EnumerateNames(Enumerate enumerate) {
    std::vector<std::string> names;
    char name[CPKCS11DriverList::kNameBufferSize];
    for (DWORD index = 0;; ++index) {
        // The registry call overwrites length with the length of the name it found, so the full
        // capacity has to be set again on each pass.
        DWORD length = sizeof name;
        const LONG status = enumerate(index, name, &length);
        if (status == ERROR_SUCCESS) {
            names.emplace_back(name, length);
        } else if (status != ERROR_MORE_DATA) {
            // A name that is too long only moves on to the next index; any other status, including
            // the normal end of the items, stops the loop.
            break;
        }
    }
    return names;
}

}  // namespace

std::string NormalizeProviderName(std::string_view name) {
    for (const NameRow& row : kNormalization) {
        if (name.find(row.contains) != std::string_view::npos) {
            return std::string(row.becomes);
        }
    }
    return std::string(name);
}

CPKCS11DriverList::CPKCS11DriverList() { Scan(); }

CPKCS11DriverList::~CPKCS11DriverList() = default;

void CPKCS11DriverList::Scan() {
    if (scanned_) {
        return;
    }
    // Set before the key is opened, so a missing key is not tried again and the table stays empty.
    scanned_ = true;
    win::RegKey providers;
    if (providers.Open(HKEY_LOCAL_MACHINE, kProvidersKey, KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    const auto vendors = EnumerateNames([&](DWORD index, char* name, DWORD* length) {
        return RegEnumKeyEx(providers.Get(), index, name, length, nullptr, nullptr, nullptr,
                            nullptr);
    });
    // The own vendor's providers go in first. Order matters twice: a lookup takes the first row
    // with a matching name, and rows beyond kMaxProviders are dropped.
    for (const bool own : {true, false}) {
        for (const std::string& vendor : vendors) {
            if (win::EqualsNoCase(vendor, kOwnVendor) == own) {
                ScanVendor(providers.Get(), vendor);
            }
        }
    }
}

void CPKCS11DriverList::ScanVendor(HKEY providers, const std::string& vendor) {
    win::RegKey key;
    if (key.Open(providers, vendor.c_str(), KEY_READ) != ERROR_SUCCESS) {
        return;
    }
    // The module path is an administrator's setting (HKEY_LOCAL_MACHINE) and is loaded later
    // exactly as written here; no other source names a module.
    const auto modulePath = key.ReadString(kDllNameValue);
    if (!modulePath) {
        return;
    }
    if (modulePath->size() >= MAX_PATH) {
        QVT_LOG_WARNING(kLogTag, "Module path of %s too long; its providers are left out.",
                        vendor.c_str());
        return;
    }
    const auto names = EnumerateNames([&](DWORD index, char* name, DWORD* length) {
        return RegEnumValue(key.Get(), index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
    for (const std::string& name : names) {
        // The module path is stored among the provider values of the same key, so it must not be
        // taken for a provider.
        if (win::EqualsNoCase(name, kDllNameValue)) {
            continue;
        }
        const auto slot = key.ReadDword(name.c_str());
        // A value that cannot be read as a DWORD has no slot number and is passed over.
        if (!slot) {
            continue;
        }
        if (providers_.size() == kMaxProviders) {
            QVT_LOG_WARNING(kLogTag, "More than %zu providers; %s is left out.", kMaxProviders,
                            name.c_str());
            overflowed_ = true;
            continue;
        }
        providers_.push_back({NormalizeProviderName(name), *slot, *modulePath});
        QVT_LOG_TRACE(kLogTag, "Slot description: %s", providers_.back().name.c_str());
    }
}

CK_RV CPKCS11DriverList::ScanProviders(CSPINFO_ARR* providers) {
    Scan();
    // An overflow during the scan fails the whole listing rather than returning a shortened one.
    // Lookups by name still work on the rows that were kept.
    if (overflowed_) {
        return CKR_ARGUMENTS_BAD;
    }
    // A null argument asks only whether the table is complete.
    if (providers == nullptr) {
        return CKR_OK;
    }
    CSPINFO_ARR list{0, nullptr};
    if (!providers_.empty()) {
        list.pCSPs = static_cast<CSPINFO*>(std::calloc(providers_.size(), sizeof(CSPINFO)));
        if (list.pCSPs == nullptr) {
            return CKR_HOST_MEMORY;
        }
    }
    for (const Provider& provider : providers_) {
        CSPINFO& info = list.pCSPs[list.nCSPs];
        info.cspName = workbench::CopyText(provider.name);
        info.cspType = static_cast<LONG>(provider.slot);
        // The entry is not counted yet and holds no text, so the release needs to cover only the
        // earlier ones.
        if (info.cspName == nullptr) {
            workbench::ReleaseCspInfoArr(list);
            return CKR_HOST_MEMORY;
        }
        ++list.nCSPs;
    }
    *providers = list;
    return CKR_OK;
}

CK_RV CPKCS11DriverList::GetPKCS11DriverFromSlotName(const char* name, CK_SLOT_ID slot,
                                                     std::unique_ptr<CPKCS11Driver>& driver) {
    driver.reset();
    // The same limit as in the scan: a registry name of this length did not fit the buffer and was
    // never listed.
    if (name == nullptr || std::strlen(name) >= kNameBufferSize) {
        return CKR_ARGUMENTS_BAD;
    }
    const std::string wanted = NormalizeProviderName(name);
    const Provider* found = nullptr;
    for (const Provider& provider : providers_) {
        if (win::EqualsNoCase(provider.name, wanted)) {
            found = &provider;
            break;
        }
    }
    if (found == nullptr) {
        QVT_LOG_ERROR(kLogTag,
                      "Could not find driver DLL for %s in internal table. Possibly corrupt "
                      "registry entry.",
                      wanted.c_str());
        return kDriverNameNotListed;
    }
    // The slot must agree with the registered one before any module code is loaded.
    if (found->slot != slot) {
        return kDriverNotLoadable;
    }
    CK_RV initialize = CKR_OK;
    driver = CPKCS11Driver::Load(found->modulePath, wanted, slot, initialize);
    // A driver can come back together with a code other than CKR_OK.
    // CKR_CRYPTOKI_ALREADY_INITIALIZED, for one, accompanies a module that is usable.
    return driver != nullptr ? initialize : kDriverNotLoadable;
}

}  // namespace qvt::token
