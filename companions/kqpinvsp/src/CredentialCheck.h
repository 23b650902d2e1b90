// The check behind VqVSP_ValidateCert: a certificate against the credentials of the software
// token, its own signature and the current time (the rules are in kqpinvsp/KqPinVsp.h).
#pragma once

#include <span>

#include "win/types.h"

namespace qvt::kqpinvsp {

// The findings about the DER certificate in `status` (set, not OR'ed): S_OK when the check
// ran, or one of the provider's codes (kqpinvsp/KqPinVsp.h) with `status` 0.
HRESULT CheckCredentialCertificate(std::span<const BYTE> certificate, DWORD& status);

}  // namespace qvt::kqpinvsp
