// Reading a credential file: a PKCS#12 file (RFC 7292) opened with its password through
// OpenSSL's PKCS#12 code, in the token's own library context so that the legacy algorithms
// such files use (RC2-40, 3DES) are there without touching the process's default context.
#pragma once

#include <string>
#include <string_view>

#include "Attributes.h"
#include "TokenObject.h"

namespace qvt::softtoken {

struct CredentialContents {
    Bytes certificate;  // DER, the certificate of the key (or the first one)
    EvpKey key;         // the private key; null when the file holds none
};

enum class CredentialOpen {
    Opened,
    WrongPassword,  // the MAC does not verify, or the contents do not decrypt
    Unreadable,     // no regular file of at most 8 MiB, not a PKCS#12 file, no certificate
};

// Opens the file at `path` (a Linux path) with the password's text.
CredentialOpen OpenCredentialFile(const std::string& path, std::string_view password,
                                  CredentialContents& contents);

}  // namespace qvt::softtoken
