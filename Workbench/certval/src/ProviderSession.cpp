#include "ProviderSession.h"

#include <map>

#include "log/QvtLog.h"

namespace qvt::certval {

namespace {

// What the calling thread's sessions keep.
struct ThreadProviders {
    int depth = 0;
    std::map<std::string, std::unique_ptr<ValidationProvider>> kept;
};

// Set only while a session is open on the thread. A plain pointer, so that no destructor is
// registered for the thread's exit: that would keep this module loaded for the thread's
// lifetime. The outermost session owns what it points to.
thread_local ThreadProviders* t_providers = nullptr;

}  // namespace

ProviderSession::ProviderSession() {
    if (t_providers == nullptr) t_providers = std::make_unique<ThreadProviders>().release();
    ++t_providers->depth;
    joined_ = t_providers;
}

ProviderSession::~ProviderSession() {
    if (t_providers != joined_) {
        // Another thread's providers cannot be uninitialised here: they stay with it.
        QVT_LOG_ERROR(QVT_LOG_TAG, "a validation session ended on another thread");
        return;
    }
    if (--t_providers->depth > 0) return;
    // Each provider is uninitialised and unloaded as it goes (~ValidationProvider).
    const std::unique_ptr<ThreadProviders> ending(t_providers);
    t_providers = nullptr;
}

ProviderHold::~ProviderHold() {
    if (own_ != nullptr && loaded_ && t_providers != nullptr) {
        t_providers->kept.try_emplace(name_, std::move(own_));
    }
}

HRESULT ProviderHold::Load(const std::string& name) {
    name_ = name;
    if (t_providers != nullptr) {
        if (const auto found = t_providers->kept.find(name); found != t_providers->kept.end()) {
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
