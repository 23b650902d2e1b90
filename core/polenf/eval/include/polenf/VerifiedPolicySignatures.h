// The policy signatures an enforcement core has seen verify. The driver reads the
// container's policy for every operation, and checking its signature through the
// verification providers costs more than the rest of the reading; a policy whose signature
// verified once for this core is not checked again.
//
// A signature is known by the SHA-256 digest of exactly what its verification is given:
// the signature value and the to-be-signed bytes it is checked over. The same name means
// the same inputs, so the same outcome; a policy whose bytes or signature changed in any
// way has another name and is verified afresh. Only verifications that succeeded are kept,
// and nothing about the signer's trust is (that depends on the time and on revocation, and
// is decided anew for each reading). At most kMaxKept names are kept; the oldest goes first.
//
// Threading: any thread; one lock guards the names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

namespace qvt::polenf {

class VerifiedPolicySignatures {
public:
    using Name = std::array<uint8_t, 32>;
    static constexpr size_t kMaxKept = 64;

    // The name of a signature over the bytes: SHA-256 over the signature's length (eight
    // octets, most significant first), the signature and the bytes, so that no other split
    // of the same octets has the same name. None when the digest cannot be computed.
    static std::optional<Name> NameOf(std::span<const uint8_t> signature,
                                      std::span<const uint8_t> signedBytes);

    bool Verified(const Name& name) const;
    // Records a signature that verified.
    void Add(const Name& name);

private:
    mutable std::mutex lock_;
    std::deque<Name> names_;  // oldest first
};

}  // namespace qvt::polenf
