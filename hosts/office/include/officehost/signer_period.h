// The validity period of the certificate that made one of a container's signatures: what
// qvt-office prints beside a signer whose certificate expired.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qvt::office_host {

struct ValidityPeriod {
    std::time_t notBefore = 0;
    std::time_t notAfter = 0;
};

// The period of the certificate whose signer info in the container carries the signature id
// (the signed attribute the signing side writes: the issuer and serial number by default, or
// the id a caller chose). Nothing when no signer info carries the id, when the container
// holds no certificate of that issuer and serial, or when the signer infos carrying it name
// certificates of different periods. The container is read as it is, untrusted: the period
// is what its certificate says, and nothing is verified here.
std::optional<ValidityPeriod> SignerPeriod(std::string_view container, std::string_view id);

// The bytes of a container kept as text (Base64, in lines): empty when the text is not Base64.
std::string ContainerBytesOfText(std::string_view text);

}  // namespace qvt::office_host
