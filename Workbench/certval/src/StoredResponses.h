// Stored validation responses: what a signed container kept of the OCSP, CAM and CRL
// responses used when a signer's certificate was validated, checked again without going
// online, decoded for display and compared.
//
// Nothing signs what a container stores, so a stored response is trusted only as far as it
// proves itself: an OCSP response covers a certificate only when one of its single
// responses names it by CertID (serial number, issuer-name hash and issuer-key hash, RFC
// 2560 §4.1.1) and the response is signed by the certificate's issuer or by a responder
// certificate that the issuer issued for OCSP signing (RFC 2560 §4.2.2.2). A stored CRL is
// read only from the CRL cache (CrlCache.h) and covers a certificate only when the issuer's
// key verifies it. Both need the issuer certificate; a self-issued certificate is its own.
//
// A single response without nextUpdate says that newer information is always available
// (RFC 6960 §2.4): such a response decides only while its thisUpdate is recent (the maximum
// age the caller gives); an older one is passed over as if it were not stored, since a
// status it recorded once may have changed since.
//
// Every routine works on its arguments only; results are C-heap records (certval/RecordMemory.h).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "OpenSslOwners.h"
#include "certval/ValidationRecords.h"
#include "win/types.h"

namespace qvt::certval {

// A stored OCSP response (the DER of a ResponseBytes of type id-pkix-ocsp-basic) decoded.
class StoredOcspResponse {
public:
    // S_OK, CERTVAL_E_OCSP_DECODE (not a ResponseBytes holding a BasicOCSPResponse) or
    // CERTVAL_E_OCSP_NOT_BASIC (another response type).
    static HRESULT Decode(std::span<const BYTE> responseBytes, StoredOcspResponse& out);

    OCSP_BASICRESP* Basic() const { return basic_.get(); }
    int SingleCount() const;
    OCSP_SINGLERESP* Single(int index) const;

private:
    // Shared with the process's last decodings (the same answer is stored beside every
    // signature it vouched for); never changed once decoded.
    std::shared_ptr<OCSP_BASICRESP> basic_;
};

// A certificate to check with the issuer certificate that responses about it must come from
// (null when none is known or the one given did not issue it).
struct CheckedCertificate {
    X509Ptr certificate;
    X509Ptr issuerCopy;      // the issuer given, when it issued the certificate
    X509* issuer = nullptr;  // issuerCopy, the certificate itself when self-issued, or null
};

// S_OK with `out` filled, or CERTVAL_E_CERT_DECODE when the certificate cannot be read.
HRESULT OpenCertificate(std::span<const BYTE> certificate, std::span<const BYTE> issuer,
                        CheckedCertificate& out);

// Whether a single response of `response` is about the certificate and may be used: its
// CertID names it and the response is signed by an authorised responder. S_OK with
// `covers` set, or CERTVAL_E_CERTID_ALGORITHM, CERTVAL_E_CERTID_MATCH, CERTVAL_E_HASH.
HRESULT SingleCovers(const StoredOcspResponse& response, OCSP_SINGLERESP* single,
                     const CheckedCertificate& subject, bool& covers);

// Whether a single response is past its nextUpdate at the platform's "now" (one without
// nextUpdate never is). S_OK, or CERTVAL_E_RESPONSE_EXPIRY.
HRESULT SingleIsStale(OCSP_SINGLERESP* single, bool& stale);

// Checks one certificate against stored OCSP responses into `status`; appends the stored
// response that decided a GOOD or REVOKED finding to `decided` when given. A single
// response without nextUpdate whose thisUpdate lies more than `maxAgeWithoutNextUpdate`
// before the platform's "now" is passed over.
HRESULT CheckCertificate(const CheckedCertificate& subject, const st_VQ_VAL_RESPONSE* stored,
                         std::vector<std::span<const BYTE>>* decided, DWORD& status,
                         std::chrono::seconds maxAgeWithoutNextUpdate);

// The offline check of a chain (end entity first) against the stored OCSP responses that
// *pValResponse points to: every certificate's valStatus and the overall word. When
// `returnResponses` and pValResponse are given, *pValResponse is replaced by a new record
// holding the distinct stored responses that decided (the input stays the caller's).
// `validateCompleteChain`: the setting ValidateCompleteCertChain (nullopt when absent);
// `maxAgeWithoutNextUpdate` as for CheckCertificate.
HRESULT CheckChainOffline(st_VQ_ENCODED_CERT_STATUS_CHAIN& chain, bool returnResponses,
                          st_VQ_VAL_RESPONSE** pValResponse, DWORD& status,
                          std::optional<DWORD> validateCompleteChain,
                          std::chrono::seconds maxAgeWithoutNextUpdate);

// eWardenGetResponsesContaingCertStatus: the stored responses that cover the certificate,
// decoded; *out stays null when none does.
HRESULT GetResponsesContainingCert(std::span<const BYTE> certificate, std::span<const BYTE> issuer,
                                   const st_VQ_VAL_RESPONSE* stored,
                                   st_VQ_DECODED_RESPONSE_LIST** out);

// eWardenCompareOCSPResponses.
HRESULT CompareOcspResponses(std::span<const BYTE> oldResponse, std::span<const BYTE> newResponse,
                             LONG& oldIsSubset, LONG& certValidated);

// eWardenGetOCSPResponseSignTime: producedAt as a calendar record.
HRESULT GetProducedAt(std::span<const BYTE> responseBytes, tm& producedAt);

// An X.509 CRLReason as stored: 0 to 6 unchanged, removeFromCRL (8) as 7, else unspecified.
REVOCATION_REASON MapRevocationReason(long crlReason);

}  // namespace qvt::certval
