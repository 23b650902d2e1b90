#include "ProviderSession.h"

#include <map>

namespace qvt::certval {

namespace {

// What the calling thread's sessions keep.
struct ThreadProviders {
    int depth = 0;
    std::map<std::string, std::unique_ptr<ValidationProvider>> kept;
};

ThreadProviders& Mine() {
    thread_local ThreadProviders providers;
    return providers;
}

}  // namespace

ProviderSession::ProviderSession() { ++Mine().depth; }

ProviderSession::~ProviderSession() {
    ThreadProviders& mine = Mine();
    if (--mine.depth > 0) return;
    // Each provider is uninitialised and unloaded as it goes (~ValidationProvider).
    std::map<std::string, std::unique_ptr<ValidationProvider>> ending = std::move(mine.kept);
    mine.kept.clear();
}

ProviderHold::~ProviderHold() {
    ThreadProviders& mine = Mine();
    if (own_ != nullptr && loaded_ && mine.depth > 0) mine.kept.try_emplace(name_, std::move(own_));
}

HRESULT ProviderHold::Load(const std::string& name) {
    name_ = name;
    ThreadProviders& mine = Mine();
    if (mine.depth > 0) {
        if (const auto found = mine.kept.find(name); found != mine.kept.end()) {
            provider_ = found->second.get();
            loaded_ = true;
            return S_OK;
        }
    }
    own_ = std::make_unique<ValidationProvider>();
    provider_ = own_.get();
    const HRESULT hr = own_->Load(name);
    loaded_ = SUCCEEDED(hr);
    return hr;
}

}  // namespace qvt::certval
