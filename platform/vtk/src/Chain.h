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
// checked, so an end-entity certificate never acts as a certification authority. A DSA key
// whose parameters are absent verifies with those it inherits (WorkingKey); the issuers
// answered are the certificates as given.
//
// `asIssuer`: the certificate is wanted as the issuer of another certificate, inside a longer
// path. A self-issued certificate there is exempt from the name constraints of the
// certificates above it (RFC 5280 §6.1.3 (b)), as it is not when it ends a path.
ChainResult BuildChain(const Context& context, X509* certificate, bool asIssuer = false);

// The certificate's issuer among the context's certificates, its signature verified; null
// when none is known.
X509Ptr FindIssuer(const Context& context, X509* certificate);

// The key that signatures made by the certificate's subject are checked with: its own, or,
// for a DSA key whose parameters are absent from the certificate, the same key with the
// parameters of the key that signed the certificate (RFC 3279 §2.3.2; RFC 5280 §6.1.4 (f)),
// found among the context's certificates. Null when there is none.
EVP_PKEY* WorkingKey(const Context& context, X509* certificate);

// An OpenSSL store trusting `certificates`.
StorePtr TrustingStore(const std::vector<X509Ptr>& certificates);
// A stack holding new references to `certificates`.
CertStackPtr StackOf(const std::vector<X509Ptr>& certificates);

}  // namespace qvt::vtk
