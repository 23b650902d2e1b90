// An acquired provider context: the provider, and the key container it works on (none for
// a verification context). Keys and hashes made from a context hold it, so it lives as long
// as they do even after CryptReleaseContext.
//
// Threading: every member may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Algorithms.h"
#include "KeyContainers.h"
#include "Library.h"

namespace qvt::capi {

class ProviderContext {
public:
    ProviderContext(const ProviderDefinition& provider, std::optional<std::string> container)
        : provider_(provider), container_(std::move(container)) {}

    const ProviderDefinition& Provider() const { return provider_; }
    // The container's name; none for a verification context.
    const std::optional<std::string>& Container() const { return container_; }

    // The next entry of PP_ENUMALGS (the first with `first`); ERROR_NO_MORE_ITEMS after
    // the last one.
    Status NextAlgorithm(bool first, PROV_ENUMALGS* entry);

    // A slot's key pair of the context's container (KeyContainers.h: LoadKey); NTE_NO_KEY
    // for a context without a container.
    Status ContainerKey(DWORD slot, EvpPkey* key, bool* exportable) const {
        if (!container_) return NTE_NO_KEY;
        return LoadKey(*container_, slot, key, exportable);
    }

private:
    const ProviderDefinition& provider_;
    const std::optional<std::string> container_;
    std::mutex mutex_;
    size_t nextAlgorithm_ = 0;
};

}  // namespace qvt::capi
