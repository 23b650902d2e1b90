// The CRLs installed into the CRL cache folder for an issuer: "<folder>/<KEYHEX>/latest.crl"
// and, beside it, the CRLs of some revocation reasons only, "reasons-<MASK>.crl" (one file per
// set of reasons; together they may cover every reason), KEYHEX the 40 upper-case hexadecimal
// digits of the SHA-1 of the subjectPublicKey of the certificate the installation utility checked
// the CRL's signature with (KeyHexOf). A CRL installed under a key of which the context knows no
// certificate could not be verified, so only the folders of the keys of the context's certificates
// under the issuer's name are read: the issuer's own, a CRL-signing certificate of its own, the key
// before or after a rollover.
#pragma once

#include <string>
#include <vector>

#include "Kit.h"

namespace qvt::vtk {

struct InstalledCrl {
    std::string path;
    CrlPtr crl;
};

// The CRLs installed in `folder` by a key named as the certificate's issuer (`issuer` first)
// whose issuer is the certificate's issuer (names compared as RFC 5280 §7.1 says). Files that
// cannot be read or decoded are passed over.
std::vector<InstalledCrl> InstalledCrlsOf(const Context& context, const std::string& folder,
                                          X509* certificate, X509* issuer);

}  // namespace qvt::vtk
