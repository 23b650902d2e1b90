/*
 * Turns system errors, ASN.1 results and helper codes into the provider's own HRESULTs. The first
 * two go through a shared classifier and then a switch over its classes, while helper codes are
 * matched by number. A success class or a helper code of 0 becomes S_OK, so callers can map a
 * status without testing it first.
 */
#include "EncrErrors.h"

#include "envelope/ContentFiles.h"
#include "envelope/ErrorClasses.h"

namespace vqencr {

using qvt::envelope::AsnErrorClass;
using qvt::envelope::CapiErrorClass;

HRESULT MapSystemError(DWORD error) {
    // Tested before the classifier, so that a full device is reported as a write failure whatever
    // class its code would fall into.
    if (qvt::envelope::OutOfRoom(error)) return VQENCR_E_WRITE_FILE;
    switch (qvt::envelope::ClassifyCapiError(error)) {
        case CapiErrorClass::None:
            return S_OK;
        case CapiErrorClass::InvalidArgument:
            return VQENCR_E_INVALIDARG;
        case CapiErrorClass::OutOfMemory:
            return VQENCR_E_NOMEMORY;
        case CapiErrorClass::ProviderInstall:
            return VQENCR_E_CSP;
        case CapiErrorClass::BadAlgorithm:
            return VQENCR_E_BAD_ALGO;
        case CapiErrorClass::CertificateStore:
            return VQENCR_E_STORE;
        case CapiErrorClass::BadData:
        case CapiErrorClass::OtherCrypto:
            return VQENCR_E_CRYPTO;
        case CapiErrorClass::Other:
            break;
    }
    // An unclassified error keeps its own code as an HRESULT, so callers can also receive values
    // outside the 0x8004c0xx family.
    return qvt::envelope::Win32AsHResult(error);
}

HRESULT MapAsnError(int result) {
    switch (qvt::envelope::ClassifyAsnResult(result)) {
        case AsnErrorClass::None:
            return S_OK;
        case AsnErrorClass::Encoding:
            return VQENCR_E_ASN_ENCODE;
        case AsnErrorClass::Parameter:
            return VQENCR_E_ASN_PARAM;
        case AsnErrorClass::OutOfMemory:
            return VQENCR_E_NOMEMORY;
        case AsnErrorClass::Other:
            break;
    }
    // Unlike a system error, an unclassified ASN.1 result loses its number here.
    return VQENCR_E_INTERNAL;
}

HRESULT MapHelperError(int result) {
    switch (result) {
        case 0:
            return S_OK;
        case 1:
            return VQENCR_E_NOMEMORY;
        case 2:
            return VQENCR_E_CRYPTO;
        case 11:
            return VQENCR_E_CSP;
        case 12:
        case 14:
        case 15:
            return VQENCR_E_STORE;
        default:
            return VQENCR_E_INTERNAL;
    }
}

}  // namespace vqencr
