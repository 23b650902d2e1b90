// One validation of VqQndVsp: the argument checks, the chain from the kit provider, the loop
// that asks the CAM server about the chain's certificates, and the responses kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ProviderRecords.h"
#include "certval/ValidationRecords.h"

namespace qvt::vqqndvsp {

// The arguments of VqVSP_ValidateCert.
struct ValidationArguments {
    ZUL_DATA_BLOB* certificate;
    st_VQ_VAL_MECHANISM* mechanism;
    DWORD doOnLineChecking;
    st_VQ_DATA_BLOB_LIST* intermediates;
    st_VQ_DATA_BLOB_LIST* trusted;
    st_VQ_VAL_UI* ui;
    bool returnChain;
    bool returnResponse;
    VqVspCertChain** chain;
    st_VQ_VAL_RESPONSE** response;
    DWORD* status;
};

class VqQndVsp {
public:
    explicit VqQndVsp(const ValidationArguments& arguments);

    // The validation; its result is that of VqVSP_ValidateCert.
    HRESULT Validate();

private:
    // Steps after the argument checks: the chain and the loop over it, `hr` being the
    // checks' outcome.
    HRESULT CheckChain(HRESULT hr);
    // Asks the CAM server about certificate `index` of the chain; S_OK with its CAM status
    // bit in `camBit` (good or revoked only as the OCSP response the reply carries bears it
    // out), or the failure (shown already when the exchange showed it).
    HRESULT ValidateCertificate(DWORD index, DWORD& camBit);
    // Keeps the ResponseBytes of an OCSP response that a reply carries about a certificate.
    void StoreResponse(const std::vector<BYTE>& responseBytes);
    // The first server's fields (null or 0 when absent).
    const st_VQ_SERVER* Server() const;

    const ValidationArguments& a_;
    DWORD& status_;
    ChainPtr chain_;
    ResponsePtr responses_;  // this provider's own record, made with the first response
};

// The certificate's name for prompts and messages: its subject's common name, the whole
// subject text without one, empty when the certificate cannot be read.
std::string CertificateName(std::span<const BYTE> certificate);

}  // namespace qvt::vqqndvsp
