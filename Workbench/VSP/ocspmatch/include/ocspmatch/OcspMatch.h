// The checks that tell whether an OCSP response may be trusted for a certificate, shared by
// certificate validation and the validation providers.
//
// A response proves something about a certificate only when one of its single responses
// names it by CertID (serial number, issuer-name hash and issuer-key hash, RFC 2560 §4.1.1)
// and the response is signed by the certificate's issuer or by a responder certificate that
// the issuer issued for OCSP signing (RFC 2560 §4.2.2.2). Both checks need the issuer
// certificate; a self-issued certificate is its own issuer.
//
// Every routine works on its arguments only and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ocspmatch/OpenSslOwners.h"

namespace qvt::ocspmatch {

// Why a response or one of its CertIDs could not be read.
enum class OcspFault {
    None,
    NotResponseBytes,  // not the DER of a ResponseBytes holding a BasicOCSPResponse
    NotBasic,          // a ResponseBytes of another response type
    CertIdUnreadable,  // a CertID without its hashes or serial number
    CertIdAlgorithm,   // a CertID whose hash algorithm has no identifier
    Digest,            // a hash algorithm that is not known, or hashing failed
};

// The BasicOCSPResponse inside the DER of a ResponseBytes (all bytes, type
// id-pkix-ocsp-basic), into `basic`.
OcspFault DecodeResponseBytes(std::span<const uint8_t> responseBytes, BasicResponsePtr& basic);

// Whether `issuer` issued `certificate`: names and key identifiers agree and the issuer's
// key verifies the certificate's signature.
bool Issued(X509* issuer, X509* certificate);

// Whether a CertID names `certificate` as issued by `issuer`: same serial number, the
// digest of the certificate's issuer Name and that of the issuer's public key bits under
// the CertID's algorithm. Without an issuer nothing is named. The serial is compared
// first, so a CertID about another certificate names nothing before any digest is made.
OcspFault CertIdNames(const OCSP_CERTID* id, X509* certificate, X509* issuer, bool& names);

// Whether the response's signature rests on a digest the suite accepts (its
// signatureAlgorithm judged by signeddata/DigestRule.h: not MD5, under any identifier).
bool SignatureDigestHolds(const OCSP_BASICRESP* basic);
// The same of the DER of a whole OCSPResponse; false when it holds no BasicOCSPResponse.
bool ResponseDigestHolds(std::span<const uint8_t> ocspResponse);

// Whether the response is signed, over a digest that holds, by `issuer` itself, or by a
// responder certificate that `issuer` issued with the OCSP-signing extended key usage and
// whose key verifies the signature. The responder certificate is looked for among the
// response's certificates.
bool SignedByAuthorisedResponder(OCSP_BASICRESP* basic, X509* issuer);

// What the DER of a ResponseBytes proves about `certificate`: the status
// (V_OCSP_CERTSTATUS_GOOD, _REVOKED or _UNKNOWN) of its first single response that names the
// certificate by CertID, when the response is signed by an authorised responder of
// `issuer`. Nothing when it does not decode, names the certificate nowhere, or is signed by
// anyone else.
std::optional<int> CoveredStatus(std::span<const uint8_t> responseBytes, X509* certificate,
                                 X509* issuer);

}  // namespace qvt::ocspmatch
