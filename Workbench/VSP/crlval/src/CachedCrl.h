// The status of a certificate in a CRL file of the cache, read by the provider itself when
// the kit could not reach the distribution point. A CRL counts only when its issuer is the
// certificate's issuer, its signature verifies with the issuer's key, and it is a complete
// CRL of every certificate and reason (crlcache::CoversEveryCertificate).
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit_schema/AuthenticationFramework.h"
#include "vsp/KitPreparation.h"

namespace qvt::vsp {

// A decoded CertificateList and the DER it came from.
struct DecodedCrl {
    std::vector<BYTE> der;
    asnkit::Decoded<asnkit::schema::AuthenticationFramework::CertLst, AUT_X509_CertLst> list;
};

// Reads the CRL file and decodes it: 0, kCrlFileNotOpened or kCrlNotDecoded.
int vq_DecodeCRLResponse(const std::string& path, DecodedCrl* crl);
// Decodes DER (or nothing: kCrlNotDecoded).
int DecodeCrl(std::span<const BYTE> der, DecodedCrl* crl);

// Whether the CRL's issuer Name, re-encoded, is the certificate's issuer Name: 0 and
// `*same`, or kCrlCertificateUnreadable.
int compareCRLIssuerAndCertIssuer(const DecodedCrl& crl, std::span<const BYTE> certificate,
                                  bool* same);

// Whether the CRL has a nextUpdate before `now`. A nextUpdate that cannot be read counts as
// passed.
bool chkCrlExpiry(const DecodedCrl& crl, std::chrono::system_clock::time_point now);

// The kit status of the certificate by the CRL's entries: revoked when its serial number is
// listed, else good; with the stale flag when the CRL is past its nextUpdate. 0, or
// kCrlCertificateUnreadable.
int CrlEntryStatus(const DecodedCrl& crl, std::span<const BYTE> certificate,
                   std::chrono::system_clock::time_point now, DWORD* status);

// The kit status of the certificate in the CRL file `path` (good, revoked or unknown, with
// the stale flag). `signatureError` is the kit's line about a CRL signature it refused;
// `issuer` the DER certificate of the certificate's issuer. Results: 0; 3 (the kit refused
// the CRL's signature, or it does not verify with the issuer's key); 15 (the CRL has another
// issuer); 86 (a CRL that may not cover the certificate); kCrlFileNotOpened, kCrlNotDecoded,
// kCrlCertificateUnreadable.
int findCertStatusInLocalCache(const std::string& path, const std::string& signatureError,
                               std::span<const BYTE> certificate, std::span<const BYTE> issuer,
                               DWORD* status);

}  // namespace qvt::vsp
