// The certificate texts that the utility's store routines (Addfns) and the providers'
// CCapiHelper share: labels from the module's string table (CertTexts.rc), name lines,
// algorithm names, fingerprints, versions and the multi-line description.
#pragma once

#include <string>
#include <string_view>

#include "capi/wincrypt.h"

namespace qvt::mscapi {

// A text of the string table of the module this code is linked into; "" when it has none.
std::string LoadText(UINT id);

// The first attribute of the name with that OID, as text. False when the name has none (or
// the conversion fails); `value` is then empty.
bool RdnValue(const CERT_NAME_INFO& name, const char* oid, std::string& value);

// "\t<value>\r\n" for each attribute present and not empty, in the order commonName,
// givenName, organizationalUnitName, organizationName, title, streetAddress, the address
// line (locality, ", " state, "  " postal code), countryName, emailAddress, initials.
std::string NameLines(const CERT_NAME_INFO& name);

// The name of a dotted OID (exact, case-sensitive match), or the unknown-algorithm text
// (signature or public key) followed by "(<oid>)".
std::string AlgorithmName(std::string_view oid, bool signature);

// The version line of certificate versions 0 to 2, else "".
std::string VersionText(DWORD version);

// "(sha1): " or "(md5): " and the hash property in upper-case hexadecimal, a ":" after
// every fourth byte but the last; "" for another algorithm or a hash that cannot be read.
std::string Fingerprint(PCCERT_CONTEXT context, ALG_ID algorithm);

// How the validity period is written: the utility's "Valid From: "/"Valid To:\t " lines,
// or the providers' "Validity: \tStart\t... (local time)" lines.
enum class ValidityStyle { Utility, Provider };

// The multi-line description of a certificate (subject, issuer, validity, serial number,
// algorithms, key usage, key length, fingerprints, version). A context without certificate
// information gives `missingInfo` and true. False when the subject (text empty) or the
// issuer (the subject part stays) cannot be decoded.
bool DescribeCertificate(PCCERT_CONTEXT context, ValidityStyle style, std::string_view missingInfo,
                         std::string& text);

}  // namespace qvt::mscapi
