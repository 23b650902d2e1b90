// One object of the token: a data object, a key, a certificate or a credential.
//
// Plain attributes live in `attributes`; what is secret does not: a secret key's value is
// in `secret` and an RSA key in `rsa`, and a credential's password only in its Credential.
// A session object belongs to the session that made it (`session`), a token object to the
// token (`session` 0). Objects are shared through the object table (ObjectTable.h) and are
// read and changed under the token's lock only.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "Attributes.h"
#include "win/secret.h"

namespace qvt::softtoken {

class Credential;

struct EvpKeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

struct TokenObject {
    AttributeSet attributes;
    CK_SESSION_HANDLE session = 0;
    qvt::win::SecretBytes secret;            // CKO_SECRET_KEY: CKA_VALUE
    EvpKey rsa;                              // CKO_PUBLIC_KEY, CKO_PRIVATE_KEY: the key
    std::shared_ptr<Credential> credential;  // objects presented for a credential

    CK_OBJECT_CLASS Class() const {
        return attributes.Ulong(CKA_CLASS).value_or(CKO_VENDOR_DEFINED);
    }
    bool IsTokenObject() const { return session == 0; }
};

}  // namespace qvt::softtoken
