// CRL checking (RFC 3280 §6.3) with the CRL cache.
//
// The cache lies in the folder of option VTK_OPT_CRL_CACHE_FOLDER: one folder per issuing
// CA and distribution point, named by 40 upper-case hexadecimal digits of the SHA-1 of
// the CA's subjectPublicKey (the BIT STRING's contents without its unused-bits octet)
// followed by 40 of the SHA-1 of the DER IA5String of the distribution point URL, as the
// kit was given it; it holds the CRL as "latest.crl" (DER). A cached CRL answers while it is
// current; a stale one is replaced by a fetched one, and when fetching fails the kit says
// which cached file it looked at (the log line "Vtk_GetCRLFromCache Getting CRL from ").
#pragma once

#include <optional>
#include <span>
#include <string>

#include "Kit.h"

namespace qvt::vtk {

// The cache folder's name for an issuer and a distribution point URL.
std::string CacheFolderName(X509* issuer, const std::string& url);

// The first URI of the certificate's cRLDistributionPoints (full names only); empty when
// none.
std::string CrlUrlOf(X509* certificate);

// The Linux path of a file URL ("file:///c:/x.crl" through the platform's path map,
// "file:///tmp/x.crl", "file://localhost/..."); nullopt for other URLs. Throws KitError
// VTK_ERR_BAD_URL for a file URL naming another host.
std::optional<std::string> FileUrlPath(const std::string& url);

// A CRL from DER or PEM bytes; null when they hold none.
CrlPtr DecodeCrl(std::span<const unsigned char> bytes);

// Checks `crl` for `certificate` of `issuer`: the certificate's critical extensions, the
// CRL's issuer, the issuer's right to sign CRLs, the signature, the CRL's critical
// extensions and issuing distribution point. Answers the kit status (good or revoked, with
// the stale flag past nextUpdate). Throws KitError.
int CheckCrl(const Context& context, X509_CRL* crl, X509* certificate, X509* issuer);

// Obtains the CRL of `url` for the certificate (cache, file or network as the options
// allow) and checks it. Answers the kit status. Throws KitError.
int ValidateWithCrl(const Context& context, X509* certificate, X509* issuer, const std::string& url,
                    bool useCache);

}  // namespace qvt::vtk
