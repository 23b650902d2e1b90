// One validation of the provider on the validation kit: the trusted-root shortcut, the kit
// context and stores, the chain and its trust, path processing, the revocation check of
// each certificate of the chain by OCSP or CRL, and the chain and responses returned.
#pragma once

#include "CertificateFacts.h"
#include "ValidationSettings.h"
#include "certval/ValidationRecords.h"
#include "vsp/KitPreparation.h"

namespace qvt::vqvalvsp {

enum class Mechanism { None, Ocsp, Crl };

// The mechanism for one certificate of the chain: the request's, else OCSP when the
// certificate names an OCSP responder, else CRL when it names a distribution point or the
// settings name a CRL directory, else by `*mode` (which may be lowered to offline). 0, or
// VQVSP_E_NO_VA_URL for an online check that finds no responder.
HRESULT ChooseValidationMechanism(Der certificate, const st_VQ_VAL_MECHANISM* mechanism,
                                  DWORD* mode, const ValidationSettings& settings,
                                  Mechanism* chosen, int* urlSource);

// VqVSP_ValidateCert on the calling thread's data.
HRESULT ValidateCert(const ZUL_DATA_BLOB* certificate, const st_VQ_VAL_MECHANISM* mechanism,
                     DWORD mode, const st_VQ_DATA_BLOB_LIST* intermediates,
                     const st_VQ_DATA_BLOB_LIST* trusted, const st_VQ_VAL_UI* ui, BOOL returnChain,
                     BOOL returnResponse, VqVspCertChain** chain, st_VQ_VAL_RESPONSE** response,
                     DWORD* status);

}  // namespace qvt::vqvalvsp
