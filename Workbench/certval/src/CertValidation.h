// CCertValidation: the object behind ICertValidation. A thin front: every method checks its
// arguments, logs its entry and its result under "VqCertVal", and hands the work to the
// validation (ValidateCertificate.cpp) or the stored responses (StoredResponses.h). It keeps
// no state, so concurrent calls need no lock; every method runs inside the boundary guard.
// It also opens sessions of validations on the caller's thread (ValidationSession.h).
#pragma once

#include "certval/ICertValidation.h"
#include "certval/ValidationSession.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "win/guard.h"

namespace qvt::certval {

inline constexpr char kLogTag[] = "VqCertVal";

class CCertValidation : public ICertValidation, public ICertValidationSession {
public:
    using Interfaces =
        com::InterfaceMap<com::InterfaceEntry<IID_ICertValidation, ICertValidation>,
                          com::InterfaceEntry<IID_ICertValidationSession, ICertValidationSession>>;
    static constexpr win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;

    STDMETHODIMP eWardenValidateCertificate(
        ZUL_DATA_BLOB* certToValidate, const char* validationProvider, DWORD doOnLineChecking,
        st_VQ_VAL_MECHANISM* valMechanism, st_VQ_DATA_BLOB_LIST* listOfIntermidiateCACerts,
        st_VQ_DATA_BLOB_LIST* listOfTrustedCACerts, st_VQ_VAL_UI* valUiParam, LONG bReturnCertChain,
        st_VQ_ENCODED_CERT_STATUS_CHAIN** pEnCertChainStatus, LONG bReturnValResponse,
        st_VQ_VAL_RESPONSE** pValResponse, DWORD* status) override;
    STDMETHODIMP eWardenGetOCSPResponseSignTime(ZUL_DATA_BLOB* OCSPResponseBytes,
                                                tm* pOCSPResponseSignTime) override;
    STDMETHODIMP eWardenCompareOCSPResponses(ZUL_DATA_BLOB* oldResponse, ZUL_DATA_BLOB* newResponse,
                                             LONG* oldIsSubset, LONG* certValidated) override;
    STDMETHODIMP eWardenGetResponsesContaingCertStatus(
        ZUL_DATA_BLOB* cert, ZUL_DATA_BLOB* issuerCert, st_VQ_VAL_RESPONSE* Responses,
        st_VQ_DECODED_RESPONSE_LIST** responsesContainingCert) override;
    STDMETHODIMP eWardenFree(VQ_EWARDEN_FREETYPE freeType, void* pData) override;

    STDMETHODIMP OpenSession(IUnknown** session) override;
};

// One validation (eWardenValidateCertificate after its entry line).
struct ValidationRequest {
    ZUL_DATA_BLOB* certificate;
    const char* provider;
    DWORD doOnLineChecking;
    st_VQ_VAL_MECHANISM* mechanism;
    st_VQ_DATA_BLOB_LIST* intermediates;
    st_VQ_DATA_BLOB_LIST* trusted;
    st_VQ_VAL_UI* ui;
    bool returnChain;
    st_VQ_ENCODED_CERT_STATUS_CHAIN** chain;
    bool returnResponse;
    st_VQ_VAL_RESPONSE** response;
    DWORD* status;
};
HRESULT ValidateCertificate(const ValidationRequest& request);

}  // namespace qvt::certval
