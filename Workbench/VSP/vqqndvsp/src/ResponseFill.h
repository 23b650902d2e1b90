// What the OCSP response a CAM reply carries proves about the certificate asked about: the
// DER of its ResponseBytes, to keep, and the status it states, to confirm the verdict.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "camwire/NetSocket.h"
#include "win/types.h"

namespace qvt::vqqndvsp {

// The status an OCSP response states for a certificate.
enum class StatedStatus { Good, Revoked, Unknown };

// An OCSP response that proves itself about a certificate.
struct CarriedResponse {
    std::vector<BYTE> responseBytes;  // the DER of its ResponseBytes, as containers keep it
    StatedStatus status;
};

// The OCSP response that the response bytes of a reply carry about `certificate` (DER)
// issued by `issuer` (DER): the OCSPResponse after the first CR LF CR LF, when its status is
// successful, one of its CertIDs names the certificate and the issuer or the issuer's
// OCSP-signing responder signed it. Nothing otherwise (each case logged).
std::optional<CarriedResponse> CarriedResponseAbout(camwire::ByteView response,
                                                    std::span<const BYTE> certificate,
                                                    std::span<const BYTE> issuer);

}  // namespace qvt::vqqndvsp
