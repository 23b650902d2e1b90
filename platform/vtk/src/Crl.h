// CRL checking (RFC 5280 §6.3) with the CRL cache.
//
// The cache lies in the folder of option VTK_OPT_CRL_CACHE_FOLDER: one folder per issuing
// CA and distribution point, named by 40 upper-case hexadecimal digits of the SHA-1 of
// the CA's subjectPublicKey (the BIT STRING's contents without its unused-bits octet)
// followed by 40 of the SHA-1 of the DER IA5String of the distribution point URL, as the
// kit was given it; it holds the CRL as "latest.crl" (DER). Beside them lie the CRLs
// installed for a CA (InstalledCrls.h). Of the cache's CRLs of a certificate's issuer (the
// point's and the installed ones) that pass their checks, the one issued last (thisUpdate)
// decides; of two issued at once, the one that lists the certificate. It answers while it
// is current; a stale one gives way to a fetched one, and when fetching fails the kit says
// which cached file it looked at (the log line "Vtk_GetCRLFromCache Getting CRL from ").
//
// A CRL may be signed by another key of its issuer than the one that signed the
// certificate (a CRL-signing certificate of its own, a key before or after a rollover):
// that key's certificate, among the context's, must then allow cRLSign and have a valid
// path to the certificate's trust anchor, and its own status is checked by CRL in turn
// (RFC 5280 §6.3.3 (f)). A CRL that does not cover the certificate, or covers it for only
// some reasons and does not list it, does not decide (CrlScope.h).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "Kit.h"

namespace qvt::vtk {

// KEYHEX of a certificate: the SHA-1 of its subjectPublicKey (the BIT STRING's contents) in
// 40 upper-case hexadecimal digits.
std::string KeyHexOf(X509* certificate);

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

// The whole of a regular file of at most 64 MiB; nullopt when it is missing, no regular file
// or larger.
std::optional<Bytes> ReadCrlFile(const std::string& path);

// Checks `crl` for `certificate` of `issuer`: the certificate's critical extensions, the
// CRL's issuer, its signer and the signer's right to sign CRLs, the CRL's critical
// extensions and its scope. Answers the kit status (good or revoked, with the stale flag
// past nextUpdate, its own or that of the signer's status). Throws KitError.
int CheckCrl(const Context& context, X509_CRL* crl, X509* certificate, X509* issuer);

// The certificate's status by the CRLs of its issuer the options allow: the cache's (the
// one of `url` and the installed ones), else the one `url` gives (a file, the network).
// Answers the kit status. Throws KitError.
int ValidateWithCrl(const Context& context, X509* certificate, X509* issuer, const std::string& url,
                    bool useCache);

}  // namespace qvt::vtk
