// The OCSP request that goes to the responder, re-encoded from the one the kit prepared
// (RFC 2560 4.1.1): trimmed to its first Request when only the end-entity certificate is
// checked, and, for a signed request, with the requestor's name and a signature made with
// the user's key of the signer certificate through the CryptoAPI signing provider.
#pragma once

#include <optional>
#include <vector>

#include "CertificateFacts.h"
#include "certval/ValidationRecords.h"
#include "vsp/KitPreparation.h"

namespace qvt::vqvalvsp {

// The kit's request again, with its first Request only when `firstOnly`. Nothing when the
// request cannot be decoded or encoded.
std::optional<vsp::Blob> getUnSignedOCSPRequest(Der request, bool firstOnly);

// The kit's request (trimmed as above), its requestorName the subject of `signer` (absent
// when the signer cannot be read), signed by GenerateRequestSignature. `chain` is the
// validation's chain (the certificate under validation first). Nothing on failure.
std::optional<vsp::Blob> getSignedOCSPRequest(Der request, bool firstOnly, Der signer,
                                              const std::vector<vsp::Blob>& chain,
                                              const st_VQ_VAL_UI* ui);

// The request's Signature: sha1WithRSA ("1.3.14.3.2.29") over `tbsRequest` with the key
// of `signer` (found through the CryptoAPI certificate utility), and the certificates of
// the chain but the first, from the root down, then the signer. 0, -1 when the
// certificate utility cannot be created, or the providers' failure.
HRESULT GenerateRequestSignature(Der tbsRequest, Der signer, const std::vector<vsp::Blob>& chain,
                                 const st_VQ_VAL_UI* ui, vsp::Blob* signature);

}  // namespace qvt::vqvalvsp
