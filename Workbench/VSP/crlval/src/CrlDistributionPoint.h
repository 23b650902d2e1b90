// Where the CRL of a certificate is fetched from: the candidates of its
// cRLDistributionPoints extension, an LDAP URL built from a directory name and the
// configured directory server, and the escaping of a URL for the cache's folder name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vsp/CrlValidation.h"

namespace qvt::vsp {

// The URL that stands in when a certificate names no usable distribution point; the check
// with it is offline.
inline constexpr char kDefaultCrlUrl[] = "file:///c:/latest.crl";

// The URL as the cache folder of an installed CRL is named after: a single backslash right
// after the first colon becomes "//", then space < > " # [ ] { } | ^ ~ ` are
// percent-encoded and every backslash becomes "/".
std::string URLEscape(std::string_view url);

// The LDAP string (RFC 2253 order) of a DER Name: "label=value" for each attribute, the
// Name's last attribute first, separated by commas. Empty when the Name does not decode.
std::string BuildLdapDN(std::span<const BYTE> name);

// Candidate `k` of a DER certificate's distribution points, or the LDAP URL built for it.
struct CrlDistributionPoint {
    std::string url;    // empty when none could be found or built
    bool more = false;  // another candidate follows candidate k
};
CrlDistributionPoint CrlDistributionPointOf(std::span<const BYTE> certificate,
                                            const st_VQ_VAL_MECHANISM* mechanism, int k,
                                            const CrlSettings& settings);

// GetCRLDP: candidate `k` of the kit certificate's distribution points into `url` (empty
// when there is none) and whether more follow. Without a URL, without more candidates and
// in mode 1 (online always) the failure 0x8004e038 is shown and returned; else 0 or the
// kit's error.
int GetCRLDP(VTK_CTX context, const st_VQ_VAL_MECHANISM* mechanism, VTK_CERT certificate,
             std::string* url, const st_VQ_VAL_UI* ui, bool* more, int k, DWORD mode,
             const CrlSettings& settings);

}  // namespace qvt::vsp
