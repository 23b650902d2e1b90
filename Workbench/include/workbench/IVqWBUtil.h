// IVqWBUtil: the certificate and key utility of both provider families: error texts,
// certificates and keys, file shredding, recipient choice.
//
// The CryptoAPI class VqWBUtil and the token class KQWBUtil implement the same interface
// (same IID and type library) under different class identifiers. Both are in-process,
// apartment-threaded, and used only in the apartment that created them. Every method answers
// S_OK, a code of the family 0x83ff04xx, or a platform code the class does not map. Outputs
// go back to VqWBUtilFree of the same object (see ProviderRecords.h).
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqWBUtil = qvt::com::MakeGuid("{7CBFE5E0-1C1C-11D4-B806-0080AD1E68A4}");
// The type library of both families: VQWBUTILLib (CryptoAPI) and KQWBUTILLib (token).
inline constexpr GUID LIBID_VQWBUTILLib =
    qvt::com::MakeGuid("{7CBFE5D1-1C1C-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_KQWBUTILLib = LIBID_VQWBUTILLib;

inline constexpr CLSID CLSID_VqWBUtil =
    qvt::com::MakeGuid("{7CBFE5E1-1C1C-11D4-B806-0080AD1E68A4}");
inline constexpr char PROGID_VqWBUtil[] = "VqWBUtil.VqWBUtil.1";
inline constexpr CLSID CLSID_KQWBUtil =
    qvt::com::MakeGuid("{781DC368-84E8-11D6-B5FF-0080ADAE0438}");
inline constexpr char PROGID_KQWBUtil[] = "KQWBUtil.KQWBUtil.1";

struct IVqWBUtil : IUnknown {
    // A newly allocated text for any code (always S_OK); free with eByteArr.
    STDMETHOD(FormatErrorMessage)(DWORD dwError, LPSTR* pszErrString) PURE;
    STDMETHOD(VqWBUtilFree)(eDataType type, LPSTR pDataToFree) PURE;
    // The signer's certificate of a PKCS #7 signature; eZULDataBlob.
    STDMETHOD(GetSignerCertFromSignature)
    (ZUL_DATA_BLOB* pSignBlob, ZUL_DATA_BLOB* pCertBlobList, DWORD dwNoOfCerts,
     ZUL_DATA_BLOB* pCertBlob) PURE;
    // The display name of the signer certificate's subject (1) or issuer (2), as 8-bit text.
    STDMETHOD(GetSignerCertInfoFromSignature)
    (ZUL_DATA_BLOB* pSignBlob, ZUL_DATA_BLOB* pCertBlobList, DWORD dwNoOfCerts, DWORD dwCertInfoID,
     LPSTR* lpszSubStr) PURE;
    // Provider, container and key usage of a certificate's private key; eKeyInfo.
    STDMETHOD(GetCertCSPInfo)(ZUL_DATA_BLOB* pCertBlob, _KEYINFO* pKeyInfo) PURE;
    // A provider able to verify the signature; eCSPInfo.
    STDMETHOD(GetVerificationProviderFromSignatureBlob)
    (ZUL_DATA_BLOB* pSignatureBlob, BOOL bDetached, CSPINFO* pCspInfo) PURE;
    // Deletes a file, overwriting it first when secure delete is configured.
    STDMETHOD(ShredFile)(LPCSTR szFileName) PURE;
    // Certificates of a kind; eVQ_DATA_BLOB_LIST (so are the next three).
    STDMETHOD(EnumCertsOfSpecifiedType)(CERT_TYPE certType, st_VQ_DATA_BLOB_LIST* pCertList) PURE;
    STDMETHOD(GetCertFromSubjectDN)
    (ZUL_DATA_BLOB* EnSubjectDN, CERT_TYPE certType, st_VQ_DATA_BLOB_LIST* pCertList) PURE;
    STDMETHOD(GetCertFromSrnoIssuerDN)
    (ZUL_DATA_BLOB* issuerDN, ZUL_DATA_BLOB* enSrno, CERT_TYPE certType,
     st_VQ_DATA_BLOB_LIST* pCertList) PURE;
    STDMETHOD(GetCRL)
    (ZUL_DATA_BLOB* enIssuerCert, CERT_TYPE certType, st_VQ_DATA_BLOB_LIST* pCRLList) PURE;
    // Display name and multi-line description of a certificate.
    STDMETHOD(GetCertSubjName)(ZUL_DATA_BLOB* pEncodedCert, LPSTR* pCertSubjName) PURE;
    STDMETHOD(GetCertDispString)(ZUL_DATA_BLOB* pCertBlob, LPSTR* pszDispString) PURE;
    // Recipients chosen by the user; eEncKeyInfoArr.
    STDMETHOD(EnumAddrBookKeyCerts)(ENCKEYINFO_ARR* pKeyArr) PURE;
    STDMETHOD(DoesCertContainPvtKey)(ZUL_DATA_BLOB* pCertBlob, LONG* bflag) PURE;
    STDMETHOD(EnumAllSigningCerts)(st_VQ_DATA_BLOB_LIST* pCertListBlob) PURE;
    STDMETHOD(ImportCertAndPrivateKey)
    (ZUL_DATA_BLOB* pdbCertBlob, CERT_TYPE certType, ZUL_DATA_BLOB* pdbPrivateKeyBlob,
     EnumPvtKeyBlobType ePvtKeyBlobType) PURE;
    STDMETHOD(DeleteCertAndPrivateKey)
    (ZUL_DATA_BLOB* pdbCertBlob, CERT_TYPE certType, LONG bDelPrivateKey) PURE;
    STDMETHOD(GenKey)
    (ZUL_DATA_BLOB* publicKey, ZUL_DATA_BLOB* privateKey, LPCWSTR lpszSeed, LONG keyLength) PURE;
    STDMETHOD(GenCert)
    (ZUL_DATA_BLOB* certblob, nameinfo* subjectNameInfo, ZUL_DATA_BLOB* publicKey,
     nameinfo* issuerNameInfo, ZUL_DATA_BLOB* issuerPrivateKey) PURE;
    STDMETHOD(GetCredentialInformation)
    (LONG nElementID, ZUL_DATA_BLOB* encCert, LONG certType, LPCWSTR lpszPassword,
     ZUL_DATA_BLOB* data) PURE;
    STDMETHOD(ImportCredential)
    (LPCWSTR lpszCredentialName, LPCWSTR lpszCredentialPassword, LONG bTemporary,
     LONG nCredentialType, ZUL_DATA_BLOB* encCert) PURE;
    STDMETHOD(DeleteCredential)
    (LPCWSTR lpszCredentialName, ZUL_DATA_BLOB* pCertBlob, LPCWSTR lpszCredentialPassword,
     LONG bTemporary, LONG nCredentialType) PURE;
    // Switches password prompts off (nonzero) or on.
    STDMETHOD(SetSilentMode)(LONG bSilent) PURE;

protected:
    ~IVqWBUtil() = default;
};
