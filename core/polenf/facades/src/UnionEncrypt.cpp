// CUnionEncrypt: enveloping through the family of the chosen provider, and the questions
// about providers and ciphers answered by either family.
#include "facades/FacadeLog.h"
#include "facades/PolicyFacades.h"
#include "facades/ProviderCopies.h"

namespace qvt::facades {
namespace {

// Sends encryption work to the CryptoAPI or the token object and hides which of them answered.
// Encrypt picks the family from the provider name and records it in framework_, which later steers
// VqEncrFree. The queries leave framework_ alone: provider lists are merged from both families,
// while ciphers, key lengths, certificates and yes/no questions take the first family that
// succeeds. Fetched lists live in locals, are copied for the caller and then returned to the
// object that made them. CreateInstances has to run first, or requests end in kFamilyMissing.
HRESULT GiveBack(IVqEncrypt* object, eDataType type, void* data) {
    return object->VqEncrFree(type, static_cast<LPSTR>(data));
}

// One trace line of a fallback enumeration, when the rule has one.
void Trace(const char* format, HRESULT hr) {
    if (format != nullptr) QVT_LOG_TRACE(kFacadeLogTag, format, static_cast<unsigned>(hr));
}

// Each list type names its count differently; these overloads give FirstAnswering one name to
// call, so a new list type used there needs its own overload.
bool IsEmpty(const ENCALG_ARR& list) { return list.nAlgos == 0; }
bool IsEmpty(const KEYLENGTH_ARR& list) { return list.nKeylengths == 0; }
bool IsEmpty(const ENCKEYINFO_ARR& list) { return list.nkeys == 0; }

}  // namespace

// How a fallback enumeration traces and answers. Each trace is a format with one %x, the
// code (0 for an absent object), or null for no line.
struct CUnionEncrypt::Fallback {
    const char* capiFailed;
    const char* tokenFailed;
    const char* tokenAbsent;
    bool capiCodeWhenBothFail;  // else the token's code
};

HRESULT CUnionEncrypt::CreateInstances() {
    const auto results = providers_.Create(CLSID_VqEncrypt, CLSID_KQEncrypt, IID_IVqEncrypt);
    if (FAILED(results.capi)) {
        QVT_LOG_ERROR(kFacadeLogTag,
                      "CCI of PKI Encrypt failed in CUnionEncrypt class. Error hr = %x",
                      static_cast<unsigned>(results.capi));
    }
    if (FAILED(results.token)) {
        QVT_LOG_ERROR(kFacadeLogTag,
                      "CCI of PIN Encrypt failed in CUnionEncrypt class. Error hr = %x",
                      static_cast<unsigned>(results.token));
    }
    // One working family is enough: if CryptoAPI fails and the token object is made, the result is
    // S_OK and the failure shows only in the log.
    return FAILED(results.capi) && FAILED(results.token) ? results.capi : S_OK;
}

void CUnionEncrypt::Release() { providers_.Release(); }

HRESULT CUnionEncrypt::Encrypt(ENCR_OPN_PARAMS* pEncrParams) {
    if (pEncrParams == nullptr || pEncrParams->pCSPInfo == nullptr) return E_POINTER;
    // The family is recorded before the call because VqEncrFree routes by it. A later Encrypt for
    // the other family overwrites the record, so free the earlier output first or set the family
    // again with SetFramework.
    framework_ = IsStandAloneProvider(pEncrParams->pCSPInfo->cspName) ? kTokenFamily : kCapiFamily;
    IVqEncrypt* object = providers_.Of(framework_);
    return object != nullptr ? object->Encrypt(pEncrParams) : kFamilyMissing;
}

HRESULT CUnionEncrypt::VqEncrFree(eDataType type, LPSTR pDataToFree) {
    return RoutedFree(providers_, framework_,
                      [&](IVqEncrypt* o) { return o->VqEncrFree(type, pDataToFree); });
}

template <class Ask>
HRESULT CUnionEncrypt::MergedProviders(CSPINFO_ARR* pCSPList, Ask ask) {
    if (pCSPList == nullptr) return E_POINTER;
    struct Answer {
        IVqEncrypt* object;
        const char* family;
        CSPINFO_ARR list{};
        // Starting as kFamilyMissing sends an absent object down the same path as one that failed.
        HRESULT hr = kFamilyMissing;
    } answers[] = {{providers_.Capi(), "PKI"}, {providers_.Token(), "PIN"}};
    for (Answer& answer : answers) {
        if (answer.object != nullptr) answer.hr = ask(answer.object, &answer.list);
        if (FAILED(answer.hr)) {
            QVT_LOG_TRACE(kFacadeLogTag, "EnumCSPs failed for %s frk. hr = %x", answer.family,
                          static_cast<unsigned>(answer.hr));
            answer.list = {};  // a failing family adds nothing
        }
    }
    const bool capiFailed = FAILED(answers[0].hr);
    // With both families failing, the CryptoAPI code is returned and the caller's list is not
    // written.
    if (capiFailed && FAILED(answers[1].hr)) return answers[0].hr;
    const bool copied = MergeLists(answers[0].list, answers[1].list, *pCSPList);
    for (Answer& answer : answers) {
        // The provider lists go back after the merge has read them, and also when the merge ran
        // out of memory. A failed family is skipped, since its list was cleared above.
        if (SUCCEEDED(answer.hr)) GiveBack(answer.object, eCSPInfoArr, &answer.list);
    }
    return copied ? S_OK : E_OUTOFMEMORY;
}

HRESULT CUnionEncrypt::EnumCSPs(CSPINFO_ARR* pCSPList) {
    return MergedProviders(pCSPList,
                           [](IVqEncrypt* o, CSPINFO_ARR* list) { return o->EnumCSPs(list); });
}

HRESULT CUnionEncrypt::EnumCSPsForEncAlgo(LPCSTR szBulkAlgo, CSPINFO_ARR* pCSPList) {
    return MergedProviders(pCSPList, [szBulkAlgo](IVqEncrypt* o, CSPINFO_ARR* list) {
        return o->EnumCSPsForEncAlgo(szBulkAlgo, list);
    });
}

template <class List, class Ask>
HRESULT CUnionEncrypt::FirstAnswering(List* out, eDataType type, const Fallback& rules, Ask ask) {
    // Only the output pointer is checked here; the other arguments reach the provider as given.
    if (out == nullptr) return E_POINTER;
    // The answering family's list, when not empty, is copied and goes back to it.
    const auto take = [&](IVqEncrypt* object, HRESULT hr, List& fetched) {
        // An empty list still counts as an answer: the provider's code is returned, the other
        // family is not asked, and *out keeps what the caller put in it.
        if (IsEmpty(fetched)) return hr;
        const bool copied = CopyList(fetched, *out);
        // Returning the list before looking at the copy's outcome keeps it from leaking when
        // memory runs out.
        GiveBack(object, type, &fetched);
        return copied ? hr : E_OUTOFMEMORY;
    };
    IVqEncrypt* capi = providers_.Capi();
    HRESULT capiResult = kFamilyMissing;
    if (capi != nullptr) {
        List fetched{};
        capiResult = ask(capi, &fetched);
        // A CryptoAPI success ends the search, so the token object is asked only after a failure
        // or when there is no CryptoAPI object.
        if (SUCCEEDED(capiResult)) return take(capi, capiResult, fetched);
        Trace(rules.capiFailed, capiResult);
    }
    IVqEncrypt* token = providers_.Token();
    if (token == nullptr) {
        Trace(rules.tokenAbsent, S_OK);
        // This is the CryptoAPI failure code, or kFamilyMissing when neither object exists.
        return capiResult;
    }
    List fetched{};
    const HRESULT tokenResult = ask(token, &fetched);
    if (SUCCEEDED(tokenResult)) return take(token, tokenResult, fetched);
    Trace(rules.tokenFailed, tokenResult);
    // If CryptoAPI fails with A and the token with B, a true flag returns A and a false one B.
    // Without a CryptoAPI object the result is B either way, so kFamilyMissing does not mask a
    // real code.
    return rules.capiCodeWhenBothFail && capi != nullptr ? capiResult : tokenResult;
}

HRESULT CUnionEncrypt::EnumBulkEncryptionAlgs(CSPINFO* pCSPInfo, ENCALG_ARR* pEncAlgs) {
    // The second entry is null, so a failing token object leaves no trace here; the third reports
    // an absent one with code 0.
    static constexpr Fallback kRules{"EnumBulkEncryption failed for PKI frk. hr = %x", nullptr,
                                     "EnumBulkEncryption failed for PIN frk. hr = %x", false};
    return FirstAnswering(pEncAlgs, eEncAlgoArr, kRules, [pCSPInfo](IVqEncrypt* o, ENCALG_ARR* l) {
        return o->EnumBulkEncryptionAlgs(pCSPInfo, l);
    });
}

HRESULT CUnionEncrypt::EnumKeyLengths(CSPINFO* pCSPInfo, LPCSTR szEncAlg,
                                      KEYLENGTH_ARR* pKeyLengths) {
    static constexpr Fallback kRules{nullptr, nullptr, nullptr, false};
    return FirstAnswering(pKeyLengths, eKeyLengthArr, kRules, [&](IVqEncrypt* o, KEYLENGTH_ARR* l) {
        return o->EnumKeyLengths(pCSPInfo, szEncAlg, l);
    });
}

HRESULT CUnionEncrypt::EnumMyCSPKeyCerts(CSPINFO* pCSPInfo, ENCKEYINFO_ARR* pKeyArr) {
    // The final true makes the CryptoAPI code win when both families fail, unlike the two
    // enumerations above.
    static constexpr Fallback kRules{"EnumMyCSPKeyCerts failed for PKI frk. hr = %x",
                                     "EnumMyCSPKeyCerts  failed for PIN frk. hr = %x", nullptr,
                                     true};
    return FirstAnswering(
        pKeyArr, eEncKeyInfoArr, kRules,
        [pCSPInfo](IVqEncrypt* o, ENCKEYINFO_ARR* l) { return o->EnumMyCSPKeyCerts(pCSPInfo, l); });
}

template <class Ask>
HRESULT CUnionEncrypt::FlagWithFallback(Ask ask) {
    HRESULT hr = kFamilyMissing;
    for (IVqEncrypt* object : {providers_.Capi(), providers_.Token()}) {
        if (object == nullptr) continue;
        hr = ask(object);
        // Success of the call decides, not the flag it wrote: a provider that succeeds and answers
        // "no" ends the search.
        if (SUCCEEDED(hr)) return hr;
    }
    // After two failures this is the token's code, the last one assigned; with no objects it is
    // still kFamilyMissing.
    return hr;
}

HRESULT CUnionEncrypt::IsValidCSP(CSPINFO* pCSPInfo, LONG* pbValid) {
    // Both families write through the same pbValid, so the flag means something only when the
    // returned code is a success.
    return FlagWithFallback([&](IVqEncrypt* o) { return o->IsValidCSP(pCSPInfo, pbValid); });
}

HRESULT CUnionEncrypt::DoesCSPSupportAlgo(CSPINFO* pCSPInfo, LPCSTR szBulkDataAlgo, LONG* pbValid) {
    return FlagWithFallback(
        [&](IVqEncrypt* o) { return o->DoesCSPSupportAlgo(pCSPInfo, szBulkDataAlgo, pbValid); });
}

}  // namespace qvt::facades
