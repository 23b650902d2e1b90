#include "ProviderSession.h"

#include <map>
#include <mutex>
#include <thread>

#include "log/QvtLog.h"

namespace qvt::certval {

namespace {

// What the calling thread's sessions keep.
struct ThreadProviders {
    int depth = 0;
    std::map<std::string, std::unique_ptr<ValidationProvider>> kept;
};

// The sessions open, by thread. A static of the module rather than thread-local storage: this
// module is loaded and unloaded with the validation object, and a module unloaded while
// threads live leaves their thread-local blocks behind as stale entries (which LeakSanitizer's
// scan at exit trips over). Only the thread a record belongs to touches its contents.
struct SessionThreads {
    std::mutex lock;
    std::map<std::thread::id, std::unique_ptr<ThreadProviders>> byThread;
};

SessionThreads& Sessions() {
    static SessionThreads sessions;
    return sessions;
}

// The calling thread's providers while a session is open on it, else null.
ThreadProviders* CurrentProviders() {
    SessionThreads& sessions = Sessions();
    const std::lock_guard<std::mutex> guard(sessions.lock);
    const auto found = sessions.byThread.find(std::this_thread::get_id());
    return found == sessions.byThread.end() ? nullptr : found->second.get();
}

}  // namespace

ProviderSession::ProviderSession() {
    SessionThreads& sessions = Sessions();
    const std::lock_guard<std::mutex> guard(sessions.lock);
    std::unique_ptr<ThreadProviders>& mine = sessions.byThread[std::this_thread::get_id()];
    if (mine == nullptr) mine = std::make_unique<ThreadProviders>();
    ++mine->depth;
    joined_ = mine.get();
}

ProviderSession::~ProviderSession() {
    std::unique_ptr<ThreadProviders> ending;
    {
        SessionThreads& sessions = Sessions();
        const std::lock_guard<std::mutex> guard(sessions.lock);
        const auto found = sessions.byThread.find(std::this_thread::get_id());
        if (found == sessions.byThread.end() || found->second.get() != joined_) {
            // Another thread's providers cannot be uninitialised here: they stay with it.
            QVT_LOG_ERROR(QVT_LOG_TAG, "a validation session ended on another thread");
            return;
        }
        if (--found->second->depth > 0) return;
        ending = std::move(found->second);
        sessions.byThread.erase(found);
    }
    // Each provider is uninitialised and unloaded as it goes (~ValidationProvider), outside
    // the lock.
}

ProviderHold::~ProviderHold() {
    if (own_ == nullptr || !loaded_) return;
    if (ThreadProviders* providers = CurrentProviders(); providers != nullptr) {
        providers->kept.try_emplace(name_, std::move(own_));
    }
}

HRESULT ProviderHold::Load(const std::string& name) {
    name_ = name;
    if (ThreadProviders* providers = CurrentProviders(); providers != nullptr) {
        if (const auto found = providers->kept.find(name); found != providers->kept.end()) {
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
