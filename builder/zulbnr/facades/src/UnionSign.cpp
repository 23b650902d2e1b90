// CUnionSign: signing through whichever provider family holds the key.
#include <cstdlib>
#include <type_traits>

#include "facades/FacadeLog.h"
#include "facades/ProviderCopies.h"
#include "facades/UnionFacades.h"

namespace qvt::facades {
namespace {

// The pointer's meaning depends on the type: for a list it is the address of the record, for
// eByteArr the bytes themselves. Callers here ignore the result, since their own copy already
// decides the answer.
HRESULT GiveBack(IVqSign* object, eDataType type, void* data) {
    return object->VqSignFree(type, static_cast<LPSTR>(data));
}

// Asks object for a list; on success copies it into out and gives the provider's list
// back. E_OUTOFMEMORY when the copy cannot be made (the provider's list still goes back).
template <class List, class Ask>
HRESULT CopiedList(IVqSign* object, List* out, eDataType type, Ask ask) {
    // The record starts empty, so a provider that succeeds without filling it yields an empty
    // list.
    List fetched{};
    const HRESULT hr = ask(object, &fetched);
    // After a failure nothing is given back and out stays untouched.
    if (FAILED(hr)) return hr;
    // The copy must come before GiveBack, because fetched still points into the provider's memory.
    const bool copied = CopyList(fetched, *out);
    GiveBack(object, type, &fetched);
    return copied ? hr : E_OUTOFMEMORY;
}

}  // namespace

// Success can still leave one family without an object, which is why the other methods test each
// pointer before using it.
HRESULT CUnionSign::CreateInstances() {
    return providers_.Create(CLSID_VqSign, CLSID_KQSign, IID_IVqSign).EitherFamily();
}

// The framework value survives this call. Outputs of Sign must go back through FreeProviderOutput
// beforehand, because afterwards it finds no object and answers S_OK without freeing anything.
void CUnionSign::Release() { providers_.Release(); }

HRESULT CUnionSign::EnumCSPs(CSPINFO_ARR* pCSPList) {
    if (pCSPList == nullptr) return E_POINTER;
    // Sign and SignParts narrow framework_ to one family, so an enumeration after them asks only
    // that family until SetFramework(3) is called.
    if (framework_ == kBothFamilies) return EnumBothCSPs(pCSPList);
    IVqSign* object = providers_.Of(framework_);
    if (object == nullptr) return S_OK;  // no family, or a value of no family
    return CopiedList(object, pCSPList, eCSPInfoArr,
                      [](IVqSign* o, CSPINFO_ARR* list) { return o->EnumCSPs(list); });
}

HRESULT CUnionSign::EnumBothCSPs(CSPINFO_ARR* pCSPList) {
    IVqSign* capi = providers_.Capi();
    IVqSign* token = providers_.Token();
    CSPINFO_ARR capiList{}, tokenList{};
    HRESULT capiResult = S_OK, tokenResult = S_OK;
    if (capi != nullptr) {
        QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PKI CSPs ");
        capiResult = capi->EnumCSPs(&capiList);
    }
    if (token != nullptr) {
        QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PIN CSPs ");
        tokenResult = token->EnumCSPs(&tokenList);
        QVT_LOG_TRACE(kFacadeLogTag, "Enumerated %d", static_cast<int>(tokenList.nCSPs));
    }
    // The null test is needed beside SUCCEEDED because the results start as S_OK even for a family
    // that was not asked.
    const bool capiAnswered = capi != nullptr && SUCCEEDED(capiResult);
    const bool tokenAnswered = token != nullptr && SUCCEEDED(tokenResult);
    HRESULT result = capiResult;
    bool copied = true;
    if (capiAnswered && tokenAnswered) {
        QVT_LOG_TRACE(kFacadeLogTag, "Enumeration of PIN/PKI successful");
        QVT_LOG_TRACE(kFacadeLogTag, "Total CSPs during copy %d",
                      static_cast<int>(capiList.nCSPs + tokenList.nCSPs));
        // CryptoAPI entries come first: lists of 3 and 2 providers merge into 5, with the token's
        // at indexes 3 and 4.
        copied = MergeLists(capiList, tokenList, *pCSPList);
    } else if (tokenAnswered) {
        copied = CopyList(tokenList, *pCSPList);
        result = tokenResult;
    } else if (capiAnswered) {
        copied = CopyList(capiList, *pCSPList);
    }
    // Each list that was fetched goes back to its own provider, also when the copy ran out of
    // memory.
    if (capiAnswered) GiveBack(capi, eCSPInfoArr, &capiList);
    if (tokenAnswered) GiveBack(token, eCSPInfoArr, &tokenList);
    return copied ? result : E_OUTOFMEMORY;
}

// With framework 1 or 2 the fixed family is asked and the provider's name plays no part in the
// choice. With 3 the stand-alone name goes to the token object first, and every other name goes
// straight to the CryptoAPI object.
template <class List, class Ask>
HRESULT CUnionSign::ByProviderName(const CSPINFO& provider, List* list, Ask ask) {
    constexpr bool keys = std::is_same_v<List, KEYINFO_ARR>;
    // The kind must match List, since it tells the provider which record layout it is freeing.
    const eDataType type = keys ? eKeyInfoArr : eHashInfoArr;
    if (framework_ == kTokenFamily || framework_ == kCapiFamily) {
        IVqSign* object = providers_.Of(framework_);
        if (object == nullptr) return S_OK;
        if constexpr (!keys) {
            if (framework_ == kTokenFamily) {
                QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PIN CSP HAsh Algos %s ",
                              provider.cspName != nullptr ? provider.cspName : "");
            } else {
                QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PKI CSP HAsh Algos");
            }
        }
        return CopiedList(object, list, type, ask);
    }
    // Any other framework value answers S_OK and leaves the list as the caller initialised it.
    if (framework_ != kBothFamilies) return S_OK;
    HRESULT tokenResult = S_OK;
    if (IVqSign* token = providers_.Token();
        token != nullptr && IsStandAloneProvider(provider.cspName)) {
        if (keys) {
            QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PIN CSP keys %s ", provider.cspName);
        } else {
            QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PIN CSP HAsh Algos %s ", provider.cspName);
        }
        tokenResult = CopiedList(token, list, type, ask);
        // A token failure, including a copy that ran out of memory, falls through to the CryptoAPI
        // object, whose answer then replaces it.
        if (SUCCEEDED(tokenResult)) return tokenResult;
    }
    IVqSign* capi = providers_.Capi();
    // Without a CryptoAPI object the answer is the token's failure, or S_OK with an untouched list
    // when the token was not asked.
    if (capi == nullptr) return tokenResult;
    if (keys) {
        QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PKI CSPs keys");
    } else {
        QVT_LOG_TRACE(kFacadeLogTag, "Enumerating  PKI CSP HAsh Algos");
    }
    return CopiedList(capi, list, type, ask);
}

HRESULT CUnionSign::EnumCSPKeys(CSPINFO* pCSPInfo, KEYINFO_ARR* pKeyList) {
    if (pCSPInfo == nullptr || pKeyList == nullptr) return E_POINTER;
    return ByProviderName(*pCSPInfo, pKeyList, [pCSPInfo](IVqSign* o, KEYINFO_ARR* l) {
        return o->EnumCSPKeys(pCSPInfo, l);
    });
}

HRESULT CUnionSign::EnumHashAlgs(ZUL_DATA_BLOB* /*pSignerCert*/, CSPINFO* pCSPInfo,
                                 HASHINFO_ARR* pHashAlgsList) {
    if (pCSPInfo == nullptr || pHashAlgsList == nullptr) return E_POINTER;
    return ByProviderName(*pCSPInfo, pHashAlgsList, [pCSPInfo](IVqSign* o, HASHINFO_ARR* l) {
        return o->EnumHashAlgs(nullptr, pCSPInfo, l);
    });
}

// The framework value is neither read nor changed here: the CryptoAPI object is tried first, the
// token object only if that one is absent or fails. When both fail, the token's code is returned.
HRESULT CUnionSign::hashData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                             ZUL_DATA_BLOB* pDataToHash, ZUL_DATA_BLOB* pHashedData) {
    if (pHashedData == nullptr) return E_POINTER;
    HRESULT hr = kFamilyMissing;
    for (IVqSign* object : {providers_.Capi(), providers_.Token()}) {
        if (object == nullptr) continue;
        ZUL_DATA_BLOB hash{};
        hr = object->hashData(lpszHashAlg, bDetached, bBare, pDataToHash, &hash);
        if (FAILED(hr)) continue;
        const bool copied = CopyBytes(hash, *pHashedData);
        // The bytes are passed, not the address of the blob, which is a local of this loop. The
        // caller's copy is released separately through VqSignFree with eByteArr.
        GiveBack(object, eByteArr, hash.pbData);
        // A failed copy ends the call; the second family is not tried, because the hash itself
        // succeeded.
        return copied ? hr : E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CUnionSign::Sign(SIGN_OPN_PARAMS* pSignParams) {
    if (pSignParams == nullptr || pSignParams->pKeyInfo == nullptr) return E_POINTER;
    // The family is recorded before the call, so FreeProviderOutput reaches the right object even
    // if signing fails. Outputs of an earlier Sign must be freed before one that routes to the
    // other family. A null name, or the stand-alone name with a trailing blank, records 2.
    framework_ = IsStandAloneProvider(pSignParams->pKeyInfo->cspName) ? kTokenFamily : kCapiFamily;
    IVqSign* object = providers_.Of(framework_);
    return object != nullptr ? object->Sign(pSignParams) : kFamilyMissing;
}

com::ComPtr<IVqSignParts> CUnionSign::PartsSigner(const char* cspName, LONG* family) const {
    *family = IsStandAloneProvider(cspName) ? kTokenFamily : kCapiFamily;
    com::ComPtr<IVqSignParts> parts;
    if (IVqSign* object = providers_.Of(*family); object != nullptr) {
        // The result need not be checked: a refused interface leaves parts empty, and callers test
        // for that.
        object->QueryInterface(IID_IVqSignParts, parts.OutVoid());
    }
    return parts;
}

bool CUnionSign::SignsParts(const char* cspName) const {
    LONG family = 0;
    return PartsSigner(cspName, &family).get() != nullptr;
}

HRESULT CUnionSign::SignParts(SIGN_OPN_PARAMS* pSignParams, const CONTENT_PART* pParts,
                              DWORD nParts) {
    if (pSignParams == nullptr || pSignParams->pKeyInfo == nullptr) return E_POINTER;
    LONG family = 0;
    const com::ComPtr<IVqSignParts> signer = PartsSigner(pSignParams->pKeyInfo->cspName, &family);
    if (signer.get() == nullptr) return E_NOINTERFACE;
    // Recording waits until the interface is known to exist, so E_NOINTERFACE leaves the earlier
    // family in place for pending frees.
    framework_ = family;
    return signer->SignParts(pSignParams, pParts, nParts);
}

HRESULT CUnionSign::FreeProviderOutput(eDataType type, LPSTR pDataToFree) {
    return RoutedFree(providers_, framework_,
                      [&](IVqSign* o) { return o->VqSignFree(type, pDataToFree); });
}

// For the list kinds the pointer is the caller's record: its contents are freed and its fields
// cleared, but the record stays. For eByteArr the pointer itself is freed, so pass a blob's pbData
// and not the blob.
HRESULT CUnionSign::VqSignFree(eDataType type, LPSTR pDataToFree) {
    if (pDataToFree == nullptr) return S_OK;
    switch (type) {
        case eByteArr:
            std::free(pDataToFree);
            break;
        case eCSPInfoArr:
            FreeList(*reinterpret_cast<CSPINFO_ARR*>(pDataToFree));
            break;
        case eHashInfoArr:
            FreeList(*reinterpret_cast<HASHINFO_ARR*>(pDataToFree));
            break;
        case eKeyInfoArr:
            FreeList(*reinterpret_cast<KEYINFO_ARR*>(pDataToFree));
            break;
        default:
            break;  // other kinds are not the facade's
    }
    return S_OK;
}

HRESULT CUnionSign::SetSilentMode(LONG bSilent) {
    for (IVqSign* object : {providers_.Capi(), providers_.Token()}) {
        // Only the low byte is passed on: 0x100 arrives as 0 and -1 as 255. The facade stores no
        // mode, so objects created later do not receive it, and the providers' results are
        // ignored.
        if (object != nullptr) object->SetSilentMode(bSilent & 0xFF);
    }
    return S_OK;
}

}  // namespace qvt::facades
