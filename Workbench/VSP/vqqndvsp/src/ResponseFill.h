// What a CAM reply's response bytes leave to keep: the DER of the ResponseBytes of the OCSP
// response behind the text header, when that response proves itself about the certificate.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "camwire/NetSocket.h"
#include "win/types.h"

namespace qvt::vqqndvsp {

// The ResponseBytes to keep for `certificate` (DER) issued by `issuer` (DER), from the
// response bytes of a reply: the OCSPResponse after the first CR LF CR LF, when its status
// is successful, one of its CertIDs names the certificate and the issuer or the issuer's
// OCSP-signing responder signed it. Nothing otherwise (each case logged).
std::optional<std::vector<BYTE>> ResponseToKeep(camwire::ByteView response,
                                                std::span<const BYTE> certificate,
                                                std::span<const BYTE> issuer);

}  // namespace qvt::vqqndvsp
