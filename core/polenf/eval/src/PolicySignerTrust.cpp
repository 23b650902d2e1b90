#include "polenf/PolicySignerTrust.h"

namespace qvt::polenf {

namespace {

// Set while a signer's trust is being decided on this thread.
thread_local bool t_deciding = false;

class Deciding {
public:
    Deciding() { t_deciding = true; }
    ~Deciding() { t_deciding = false; }
    Deciding(const Deciding&) = delete;
    Deciding& operator=(const Deciding&) = delete;
};

}  // namespace

bool PolicySignerTrust::Trusted() {
    if (trusted_) return *trusted_;
    if (t_deciding || !check_) return false;
    {
        const Deciding deciding;
        trusted_ = check_();
    }
    check_ = nullptr;
    return *trusted_;
}

}  // namespace qvt::polenf
