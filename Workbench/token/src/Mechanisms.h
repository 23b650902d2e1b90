// The tables from algorithm identifiers to PKCS#11 mechanisms (the lookups are in
// token/TokenCredential.h).
#pragma once

#include <p11-kit/pkcs11.h>

#include <span>
#include <string_view>

namespace qvt::token {

struct OidMechanism {
    std::string_view oid;  // dotted text
    CK_MECHANISM_TYPE mechanism;
};

// The hash algorithms the providers offer (MD2, MD5, SHA-1) and their digest mechanisms.
std::span<const OidMechanism> DigestMechanisms();

// One content cipher the encryption provider offers when the token lists its mechanism: the
// cipher's display name and algorithm identifier.
struct BulkCipher {
    CK_MECHANISM_TYPE mechanism;
    std::string_view name;
    std::string_view oid;
};

// The bulk ciphers, grouped by mechanism; an AES mechanism offers three key lengths.
std::span<const BulkCipher> BulkCiphers();

}  // namespace qvt::token
