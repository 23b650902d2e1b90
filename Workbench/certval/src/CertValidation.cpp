/*
 * Puts every COM method through one path: the method wraps its work in a lambda, and Method logs
 * it, runs it under the guard and returns its code. The lambdas hold the argument checks that are
 * made at this level, then call the validation or stored-response functions. They capture by
 * reference, which holds because each lambda runs before its method returns. OpenSession is the
 * one call whose effect outlasts it, through the object it hands back.
 */
#include "CertValidation.h"

#include "ProviderSession.h"
#include "certval/RecordMemory.h"
#include "StoredResponses.h"

namespace qvt::certval {

namespace {

constexpr win::GuardCodes<HRESULT> kGuard = win::HResultGuard(LogGuardFailure<kLogTag>);

// Runs a method's body inside the guard, with its entry and exit lines.
template <class Body>
HRESULT Method(const char* name, Body&& body) {
    QVT_LOG_TRACE(kLogTag, "%s: entry", name);
    // The exit line is written after the guard has returned, so the code logged is the very one
    // the caller receives.
    const HRESULT hr = win::Guard(kGuard, body);
    QVT_LOG_TRACE(kLogTag, "%s: exit 0x%08x", name, static_cast<unsigned>(hr));
    return hr;
}

// The object a session is held open by: its last Release ends the session.
class CSessionHold : public IUnknown {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IUnknown, IUnknown>>;
    static constexpr win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;

private:
    // The class has no code of its own: the session lives exactly as long as this member, so a
    // reference to the hold is what keeps it open.
    ProviderSession session_;
};

}  // namespace

STDMETHODIMP CCertValidation::eWardenValidateCertificate(
    ZUL_DATA_BLOB* certToValidate, const char* validationProvider, DWORD doOnLineChecking,
    st_VQ_VAL_MECHANISM* valMechanism, st_VQ_DATA_BLOB_LIST* listOfIntermidiateCACerts,
    st_VQ_DATA_BLOB_LIST* listOfTrustedCACerts, st_VQ_VAL_UI* valUiParam, LONG bReturnCertChain,
    st_VQ_ENCODED_CERT_STATUS_CHAIN** pEnCertChainStatus, LONG bReturnValResponse,
    st_VQ_VAL_RESPONSE** pValResponse, DWORD* status) {
    return Method("eWardenValidateCertificate", [&] {
        // The fields are filled by position, so this list must keep the order of
        // ValidationRequest. Any non-zero LONG becomes true, so 2 or -1 asks for the chain just as
        // 1 does. Pointers go on as they came, null included.
        return ValidateCertificate({certToValidate, validationProvider, doOnLineChecking,
                                    valMechanism, listOfIntermidiateCACerts, listOfTrustedCACerts,
                                    valUiParam, bReturnCertChain != 0, pEnCertChainStatus,
                                    bReturnValResponse != 0, pValResponse, status});
    });
}

STDMETHODIMP CCertValidation::eWardenGetOCSPResponseSignTime(ZUL_DATA_BLOB* OCSPResponseBytes,
                                                             tm* pOCSPResponseSignTime) {
    return Method("eWardenGetOCSPResponseSignTime", [&]() -> HRESULT {
        // A blob record whose buffer is null passes this check and reaches GetProducedAt as an
        // empty span.
        if (OCSPResponseBytes == nullptr || pOCSPResponseSignTime == nullptr) {
            return CERTVAL_E_INVALID_ARG;
        }
        return GetProducedAt(BytesOf(OCSPResponseBytes), *pOCSPResponseSignTime);
    });
}

STDMETHODIMP CCertValidation::eWardenCompareOCSPResponses(ZUL_DATA_BLOB* oldResponse,
                                                          ZUL_DATA_BLOB* newResponse,
                                                          LONG* oldIsSubset, LONG* certValidated) {
    return Method("eWardenCompareOCSPResponses", [&]() -> HRESULT {
        if (oldIsSubset == nullptr || certValidated == nullptr) return CERTVAL_E_INVALID_ARG;
        // Null response blobs are not refused here; BytesOf turns them into empty spans, and
        // CompareOcspResponses decides what those mean.
        return CompareOcspResponses(BytesOf(oldResponse), BytesOf(newResponse), *oldIsSubset,
                                    *certValidated);
    });
}

STDMETHODIMP CCertValidation::eWardenGetResponsesContaingCertStatus(
    ZUL_DATA_BLOB* cert, ZUL_DATA_BLOB* issuerCert, st_VQ_VAL_RESPONSE* Responses,
    st_VQ_DECODED_RESPONSE_LIST** responsesContainingCert) {
    return Method("eWardenGetResponsesContaingCertStatus", [&]() -> HRESULT {
        if (responsesContainingCert == nullptr) return CERTVAL_E_INVALID_ARG;
        *responsesContainingCert = nullptr;
        // Tested before the certificate, so a call with neither responses nor a certificate
        // answers CERTVAL_E_NO_STORED_RESPONSES, not CERTVAL_E_INVALID_ARG.
        if (Responses == nullptr || Responses->NoOfResponses <= 0) {
            return CERTVAL_E_NO_STORED_RESPONSES;
        }
        if (cert == nullptr) return CERTVAL_E_INVALID_ARG;
        return GetResponsesContainingCert(BytesOf(cert), BytesOf(issuerCert), Responses,
                                          responsesContainingCert);
    });
}

STDMETHODIMP CCertValidation::OpenSession(IUnknown** session) {
    return Method("OpenSession", [&]() -> HRESULT {
        if (session == nullptr) return E_POINTER;
        *session = nullptr;
        return com::ComObject<CSessionHold>::CreateInstance(nullptr, IID_IUnknown,
                                                            reinterpret_cast<void**>(session));
    });
}

STDMETHODIMP CCertValidation::eWardenFree(VQ_EWARDEN_FREETYPE freeType, void* pData) {
    return Method("eWardenFree", [&]() -> HRESULT {
        FreeByType(freeType, pData);
        return S_OK;
    });
}

}  // namespace qvt::certval
