// Whether the signer of a policy is trusted, and whether it is an authority of the user's.
//
// A signer is trusted when its certificate validates as trusted, good and unexpired under
// the user's own settings, or is one of the user's trusted roots: a signature under a policy
// of any other signer is not valid.
//
// Only an authority may widen what certificate validation trusts: the policy's trusted
// certificates, its validation provider, and its mechanisms with their servers and server
// certificates. An authority is a signer whose certificate is itself one of the user's
// trusted roots. Anyone with a certificate that validates can sign a policy and put it in a
// container, so a policy of any other signer still decides what it allows, requires and
// forbids, but validation keeps the user's own trust anchors and servers.
//
// Each answer is decided once per policy read, and only when first asked (a validation
// costs); while trust is being decided on a thread, a policy met by that validation is not
// trusted, so trust never rests on itself.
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
    // `authority` answers whether the signer is an authority (none: it is not).
    explicit PolicySignerTrust(bool trusted, Check authority = {})
        : trusted_(trusted), authorityCheck_(std::move(authority)) {}
    // Decided by the check when first asked.
    explicit PolicySignerTrust(Check check, Check authority = {})
        : check_(std::move(check)), authorityCheck_(std::move(authority)) {}

    bool Trusted();
    bool Authority();

private:
    Check check_;
    std::optional<bool> trusted_;
    Check authorityCheck_;
    std::optional<bool> authority_;
};

// Whether the trust (null: a policy whose signer nobody looked at) says trusted.
inline bool IsPolicySignerTrusted(PolicySignerTrust* trust) {
    return trust != nullptr && trust->Trusted();
}

// Whether the trust (null: a policy whose signer nobody looked at) says an authority.
inline bool IsPolicySignerAuthority(PolicySignerTrust* trust) {
    return trust != nullptr && trust->Authority();
}

}  // namespace qvt::polenf
