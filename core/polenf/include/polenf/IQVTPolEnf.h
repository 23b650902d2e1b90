// QVTPOLENF: policy enforcement, an in-process COM server with one class, QVTPolEnf
// ("QVTPolEnf.QVTPolEnf.1", threading "Both"). The signing control calls it for every
// signature, verification, time-stamp check and certificate validation; the older interface
// IQVTPolEnf also carries encryption and decryption for callers that drive the encryption
// control. Every method turns its arguments into one enforcement request, has the
// container's and the certificate's policies evaluated, performs the request's operations in
// order and hands its outputs back.
//
// Texts (file names, display texts, the attribute records' texts) are 8-bit, also where the
// type library declares wide strings; byte strings travel as BSTRs whose byte length is
// their length. Records and enumerations: polenf/OperationRecords.h.
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "polenf/OperationRecords.h"

inline constexpr GUID LIBID_QVTPOLENFLib =
    qvt::com::MakeGuid("{F47F4762-ABC7-11D3-A698-0080AD1CAD7D}");
inline constexpr CLSID CLSID_QVTPolEnf =
    qvt::com::MakeGuid("{286D9F90-65E7-11D3-A697-0080AD1CAD7D}");
inline constexpr IID IID_IQVTPolEnf = qvt::com::MakeGuid("{286D9F8F-65E7-11D3-A697-0080AD1CAD7D}");
inline constexpr IID IID_IQVTPolEnf3_1 =
    qvt::com::MakeGuid("{7806F441-E2C6-11D3-95CD-0080AD1CAD7D}");
inline constexpr char PROGID_QVTPolEnf[] = "QVTPolEnf.QVTPolEnf.1";

// Slots 3 to 11 after IUnknown's.
struct IQVTPolEnf : IUnknown {
    using _SignatureAttributes = qvt::polenf::_SignatureAttributes;
    using _RevokeInfo = qvt::polenf::_RevokeInfo;
    using QVT_POLICY_OPERATION_ENUM = qvt::polenf::QVT_POLICY_OPERATION_ENUM;

    STDMETHOD(Sign)
    (BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum, ZUL_DATA_BLOB* pbValue,
     LPCSTR szInFile, BYTE bAttachData, LPCSTR szDataToBeDisplayed, IDispatch* piNRSign,
     LONG dispID, _SignatureAttributes* pSignAttrs, QVT_HANDLE* phQVTElem,
     BSTR* pszResultDesc) PURE;
    STDMETHOD(IsSignAllowed)
    (BYTE bSilent, QVT_HANDLE hQVTFile, LPCSTR szDataToBeDisplayed, IDispatch* piNRSign,
     LONG dispID, _SignatureAttributes* pSignAttrs, BSTR* pszResultDesc) PURE;
    // Verifies the signatures and validates the signer; pRevokeInfo (may be null) receives
    // what the validation found.
    STDMETHOD(VerifySign)
    (BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum, QVT_HANDLE hQVTOpList,
     ZUL_DATA_BLOB* pbValue, LPCSTR szInFile, IDispatch* piNRVerf, LONG dispID,
     _RevokeInfo* pRevokeInfo, BSTR* pszResultDesc) PURE;
    STDMETHOD(Encrypt)
    (BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE* phQVTDatum, ZUL_DATA_BLOB* pbInValue,
     LPCSTR szInFile, IDispatch* piConfEncr, LONG dispID, QVT_HANDLE* phQVTElem,
     BSTR* pszResultDesc) PURE;
    // Evaluates the container's policy for an encryption, as IsSignAllowed does for a
    // signature, without encrypting.
    STDMETHOD(IsEncryptAllowed)
    (BYTE bSilent, QVT_HANDLE hQVTFile, IDispatch* piConfEncr, LONG dispID,
     BSTR* pszResultDesc) PURE;
    STDMETHOD(Decrypt)
    (BYTE bSilent, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum, IDispatch* piConfDecr, LONG dispID,
     ZUL_DATA_BLOB* pbDecrValue, BSTR* pbstrDecrFile, BSTR* pszResultDesc) PURE;
    STDMETHOD(GetDetailedError)(HRESULT hr, BSTR* pbstrResultDesc) PURE;
    STDMETHOD(FreeSignAttrs)(_SignatureAttributes* pSignAttrs) PURE;
    STDMETHOD(ShowPolicyText)
    (QVT_POLICY_OPERATION_ENUM eType, BSTR bstrCert, BSTR bstrCertName, BYTE bSpecifyOK,
     BYTE bIsSilent) PURE;

protected:
    ~IQVTPolEnf() = default;
};

// Slots 12 to 16.
struct IQVTPolEnf3_1 : IQVTPolEnf {
    using _SignatureAttributes3_1 = qvt::polenf::_SignatureAttributes3_1;
    using QVT_POLENF_ENUM_ONERR = qvt::polenf::QVT_POLENF_ENUM_ONERR;
    using QVT_POLENF_TYPES_TOBE_FREED = qvt::polenf::QVT_POLENF_TYPES_TOBE_FREED;
    using _QVT_POLENF_VALCERT_STRATEGY = qvt::polenf::_QVT_POLENF_VALCERT_STRATEGY;
    using _QVT_POLENF_VAL_STATUS = qvt::polenf::_QVT_POLENF_VAL_STATUS;

    STDMETHOD(Sign3_1)
    (BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, QVT_HANDLE hQVTFile, QVT_HANDLE* phQVTDatum,
     ZUL_DATA_BLOB* pbValue, LPCSTR szInFile, BYTE bAttachData, LPCSTR szDataToBeDisplayed,
     IDispatch* piNRSign, LONG dispID, _SignatureAttributes3_1* pSignAttrs, QVT_HANDLE* phQVTElem,
     BSTR* pszResultDesc) PURE;
    STDMETHOD(FreeObject)(QVT_POLENF_TYPES_TOBE_FREED eType, void* ptr) PURE;
    STDMETHOD(VerifySignDataOnly)
    (BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
     QVT_HANDLE hQVTOpList, ZUL_DATA_BLOB* pbValue, LPCSTR szInFile, IDispatch* piNRVerf,
     LONG dispID, BSTR* pszResultDesc) PURE;
    STDMETHOD(ValidateCert)
    (BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, ZUL_DATA_BLOB* pblobCert, QVT_HANDLE hQVTOpList,
     QVT_HANDLE hQVTFile, IDispatch* piValCert, _QVT_POLENF_VALCERT_STRATEGY Strategy,
     _QVT_POLENF_VAL_STATUS* pStatus) PURE;
    STDMETHOD(VerifyTSToken)
    (BYTE bSilent, QVT_POLENF_ENUM_ONERR eOnErr, QVT_HANDLE hQVTFile, QVT_HANDLE hQVTDatum,
     QVT_HANDLE hQVTOpList, ZUL_DATA_BLOB* pbValue, LPCSTR szInFile, BYTE bVerify,
     SYSTEMTIME* timeFromTimestampToken, BSTR* vendorDisplayString, ZUL_DATA_BLOB* vendorLogo) PURE;

protected:
    ~IQVTPolEnf3_1() = default;
};
