// The signing, decryption and certificate-utility facades: each holds one provider object of
// each family (CryptoAPI and token) behind the same interface and decides, per operation,
// which object is asked, in which order, and how two answers merge.
//
// Facades are plain classes owned by the component that made them and used on its thread,
// one call at a time. Their life: construct (both objects empty, framework 3),
// CreateInstances, use, Release (the destructor does not release the objects), destroy.
//
// Results follow two rules. Lists, texts, hashes, certificates and credentials that a facade
// fetched are copied into the facade's heap (the provider's copy goes back to it at once) and
// are released through the facade's by-type free (VqSignFree, VqWBUtilFree). What Sign and
// Decrypt let a provider write into the caller's record stays that provider's and goes back
// through the routed free (FreeProviderOutput, VqDecrFree), which reaches the family the
// operation recorded in the framework value.
#pragma once

#include "facades/ProviderPair.h"
#include "workbench/IVqDecrypt.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqSignParts.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::facades {

class CUnionSign {
public:
    CUnionSign() = default;
    virtual ~CUnionSign() = default;
    CUnionSign(const CUnionSign&) = delete;
    CUnionSign& operator=(const CUnionSign&) = delete;

    // Fails only when neither family can be made (with the token's code); else the
    // CryptoAPI creation's result when it succeeded, the token's otherwise.
    HRESULT CreateInstances();
    void Release();
    void SetFramework(LONG framework) { framework_ = framework; }
    LONG Framework() const { return framework_; }

    HRESULT EnumCSPs(CSPINFO_ARR* pCSPList);
    HRESULT EnumCSPKeys(CSPINFO* pCSPInfo, KEYINFO_ARR* pKeyList);
    // The signer certificate is not passed on: the providers are asked without one.
    HRESULT EnumHashAlgs(ZUL_DATA_BLOB* pSignerCert, CSPINFO* pCSPInfo,
                         HASHINFO_ARR* pHashAlgsList);
    HRESULT hashData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare, ZUL_DATA_BLOB* pDataToHash,
                     ZUL_DATA_BLOB* pHashedData);
    // Routed by the key's provider name; records the family used.
    HRESULT Sign(SIGN_OPN_PARAMS* pSignParams);
    // Whether the family a provider name routes to signs content in parts (IVqSignParts);
    // a caller whose signer does not signs the joined content through Sign.
    bool SignsParts(const char* cspName) const;
    // A detached signature over the parts, routed and recorded as Sign. E_NOINTERFACE, with
    // nothing done and nothing recorded, when the family's object does not sign parts.
    HRESULT SignParts(SIGN_OPN_PARAMS* pSignParams, const CONTENT_PART* pParts, DWORD nParts);
    HRESULT FreeProviderOutput(eDataType type, LPSTR pDataToFree);
    HRESULT VqSignFree(eDataType type, LPSTR pDataToFree);
    HRESULT SetSilentMode(LONG bSilent);

private:
    HRESULT EnumBothCSPs(CSPINFO_ARR* pCSPList);
    template <class List, class Ask>
    // Keys or hash algorithms of a provider, from the family its name routes to.
    HRESULT ByProviderName(const CSPINFO& provider, List* list, Ask ask);
    // The parts interface of the family a provider name routes to (empty when its object
    // is missing or has none), and that family.
    com::ComPtr<IVqSignParts> PartsSigner(const char* cspName, LONG* family) const;

    ProviderPair<IVqSign> providers_;
    LONG framework_ = kBothFamilies;
};

class CUnionDecrypt {
public:
    CUnionDecrypt() = default;
    virtual ~CUnionDecrypt() = default;
    CUnionDecrypt(const CUnionDecrypt&) = delete;
    CUnionDecrypt& operator=(const CUnionDecrypt&) = delete;

    HRESULT CreateInstances();
    void Release();
    void SetFramework(LONG framework) { framework_ = framework; }
    LONG Framework() const { return framework_; }

    // The CryptoAPI object first, then the token object; records the family that succeeded.
    HRESULT Decrypt(DECR_OPN_PARAMS* pDecrParams);
    HRESULT VqDecrFree(eDataType type, LPSTR pDataToFree);

private:
    ProviderPair<IVqDecrypt> providers_;
    LONG framework_ = kBothFamilies;
};

class CUnionWbUtil {
public:
    // The selection server's build honours the framework value in creation and in every
    // question (2 or 3 asks the CryptoAPI object, 1 or 3 the token object), falls back to the
    // token object for error texts, and frees more kinds of its copies (VqWBUtilFree).
    explicit CUnionWbUtil(FacadeVariant variant = FacadeVariant::kEngine) : variant_(variant) {}
    virtual ~CUnionWbUtil() = default;
    CUnionWbUtil(const CUnionWbUtil&) = delete;
    CUnionWbUtil& operator=(const CUnionWbUtil&) = delete;

    // As CUnionSign::CreateInstances; the facade then has one holder. The selection server's
    // build makes only the families the framework names, logs a family that cannot be made,
    // and fails (with the CryptoAPI's code) only when both were tried and both failed.
    HRESULT CreateInstances();
    // One more holder of the same facade.
    void AddRef() { ++uses_; }
    // One holder fewer; the provider objects go with the last.
    void Release();
    void SetFramework(LONG framework) { framework_ = framework; }

    HRESULT FormatErrorMessage(DWORD dwError, LPSTR* pszErrString);
    HRESULT GetSignerCertFromSignature(ZUL_DATA_BLOB* pSignBlob, ZUL_DATA_BLOB* pCertBlobList,
                                       DWORD dwNoOfCerts, ZUL_DATA_BLOB* pCertBlob);
    HRESULT GetCertSubjName(ZUL_DATA_BLOB* pEncodedCert, LPSTR* pCertSubjName);
    HRESULT GetCertCSPInfo(ZUL_DATA_BLOB* pCertBlob, _KEYINFO* pKeyInfo);
    // 2 when the CryptoAPI family knows the certificate's key, 1 when only the token family
    // does, 3 when neither.
    LONG GetCertFramework(ZUL_DATA_BLOB* pCertBlob);
    HRESULT DoesCertContainPvtKey(ZUL_DATA_BLOB* pCertBlob, LONG* bflag);
    // The credential operations are the token family's only.
    HRESULT ImportCredential(LPCWSTR lpszCredentialName, LPCWSTR lpszCredentialPassword,
                             LONG bTemporary, LONG nCredentialType, ZUL_DATA_BLOB* encCert);
    HRESULT DeleteCredential(LPCWSTR lpszCredentialName, ZUL_DATA_BLOB* pCertBlob,
                             LPCWSTR lpszCredentialPassword, LONG bTemporary, LONG nCredentialType);
    HRESULT GetCredentialInformation(LONG nElementID, ZUL_DATA_BLOB* encCert, LPCWSTR lpszPassword,
                                     ZUL_DATA_BLOB* data);
    HRESULT SetSilentMode(LONG bSilent);
    // Bytes and texts (0) and key records (5); the selection server's build also a provider
    // record's name (1), a caller-held blob's bytes (7), a blob record with its bytes (8)
    // and a list of encryption keys (14).
    HRESULT VqWBUtilFree(eDataType type, LPSTR pDataToFree);

    LONG Uses() const { return uses_; }

private:
    bool AsksCapi() const;
    bool AsksToken() const;
    HRESULT CreateForFramework();
    HRESULT FormatWithFallback(DWORD dwError, LPSTR* pszErrString);

    // Asks the CryptoAPI object, then the token object when that failed or is absent; the
    // blob the answering object filled is copied into out and given back to it.
    template <class Ask>
    HRESULT BlobWithFallback(ZUL_DATA_BLOB* out, Ask ask);
    template <class Ask>
    HRESULT TextWithFallback(LPSTR* out, Ask ask);

    ProviderPair<IVqWBUtil> providers_;
    LONG framework_ = kBothFamilies;
    LONG uses_ = 0;
    FacadeVariant variant_;
};

}  // namespace qvt::facades
