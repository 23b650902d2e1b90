// KQWBUtil: the token certificate and key utility (IVqWBUtil), with its copy of the
// product-wide message table: error texts, the signer of a signature, certificate texts and
// the token as a certificate's provider, shredding, the token's certificates and the user's
// choice of recipients among them, credentials (elements of a credential file through vqeid,
// credential objects imported onto and deleted from the software token, silent mode), RSA key
// pairs and certificates made with them. The store, CRL, verification-provider and
// key-container methods are the CryptoAPI utility's: this class answers them E_NOTIMPL.
//
// The object keeps the software token's driver, opened by the first method that needs it,
// in its token helper until it is released.
#pragma once

#include "com/server.h"
#include "token/PKCS11DriverList.h"
#include "token/TokenCredential.h"
#include "workbench/Unimplemented.h"

namespace kqwbutil {

class CKQWBUtil : public qvt::workbench::UnimplementedVqWBUtil {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqWBUtil, IVqWBUtil>>;

    // The system first; the table only for a code the system has no text for.
    STDMETHODIMP FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) override;
    // As the CryptoAPI utility (an eEncKeyInfoArr with its certificates' bytes), except that
    // eASNEncodedCert texts go back to the ASN.1 library.
    STDMETHODIMP VqWBUtilFree(eDataType type, LPSTR pDataToFree) override;
    // The subject's display name and the certificate's description, texts of the ASN.1
    // library released with eASNEncodedCert.
    STDMETHODIMP GetCertSubjName(ZUL_DATA_BLOB* pEncodedCert, LPSTR* pCertSubjName) override;
    STDMETHODIMP GetCertDispString(ZUL_DATA_BLOB* pCertBlob, LPSTR* pszDispString) override;

    // The certificate of the first signer of a PKCS #7 signature (a ContentInfo holding
    // signed data): with a list of dwNoOfCerts certificates, the first listed one the signer
    // information names by issuer and serial number; without a list, the first such
    // certificate the signed data carries. eZULDataBlob.
    STDMETHODIMP GetSignerCertFromSignature(ZUL_DATA_BLOB* pSignBlob, ZUL_DATA_BLOB* pCertBlobList,
                                            DWORD dwNoOfCerts, ZUL_DATA_BLOB* pCertBlob) override;
    // The display name of that certificate's subject or issuer: dwCertInfoID is asnkit's
    // selector (AUCV_SUBJECT_NAME or AUCV_ISSUER_NAME); a text released with eASNEncodedCert.
    STDMETHODIMP GetSignerCertInfoFromSignature(ZUL_DATA_BLOB* pSignBlob,
                                                ZUL_DATA_BLOB* pCertBlobList, DWORD dwNoOfCerts,
                                                DWORD dwCertInfoID, LPSTR* lpszSubStr) override;
    // The software token as the provider of an own credential's certificate: its name as
    // provider and container, type 2, and the key usage of the certificate (eKeyInfo).
    STDMETHODIMP GetCertCSPInfo(ZUL_DATA_BLOB* pCertBlob, _KEYINFO* pKeyInfo) override;
    // Deletes the file, overwriting it first when secure delete is on (WBUtilCommon.h); a
    // file error as HRESULT_FROM_WIN32 of the system's error.
    STDMETHODIMP ShredFile(LPCSTR szFileName) override;

    // The credential methods take their name and password texts as zero-terminated 8-bit
    // strings, whatever the interface's types say: that is what callers pass.
    // One element (0 to 11) of the credential file of an own or public credential; data is
    // released with eZULDataBlob.
    STDMETHODIMP GetCredentialInformation(LONG nElementID, ZUL_DATA_BLOB* encCert, LONG certType,
                                          LPCWSTR lpszPassword, ZUL_DATA_BLOB* data) override;
    // A credential object for the file on the token; its certificate into encCert
    // (eZULDataBlob).
    STDMETHODIMP ImportCredential(LPCWSTR lpszCredentialName, LPCWSTR lpszCredentialPassword,
                                  LONG bTemporary, LONG nCredentialType,
                                  ZUL_DATA_BLOB* encCert) override;
    // Destroys the credential object of the certificate, or else of the file name.
    STDMETHODIMP DeleteCredential(LPCWSTR lpszCredentialName, ZUL_DATA_BLOB* pCertBlob,
                                  LPCWSTR lpszCredentialPassword, LONG bTemporary,
                                  LONG nCredentialType) override;
    STDMETHODIMP SetSilentMode(LONG bSilent) override;

    // Certificates of own credentials (VQ_USER_CERTS_WITH_PVT_KEY) or public ones
    // (VQ_USER_CERTS), and of all own credentials; eVQ_DATA_BLOB_LIST.
    STDMETHODIMP EnumCertsOfSpecifiedType(CERT_TYPE certType,
                                          st_VQ_DATA_BLOB_LIST* pCertList) override;
    STDMETHODIMP EnumAllSigningCerts(st_VQ_DATA_BLOB_LIST* pCertListBlob) override;
    // The recipients the user selects among the public credentials ("Select Recipients"):
    // copies of their names, descriptions, certificates and validity, in the list's order
    // (eEncKeyInfoArr, released whole by the free method). Without public
    // credentials a message says so; that and Cancel leave the output as it is (S_OK).
    STDMETHODIMP EnumAddrBookKeyCerts(ENCKEYINFO_ARR* pKeyArr) override;
    // 1 when the token holds the private key of the own credential's certificate.
    STDMETHODIMP DoesCertContainPvtKey(ZUL_DATA_BLOB* pCertBlob, LONG* bflag) override;

    // An RSA key pair (public exponent 17) of keyLength bits as DER PKCS #1 RSAPublicKey and
    // RSAPrivateKey (eZULDataBlob each); the seed text is mixed into the generator.
    STDMETHODIMP GenKey(ZUL_DATA_BLOB* publicKey, ZUL_DATA_BLOB* privateKey, LPCWSTR lpszSeed,
                        LONG keyLength) override;
    // A certificate (eZULDataBlob) of the subject's DER RSAPublicKey, signed with SHA-1 and
    // RSA by the issuer's DER RSAPrivateKey, its issuer the subject when no issuer is named:
    // version 3, a random serial number, valid from 2002-07-15 to 2037-12-31 (noon local
    // time), no extensions (CertificateBuilder.h).
    STDMETHODIMP GenCert(ZUL_DATA_BLOB* certblob, nameinfo* subjectNameInfo,
                         ZUL_DATA_BLOB* publicKey, nameinfo* issuerNameInfo,
                         ZUL_DATA_BLOB* issuerPrivateKey) override;

private:
    // Opens the software token unless the helper holds its driver: CKR_OK with a driver;
    // leniently, CKR_CRYPTOKI_ALREADY_INITIALIZED with a driver counts as opened too.
    CK_RV OpenToken(bool lenient);
    // The password typed for the software token, unless silent; CKR_OK or kUserCancelled.
    CK_RV AskPassword(qvt::win::SecretString& password);

    LONG silent_ = 0;
    qvt::token::CPKCS11DriverList list_;
    qvt::token::CTokenCredential helper_;
};

}  // namespace kqwbutil
