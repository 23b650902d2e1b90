// A scope-exit action, for the few clean-ups that no owner type covers (restoring a state,
// undoing a step of a C API). Prefer an owner (asn1codec/owners.h, std::unique_ptr) for
// anything that is released.
//
//   auto restore = qvt::win::ScopeExit([&] { SetLastError(saved); });
//   ...
//   restore.Release();  // keep the new state after all
//
// The action runs once, when the guard leaves its scope, unless Release was called. It must
// not throw.
#pragma once

#include <type_traits>
#include <utility>

namespace qvt::win {

template <class Action>
class [[nodiscard]] ScopeExit {
    static_assert(std::is_invocable_v<Action&>, "a scope-exit action takes no arguments");

public:
    explicit ScopeExit(Action action) noexcept(std::is_nothrow_move_constructible_v<Action>)
        : action_(std::move(action)) {}
    ScopeExit(ScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<Action>)
        : action_(std::move(other.action_)), armed_(std::exchange(other.armed_, false)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;
    ~ScopeExit() {
        if (armed_) {
            action_();
        }
    }

    // The action will not run.
    void Release() noexcept { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

template <class Action>
ScopeExit(Action) -> ScopeExit<Action>;

}  // namespace qvt::win
