#include "polenf/PolicySignerTrust.h"

#include "win/scope_exit.h"

namespace qvt::polenf {

namespace {

// Set while a signer's trust is being decided on this thread.
thread_local bool t_deciding = false;

}  // namespace

bool PolicySignerTrust::Trusted() {
    if (trusted_) return *trusted_;
    if (t_deciding || !check_) return false;
    {
        t_deciding = true;
        const auto done = win::ScopeExit([] { t_deciding = false; });
        trusted_ = check_();
    }
    check_ = nullptr;
    return *trusted_;
}

bool PolicySignerTrust::Authority() {
    if (!authority_) {
        authority_ = authorityCheck_ && authorityCheck_();
        authorityCheck_ = nullptr;
    }
    return *authority_;
}

}  // namespace qvt::polenf
