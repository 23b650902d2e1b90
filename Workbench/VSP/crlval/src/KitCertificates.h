// The DER of certificates the validation kit holds: a certificate by its handle, and the
// issuer the kit finds for it.
#pragma once

#include "vsp/KitPreparation.h"

namespace qvt::vsp {

// The DER of the kit's certificate. 0 or the kit's error.
int ExportCertificate(VTK_CTX context, VTK_CERT certificate, Blob* der);

// The DER of the certificate's issuer among the kit context's certificates. 0 or the kit's
// error (VTK_ERR_NO_TRUST when the kit knows no issuer).
int IssuerCertificate(VTK_CTX context, VTK_CERT certificate, Blob* der);

}  // namespace qvt::vsp
