// CQVTPolEnf: the object of the class QVTPolEnf, a thin front over the enforcement core.
// Every enforcing method builds one request with one operation record, runs the driver,
// copies the outputs back and ends the request; each runs inside the boundary guard, with
// the module's resources current. No method takes a lock of the object.
#pragma once

#include "QVTPEImpl.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "polenf/IQVTPolEnf.h"

namespace qvt::polenf {

// Both interface identifiers resolve to the IQVTPolEnf3_1 base, so a client of the older interface
// gets the same pointer, and the older methods must keep their order at the front of the newer
// interface. The work of a signature is inherited from CQVTPEImpl: GetSignDetails fills the record
// from the signing control, and PerformSign reads the provider, hash name and certificate from it.
// The control drivers stay in the object between calls, and GetSignDetails attaches the caller's
// again when a request brings another control.
class CQVTPolEnf : public IQVTPolEnf3_1, public CQVTPEImpl {
public:
    using Interfaces = com::InterfaceMap<com::InterfaceEntry<IID_IQVTPolEnf3_1, IQVTPolEnf3_1>,
                                         com::InterfaceEntry<IID_IQVTPolEnf, IQVTPolEnf3_1>>;
    // The tag is bound as a template argument, which leaves a plain function without state that
    // can be a compile-time constant.
    static constexpr win::GuardReporter kGuardReporter = LogGuardFailure<kLogTag>;

    // The section comes in by value, so it must exist before the call; Sign3_1 takes a pointer
    // instead. Attached data is written by PerformSign after the signature has succeeded, and a
    // value the section already holds stays.
    STDMETHODIMP Sign(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                      ZUL_DATA_BLOB* pbValue, LPCSTR szInFile, BYTE bAttachData,
                      LPCSTR szDataToBeDisplayed, IDispatch* piNRSign, LONG dispID,
                      _SignatureAttributes* pSignAttrs, QVT_HANDLE* phQVTElem,
                      BSTR* pszResultDesc) override;
    // Takes no section, value or data file and returns no element, so it can be asked before there
    // is content to sign.
    STDMETHODIMP IsSignAllowed(BYTE bSilent, QVT_HANDLE hQVTFile, LPCSTR szDataToBeDisplayed,
                               IDispatch* piNRSign, LONG dispID, _SignatureAttributes* pSignAttrs,
                               BSTR* pszResultDesc) override;
    STDMETHODIMP VerifySign(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                            QVT_HANDLE hQVTOpList, ZUL_DATA_BLOB* pbValue, LPCSTR szInFile,
                            IDispatch* piNRVerf, LONG dispID, _RevokeInfo* pRevokeInfo,
                            BSTR* pszResultDesc) override;
    STDMETHODIMP Encrypt(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE* phQVTDatum,
                         ZUL_DATA_BLOB* pbInValue, LPCSTR szInFile, IDispatch* piConfEncr,
                         LONG dispID, QVT_HANDLE* phQVTElem, BSTR* pszResultDesc) override;
    STDMETHODIMP IsEncryptAllowed(BYTE bSilent, QVT_HANDLE hQVTFile, IDispatch* piConfEncr,
                                  LONG dispID, BSTR* pszResultDesc) override;
    // The two outputs serve content returned in memory and content returned as a file. Returned
    // strings belong to the caller, who releases them with SysFreeString.
    STDMETHODIMP Decrypt(BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
                         IDispatch* piConfDecr, LONG dispID, ZUL_DATA_BLOB* pbDecrValue,
                         BSTR* pbstrDecrFile, BSTR* pszResultDesc) override;
    STDMETHODIMP GetDetailedError(HRESULT hr, BSTR* pbstrResultDesc) override;
    STDMETHODIMP FreeSignAttrs(_SignatureAttributes* pSignAttrs) override;
    STDMETHODIMP ShowPolicyText(QVT_POLICY_OPERATION_ENUM eType, BSTR bstrCert, BSTR bstrCertName,
                                BYTE bSpecifyOK, BYTE bIsSilent) override;
    // GetSignDetails refuses inconsistent control answers: three attribute OIDs with two values
    // end in 0x800498cd, not in a shortened list.
    STDMETHODIMP Sign3_1(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, QVT_HANDLE hQVTFile,
                         QVT_HANDLE* phQVTDatum, ZUL_DATA_BLOB* pbValue, LPCSTR szInFile,
                         BYTE bAttachData, LPCSTR szDataToBeDisplayed, IDispatch* piNRSign,
                         LONG dispID, _SignatureAttributes3_1* pSignAttrs, QVT_HANDLE* phQVTElem,
                         BSTR* pszResultDesc) override;
    // The void pointer carries no type, so eType must match the object passed; the compiler cannot
    // catch a mismatch.
    STDMETHODIMP FreeObject(QVT_POLENF_TYPES_TOBE_FREED eType, void* ptr) override;
    // Unlike VerifySign it has no _RevokeInfo parameter, so no revocation details come back.
    STDMETHODIMP VerifySignDataOnly(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, QVT_HANDLE hQVTFile,
                                    QVT_HANDLE hQVTDatum, QVT_HANDLE hQVTOpList,
                                    ZUL_DATA_BLOB* pbValue, LPCSTR szInFile, IDispatch* piNRVerf,
                                    LONG dispID, BSTR* pszResultDesc) override;
    STDMETHODIMP ValidateCert(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, ZUL_DATA_BLOB* pblobCert,
                              QVT_HANDLE hQVTOpList, QVT_HANDLE hQVTFile, IDispatch* piValCert,
                              _QVT_POLENF_VALCERT_STRATEGY Strategy,
                              _QVT_POLENF_VAL_STATUS* pStatus) override;
    // There is no description text among the outputs, so a failure shows in the HRESULT alone.
    STDMETHODIMP VerifyTSToken(BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, QVT_HANDLE hQVTFile,
                               QVT_HANDLE hQVTDatum, QVT_HANDLE hQVTOpList, ZUL_DATA_BLOB* pbValue,
                               LPCSTR szInFile, BYTE bVerify, SYSTEMTIME* timeFromTimestampToken,
                               BSTR* vendorDisplayString, ZUL_DATA_BLOB* vendorLogo) override;

private:
    // The request's common fields and its current data (the file name wins unless both).
    void BuildRequest(CQVTPERequest& request, BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr,
                      QVT_POLICY_OPERATION_ENUM operation, IDispatch* caller, LONG dispID,
                      QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum, ZUL_DATA_BLOB* value,
                      LPCSTR inFile, bool keepBoth = false);
};

}  // namespace qvt::polenf
