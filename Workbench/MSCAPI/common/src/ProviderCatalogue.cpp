/*
 * Reads the registry's provider list one subkey at a time and searches a provider's algorithms. A
 * caller can raise the index from 0 until `End`, moving on after `Skipped`, and open a
 * `VerifyContext` with the name and type of a `Found` entry. `FindAlgorithm` then walks that
 * context's handle.
 */
#include "ProviderCatalogue.h"

#include "mscapi/Common.h"

namespace qvt::mscapi {

CatalogueEntry ReadCatalogueEntry(const win::RegKey& catalogue, DWORD index, std::string& name,
                                  DWORD& type) {
    // Provider names of up to 1024 characters; a longer one is passed over.
    char buffer[1025];
    DWORD length = sizeof buffer;
    const LONG status =
        RegEnumKeyEx(catalogue.Get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) return CatalogueEntry::Skipped;
    if (status != ERROR_SUCCESS) return CatalogueEntry::End;
    // `length` went in as 1025, terminator included, and comes back without it. From here `name`
    // is overwritten even if the entry ends as `Skipped`; `type` is written only for `Found`.
    name.assign(buffer, length);
    win::RegKey provider;
    if (provider.Open(catalogue.Get(), name.c_str(), KEY_READ) != ERROR_SUCCESS) {
        return CatalogueEntry::Skipped;
    }
    const auto value = provider.ReadDword("Type");
    if (!value.Found()) return CatalogueEntry::Skipped;
    type = value.value;
    return CatalogueEntry::Found;
}

bool IsDssType(DWORD type) { return type == PROV_DSS || type == PROV_DSS_DH; }

VerifyContext::VerifyContext(const std::string& name, DWORD type) {
    if (!CryptAcquireContext(&handle_, nullptr, name.c_str(), type, CRYPT_VERIFYCONTEXT)) {
        handle_ = 0;
    }
}

VerifyContext::~VerifyContext() {
    if (handle_ != 0) CryptReleaseContext(handle_, 0);
}

bool FindAlgorithm(HCRYPTPROV provider, const std::function<bool(const PROV_ENUMALGS&)>& stop) {
    CapiBuffer buffer;
    // `CRYPT_FIRST` restarts the provider's list; 0 asks for the next entry.
    for (DWORD flags = CRYPT_FIRST; CCapiHelper::GetProvParam(provider, PP_ENUMALGS, buffer, flags);
         flags = 0) {
        if (stop(*buffer.As<PROV_ENUMALGS>())) return true;
    }
    return false;
}

}  // namespace qvt::mscapi
