// Credential files for the pages' token tests, written with the credential library: the key
// and certificate of an identity made by the openssl command (softtoken::test::
// MakeTestCredential) and the numbered elements the pages read (signature image, preview
// bitmap, counter-signature); and a counter-signature made by openssl as an administrator's
// credential makes one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestCredentials.h"

namespace qvt::zulbnr::test {

using Bytes = std::vector<uint8_t>;

// An element beside the certificate and the key: its type, its bytes, and whether it is kept
// in the password-encrypted content.
struct CredentialElement {
    uint32_t type;
    Bytes bytes;
    bool encrypted = false;
};

// Writes the identity's certificate (element 0) and key (element 4) and the elements given
// into a credential file protected by `password`, beside the identity's PKCS #12 file with the
// extension ".eid", and answers its path. The file is written by credential_writer in a
// process of its own, so that this process's software token is not opened by it.
std::filesystem::path WriteCredentialFile(const softtoken::test::TestCredential& identity,
                                          const std::string& password,
                                          const std::vector<CredentialElement>& elements);

// A counter-signature as the credential controls store it in element 9: a detached PKCS #7
// signed-data over the user's certificate followed by the preview bitmap, SHA-1, carrying
// the counter-signer's certificate only.
Bytes CounterSignature(const std::filesystem::path& folder,
                       const softtoken::test::TestCredential& counterSigner,
                       const Bytes& userCertificate, const Bytes& preview);

}  // namespace qvt::zulbnr::test
