// The installed CryptoAPI providers as the registry lists them, and a walk over the
// algorithms of a provider: what the providers' enumeration (CCapiHelper::EnumProviders)
// and the utility's verification provider list (AddfnGetVerificationCSPList) share.
#pragma once

#include <functional>
#include <string>

#include "capi/wincrypt.h"
#include "win/reg_key.h"

namespace qvt::mscapi {

// HKEY_LOCAL_MACHINE: one subkey per provider name, with its DWORD "Type".
inline constexpr char kProviderKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

enum class CatalogueEntry {
    Found,    // name and type read
    Skipped,  // the subkey cannot be read, or it has no DWORD "Type"
    End,      // no subkey at that index
};

// The provider at `index` of the open catalogue key.
CatalogueEntry ReadCatalogueEntry(const win::RegKey& catalogue, DWORD index, std::string& name,
                                  DWORD& type);

// The DSS provider types (PROV_DSS, PROV_DSS_DH), which the providers never use.
bool IsDssType(DWORD type);

// A verification context of a provider, released when it goes.
class VerifyContext {
public:
    VerifyContext(const std::string& name, DWORD type);
    ~VerifyContext();
    VerifyContext(const VerifyContext&) = delete;
    VerifyContext& operator=(const VerifyContext&) = delete;

    explicit operator bool() const { return handle_ != 0; }
    HCRYPTPROV Get() const { return handle_; }

private:
    HCRYPTPROV handle_ = 0;
};

// Walks the provider's algorithms (PP_ENUMALGS) until `stop` answers true: true then,
// false when the list ends first or cannot be read.
bool FindAlgorithm(HCRYPTPROV provider, const std::function<bool(const PROV_ENUMALGS&)>& stop);

}  // namespace qvt::mscapi
