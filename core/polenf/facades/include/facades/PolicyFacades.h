// The encryption and verification facades of policy enforcement: one provider object of
// each family (CryptoAPI and token) behind the same interface, routed per operation. They
// follow the rules of the signing control's facades (facades/UnionFacades.h): lists fetched
// from a provider are copied into the facade's heap and the provider's copy goes back to it
// at once; what Encrypt and Verify let a provider write into the caller's record stays that
// provider's and goes back through the routed free.
#pragma once

#include <functional>

#include "facades/ProviderPair.h"
#include "workbench/ContentParts.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqVerify.h"

namespace qvt::facades {

class CUnionEncrypt {
public:
    CUnionEncrypt() = default;
    virtual ~CUnionEncrypt() = default;
    CUnionEncrypt(const CUnionEncrypt&) = delete;
    CUnionEncrypt& operator=(const CUnionEncrypt&) = delete;

    // A family that cannot be made is logged as an error and stays empty; fails (with the
    // CryptoAPI's code) only when neither can be made.
    HRESULT CreateInstances();
    void Release();
    void SetFramework(LONG framework) { framework_ = framework; }
    LONG Framework() const { return framework_; }

    // Routed by the provider name; records the family used.
    HRESULT Encrypt(ENCR_OPN_PARAMS* pEncrParams);
    HRESULT VqEncrFree(eDataType type, LPSTR pDataToFree);

    // Both families' providers, CryptoAPI entries first; a family that fails adds nothing.
    // The lists are the facade's copies: they go back through FreeList (facades/ProviderCopies.h).
    HRESULT EnumCSPs(CSPINFO_ARR* pCSPList);
    HRESULT EnumCSPsForEncAlgo(LPCSTR szBulkAlgo, CSPINFO_ARR* pCSPList);
    // The CryptoAPI object first, the token object when it fails or is absent.
    HRESULT EnumBulkEncryptionAlgs(CSPINFO* pCSPInfo, ENCALG_ARR* pEncAlgs);
    HRESULT EnumKeyLengths(CSPINFO* pCSPInfo, LPCSTR szEncAlg, KEYLENGTH_ARR* pKeyLengths);
    HRESULT EnumMyCSPKeyCerts(CSPINFO* pCSPInfo, ENCKEYINFO_ARR* pKeyArr);
    HRESULT IsValidCSP(CSPINFO* pCSPInfo, LONG* pbValid);
    HRESULT DoesCSPSupportAlgo(CSPINFO* pCSPInfo, LPCSTR szBulkDataAlgo, LONG* pbValid);

private:
    template <class Ask>
    HRESULT MergedProviders(CSPINFO_ARR* pCSPList, Ask ask);
    struct Fallback;
    template <class List, class Ask>
    HRESULT FirstAnswering(List* out, eDataType type, const Fallback& rules, Ask ask);
    template <class Ask>
    HRESULT FlagWithFallback(Ask ask);

    LONG framework_ = kBothFamilies;
    ProviderPair<IVqEncrypt> providers_;
};

class CUnionVerify {
public:
    explicit CUnionVerify(FacadeVariant variant = FacadeVariant::kEngine) : variant_(variant) {}
    virtual ~CUnionVerify() = default;
    CUnionVerify(const CUnionVerify&) = delete;
    CUnionVerify& operator=(const CUnionVerify&) = delete;

    HRESULT CreateInstances();
    void ReleaseProviders();
    void Release() { ReleaseProviders(); }
    void SetFramework(LONG framework) { framework_ = framework; }
    LONG Framework() const { return framework_; }

    // The token object first; its answer stands when it verified or found the signature
    // invalid (0x8004b824). Otherwise the CryptoAPI object answers. The framework value is
    // not changed: VqVerfFree reaches a provider only after SetFramework.
    // The selection server's build asks the CryptoAPI object first and the token object when
    // that failed or is not there, and records the family that verified (2 or 1); the result
    // is the last answer.
    HRESULT Verify(VERF_OPN_PARAMS* pVerfParams);
    // Verify's answer for a detached signature over content in parts (IVqVerifyParts), asked
    // of the families in the same order; a family without the entry is passed over.
    HRESULT VerifyParts(VERF_OPN_PARAMS* pVerfParams, const CONTENT_PART* pParts, DWORD nParts);
    HRESULT VqVerfFree(eDataType type, LPSTR pDataToFree);

private:
    // Asks the families in Verify's order until one verifies or finds the signature invalid.
    HRESULT InOrder(const std::function<HRESULT(IVqVerify*)>& verify);

    ProviderPair<IVqVerify> providers_;
    LONG framework_ = kBothFamilies;
    FacadeVariant variant_;
};

}  // namespace qvt::facades
