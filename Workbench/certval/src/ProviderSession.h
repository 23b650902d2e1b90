// The providers a session keeps for its thread (ValidationSession.h): each validation asks
// here for its provider by name and hands it back when done.
#pragma once

#include <memory>
#include <string>

#include "ValidationProvider.h"

namespace qvt::certval {

// Opens a session on the calling thread for its lifetime; the outermost one's end
// uninitialises and unloads what the thread's validations left with it. Must end on the
// thread that made it.
class ProviderSession {
public:
    ProviderSession();
    ~ProviderSession();
    ProviderSession(const ProviderSession&) = delete;
    ProviderSession& operator=(const ProviderSession&) = delete;

private:
    const void* joined_ = nullptr;  // the thread's providers this session holds open
};

// The provider a validation holds: the one the thread's session keeps under `name`, or a new
// one to load. Returned by Release: to the session when one is open and the provider loaded
// fully, else it goes (uninitialised and unloaded) with the holder.
class ProviderHold {
public:
    ProviderHold() = default;
    ~ProviderHold();
    ProviderHold(const ProviderHold&) = delete;
    ProviderHold& operator=(const ProviderHold&) = delete;

    // Loads `name` (ValidationProvider::Load), or takes the session's loaded one.
    HRESULT Load(const std::string& name);
    const ValidationProvider& Get() const { return *provider_; }

private:
    std::string name_;
    const ValidationProvider* provider_ = nullptr;
    std::unique_ptr<ValidationProvider> own_;  // a provider loaded for this validation
    bool loaded_ = false;
};

}  // namespace qvt::certval
