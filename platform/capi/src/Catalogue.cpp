/*
 * Maps the provider name and type of an acquire call to one of the library's built-in definitions,
 * by way of keys under HKEY_LOCAL_MACHINE. Two sets of keys work together: one per provider,
 * holding its type, and one per type, holding the name of its default provider. RegisterProviders
 * writes both, ResolveProvider reads them and then turns to FindProvider, and UnregisterProviders
 * deletes them. ResolveProvider fails until the keys exist, even for a provider that is built in.
 */
#include "Catalogue.h"

#include <cstdio>
#include <string>

#include "capi/provider.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::capi {
namespace {

// The number is padded to three digits: type 1 gives "Type 001" and type 24 "Type 024". Writing
// and reading both go through this function, so the names agree.
std::string TypeKey(DWORD type) {
    char name[32];
    std::snprintf(name, sizeof name, "Type %03u", static_cast<unsigned>(type));
    return std::string(kProviderTypesKey) + "\\" + name;
}

std::string ProviderKey(std::string_view name) {
    return std::string(kProvidersKey) + "\\" + std::string(name);
}

// The default provider of each type this library offers.
struct TypeDefault {
    DWORD type;
    const char* name;
    const char* typeName;
};
// The Base provider shares PROV_RSA_FULL with the Enhanced one but is no type's default here, so
// after registration a caller gets it only by name.
constexpr TypeDefault kTypeDefaults[] = {
    {PROV_RSA_FULL, MS_ENHANCED_PROV, "RSA Full (Signature and Key Exchange)"},
    {PROV_RSA_AES, MS_ENH_RSA_AES_PROV, "RSA Full and AES"},
};

}  // namespace

Status ResolveProvider(LPCSTR name, DWORD type, const ProviderDefinition** provider) {
    if (type == 0) return NTE_BAD_PROV_TYPE;
    std::string providerName;
    // A null name and an empty one both ask for the type's default.
    if (name == nullptr || *name == '\0') {
        win::RegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, TypeKey(type).c_str(), KEY_READ) != ERROR_SUCCESS) {
            return NTE_PROV_TYPE_NOT_DEF;
        }
        const auto defaultName = key.ReadString("Name");
        if (!defaultName) return NTE_PROV_TYPE_ENTRY_BAD;
        providerName = *defaultName;
    } else {
        providerName = name;
    }

    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, ProviderKey(providerName).c_str(), KEY_READ) !=
        ERROR_SUCCESS) {
        return NTE_KEYSET_NOT_DEF;
    }
    const auto registeredType = key.ReadDword("Type");
    if (!registeredType) return NTE_PROV_TYPE_ENTRY_BAD;
    // Asking for the Base provider (registered as type 1) with type 24 ends here.
    if (*registeredType != type) return NTE_PROV_TYPE_NO_MATCH;

    // The registry may list a provider that this library does not implement; being registered is
    // therefore not enough. *provider is written only on full success.
    const ProviderDefinition* found = FindProvider(providerName);
    if (found == nullptr || found->type != type) return NTE_PROV_DLL_NOT_FOUND;
    *provider = found;
    return ERROR_SUCCESS;
}

LONG RegisterProviders() {
    return win::Guard(win::GuardCodes<LONG>{ERROR_NOT_ENOUGH_MEMORY, ERROR_INTERNAL_ERROR,
                                            LogGuardFailure<kLogTag>},
                      [&]() -> LONG {
                          for (const ProviderDefinition& provider : Providers()) {
                              win::RegKey key;
                              LONG status =
                                  key.Create(HKEY_LOCAL_MACHINE, ProviderKey(provider.name).c_str(),
                                             KEY_ALL_ACCESS);
                              if (status == ERROR_SUCCESS) {
                                  status = key.WriteDword("Type", provider.type);
                              }
                              // The first failure ends the run and leaves the keys written so far.
                              // Type defaults come after all providers, so a default is never
                              // written before the provider it names.
                              if (status != ERROR_SUCCESS) return status;
                          }
                          for (const TypeDefault& entry : kTypeDefaults) {
                              win::RegKey key;
                              LONG status = key.Create(HKEY_LOCAL_MACHINE,
                                                       TypeKey(entry.type).c_str(), KEY_ALL_ACCESS);
                              if (status == ERROR_SUCCESS)
                                  status = key.WriteString("Name", entry.name);
                              if (status == ERROR_SUCCESS) {
                                  status = key.WriteString("TypeName", entry.typeName);
                              }
                              if (status != ERROR_SUCCESS) return status;
                          }
                          return ERROR_SUCCESS;
                      });
}

LONG UnregisterProviders() {
    return win::Guard(
        win::GuardCodes<LONG>{ERROR_NOT_ENOUGH_MEMORY, ERROR_INTERNAL_ERROR,
                              LogGuardFailure<kLogTag>},
        [&]() -> LONG {
            for (const ProviderDefinition& provider : Providers()) {
                const LONG status =
                    RegDeleteKey(HKEY_LOCAL_MACHINE, ProviderKey(provider.name).c_str());
                // A key that is already gone counts as removed, so a repeated or partly done
                // removal still succeeds.
                if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
            }
            for (const TypeDefault& entry : kTypeDefaults) {
                win::RegKey key;
                if (key.Open(HKEY_LOCAL_MACHINE, TypeKey(entry.type).c_str(), KEY_READ) !=
                    ERROR_SUCCESS) {
                    continue;
                }
                const auto name = key.ReadString("Name");
                key.Close();
                // A default pointing to any of this library's providers is deleted, even if it was
                // changed from the one RegisterProviders wrote.
                if (!name || FindProvider(*name) == nullptr) continue;  // someone else's now
                const LONG status = RegDeleteKey(HKEY_LOCAL_MACHINE, TypeKey(entry.type).c_str());
                if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
            }
            return ERROR_SUCCESS;
        });
}

}  // namespace qvt::capi
