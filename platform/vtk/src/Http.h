// The kit's network client over libcurl: OCSP requests POSTed over HTTP(S), CRLs fetched
// over HTTP(S) and LDAP, through the context's proxy (asking the context's callback for
// proxy credentials when the proxy demands them) and with the context's roots for HTTPS.
#pragma once

#include <string>
#include <string_view>

#include "Kit.h"

namespace qvt::vtk {

// What may be fetched from where.
enum class Transfer {
    OcspPost,  // POST of an OCSP request to an http or https URL
    CrlGet,    // GET of a CRL from an http, https, ldap or ldaps URL
};

// The answer's body. Throws KitError: VTK_ERR_BAD_URL, VTK_ERR_UNSUPPORTED_SCHEME,
// VTK_ERR_CONNECT (server or proxy not reached, TLS peer refused), VTK_ERR_SEND (the
// exchange failed, or the server answered with an error status), VTK_ERR_NO_RESPONSE (an
// empty answer).
Bytes Exchange(const Context& context, Transfer transfer, const std::string& url,
               const Bytes& body = {});

// The URL as it goes to the network: bytes a URL may not carry as they are (controls, space,
// DEL and bytes above 0x7F) percent-encoded, everything else unchanged. A distribution point
// built from a directory name ("ldap://host/cn=Some CA?...") carries spaces.
std::string UrlForTransfer(std::string_view url);

// Keeps libcurl initialised while at least one kit user is (Vtk_Init / Vtk_Finish).
void StartNetwork();
void StopNetwork();

}  // namespace qvt::vtk
