#include "envelope/EncryptionProviders.h"

#include "capi/owners.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace qvt::envelope {
namespace {

constexpr char kProvidersKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

bool HasDataEncryptionAlgorithm(HCRYPTPROV provider) {
    PROV_ENUMALGS entry{};
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD size = sizeof entry;
        if (!CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size,
                               flags)) {
            return false;
        }
        if (GET_ALG_CLASS(entry.aiAlgid) == ALG_CLASS_DATA_ENCRYPT &&
            CertAlgIdToOID(entry.aiAlgid) != nullptr) {
            return true;
        }
    }
}

}  // namespace

std::vector<ProviderName> EncryptionProviders() {
    std::vector<ProviderName> providers;
    win::RegKey catalogue;
    if (catalogue.Open(HKEY_LOCAL_MACHINE, kProvidersKey, KEY_READ) != ERROR_SUCCESS) {
        return providers;
    }
    for (DWORD index = 0;; ++index) {
        char name[1025] = {};
        DWORD length = sizeof name - 1;
        const LONG status =
            RegEnumKeyEx(catalogue.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        win::RegKey entry;
        if (entry.Open(catalogue.Get(), name, KEY_READ) != ERROR_SUCCESS) continue;
        const auto type = entry.ReadDword("Type");
        if (!type || *type == PROV_DSS || *type == PROV_DSS_DH) continue;
        capi::ProviderHandle provider;
        if (!CryptAcquireContext(provider.Out(), nullptr, name, *type, CRYPT_VERIFYCONTEXT) ||
            !HasDataEncryptionAlgorithm(provider.Get())) {
            continue;
        }
        providers.push_back({name, *type});
    }
    return providers;
}

}  // namespace qvt::envelope
