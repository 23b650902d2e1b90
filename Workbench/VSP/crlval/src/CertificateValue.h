// One part of a DER certificate as asnkit reads it.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "win/types.h"

namespace qvt::vsp {

// The part named by an AUCV_* selector (the issuer's or subject's Name DER, the serial
// number's content octets, ...); nullopt when the certificate or the part cannot be read.
std::optional<std::vector<BYTE>> CertificateValue(std::span<const BYTE> certificate,
                                                  uint32_t selector);

}  // namespace qvt::vsp
