/*
 * Answers questions about the installed encryption providers, their ciphers and key lengths, and
 * passes encryption requests on to InternalEncrypt and EncryptData. The enumerations share one
 * path: check the arguments, zero the output, collect into a vector, then copy that into malloc
 * memory for the caller. Zeroing first means a later failure leaves an empty list rather than
 * stale pointers. Questions about one provider's algorithms open a temporary verify-only context
 * and walk its algorithm list with a callback that decides when to stop. The caller returns
 * results through VqEncrFree, whose type argument must match the record, since each kind is
 * released differently.
 */
#include "VqEncrypt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EncrErrors.h"
#include "Encryption.h"
#include "asnkit/asnkit.h"
#include "envelope/CipherTable.h"
#include "envelope/EncryptionProviders.h"
#include "win/strings.h"
#include "win/scope_exit.h"

namespace vqencr {
namespace {

constexpr char kLogTag[] = "VQENCR";
// VQENCR_E_INTERNAL is the code given to the guard for failures; the methods below throw
// std::bad_alloc freely because they run inside Guard.
constexpr qvt::win::GuardCodes<HRESULT> kGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>, VQENCR_E_INTERNAL);

using qvt::capi::ProviderHandle;

// The AES algorithms' OIDs that a provider whose AES algorithm has no OID of its own
// offers for encryption: ECB, CBC and CFB (not OFB).
struct AesOffer {
    // Compared with the aiAlgid the provider reports; one match yields all three OIDs of the row.
    ALG_ID algorithm;
    const char* oids[3];
};
constexpr AesOffer kAesOffers[] = {
    {CALG_AES_128, {"2.16.840.1.101.3.4.1.1", "2.16.840.1.101.3.4.1.2", "2.16.840.1.101.3.4.1.4"}},
    {CALG_AES_192,
     {"2.16.840.1.101.3.4.1.21", "2.16.840.1.101.3.4.1.22", "2.16.840.1.101.3.4.1.24"}},
    {CALG_AES_256,
     {"2.16.840.1.101.3.4.1.41", "2.16.840.1.101.3.4.1.42", "2.16.840.1.101.3.4.1.44"}},
};

char* CopyText(const char* text) {
    // The size includes the terminating zero, so memcpy brings it along.
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, size);
    return copy;
}

// An array of the C heap holding `items`, or null for none.
template <class T>
T* CopyArray(const std::vector<T>& items) {
    // Null for an empty vector matches the zeroed lists of the callers, whose count is then 0 as
    // well. The copy is bytewise, so pointers inside the items are shared and the vector's side
    // must give up ownership afterwards.
    if (items.empty()) return nullptr;
    auto* array = static_cast<T*>(std::malloc(items.size() * sizeof(T)));
    if (array == nullptr) throw std::bad_alloc();
    std::memcpy(array, items.data(), items.size() * sizeof(T));
    return array;
}

// Opens the provider without a key container, which is enough to ask for its algorithms and needs
// no user keys. A missing record or name is an invalid argument; callers zero their output before
// calling, so it stays empty on that path.
HRESULT AcquireVerifyContext(const CSPINFO* csp, ProviderHandle* provider) {
    if (csp == nullptr || csp->cspName == nullptr) return VQENCR_E_INVALIDARG;
    return CryptAcquireContext(provider->Out(), nullptr, csp->cspName,
                               static_cast<DWORD>(csp->cspType), CRYPT_VERIFYCONTEXT)
               ? S_OK
               : MapSystemError(GetLastError());
}

// Walks a provider's data-encryption algorithms until `visit` answers true. S_OK when the
// walk ended normally or was stopped; the mapped error when it ended with another error.
template <class Visit>
HRESULT ForEachDataAlgorithm(HCRYPTPROV provider, Visit visit) {
    PROV_ENUMALGS entry{};
    // CRYPT_FIRST starts the enumeration over and CRYPT_NEXT continues it, so each walk sees the
    // list from its beginning even on a context already walked.
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        // CryptGetProvParam overwrites the size with the length it returned, so it is set again
        // before each call.
        DWORD size = sizeof entry;
        if (!CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size,
                               flags)) {
            // Read at once, before another call can replace the thread's last error. Running out
            // of items is the normal end of the walk, not a failure.
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_ITEMS ? S_OK : MapSystemError(error);
        }
        // The class test comes first, so visit sees data-encryption ciphers only and not hashes,
        // signatures or key exchange.
        if (GET_ALG_CLASS(entry.aiAlgid) == ALG_CLASS_DATA_ENCRYPT && visit(entry)) return S_OK;
    }
}

// Frees the strings of count entries and then the array. A null array is accepted with whatever
// count, because the loop tests the pointer before it reads an entry.
void FreeEncAlgs(ENCALG* algs, DWORD count) {
    for (DWORD i = 0; algs != nullptr && i < count; ++i) {
        std::free(algs[i].lpszencAlg);
        std::free(algs[i].lpszalgOID);
    }
    std::free(algs);
}

// One ENCALG: the display name and the OID.
ENCALG MakeEncAlg(const char* oid) {
    char* display = nullptr;
    if (AU_oidstr2DisplayString(oid, &display) != AU_SUCCESS || display == nullptr) {
        throw std::bad_alloc();
    }
    // Both members start as null so that the handler can free lpszencAlg whether or not the first
    // copy was made.
    ENCALG alg{nullptr, nullptr};
    try {
        // The display string belongs to asnkit and goes back through AU_Free. The entry gets a
        // malloc copy instead, because FreeEncAlgs releases it with std::free.
        alg.lpszencAlg = CopyText(display);
        AU_Free(display);
        alg.lpszalgOID = CopyText(oid);
    } catch (...) {
        std::free(alg.lpszencAlg);
        throw;
    }
    return alg;
}

// A CSPINFO_ARR of the C heap holding the providers.
void HandOut(const std::vector<qvt::envelope::ProviderName>& providers, CSPINFO_ARR* list) {
    std::vector<CSPINFO> entries;
    // Frees the names if a later CopyText or CopyArray throws. It is released only once the array
    // exists, since from then on the caller's list owns the same name pointers.
    auto release = qvt::win::ScopeExit([&] {
        for (CSPINFO& entry : entries) std::free(entry.cspName);
    });
    for (const qvt::envelope::ProviderName& provider : providers) {
        entries.push_back({CopyText(provider.name.c_str()), static_cast<LONG>(provider.type)});
    }
    list->pCSPs = CopyArray(entries);
    list->nCSPs = static_cast<DWORD>(entries.size());
    release.Release();
}

// Frees the members and blanks the record, but not the record itself, which is either the caller's
// or part of an array that VqEncrFree frees afterwards.
void FreeEncKeyInfo(ENCKEYINFO* info) {
    std::free(info->szname);
    std::free(info->szcertstring);
    std::free(info->certblob.pbData);
    *info = ENCKEYINFO{};
}

}  // namespace

STDMETHODIMP CVqEncrypt::EnumCSPs(CSPINFO_ARR* pCSPList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCSPList == nullptr) return VQENCR_E_INVALIDARG;
        *pCSPList = CSPINFO_ARR{0, nullptr};
        HandOut(qvt::envelope::EncryptionProviders(), pCSPList);
        return S_OK;
    });
}

STDMETHODIMP CVqEncrypt::IsValidCSP(CSPINFO* pCSPInfo, LONG* pbValid) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCSPInfo == nullptr || pCSPInfo->cspName == nullptr || pbValid == nullptr) {
            return VQENCR_E_INVALIDARG;
        }
        *pbValid = 0;
        for (const qvt::envelope::ProviderName& provider : qvt::envelope::EncryptionProviders()) {
            // Name and type must both match, with the name compared regardless of case. A provider
            // that is not listed is still an S_OK answer, with *pbValid at 0.
            if (qvt::win::EqualsNoCase(provider.name, pCSPInfo->cspName) &&
                static_cast<LONG>(provider.type) == pCSPInfo->cspType) {
                *pbValid = 1;
            }
        }
        return S_OK;
    });
}

STDMETHODIMP CVqEncrypt::EnumCSPsForEncAlgo(LPCSTR szBulkAlgo, CSPINFO_ARR* pCSPList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (szBulkAlgo == nullptr || pCSPList == nullptr) return VQENCR_E_INVALIDARG;
        *pCSPList = CSPINFO_ARR{0, nullptr};
        std::vector<qvt::envelope::ProviderName> found;
        // Remembers a walk that failed without stopping the search. It is reported only when no
        // provider was found; with at least one match the call succeeds and the error is dropped.
        HRESULT recorded = S_OK;
        for (const qvt::envelope::ProviderName& provider : qvt::envelope::EncryptionProviders()) {
            ProviderHandle context;
            if (!CryptAcquireContext(context.Out(), nullptr, provider.name.c_str(), provider.type,
                                     CRYPT_VERIFYCONTEXT)) {
                return MapSystemError(GetLastError());
            }
            bool serves = false;
            const HRESULT walk =
                ForEachDataAlgorithm(context.Get(), [&](const PROV_ENUMALGS& entry) {
                    // serves holds the answer for the latest algorithm, and returning it ends the
                    // walk at the first match, so a later algorithm cannot overwrite a true.
                    serves = qvt::envelope::AlgorithmServes(entry.aiAlgid, szBulkAlgo);
                    return serves;
                });
            if (serves) found.push_back(provider);
            if (FAILED(walk)) recorded = walk;
        }
        // Nothing found and no failed walk gives S_OK with the empty list set above.
        if (found.empty()) return recorded;
        HandOut(found, pCSPList);
        return S_OK;
    });
}

STDMETHODIMP CVqEncrypt::EnumBulkEncryptionAlgs(CSPINFO* pCSPInfo, ENCALG_ARR* pEncAlgs) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pEncAlgs == nullptr) return VQENCR_E_INVALIDARG;
        *pEncAlgs = ENCALG_ARR{0, nullptr};
        ProviderHandle provider;
        HRESULT hr = AcquireVerifyContext(pCSPInfo, &provider);
        if (FAILED(hr)) return hr;
        std::vector<ENCALG> algs;
        // Entries made so far go again unless the list is handed out.
        auto release = qvt::win::ScopeExit([&] {
            for (ENCALG& alg : algs) {
                std::free(alg.lpszencAlg);
                std::free(alg.lpszalgOID);
            }
        });
        hr = ForEachDataAlgorithm(provider.Get(), [&](const PROV_ENUMALGS& entry) {
            // An algorithm with an OID of its own gives one entry. Returning false keeps the walk
            // going, as the whole list is wanted here.
            if (const char* oid = CertAlgIdToOID(entry.aiAlgid)) {
                algs.push_back(MakeEncAlg(oid));
                return false;
            }
            // Reached only without an OID. CALG_AES_128, for example, adds three entries, ending
            // in .1, .2 and .4, while an algorithm that is not in the table adds none and is left
            // out of the list.
            for (const AesOffer& offer : kAesOffers) {
                if (offer.algorithm != entry.aiAlgid) continue;
                for (const char* oid : offer.oids) algs.push_back(MakeEncAlg(oid));
            }
            return false;
        });
        if (FAILED(hr)) return hr;
        // CopyArray can throw, so the guard stays armed until it has returned. After Release() the
        // strings belong to the caller's array, and algs is only read for its size.
        pEncAlgs->pencAlgos = CopyArray(algs);
        release.Release();
        pEncAlgs->nAlgos = static_cast<DWORD>(algs.size());
        return S_OK;
    });
}

STDMETHODIMP CVqEncrypt::EnumKeyLengths(CSPINFO* pCSPInfo, LPCSTR szEncAlg,
                                        KEYLENGTH_ARR* pKeyLengths) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pKeyLengths == nullptr || szEncAlg == nullptr) return VQENCR_E_INVALIDARG;
        *pKeyLengths = KEYLENGTH_ARR{0, nullptr};
        ProviderHandle provider;
        HRESULT hr = AcquireVerifyContext(pCSPInfo, &provider);
        if (FAILED(hr)) return hr;
        std::vector<DWORD> lengths;
        hr = ForEachDataAlgorithm(provider.Get(), [&](const PROV_ENUMALGS& entry) {
            // Algorithms that do not serve the OID are passed over; the first that does supplies
            // the length and stops the walk, so the list has at most one entry. If none does, the
            // result is S_OK with an empty list.
            if (!qvt::envelope::AlgorithmServes(entry.aiAlgid, szEncAlg)) return false;
            // An AES OID names its key length; other ciphers have the provider's default.
            switch (qvt::envelope::AesAlgorithmOf(szEncAlg)) {
                case CALG_AES_128:
                    lengths.push_back(128);
                    break;
                case CALG_AES_192:
                    lengths.push_back(192);
                    break;
                case CALG_AES_256:
                    lengths.push_back(256);
                    break;
                default:
                    lengths.push_back(entry.dwBitLen);
            }
            return true;
        });
        if (FAILED(hr)) return hr;
        pKeyLengths->pKeyLengths = CopyArray(lengths);
        pKeyLengths->nKeylengths = static_cast<DWORD>(lengths.size());
        return S_OK;
    });
}

STDMETHODIMP CVqEncrypt::DoesCSPSupportAlgo(CSPINFO* pCSPInfo, LPCSTR szBulkDataAlgo,
                                            LONG* pbValid) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pbValid == nullptr || szBulkDataAlgo == nullptr) return VQENCR_E_INVALIDARG;
        *pbValid = 0;
        ProviderHandle provider;
        const HRESULT hr = AcquireVerifyContext(pCSPInfo, &provider);
        if (FAILED(hr)) return hr;
        bool found = false;
        const HRESULT walk = ForEachDataAlgorithm(provider.Get(), [&](const PROV_ENUMALGS& entry) {
            found = qvt::envelope::AlgorithmServes(entry.aiAlgid, szBulkDataAlgo);
            return found;
        });
        *pbValid = found ? 1 : 0;
        // If no match was found, the walk's own result is returned, so a provider error is not
        // mistaken for a plain no. A completed walk gives S_OK with *pbValid at 0.
        return found ? S_OK : walk;
    });
}

// Releases what the other methods handed out. Except for eByteArr, where the pointer is the
// allocation itself, the record stays the caller's and only what it points to is freed.
STDMETHODIMP CVqEncrypt::VqEncrFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // Tested before the type, so null succeeds even with an unknown type.
        if (pDataToFree == nullptr) return S_OK;
        switch (type) {
            case eByteArr:
                std::free(pDataToFree);
                return S_OK;
            case eCSPInfo: {
                auto* info = reinterpret_cast<CSPINFO*>(pDataToFree);
                std::free(info->cspName);
                *info = CSPINFO{};
                return S_OK;
            }
            case eCSPInfoArr: {
                auto* list = reinterpret_cast<CSPINFO_ARR*>(pDataToFree);
                // The pointer is tested along with the count. It is set to null below while the
                // count keeps its value, so freeing the same list again does nothing.
                for (DWORD i = 0; list->pCSPs != nullptr && i < list->nCSPs; ++i) {
                    std::free(list->pCSPs[i].cspName);
                }
                std::free(list->pCSPs);
                list->pCSPs = nullptr;
                return S_OK;
            }
            case eZULDataBlob: {
                auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree);
                // A blob's buffer goes back to asnkit's allocator, unlike the other kinds, which
                // use std::free. Code that fills such a blob has to allocate to match.
                AU_Free(blob->pbData);
                *blob = ZUL_DATA_BLOB{0, nullptr};
                return S_OK;
            }
            case eKeyLengthArr: {
                auto* list = reinterpret_cast<KEYLENGTH_ARR*>(pDataToFree);
                std::free(list->pKeyLengths);
                list->pKeyLengths = nullptr;
                return S_OK;
            }
            case eEncAlgoArr: {
                auto* list = reinterpret_cast<ENCALG_ARR*>(pDataToFree);
                FreeEncAlgs(list->pencAlgos, list->nAlgos);
                list->pencAlgos = nullptr;
                return S_OK;
            }
            case eEncKeyInfo:
                FreeEncKeyInfo(reinterpret_cast<ENCKEYINFO*>(pDataToFree));
                return S_OK;
            case eEncKeyInfoArr: {
                auto* list = reinterpret_cast<ENCKEYINFO_ARR*>(pDataToFree);
                for (DWORD i = 0; list->pkeyinfo != nullptr && i < list->nkeys; ++i) {
                    // Blanks each entry in place; the array holding them is freed after the loop.
                    FreeEncKeyInfo(&list->pkeyinfo[i]);
                }
                std::free(list->pkeyinfo);
                list->pkeyinfo = nullptr;
                return S_OK;
            }
            default:
                return VQENCR_E_BAD_DATATYPE;
        }
    });
}

STDMETHODIMP CVqEncrypt::Encrypt(ENCR_OPN_PARAMS* pEncrParams) {
    return qvt::win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "entering Encrypt(ENCR_OPN_PARAMS)");
        const HRESULT hr = InternalEncrypt(pEncrParams);
        QVT_LOG_TRACE(kLogTag, "leaving Encrypt(ENCR_OPN_PARAMS,0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CVqEncrypt::EncryptParts(ENCR_OPN_PARAMS* pEncrParams, const CONTENT_PART* pParts,
                                      DWORD nParts, CONTENT_SINK* pSink) {
    return qvt::win::Guard(kGuard, [&] {
        // Only the parts are checked here. pEncrParams and pSink go on to InternalEncrypt as they
        // came.
        if (pParts == nullptr || nParts == 0) return VQENCR_E_INVALIDARG;
        const HRESULT hr = InternalEncrypt(pEncrParams, {pParts, nParts}, pSink);
        QVT_LOG_TRACE(kLogTag, "leaving EncryptParts(0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

// Refuses the request without looking at the parameters.
STDMETHODIMP CVqEncrypt::DoPasswordBasedEncryption(SYMM_ENCR_OPN_PARAMS*) {
    return VQENCR_E_NOT_SUPPORTED;
}

STDMETHODIMP CVqEncrypt::DoSymmEncryption(SYMM_ENCR_OPN_PARAMS* pEncrParams) {
    return qvt::win::Guard(kGuard, [&] {
        QVT_LOG_TRACE(kLogTag, "entering DoSymmEncryption(SYMM_ENCR_OPN_PARAMS)");
        const HRESULT hr = EncryptData(pEncrParams);
        QVT_LOG_TRACE(kLogTag, "leaving DoSymmEncryption(0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

}  // namespace vqencr
