// Revocation checking of one certificate of a chain by OCSP (RFC 2560): the responder's
// URL and trusted store, the request the kit prepared (trimmed, or signed with the
// certificate that the settings name), its exchange through the kit, the raw answer kept in
// the thread's current GenericResponse, messages to the user, and the request for a CRL
// check when OCSP did not work.
#pragma once

#include <string>

#include "CertificateFacts.h"
#include "ValidationSettings.h"
#include "certval/ValidationRecords.h"
#include "vtk/vtk.h"

namespace qvt::vqvalvsp {

// Where the responder URL comes from.
enum UrlSource : int {
    kUrlFromRequest = 0,      // the first server of the request's mechanism
    kUrlFromCertificate = 1,  // the certificate's authorityInfoAccess
    kUrlFromProxyOnly = 2,    // the proxy responder of the settings
};

// What the OCSP checks of one validation share.
struct OcspCall {
    VTK_CTX context = 0;
    VTK_VALIDATION validation = 0;  // the kit validation object of the current certificate
    VTK_CERTSTORE responders = 0;   // the certificates trusted for responses
    const st_VQ_VAL_MECHANISM* mechanism = nullptr;
    const st_VQ_VAL_UI* ui = nullptr;
    DWORD mode = 0;  // doOnLineChecking
    const ValidationSettings* settings = nullptr;
    // The responder of the validation: the first certificate's, kept for the next ones
    // unless an exchange failed.
    std::string responderUrl;
};

// Checks `certificate` (the kit's `certificateHandle`, issued by `issuerHandle`) by OCSP.
// The caller has created the responder store and named OCSP for the issuer. ORs the kit
// status of the answer into `*status`; sets `*fallback` when CRL checking should follow.
// 0, a kit error, or a provider code.
int ValidateOCSP(OcspCall& call, Der certificate, VTK_CERT certificateHandle, VTK_CERT issuerHandle,
                 DWORD* status, bool* fallback, int urlSource);

// True when the CertID of a single response names `certificate` issued by `issuer`: the
// same serial number, and the issuer's name and key hashed with the CertID's algorithm.
bool compareCertID(const VTK_CERT_ID& certId, Der certificate, Der issuer);

// Shows (or, in silent mode, only logs) the message of an OCSP failure.
void showOCSPError(int error, const st_VQ_VAL_UI* ui, const std::string& certificateName,
                   const std::string& responderUrl, const ValidationSettings& settings);

}  // namespace qvt::vqvalvsp
