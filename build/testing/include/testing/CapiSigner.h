// A signer of the CryptoAPI family for tests of signing: an RSA key made by openssl in a key
// container of the user, and its certificate in the user's "MY" store naming that container.
// Library qvt_test_support_capi.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qvt::test {

inline constexpr char kCapiProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr char kCapiContainer[] = "policy signer";

struct CapiSigner {
    std::filesystem::path certPem;
    std::string certDer;
};

// Makes the key and certificate in `folder`: self-signed, or issued by an authority made for
// it. The keys are the program's cached test keys (one per container, one for the
// authority): what differs from test to test is the certificate and the key container.
// Failures are the test's.
CapiSigner MakeCapiSigner(const std::filesystem::path& folder,
                          const char* container = kCapiContainer, bool issued = false);

// Puts the RSA key `folder`/signer.key (PEM) into a new key container `container` of the
// family and its certificate `folder`/signer.pem into the user's "MY" store naming that
// container. Failures are the test's.
CapiSigner InstallCapiSigner(const std::filesystem::path& folder,
                             const char* container = kCapiContainer);

// Puts the DER certificate of an issuing authority into the user's "CA" store, where
// validation finds the authorities of a signer's chain. Failures are the test's.
void InstallCapiAuthority(std::span<const uint8_t> certificate);

}  // namespace qvt::test
