// The profile reader: a PKCS #12 file opened with its password (OpenSSL, with the legacy
// provider for the RC2 and 3DES bags of older files), giving the profile's certificates.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "win/secret.h"

namespace qvt::entkit {

enum class KeyKind { Other, Dsa, Ecdsa };

struct Profile {
    std::vector<uint8_t> signing;     // the user verification certificate (the key's)
    std::vector<uint8_t> encryption;  // the extra certificate named "encryption", else signing
    std::vector<uint8_t> issuer;      // the extra certificate that issued the signing one
    KeyKind key = KeyKind::Other;
    // Which of the three certificates end before `now` + 30 days.
    bool signingExpiresSoon = false;
    bool encryptionExpiresSoon = false;
    bool issuerExpiresSoon = false;
};

// 0 with the profile filled, ENT_BAD_PASSWORD or ENT_PROFILE_UNREADABLE.
short ReadProfile(std::span<const uint8_t> bytes, const win::SecretString& password,
                  std::time_t now, Profile& profile);
// The same for a file (a Windows or Linux path).
short ReadProfileFile(const std::string& path, const win::SecretString& password, std::time_t now,
                      Profile& profile);

}  // namespace qvt::entkit
