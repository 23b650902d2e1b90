// CUnionWbUtil: certificate and key questions answered by either family, and the token
// family's credential operations.
#include <cstdlib>

#include "facades/FacadeLog.h"
#include "facades/ProviderCopies.h"
#include "facades/UnionFacades.h"

namespace qvt::facades {
namespace {

// The certificate type of credential information requests.
constexpr LONG kCredentialCertificate = static_cast<LONG>(0x80000001);

// The object passed in must be the one that filled the output, because the bytes belong to that
// provider and only its own free method can take them back. For eByteArr, data is the block
// itself; for eKeyInfo it is the address of the record, which stays with the caller.
HRESULT GiveBack(IVqWBUtil* object, eDataType type, void* data) {
    return object->VqWBUtilFree(type, static_cast<LPSTR>(data));
}

// Copies a blob a provider filled into out and gives the provider's bytes back.
HRESULT CopyBlobFrom(IVqWBUtil* object, HRESULT hr, ZUL_DATA_BLOB& fetched, ZUL_DATA_BLOB* out) {
    // The copy comes before the give-back, since fetched points at the provider's bytes and they
    // are gone afterwards. A failed copy still gives them back, so running out of memory leaves no
    // provider output behind.
    const bool copied = CopyBytes(fetched, *out);
    if (fetched.pbData != nullptr) GiveBack(object, eByteArr, fetched.pbData);
    // The provider's own success code is passed on instead of a plain S_OK, so a code such as
    // S_FALSE reaches the caller unchanged.
    return copied ? hr : E_OUTOFMEMORY;
}

}  // namespace

// The engine's build asks both families whatever framework_ holds; only the other build follows
// the value. There, a value that is none of the three known ones makes this and AsksToken both
// false, so no family is asked.
bool CUnionWbUtil::AsksCapi() const {
    return variant_ == FacadeVariant::kEngine || framework_ == kCapiFamily ||
           framework_ == kBothFamilies;
}

bool CUnionWbUtil::AsksToken() const {
    return variant_ == FacadeVariant::kEngine || framework_ == kTokenFamily ||
           framework_ == kBothFamilies;
}

// The count is set to 1, not raised, so the creator is the first holder. Holders that join with
// AddRef must do so after this call, or their share of the count is lost.
HRESULT CUnionWbUtil::CreateInstances() {
    uses_ = 1;
    // The framework value decides here which objects get made, so in this build SetFramework has
    // to come before creation.
    if (variant_ == FacadeVariant::kSelectionServer) return CreateForFramework();
    const auto results = providers_.Create(CLSID_VqWBUtil, CLSID_KQWBUtil, IID_IVqWBUtil);
    return results.EitherFamily();
}

// Creates the objects the framework value asks for, leaving out a family whose object is already
// there, so a repeated call makes no second object.
HRESULT CUnionWbUtil::CreateForFramework() {
    HRESULT capi = S_OK, token = S_OK;
    const bool triesCapi = AsksCapi() && providers_.Capi() == nullptr;
    const bool triesToken = AsksToken() && providers_.Token() == nullptr;
    if (triesCapi) {
        capi = providers_.CreateCapi(CLSID_VqWBUtil, IID_IVqWBUtil);
        if (FAILED(capi)) {
            QVT_LOG_ERROR(kFacadeLogTag,
                          "CCI of PKI WBUTIL failed in UnionWBUtil class. Error hr = %x",
                          static_cast<unsigned>(capi));
        }
    }
    if (triesToken) {
        token = providers_.CreateToken(CLSID_KQWBUtil, IID_IVqWBUtil);
        if (FAILED(token)) {
            QVT_LOG_ERROR(kFacadeLogTag,
                          "CCI of PIN WBUTIL failed in UnionWBUtil class. Error hr = %x",
                          static_cast<unsigned>(token));
        }
    }
    // A failure needs both families tried and both failed, and then carries the CryptoAPI code.
    // With kCapiFamily and its class not registered, triesToken is false and the result is S_OK
    // with no object; the fallback questions then answer kFamilyMissing.
    return triesCapi && triesToken && FAILED(capi) && FAILED(token) ? capi : S_OK;
}

// Each holder calls this once. After creation and two AddRef calls the count is 3, so the first
// two releases keep the provider objects and the third drops them. The test against zero keeps an
// extra call from taking the count below it.
void CUnionWbUtil::Release() {
    if (uses_ > 0) --uses_;
    if (uses_ == 0) providers_.Release();
}

// Runs ask on the CryptoAPI object, then on the token object, until one succeeds, and hands the
// caller a copy of that answer. When both fail, the code of the last one asked is returned. A
// failed copy ends the search with E_OUTOFMEMORY and does not try the other family.
template <class Ask>
HRESULT CUnionWbUtil::BlobWithFallback(ZUL_DATA_BLOB* out, Ask ask) {
    if (out == nullptr) return E_POINTER;
    // This value survives the loop only if there was no object to ask.
    HRESULT hr = kFamilyMissing;
    for (IVqWBUtil* object :
         {AsksCapi() ? providers_.Capi() : nullptr, AsksToken() ? providers_.Token() : nullptr}) {
        if (object == nullptr) continue;
        // A new empty blob for each provider keeps whatever a failing one wrote away from the next
        // provider and from the caller.
        ZUL_DATA_BLOB fetched{};
        hr = ask(object, &fetched);
        if (SUCCEEDED(hr)) return CopyBlobFrom(object, hr, fetched, out);
    }
    return hr;
}

// The text counterpart of BlobWithFallback, with one difference: it asks whichever objects exist
// and does not look at the framework value.
template <class Ask>
HRESULT CUnionWbUtil::TextWithFallback(LPSTR* out, Ask ask) {
    if (out == nullptr) return E_POINTER;
    HRESULT hr = kFamilyMissing;
    for (IVqWBUtil* object : {providers_.Capi(), providers_.Token()}) {
        if (object == nullptr) continue;
        LPSTR fetched = nullptr;
        hr = ask(object, &fetched);
        if (FAILED(hr)) continue;
        *out = CopyText(fetched);
        // A provider may succeed without a text. That counts as copied and the caller gets its
        // success code; only a text that was there and could not be copied is a memory failure.
        const bool copied = fetched == nullptr || *out != nullptr;
        if (fetched != nullptr) GiveBack(object, eByteArr, fetched);
        return copied ? hr : E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CUnionWbUtil::FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) {
    if (pszErrString == nullptr) return E_POINTER;
    if (variant_ == FacadeVariant::kSelectionServer) {
        return FormatWithFallback(dwError, pszErrString);
    }
    // One family only, no second try: the CryptoAPI object when it is there.
    IVqWBUtil* object = providers_.Capi() != nullptr ? providers_.Capi() : providers_.Token();
    // With neither object present this reports success and leaves the caller's pointer as it was,
    // so callers should set it to null beforehand.
    if (object == nullptr) return S_OK;
    LPSTR text = nullptr;
    const HRESULT hr = object->FormatErrorMessage(dwError, &text);
    // The text decides, not the result code: a text that comes with a failing code is still copied
    // and given back, and that code is returned.
    if (text == nullptr) return hr;
    *pszErrString = CopyText(text);
    GiveBack(object, eByteArr, text);
    return *pszErrString != nullptr ? hr : E_OUTOFMEMORY;
}

HRESULT CUnionWbUtil::FormatWithFallback(DWORD dwError, LPSTR* pszErrString) {
    // The CryptoAPI object first; the token object when that failed or is not there. A
    // provider that succeeds without a text ends the search.
    HRESULT hr = kFamilyMissing;
    for (IVqWBUtil* object :
         {AsksCapi() ? providers_.Capi() : nullptr, AsksToken() ? providers_.Token() : nullptr}) {
        if (object == nullptr) continue;
        LPSTR text = nullptr;
        hr = object->FormatErrorMessage(dwError, &text);
        // Looked at before the result code, so that a text delivered with a failure is given back
        // too. It also ends the search, and the token family is not asked for a second one.
        if (text != nullptr) {
            *pszErrString = CopyText(text);
            GiveBack(object, eByteArr, text);
            return *pszErrString != nullptr ? hr : E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) return hr;
    }
    return hr;
}

HRESULT CUnionWbUtil::GetSignerCertFromSignature(ZUL_DATA_BLOB* pSignBlob,
                                                 ZUL_DATA_BLOB* pCertBlobList, DWORD dwNoOfCerts,
                                                 ZUL_DATA_BLOB* pCertBlob) {
    // The lambda captures the caller's arguments by reference, which holds because
    // BlobWithFallback calls it before returning and does not store it.
    return BlobWithFallback(pCertBlob, [&](IVqWBUtil* o, ZUL_DATA_BLOB* fetched) {
        return o->GetSignerCertFromSignature(pSignBlob, pCertBlobList, dwNoOfCerts, fetched);
    });
}

HRESULT CUnionWbUtil::GetCertSubjName(ZUL_DATA_BLOB* pEncodedCert, LPSTR* pCertSubjName) {
    return TextWithFallback(pCertSubjName, [&](IVqWBUtil* o, LPSTR* fetched) {
        return o->GetCertSubjName(pEncodedCert, fetched);
    });
}

HRESULT CUnionWbUtil::GetCertCSPInfo(ZUL_DATA_BLOB* pCertBlob, _KEYINFO* pKeyInfo) {
    if (pKeyInfo == nullptr) return E_POINTER;
    // With no object at all the answer is this E_FAIL, not the kFamilyMissing of the other
    // questions.
    HRESULT hr = E_FAIL;
    // The token family first. An answer counts only with a provider name in it; a success
    // without one is no answer, so the call never succeeds with the record left empty.
    for (IVqWBUtil* object : {providers_.Token(), providers_.Capi()}) {
        if (object == nullptr) continue;
        _KEYINFO fetched{};
        hr = object->GetCertCSPInfo(pCertBlob, &fetched);
        if (FAILED(hr)) continue;
        if (fetched.cspName == nullptr) {
            // The record goes back although it has no provider name, since other fields, such as
            // the container, may still hold provider memory.
            GiveBack(object, eKeyInfo, &fetched);
            // Replaces the provider's success code. Without it, an unnamed answer from the last
            // family would leave the loop as a success with nothing copied.
            hr = E_FAIL;
            continue;
        }
        const bool copied = CopyKeyInfo(fetched, *pKeyInfo);
        GiveBack(object, eKeyInfo, &fetched);
        return copied ? hr : E_OUTOFMEMORY;
    }
    return hr;
}

// Tells which family can name a provider for the certificate. The CryptoAPI family is tried first,
// the reverse of GetCertCSPInfo, so a certificate known to both yields kCapiFamily. kBothFamilies
// here means that neither recognised it.
LONG CUnionWbUtil::GetCertFramework(ZUL_DATA_BLOB* pCertBlob) {
    const auto knowsKey = [pCertBlob](IVqWBUtil* object) {
        if (object == nullptr) return false;
        _KEYINFO fetched{};
        if (FAILED(object->GetCertCSPInfo(pCertBlob, &fetched))) return false;
        // Read before the give-back, which hands the record's strings back to the provider.
        const bool named = fetched.cspName != nullptr;
        GiveBack(object, eKeyInfo, &fetched);
        return named;
    };
    if (knowsKey(providers_.Capi())) return kCapiFamily;
    if (knowsKey(providers_.Token())) return kTokenFamily;
    return kBothFamilies;
}

// The flag is a plain number, so the providers write straight into the caller's variable and
// nothing has to be given back.
HRESULT CUnionWbUtil::DoesCertContainPvtKey(ZUL_DATA_BLOB* pCertBlob, LONG* bflag) {
    if (bflag == nullptr) return E_POINTER;
    HRESULT hr = kFamilyMissing;
    if (IVqWBUtil* capi = AsksCapi() ? providers_.Capi() : nullptr) {
        QVT_LOG_TRACE(kFacadeLogTag, "PKI calling DoesCertContainPvtKey");
        hr = capi->DoesCertContainPvtKey(pCertBlob, bflag);
        // Only a success with the flag at 1 settles the question. After a success with 0, or a
        // failure, the token object's code and flag replace these; without a token object they
        // stand.
        if (SUCCEEDED(hr) && *bflag == 1) return hr;
    }
    if (IVqWBUtil* token = AsksToken() ? providers_.Token() : nullptr) {
        QVT_LOG_TRACE(kFacadeLogTag, "PIN calling DoesCertContainPvtKey");
        hr = token->DoesCertContainPvtKey(pCertBlob, bflag);
    }
    return hr;
}

HRESULT CUnionWbUtil::ImportCredential(LPCWSTR lpszCredentialName, LPCWSTR lpszCredentialPassword,
                                       LONG bTemporary, LONG nCredentialType,
                                       ZUL_DATA_BLOB* encCert) {
    // Without the token family nothing can be imported: a failure, never a success with no
    // certificate.
    IVqWBUtil* token = providers_.Token();
    if (token == nullptr) return kFamilyMissing;
    if (encCert == nullptr) return E_POINTER;
    ZUL_DATA_BLOB fetched{};
    const HRESULT hr = token->ImportCredential(lpszCredentialName, lpszCredentialPassword,
                                               bTemporary, nCredentialType, &fetched);
    if (FAILED(hr)) return hr;
    // Only a successful import gets here; the caller receives a copy to free through VqWBUtilFree
    // with eByteArr.
    return CopyBlobFrom(token, hr, fetched, encCert);
}

HRESULT CUnionWbUtil::DeleteCredential(LPCWSTR lpszCredentialName, ZUL_DATA_BLOB* pCertBlob,
                                       LPCWSTR lpszCredentialPassword, LONG bTemporary,
                                       LONG nCredentialType) {
    IVqWBUtil* token = providers_.Token();
    if (token == nullptr) return kFamilyMissing;
    return token->DeleteCredential(lpszCredentialName, pCertBlob, lpszCredentialPassword,
                                   bTemporary, nCredentialType);
}

HRESULT CUnionWbUtil::GetCredentialInformation(LONG nElementID, ZUL_DATA_BLOB* encCert,
                                               LPCWSTR lpszPassword, ZUL_DATA_BLOB* data) {
    IVqWBUtil* token = providers_.Token();
    if (token == nullptr) return kFamilyMissing;
    if (data == nullptr) return E_POINTER;
    ZUL_DATA_BLOB fetched{};
    // The certificate type is fixed to the constant above, so a caller chooses the element but not
    // the kind of credential.
    const HRESULT hr = token->GetCredentialInformation(nElementID, encCert, kCredentialCertificate,
                                                       lpszPassword, &fetched);
    if (FAILED(hr)) return hr;
    return CopyBlobFrom(token, hr, fetched, data);
}

HRESULT CUnionWbUtil::SetSilentMode(LONG bSilent) {
    for (IVqWBUtil* object : {providers_.Capi(), providers_.Token()}) {
        // Only the low byte is passed on: 0x101 arrives as 1 and 0x100 as 0. The providers'
        // answers are dropped, so the call reports success even if one refuses.
        if (object != nullptr) object->SetSilentMode(bSilent & 0xFF);
    }
    return S_OK;
}

// Frees the copies this facade handed out, without going to a provider, whose own outputs were
// given back when they were copied. For eByteArr the pointer is the block itself; for the record
// kinds it is the address of a record whose members are freed. A kind not handled is left alone
// and still answers S_OK.
HRESULT CUnionWbUtil::VqWBUtilFree(eDataType type, LPSTR pDataToFree) {
    if (pDataToFree == nullptr) return S_OK;
    if (type == eByteArr) {
        std::free(pDataToFree);
    } else if (type == eKeyInfo) {
        FreeKeyInfo(*reinterpret_cast<_KEYINFO*>(pDataToFree));
    } else if (variant_ == FacadeVariant::kSelectionServer) {
        if (type == eCSPInfo) {
            auto* provider = reinterpret_cast<CSPINFO*>(pDataToFree);
            std::free(provider->cspName);
            provider->cspName = nullptr;
        } else if (type == eZULDataBlob || type == ePZULDataBlob) {
            auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree);
            std::free(blob->pbData);
            blob->pbData = nullptr;
            blob->cbData = 0;
            // Only this kind has its record on the heap as well, so the caller must not touch the
            // pointer afterwards. An eZULDataBlob record stays with its owner, emptied.
            if (type == ePZULDataBlob) std::free(blob);
        } else if (type == eEncKeyInfoArr) {
            FreeList(*reinterpret_cast<ENCKEYINFO_ARR*>(pDataToFree));
        }
    }
    return S_OK;
}

}  // namespace qvt::facades
