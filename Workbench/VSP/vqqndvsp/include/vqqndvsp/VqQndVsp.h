// VqQndVsp: the validation provider of the CAM validation service. Certificate validation
// loads it by the path registered as "Quenda" under HKLM "Software\Quenda Technologies\quenda
// QVT\QVT Validation" and calls the five exports of the provider contract
// (certval/ValidationRecords.h).
//
// For one validation it builds the chain through the kit provider registered as "Valicert"
// (loaded and unloaded within the call), asks the CAM server about the end-entity
// certificate and, when ValidateCompleteCertChain is not 0, about every CA certificate of
// the chain but the last, one connection per certificate; turns each verdict into status
// bits, and keeps the OCSP response that a reply carries when it is signed for the
// certificate asked about. Messages go to the validation dialogs (vqvalutil) or, in silent
// mode, to the log.
//
// Threading: every call runs on the caller's thread; the provider keeps no state between
// calls.
#pragma once

#include "certval/ValidationRecords.h"

QVT_VALIDATION_PROVIDER_EXPORTS;
