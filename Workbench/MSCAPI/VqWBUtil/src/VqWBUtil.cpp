/*
 * Carries each COM call over to a plain function that does the work, and keeps exceptions from
 * crossing the interface. Most methods pass a small lambda to Run, which traces the entry, calls
 * the lambda under kMethodGuard and traces the result. The error text and release methods use
 * kGuard directly and leave no trace lines. The methods at the end answer with a fixed code and
 * reach neither guard. Arguments are handed on unchecked, so the tests for null and empty input
 * belong to the functions called.
 */
#include "VqWBUtil.h"

#include "AddrBookCerts.h"
#include "Methods.h"
#include "log/QvtLog.h"
#include "ui/afxwin.h"
#include "win/guard.h"
#include "workbench/WBUtilCommon.h"

namespace vqwbutil {
namespace {

// An array with static storage and not a plain pointer to a literal, because it serves as a
// template argument of LogGuardFailure.
constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<HRESULT> kGuard = qvt::win::HResultGuard(LogGuardFailure<kLogTag>);
// The store and recipient methods: an exception answers a failure of the utility's family,
// never S_OK with outputs left unset.
constexpr qvt::win::GuardCodes<HRESULT> kMethodGuard{
    static_cast<HRESULT>(0x83ff040a), static_cast<HRESULT>(0x83ff040b), LogGuardFailure<kLogTag>};

}  // namespace

using qvt::workbench::WBU_E_NOT_SUPPORTED;

STDMETHODIMP CVqWBUtil::FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) {
    return qvt::win::Guard(kGuard, [&] {
        return qvt::workbench::FormatErrorMessageOutput(
            dwError, qvt::workbench::MessageOrder::TableFirst, pszErrString);
    });
}

// The type tells the release function what the pointer refers to, so the caller must pass the one
// that matches the output being freed.
STDMETHODIMP CVqWBUtil::VqWBUtilFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&] {
        return qvt::workbench::WBUtilFree(type, pDataToFree,
                                          qvt::workbench::CertificateBytes::Release);
    });
}

// Runs a method's body inside the guard, with its entry and exit logged.
template <class Body>
HRESULT CVqWBUtil::Run(const char* method, Body&& body) {
    QVT_LOG_TRACE(kLogTag, "%s entered", method);
    // An exception has become a result code by the time the guard returns, so the exit line below
    // is written for failures as well. Running out of memory, for instance, is traced as
    // 0x83ff040a.
    const HRESULT hr = qvt::win::Guard(kMethodGuard, std::forward<Body>(body));
    QVT_LOG_TRACE(kLogTag, "%s exiting 0x%08x", method, static_cast<unsigned>(hr));
    return hr;
}

// The pattern here holds for the forwarding methods below. The vqwbutil:: prefix is essential:
// without it the name would find this member first and the call would recurse. __func__ is taken
// outside the lambda, since inside it would name the lambda's own operator. Capturing by reference
// is sound because Run finishes the body before it returns.
STDMETHODIMP CVqWBUtil::GetSignerCertFromSignature(ZUL_DATA_BLOB* pSignBlob,
                                                   ZUL_DATA_BLOB* pCertBlobList, DWORD dwNoOfCerts,
                                                   ZUL_DATA_BLOB* pCertBlob) {
    return Run(__func__, [&] {
        return vqwbutil::GetSignerCertFromSignature(pSignBlob, pCertBlobList, dwNoOfCerts,
                                                    pCertBlob);
    });
}
STDMETHODIMP CVqWBUtil::GetSignerCertInfoFromSignature(ZUL_DATA_BLOB* pSignBlob,
                                                       ZUL_DATA_BLOB* pCertBlobList,
                                                       DWORD dwNoOfCerts, DWORD dwCertInfoID,
                                                       LPSTR* lpszSubStr) {
    return Run(__func__, [&] {
        return vqwbutil::GetSignerCertInfoFromSignature(pSignBlob, pCertBlobList, dwNoOfCerts,
                                                        dwCertInfoID, lpszSubStr);
    });
}
STDMETHODIMP CVqWBUtil::GetCertCSPInfo(ZUL_DATA_BLOB* pCertBlob, _KEYINFO* pKeyInfo) {
    return Run(__func__, [&] { return vqwbutil::GetCertCSPInfo(pCertBlob, pKeyInfo); });
}
STDMETHODIMP CVqWBUtil::GetVerificationProviderFromSignatureBlob(ZUL_DATA_BLOB* pSignatureBlob,
                                                                 BOOL bDetached,
                                                                 CSPINFO* pCspInfo) {
    return Run(__func__, [&] {
        return vqwbutil::GetVerificationProviderFromSignatureBlob(pSignatureBlob, bDetached,
                                                                  pCspInfo);
    });
}
STDMETHODIMP CVqWBUtil::ShredFile(LPCSTR szFileName) {
    return Run(__func__, [&] { return vqwbutil::ShredFile(szFileName); });
}
STDMETHODIMP CVqWBUtil::EnumCertsOfSpecifiedType(CERT_TYPE certType,
                                                 st_VQ_DATA_BLOB_LIST* pCertList) {
    return Run(__func__, [&] { return vqwbutil::EnumCertsOfSpecifiedType(certType, pCertList); });
}
STDMETHODIMP CVqWBUtil::GetCertFromSubjectDN(ZUL_DATA_BLOB* EnSubjectDN, CERT_TYPE certType,
                                             st_VQ_DATA_BLOB_LIST* pCertList) {
    return Run(__func__,
               [&] { return vqwbutil::GetCertFromSubjectDN(EnSubjectDN, certType, pCertList); });
}
// Issuer and serial number have the same type, so swapping them would still compile; the order
// must match that of the function called.
STDMETHODIMP CVqWBUtil::GetCertFromSrnoIssuerDN(ZUL_DATA_BLOB* issuerDN, ZUL_DATA_BLOB* enSrno,
                                                CERT_TYPE certType,
                                                st_VQ_DATA_BLOB_LIST* pCertList) {
    return Run(__func__, [&] {
        return vqwbutil::GetCertFromSrnoIssuerDN(issuerDN, enSrno, certType, pCertList);
    });
}
STDMETHODIMP CVqWBUtil::GetCertSubjName(ZUL_DATA_BLOB* pEncodedCert, LPSTR* pCertSubjName) {
    return Run(__func__, [&] { return vqwbutil::GetCertSubjName(pEncodedCert, pCertSubjName); });
}
STDMETHODIMP CVqWBUtil::GetCertDispString(ZUL_DATA_BLOB* pCertBlob, LPSTR* pszDispString) {
    return Run(__func__, [&] { return vqwbutil::GetCertDispString(pCertBlob, pszDispString); });
}
STDMETHODIMP CVqWBUtil::EnumAddrBookKeyCerts(ENCKEYINFO_ARR* pKeyArr) {
    // Makes this module's MFC state current until the method returns, so that the dialog's
    // resources are looked up in this module. The macro declares a local object, so it must stand
    // at method scope, ahead of Run, to cover the whole call.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return Run(__func__, [&] { return ChooseRecipientCertificates(pKeyArr); });
}
STDMETHODIMP CVqWBUtil::DoesCertContainPvtKey(ZUL_DATA_BLOB* pCertBlob, LONG* bflag) {
    return Run(__func__, [&] { return vqwbutil::DoesCertContainPvtKey(pCertBlob, bflag); });
}
STDMETHODIMP CVqWBUtil::EnumAllSigningCerts(st_VQ_DATA_BLOB_LIST* pCertListBlob) {
    return Run(__func__, [&] { return vqwbutil::EnumAllSigningCerts(pCertListBlob); });
}
// Either blob may be empty: without key data only the certificate is stored, and without
// certificate data only the key is imported. The kind must name a known store in both cases.
STDMETHODIMP CVqWBUtil::ImportCertAndPrivateKey(ZUL_DATA_BLOB* pdbCertBlob, CERT_TYPE certType,
                                                ZUL_DATA_BLOB* pdbPrivateKeyBlob,
                                                EnumPvtKeyBlobType ePvtKeyBlobType) {
    return Run(__func__, [&] {
        return vqwbutil::ImportCertAndPrivateKey(pdbCertBlob, certType, pdbPrivateKeyBlob,
                                                 ePvtKeyBlobType);
    });
}
// With a nonzero flag the key container is deleted before the certificate. If that step fails, the
// certificate stays in its store.
STDMETHODIMP CVqWBUtil::DeleteCertAndPrivateKey(ZUL_DATA_BLOB* pdbCertBlob, CERT_TYPE certType,
                                                LONG bDelPrivateKey) {
    return Run(__func__, [&] {
        return vqwbutil::DeleteCertAndPrivateKey(pdbCertBlob, certType, bDelPrivateKey);
    });
}

// This and the methods below return at once, without a trace line. Their parameters are unnamed
// because none is read, and outputs keep whatever the caller had in them.
STDMETHODIMP CVqWBUtil::GenKey(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, LPCWSTR, LONG) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::GenCert(ZUL_DATA_BLOB*, nameinfo*, ZUL_DATA_BLOB*, nameinfo*,
                                ZUL_DATA_BLOB*) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::GetCredentialInformation(LONG, ZUL_DATA_BLOB*, LONG, LPCWSTR,
                                                 ZUL_DATA_BLOB*) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::ImportCredential(LPCWSTR, LPCWSTR, LONG, LONG, ZUL_DATA_BLOB*) {
    return WBU_E_NOT_SUPPORTED;
}
STDMETHODIMP CVqWBUtil::DeleteCredential(LPCWSTR, ZUL_DATA_BLOB*, LPCWSTR, LONG, LONG) {
    return WBU_E_NOT_SUPPORTED;
}
// Refused for every value, so a caller cannot use it to suppress prompts.
STDMETHODIMP CVqWBUtil::SetSilentMode(LONG) { return WBU_E_NOT_SUPPORTED; }

}  // namespace vqwbutil
