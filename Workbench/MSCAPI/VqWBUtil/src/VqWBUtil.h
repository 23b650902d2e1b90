// VqWBUtil: the CryptoAPI certificate and key utility (IVqWBUtil) and holder of the
// product-wide message table: error texts, the signer certificate of a signature, the
// user's certificates from the system stores, certificate texts, the recipient choice in the
// address book, certificates imported and deleted with their private keys, and shredding.
// GetCRL is not implemented by this class (E_NOTIMPL) and the key, certificate-generation,
// credential and silent-mode methods are not supported (0x83ff0414).
//
// Every method works inside one guard: an exception answers a failure of the family
// (0x83ff040a out of memory, else 0x83ff040b), never S_OK with outputs left unset.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace vqwbutil {

class CVqWBUtil : public qvt::workbench::UnimplementedVqWBUtil {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqWBUtil, IVqWBUtil>>;

    // The table first; a code that selects no group goes to the system.
    STDMETHODIMP FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) override;
    STDMETHODIMP VqWBUtilFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP GetSignerCertFromSignature(ZUL_DATA_BLOB* pSignBlob, ZUL_DATA_BLOB* pCertBlobList,
                                            DWORD dwNoOfCerts, ZUL_DATA_BLOB* pCertBlob) override;
    STDMETHODIMP GetSignerCertInfoFromSignature(ZUL_DATA_BLOB* pSignBlob,
                                                ZUL_DATA_BLOB* pCertBlobList, DWORD dwNoOfCerts,
                                                DWORD dwCertInfoID, LPSTR* lpszSubStr) override;
    STDMETHODIMP GetCertCSPInfo(ZUL_DATA_BLOB* pCertBlob, _KEYINFO* pKeyInfo) override;
    STDMETHODIMP GetVerificationProviderFromSignatureBlob(ZUL_DATA_BLOB* pSignatureBlob,
                                                          BOOL bDetached,
                                                          CSPINFO* pCspInfo) override;
    STDMETHODIMP ShredFile(LPCSTR szFileName) override;
    STDMETHODIMP EnumCertsOfSpecifiedType(CERT_TYPE certType,
                                          st_VQ_DATA_BLOB_LIST* pCertList) override;
    STDMETHODIMP GetCertFromSubjectDN(ZUL_DATA_BLOB* EnSubjectDN, CERT_TYPE certType,
                                      st_VQ_DATA_BLOB_LIST* pCertList) override;
    STDMETHODIMP GetCertFromSrnoIssuerDN(ZUL_DATA_BLOB* issuerDN, ZUL_DATA_BLOB* enSrno,
                                         CERT_TYPE certType,
                                         st_VQ_DATA_BLOB_LIST* pCertList) override;
    STDMETHODIMP GetCertSubjName(ZUL_DATA_BLOB* pEncodedCert, LPSTR* pCertSubjName) override;
    STDMETHODIMP GetCertDispString(ZUL_DATA_BLOB* pCertBlob, LPSTR* pszDispString) override;
    // The address book's recipient dialog; one certificate per chosen person.
    STDMETHODIMP EnumAddrBookKeyCerts(ENCKEYINFO_ARR* pKeyArr) override;
    STDMETHODIMP DoesCertContainPvtKey(ZUL_DATA_BLOB* pCertBlob, LONG* bflag) override;
    STDMETHODIMP EnumAllSigningCerts(st_VQ_DATA_BLOB_LIST* pCertListBlob) override;
    STDMETHODIMP ImportCertAndPrivateKey(ZUL_DATA_BLOB* pdbCertBlob, CERT_TYPE certType,
                                         ZUL_DATA_BLOB* pdbPrivateKeyBlob,
                                         EnumPvtKeyBlobType ePvtKeyBlobType) override;
    STDMETHODIMP DeleteCertAndPrivateKey(ZUL_DATA_BLOB* pdbCertBlob, CERT_TYPE certType,
                                         LONG bDelPrivateKey) override;

    STDMETHODIMP GenKey(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, LPCWSTR, LONG) override;
    STDMETHODIMP GenCert(ZUL_DATA_BLOB*, nameinfo*, ZUL_DATA_BLOB*, nameinfo*,
                         ZUL_DATA_BLOB*) override;
    STDMETHODIMP GetCredentialInformation(LONG, ZUL_DATA_BLOB*, LONG, LPCWSTR,
                                          ZUL_DATA_BLOB*) override;
    STDMETHODIMP ImportCredential(LPCWSTR, LPCWSTR, LONG, LONG, ZUL_DATA_BLOB*) override;
    STDMETHODIMP DeleteCredential(LPCWSTR, ZUL_DATA_BLOB*, LPCWSTR, LONG, LONG) override;
    STDMETHODIMP SetSilentMode(LONG) override;

private:
    template <class Body>
    static HRESULT Run(const char* method, Body&& body);
};

}  // namespace vqwbutil
