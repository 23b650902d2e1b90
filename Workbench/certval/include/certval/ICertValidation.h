// vqcertval: the certificate validation object, the system's one door to certificate
// validation. One COM class, `CertValidation` ("Vqcertval.CertValidation.1", threading
// "Both"), with the custom interface `ICertValidation`:
//
//   eWardenValidateCertificate  checks a certificate's validity period, chooses a validation
//                               provider, runs it through the provider contract and copies
//                               its chain and responses into records of this object
//   eWardenGetOCSPResponseSignTime         producedAt of a stored OCSP response
//   eWardenCompareOCSPResponses            whether an old stored response is a subset of a new
//   eWardenGetResponsesContaingCertStatus  the stored responses that cover a certificate
//   eWardenFree                            releases what the other methods returned
//
// Stored responses come from containers and are covered by no signature, so a stored OCSP
// response is used only when it is signed by the certificate's issuer or by a responder
// certificate that the issuer issued for OCSP signing, and its CertID names the certificate
// (serial, issuer-name hash and issuer-key hash); without the issuer certificate (other than
// for a self-issued certificate) none is used. A stored CRL is read only from the private
// CRL cache and used only when the issuer's key verifies it. "Now" is the platform's clock
// (win/time.h).
//
// The object keeps no state between calls; every call runs on the caller's thread. The same
// object opens sessions of validations on a thread (certval/ValidationSession.h).
#pragma once

#include "certval/ValidationRecords.h"
#include "com/guid.h"
#include "com/unknown.h"

inline constexpr CLSID CLSID_CertValidation =
    qvt::com::MakeGuid("{6FED8510-4E66-11D4-83E3-0080AD0B7B79}");
inline constexpr IID IID_ICertValidation =
    qvt::com::MakeGuid("{6FED850D-4E66-11D4-83E3-0080AD0B7B79}");
inline constexpr GUID LIBID_VQCERTVALLib =
    qvt::com::MakeGuid("{6FED8501-4E66-11D4-83E3-0080AD0B7B79}");
inline constexpr char PROGID_CertValidation[] = "Vqcertval.CertValidation.1";

// ---- Result codes --------------------------------------------------------------------------
inline constexpr HRESULT CERTVAL_E_LOAD_LIBRARY = static_cast<HRESULT>(0x8004f801);
inline constexpr HRESULT CERTVAL_E_UNKNOWN_PROVIDER = static_cast<HRESULT>(0x8004f802);
inline constexpr HRESULT CERTVAL_E_NO_INITIALIZE = static_cast<HRESULT>(0x8004f804);
inline constexpr HRESULT CERTVAL_E_NO_VALIDATE = static_cast<HRESULT>(0x8004f805);
inline constexpr HRESULT CERTVAL_E_INVALID_ARG = static_cast<HRESULT>(0x8004f806);
inline constexpr HRESULT CERTVAL_E_OCSP_DECODE = static_cast<HRESULT>(0x8004f809);
inline constexpr HRESULT CERTVAL_E_OCSP_NOT_BASIC = static_cast<HRESULT>(0x8004f80a);
inline constexpr HRESULT CERTVAL_E_CERT_EXPIRY = static_cast<HRESULT>(0x8004f80d);
inline constexpr HRESULT CERTVAL_E_NO_STORED_RESPONSES = static_cast<HRESULT>(0x8004f80e);
inline constexpr HRESULT CERTVAL_E_RESPONSE_EXPIRY = static_cast<HRESULT>(0x8004f80f);
inline constexpr HRESULT CERTVAL_E_CERT_DECODE = static_cast<HRESULT>(0x8004f810);
inline constexpr HRESULT CERTVAL_E_HASH_PROVIDER = static_cast<HRESULT>(0x8004f811);
inline constexpr HRESULT CERTVAL_E_CERTID_ALGORITHM = static_cast<HRESULT>(0x8004f812);
inline constexpr HRESULT CERTVAL_E_CERTID_MATCH = static_cast<HRESULT>(0x8004f813);
inline constexpr HRESULT CERTVAL_E_HASH = static_cast<HRESULT>(0x8004f814);
inline constexpr HRESULT CERTVAL_E_CRL_READ = static_cast<HRESULT>(0x8004f816);
inline constexpr HRESULT CERTVAL_E_CRL_DECODE = static_cast<HRESULT>(0x8004f817);

// Slots 3 to 7 after IUnknown's. validationProvider is 8-bit text (the type library calls
// it a wide string; the interface is in-process only and never marshalled).
struct ICertValidation : IUnknown {
    STDMETHOD(eWardenValidateCertificate)
    (ZUL_DATA_BLOB* certToValidate, const char* validationProvider, DWORD doOnLineChecking,
     st_VQ_VAL_MECHANISM* valMechanism, st_VQ_DATA_BLOB_LIST* listOfIntermidiateCACerts,
     st_VQ_DATA_BLOB_LIST* listOfTrustedCACerts, st_VQ_VAL_UI* valUiParam, LONG bReturnCertChain,
     st_VQ_ENCODED_CERT_STATUS_CHAIN** pEnCertChainStatus, LONG bReturnValResponse,
     st_VQ_VAL_RESPONSE** pValResponse, DWORD* status) PURE;
    STDMETHOD(eWardenGetOCSPResponseSignTime)
    (ZUL_DATA_BLOB* OCSPResponseBytes, tm* pOCSPResponseSignTime) PURE;
    STDMETHOD(eWardenCompareOCSPResponses)
    (ZUL_DATA_BLOB* oldResponse, ZUL_DATA_BLOB* newResponse, LONG* oldIsSubset,
     LONG* certValidated) PURE;
    STDMETHOD(eWardenGetResponsesContaingCertStatus)
    (ZUL_DATA_BLOB* cert, ZUL_DATA_BLOB* issuerCert, st_VQ_VAL_RESPONSE* Responses,
     st_VQ_DECODED_RESPONSE_LIST** responsesContainingCert) PURE;
    STDMETHOD(eWardenFree)(VQ_EWARDEN_FREETYPE freeType, void* pData) PURE;

protected:
    ~ICertValidation() = default;
};
