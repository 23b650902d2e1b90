// OCSP (RFC 2560): the requests the kit prepares, the exchange with a responder and the
// checks of its answer.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "Kit.h"

namespace qvt::vtk {

// A new OCSPRequest DER with one Request for `certificate` of `issuer` (SHA-1 CertID) and,
// with `nonce`, a nonce extension.
Bytes NewOcspRequest(X509* certificate, X509* issuer, bool nonce);
// The request with one more Request appended; the index of that Request.
int AddToOcspRequest(Bytes& request, X509* certificate, X509* issuer);

// The first OCSP location of the certificate's authorityInfoAccess; empty when none.
std::string OcspUrlOf(X509* certificate);

// A checked answer: the basic response and the status of each Request of the request.
struct OcspAnswer {
    BasicResponsePtr basic;
    std::vector<int> statuses;
};

// Checks `response` (the DER of an OCSPResponse) as the answer to `request`: its status
// (sigRequired is VTK_ERR_SIG_REQUIRED), its signature by a responder that `vaCertificates`
// make trusted (the issuer of the CertIDs, a responder that issuer delegated OCSP signing
// to, or a responder certificate among them that is no CA), the nonce, and that it answers
// the request's CertIDs. Throws KitError.
OcspAnswer CheckOcspAnswer(const Context& context, std::span<const unsigned char> request,
                           std::span<const unsigned char> response,
                           const std::vector<X509Ptr>& vaCertificates);

// Sends the VA data's request to its responder and keeps the checked answer.
void ValidateVaData(const Context& context, VaData& vaData);

// The `index`-th single response of a checked answer, stale as the context's options judge.
void SingleDetails(const Context& context, const OCSP_BASICRESP* basic, int index,
                   VTK_SINGLE_DETAILS& details);

// The worst of two statuses: revoked, else unknown, else good; stale when either is.
int WorseStatus(int a, int b);

}  // namespace qvt::vtk
