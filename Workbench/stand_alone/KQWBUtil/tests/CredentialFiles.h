// Credential files of the system's own kind for tests: an identity the openssl command makes
// (an RSA key and its self-signed certificate) put by vqeid into a credential file with the
// elements a test asks for. vqeid encrypts through the token's providers, which the test
// registers first (KQSign, KQEncr, KQDecr).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kqwbutil::test {

struct CredentialElement {
    uint32_t type;  // EID_...
    std::vector<unsigned char> bytes;
    int32_t encrypted;
};

// Makes "<name>.eid" in the folder with the certificate and the key (one localKeyId) first,
// then the elements; the subject is "/CN=<name>". Failures are the test's.
void MakeCredentialFile(const std::filesystem::path& folder, const std::string& name,
                        const std::u16string& password,
                        const std::vector<CredentialElement>& elements,
                        std::vector<unsigned char>* certificateDer, std::string* file);

}  // namespace kqwbutil::test
