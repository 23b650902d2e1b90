// What the provider reads of a DER certificate: its OCSP location, whether it names a CRL
// distribution point, its name for messages and its validity at the platform's clock.
// A certificate that cannot be decoded has none of these.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "win/types.h"

namespace qvt::vqvalvsp {

using Der = std::span<const BYTE>;

// The URI of the certificate's first authorityInfoAccess description, when its method is
// id-ad-ocsp and its location a URI.
std::optional<std::string> OcspLocation(Der certificate);

// True when the certificate has an OCSP location (above).
bool AIAExtPresent(Der certificate);

// True when the first distribution point of the certificate's cRLDistributionPoints names
// its location by full name.
bool IfCrldpPresent(Der certificate);

// The subject's common name, or the whole subject as one line when it has none; empty for
// a certificate that cannot be decoded.
std::string CertificateName(Der certificate);

// True when the platform's time lies outside the validity period (before notBefore or after
// notAfter: the status word's "expired" bit covers both ends), false when inside it;
// nothing when it cannot be read.
std::optional<bool> IsExpired(Der certificate);

}  // namespace qvt::vqvalvsp
