// Whether the signer of a policy is trusted, which decides whether the policy may say what
// certificate validation trusts: its trusted certificates, its validation provider, and its
// mechanisms with their servers and server certificates. Anyone can sign a policy and put it
// in a container, so only a signer the user trusts may hand validation trust anchors and
// answering servers; a policy of anyone else still decides what it allows, requires and
// forbids, and validation keeps the user's own settings.
//
// A signer is trusted when its certificate validates as trusted, good and unexpired under
// the user's own settings, or is one of the user's trusted roots. The answer is decided once
// per policy read, and only when first asked (a validation costs); while it is being decided
// on a thread, a policy met by that validation is not trusted, so trust never rests on
// itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qvt::polenf {

class PolicySignerTrust {
public:
    // Answers whether the signer is trusted; run at most once.
    using Check = std::function<bool()>;

    // Already decided (the user's setting had the signer validated as the policy was read).
    explicit PolicySignerTrust(bool trusted) : trusted_(trusted) {}
    // Decided by the check when first asked.
    explicit PolicySignerTrust(Check check) : check_(std::move(check)) {}

    bool Trusted();

private:
    Check check_;
    std::optional<bool> trusted_;
};

// Whether the trust (null: a policy whose signer nobody looked at) says trusted.
inline bool IsPolicySignerTrusted(PolicySignerTrust* trust) {
    return trust != nullptr && trust->Trusted();
}

}  // namespace qvt::polenf
