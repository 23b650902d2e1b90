// Whether a signer's certificate may sign documents: the rule both verification providers
// apply to the certificate of a signature whose value verified, before they vouch for it or
// hand its content out, and validation to the authorities above it. It is the rule the signing
// providers list keys by, so that a key the signing side would not offer (an encryption key, an
// authority's own key, a key meant for a TLS server) cannot make a valid signature with another
// signer's software either.
#pragma once

#include <span>
#include <string_view>

#include "win/types.h"

namespace qvt::signeddata {

// The verification providers' answer for a signature whose value verified but whose signer's
// certificate may not sign (the family's "Invalid signer certificate.").
inline constexpr HRESULT kSignerNotAllowedToSign = static_cast<HRESULT>(0x8004b82b);

// The extended key usages that name the signing of documents (RFC 5280 §4.2.1.12): e-mail
// protection (S/MIME signers), document signing (RFC 9336), any purpose, and the document
// signing purposes of two common document formats' vendors.
inline constexpr std::string_view kDocumentSigningPurposes[] = {
    "1.3.6.1.5.5.7.3.4",        // id-kp-emailProtection
    "1.3.6.1.5.5.7.3.36",       // id-kp-documentSigning
    "2.5.29.37.0",              // anyExtendedKeyUsage
    "1.3.6.1.4.1.311.10.3.12",  // document signing of the office suites' vendor
    "1.2.840.113583.1.1.5",     // authentic documents of the PDF format's vendor
};

// True when the DER certificate may sign documents: a keyUsage extension, when there is one,
// allows digitalSignature or nonRepudiation (RFC 5280 §4.2.1.3, bits 0 and 1), and an
// extendedKeyUsage extension, when there is one, names a purpose of kDocumentSigningPurposes.
// A certificate without either extension may sign. A certificate that does not decode, or
// whose extension of either kind does not (or is there twice), may not.
bool SignerMaySign(std::span<const BYTE> certificate);

// True when the DER certificate of an authority in a signer's chain (an intermediate
// authority, between the signer and the trust anchor) allows the signers under it to sign
// documents: an extendedKeyUsage extension, when there is one, names a purpose of
// kDocumentSigningPurposes, critical or not. RFC 5280 §4.2.1.12 leaves an authority's extended
// key usage to the application; an authority restricted to other purposes (a TLS server CA)
// issues no signers of documents, as `openssl verify -purpose smimesign` holds too. A
// certificate that does not decode, or whose extendedKeyUsage does not (or is there twice),
// does not allow it. Every validation path holds a chain's authorities to this rule.
bool AuthorityMaySign(std::span<const BYTE> certificate);

}  // namespace qvt::signeddata
