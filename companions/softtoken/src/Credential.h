// A credential on the token: a credential file opened with its password, and the objects it
// presents (the credential object, its certificate, the certificate's RSA public key and, for
// an own credential whose file holds one, its RSA private key).
//
// The password itself is never stored: a persistent credential keeps a salted verifier on
// disk, and the password the caller gave lives in memory only (cleansed when dropped), so
// that the token can hand it back to the providers of the same process and reopen the
// file's private key.
#pragma once

#include <optional>
#include <string>

#include "PasswordVerifier.h"
#include "TokenObject.h"
#include "win/secret.h"

namespace qvt::softtoken {

class Credential {
public:
    // The credential file's path as the caller named it, a relative name made absolute, so
    // that the file is found again from any current folder.
    std::string name;
    CK_CERTIFICATE_TYPE kind = 0;
    Bytes certificate;
    PasswordVerifier verifier;
    bool temporary = false;
    bool holdsKey = false;  // an own credential whose file holds the private key
    std::string storeFile;  // the record in the persistent store; empty when temporary

    std::optional<qvt::win::SecretString> password;  // known in this process
    // Keeps the process out of core files while the key lives in OpenSSL's memory (it goes
    // after the key).
    std::optional<qvt::win::SecretMemoryHold> keyHeld;
    EvpKey key;  // loaded once the password is known

    void TakeKey(EvpKey loaded) {
        key = std::move(loaded);
        if (key != nullptr && !keyHeld) keyHeld.emplace();
    }

    CK_OBJECT_HANDLE credentialObject = 0;
    CK_OBJECT_HANDLE certificateObject = 0;
    CK_OBJECT_HANDLE publicKeyObject = 0;
    CK_OBJECT_HANDLE keyObject = 0;

    // CKA_QVT_TYPE: 1 when the credential holds its private key.
    CK_ULONG Type() const { return holdsKey ? 1 : 0; }
};

}  // namespace qvt::softtoken
