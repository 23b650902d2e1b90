// Chains and issuers among a context's certificates.
#pragma once

#include <vector>

#include "Kit.h"

namespace qvt::vtk {

struct ChainResult {
    bool trusted = false;
    // The issuers found, from the certificate's issuer up to the root (or the last found).
    std::vector<X509Ptr> issuers;
};

// The certificate's chain through the context's intermediate certificates to one of its
// trusted roots (RFC 3280 §6.1 as OpenSSL checks it: signatures, basic constraints, path
// length, key usage, unknown critical extensions). Validity periods are not checked: the
// caller reports expiry on its own, apart from trust. Basic constraints are always
// checked, so an end-entity certificate never acts as a certification authority.
ChainResult BuildChain(const Context& context, X509* certificate);

// The certificate's issuer among the context's certificates, its signature verified; null
// when none is known.
X509Ptr FindIssuer(const Context& context, X509* certificate);

// An OpenSSL store trusting `certificates`.
StorePtr TrustingStore(const std::vector<X509Ptr>& certificates);
// A stack holding new references to `certificates`.
CertStackPtr StackOf(const std::vector<X509Ptr>& certificates);

}  // namespace qvt::vtk
