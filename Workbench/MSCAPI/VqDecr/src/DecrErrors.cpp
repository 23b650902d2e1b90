/*
 * Turns results of the ASN.1 library and of Win32 or CryptoAPI into the provider's own HRESULTs.
 * VQDECR_CapError picks the mapping by where the code came from, the classifiers in qvt::envelope
 * group the raw code, and the switches here give each group its result.
 */
#include "DecrErrors.h"

#include "envelope/ErrorClasses.h"

namespace vqdecr {
namespace {

using qvt::envelope::AsnErrorClass;
using qvt::envelope::CapiErrorClass;

HRESULT MapAsn(DWORD code) {
    switch (qvt::envelope::ClassifyAsnResult(static_cast<int>(code))) {
        case AsnErrorClass::None:
            return S_OK;
        case AsnErrorClass::Encoding:
            return VQDECR_E_ASN_ENCODE;
        case AsnErrorClass::Parameter:
            return VQDECR_E_ASN_PARAM;
        case AsnErrorClass::OutOfMemory:
            return VQDECR_E_NOMEMORY;
        case AsnErrorClass::Other:
            break;
    }
    // Reached for Other; the raw ASN.1 code is lost here, unlike an unclassified code in
    // MapSystem.
    return VQDECR_E_INTERNAL;
}

HRESULT MapSystem(DWORD code) {
    switch (qvt::envelope::ClassifyCapiError(code)) {
        case CapiErrorClass::None:
            return S_OK;
        case CapiErrorClass::InvalidArgument:
            return VQDECR_E_INVALIDARG;
        case CapiErrorClass::OutOfMemory:
            return VQDECR_E_NOMEMORY;
        case CapiErrorClass::BadData:
            return VQDECR_E_BAD_DATA;
        case CapiErrorClass::ProviderInstall:
            return VQDECR_E_CSP;
        case CapiErrorClass::BadAlgorithm:
            return VQDECR_E_BAD_ALGO;
        case CapiErrorClass::CertificateStore:
            return VQDECR_E_NO_PRIVATE_KEY;
        case CapiErrorClass::OtherCrypto:
            return VQDECR_E_CRYPTO;
        case CapiErrorClass::Other:
            break;
    }
    // An unclassified system error keeps its own identity as an HRESULT, so callers can receive
    // values outside the VQDECR family.
    return qvt::envelope::Win32AsHResult(code);
}

}  // namespace

HRESULT VQDECR_CapError(ErrorKind kind, DWORD code) {
    switch (kind) {
        case ErrorKind::Asn:
            return MapAsn(code);
        case ErrorKind::System:
            return MapSystem(code);
    }
    return qvt::envelope::Win32AsHResult(code);
}

}  // namespace vqdecr
