// Small OpenSSL helpers of certificate validation: decoding a certificate, times as the
// platform's clock sees them, names and policies.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OpenSslOwners.h"
#include "win/types.h"

namespace qvt::certval {

// A DER certificate (all bytes), or null. Certificates are shared: the one decoded lately
// from the same DER may come back (never to be changed).
X509Ptr DecodeCertificate(std::span<const BYTE> der);

// An ASN.1 time (UTCTime or GeneralizedTime, a zone offset applied) as seconds since 1970.
std::optional<int64_t> UnixTimeOf(const ASN1_TIME* time);
// The same as a UTC calendar record with every field normalised; false (record untouched)
// when the time cannot be read.
bool CalendarOf(const ASN1_TIME* time, tm& calendar);
// Whether the platform's "now" lies outside the certificate's validity period (before
// notBefore or after notAfter, RFC 5280 §4.1.2.5); nullopt when a time cannot be read.
std::optional<bool> IsExpired(X509* certificate);

// The DER of a Name.
std::vector<BYTE> NameDer(const X509_NAME* name);
// The first value of attribute `nid` in a Name as UTF-8, or nullopt.
std::optional<std::string> NameText(const X509_NAME* name, int nid);

// Whether a certificatePolicies extension of the certificate (RFC 3280 §4.2.1.5) names one
// of `policies` (dotted identifiers).
bool CarriesPolicy(X509* certificate, const std::vector<std::string>& policies);

// Same length and same bytes.
bool SameBytes(const ASN1_STRING* a, const ASN1_STRING* b);

}  // namespace qvt::certval
