// The scope of a CRL (RFC 5280 §5.2.5, §6.3.3 (b) and (d)): whether a CRL of a certificate's
// issuer covers the certificate at all, and for which revocation reasons. A CRL that covers
// the certificate for only some reasons can tell that it is revoked, never that it is good.
// Indirect CRLs and delta CRLs are not used: they never decide.
#pragma once

#include "Kit.h"

namespace qvt::vtk {

// The reasons of ReasonFlags (RFC 5280 §5.3.1) as a mask: bit n for reason flag n, from
// keyCompromise (1) to aACompromise (8). Bit 0 ("unused") names no reason.
inline constexpr unsigned kAllReasons = 0x1FE;

// The reasons for which `crl` (whose issuer is the certificate's issuer) covers
// `certificate`: kAllReasons for a CRL that covers it for every reason. Throws KitError when
// it does not cover the certificate at all: VTK_ERR_CRL_UNSUPPORTED (an indirect or a delta
// CRL), VTK_ERR_CRL_OUT_OF_SCOPE (another distribution point, attribute certificates only),
// VTK_ERR_IDP_NO_END_ENTITY or VTK_ERR_IDP_NO_CA, VTK_ERR_CRL_UNUSABLE (an issuing
// distribution point that does not decode), VTK_ERR_BAD_CERTIFICATE (distribution points
// that do not decode).
unsigned CoveredReasons(const Context& context, X509_CRL* crl, X509* certificate);

}  // namespace qvt::vtk
