// A certificate as the user reads it: its subject and SHA-1 fingerprint in the lines that
// `openssl x509 -noout -subject -fingerprint -sha1` prints, so the two can be compared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qvt::credential {

struct CertificateText {
    std::string subject;      // "subject=CN = Ann Lee, O = Acme, C = IN"
    std::string fingerprint;  // "sha1 Fingerprint=AB:CD:..."
};

// The lines of a DER certificate; nothing when it does not decode.
std::optional<CertificateText> DescribeCertificate(std::span<const uint8_t> der);

}  // namespace qvt::credential
