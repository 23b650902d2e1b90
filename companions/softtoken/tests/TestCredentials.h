// Credential files for the token tests, made by the openssl command in a test's folder: an
// RSA key, its self-signed certificate, and a PKCS#12 file of both made with
// `openssl pkcs12 -export -legacy` (RC2-40 and 3DES, as the system's own credential files).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace softtoken::test {

struct TestCredential {
    std::filesystem::path key;          // PEM private key
    std::filesystem::path publicKey;    // PEM public key
    std::filesystem::path certificate;  // PEM certificate
    std::vector<uint8_t> certificateDer;
    std::filesystem::path file;  // the PKCS#12 file
    std::vector<uint8_t> modulus, exponent;
};

// Makes the files in `folder`, the PKCS#12 file protected by `password`; `certificateOptions`
// go to `openssl req` (for one, "-addext subjectKeyIdentifier=none"). The key is the
// program's cached key of the name (qvt::test::CachedKey): credentials of one name share it,
// credentials of different names differ.
TestCredential MakeTestCredential(const std::filesystem::path& folder, const std::string& password,
                                  const std::string& name = "credential",
                                  const std::vector<std::string>& certificateOptions = {});

}  // namespace softtoken::test
