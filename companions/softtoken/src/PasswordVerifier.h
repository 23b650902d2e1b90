// What the token keeps to recognise a credential's password without keeping the password:
// a random salt and PBKDF2-HMAC-SHA-256 (RFC 8018 §5.2) of the password under it.
#pragma once

#include <string_view>

#include "Attributes.h"

namespace qvt::softtoken {

class PasswordVerifier {
public:
    PasswordVerifier() = default;
    PasswordVerifier(Bytes salt, Bytes hash) : salt_(std::move(salt)), hash_(std::move(hash)) {}

    // A verifier of `password` under a new random salt.
    static PasswordVerifier Make(std::string_view password);
    // True when `password` is the one the verifier was made from (constant-time compare).
    bool Matches(std::string_view password) const;

    const Bytes& Salt() const { return salt_; }
    const Bytes& Hash() const { return hash_; }

private:
    Bytes salt_;
    Bytes hash_;
};

}  // namespace qvt::softtoken
