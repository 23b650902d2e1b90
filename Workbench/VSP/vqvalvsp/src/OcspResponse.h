// The ResponseBytes of a raw OCSPResponse (RFC 2560 4.2.1), as the provider returns them:
//   OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED,
//                               responseBytes [0] EXPLICIT ResponseBytes OPTIONAL }
// The answer comes from the responder: every length is checked against what is there.
#pragma once

#include <optional>

#include "CertificateFacts.h"
#include "vsp/KitPreparation.h"

namespace qvt::vqvalvsp {

// The DER of the ResponseBytes when the response's status is successful (0); nothing for
// another status, a response without them, or bytes that are no OCSPResponse.
std::optional<vsp::Blob> SuccessfulResponseBytes(Der response);

}  // namespace qvt::vqvalvsp
