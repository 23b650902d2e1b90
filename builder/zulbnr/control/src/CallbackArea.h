// The callbacks of the signing control that policy enforcement calls during an operation,
// the certificate-validation settings they answer from, and the old callback rows that are
// kept for their DISPIDs only.
//
// Callbacks receive every argument as a VARIANT by reference. The control overwrites the
// type and value of a VARIANT it answers without freeing what it held: the caller keeps and
// frees what it passed, and frees what it receives.
#pragma once

#include "ControlState.h"
#include "com/variant.h"

namespace qvt::zulbnr {

class CCallbackArea {
public:
    explicit CCallbackArea(ControlState& state) : state_(state) {}

    // ---- Validation settings -----------------------------------------------------------
    LONG setValCertDoOnline(LONG bDoOnline);
    LONG setValCertStoreResponse(BOOL bStoreResponse);
    LONG setValCertValProvider(LPCSTR bstrValProvider);
    LONG setValCertMechanism(VARIANT* varListValMech);
    // The first lCntTrustedCerts byte strings of a SAFEARRAY of BSTRs, or the one byte string
    // given by reference (ArgumentStrings); E_INVALIDARG for another argument.
    LONG setValCertTrustedCerts(VARIANT* varTrustedCerts, LONG lCntTrustedCerts);
    LONG getValCertDoOnline();
    BOOL getValCertStoreResponse();
    BSTR getValCertValProvider();
    LONG getValCertMechanism(VARIANT* varListValMech);
    LONG getValCertTrustedCerts(VARIANT* lpSafeArrTrustedCerts);
    LONG setValidationWarning(BOOL bShowWarning, LPCSTR bstrWarningText);

    // The validation callback: takes the policy's values, answers what is set.
    LONG ValCertClbk(VARIANT* varDoOnline, VARIANT* varStoreResponse, VARIANT* varProvider,
                     VARIANT* varMechanism, VARIANT* varTrustedCerts, VARIANT* varShowWarning,
                     VARIANT* varWarningText);

    // ---- Rows kept for their DISPIDs ---------------------------------------------------
    // Not implemented: E_NOTIMPL, writing nothing.
    LONG SignCallback(VARIANT* pVarProvType, VARIANT* pVarProvName, VARIANT* pVarContName,
                      VARIANT* pVarKeySpec, VARIANT* pVarHashName, VARIANT* pVarCertEncoded,
                      VARIANT* pVarCertName, VARIANT* pVarSignBitmap, VARIANT* pVarTimeStamp,
                      VARIANT* pVarLiveSignature);
    LONG VerfCallback(VARIANT* pVarProvType, VARIANT* pVarProvName, VARIANT* pVarDoRevCheck,
                      VARIANT* pVarRevServer, VARIANT* pVarCheckRoot);
    // 0, writing nothing.
    LONG getSignerInfoEx(VARIANT* pVarProvType, VARIANT* pVarProvName, VARIANT* pVarContName,
                         VARIANT* pVarKeySpec, VARIANT* pVarCertEncoded, VARIANT* pVarCertName,
                         VARIANT* pVarCertList, VARIANT* pVarSignatureType);
    // 0, doing nothing (the password is not looked at).
    LONG setEIDFile(LPCSTR szEIDFileName, LPCSTR szPassword);

private:
    ControlState& state_;
};

}  // namespace qvt::zulbnr
