// The certificates VqEncrypt offers: the user's own encryption certificates of one provider
// (EnumMyCSPKeyCerts) and every recipient certificate of "MY" and the address book
// (EnumAllKeyCerts), as ENCKEYINFO entries of the C heap.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EncrErrors.h"
#include "VqEncrypt.h"
#include "mscapi/Common.h"
#include "win/path_text.h"
#include "win/scope_exit.h"

namespace vqencr {
namespace {

// The tag is a named array because LogGuardFailure takes it as a template argument, which a string
// literal cannot be.
constexpr char kLogTag[] = "VQENCR";
constexpr qvt::win::GuardCodes<HRESULT> kGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>, VQENCR_E_INTERNAL);

using qvt::capi::CertificateHandle;
using qvt::capi::StoreHandle;
using qvt::mscapi::CCapiHelper;

// KeyUsage bits count from the top bit of the first byte, so bit 2, key encipherment, is 0x80 >> 2
// = 0x20.
constexpr BYTE kKeyEncipherment = 0x20;
constexpr char kAddressBookStore[] = "ADDRESSBOOK";

// A copy the entry owns; no memory left is an exception.
char* CopyText(const std::string& text) {
    // The copy has to be a malloc block, since FreeEntries here and VqEncrFree on the caller's
    // behalf release it with std::free.
    char* copy = qvt::win::MallocCopy(text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

// Frees the three buffers each entry owns. std::free accepts null, so half-filled and blanked
// entries may be passed, and clear() keeps a second call from freeing the same buffers again.
void FreeEntries(std::vector<ENCKEYINFO>& entries) {
    for (ENCKEYINFO& entry : entries) {
        std::free(entry.szname);
        std::free(entry.szcertstring);
        std::free(entry.certblob.pbData);
    }
    entries.clear();
}

// One entry: the display name, the description, a copy of the encoding and the validity
// at the current time.
ENCKEYINFO MakeEntry(CCapiHelper& helper, PCCERT_CONTEXT certificate, const std::string& name) {
    std::string description;
    helper.GetCertDescription(certificate, description);
    ENCKEYINFO entry{};
    // Covers a throw at any step below. The lambda sees entry by reference, so it frees the
    // buffers set by then, while the others are still null from the value-initialization.
    // Release() comes last, when the returned copy takes over ownership.
    auto release = qvt::win::ScopeExit([&] {
        std::vector<ENCKEYINFO> partial{entry};
        FreeEntries(partial);
    });
    entry.szname = CopyText(name);
    entry.szcertstring = CopyText(description);
    entry.certblob.pbData = static_cast<BYTE*>(std::malloc(certificate->cbCertEncoded));
    if (entry.certblob.pbData == nullptr) throw std::bad_alloc();
    std::memcpy(entry.certblob.pbData, certificate->pbCertEncoded, certificate->cbCertEncoded);
    entry.certblob.cbData = certificate->cbCertEncoded;
    entry.lKeyExpired = qvt::mscapi::CheckCertTimeValidity(nullptr, certificate->pCertInfo);
    release.Release();
    return entry;
}

// readCertsFromStore: every certificate without a key-usage extension or with key
// encipherment, whatever its private key; certificates whose subject does not decode are
// passed over.
void ReadCertsFromStore(HCERTSTORE store, std::vector<ENCKEYINFO>& entries) {
    CCapiHelper helper;
    // CertEnumCertificatesInStore frees the context passed in as the previous one, so the continue
    // paths need no free of their own and the loop ends with nothing held.
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
         certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
        BYTE usage = 0;
        // The call answers FALSE when the extension is absent, and such a certificate is kept.
        // With the extension, a usage byte of 0xA0 gives 0xA0 & 0x20 = 0x20 and stays, while 0x80
        // gives 0 and is skipped.
        if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, certificate->pCertInfo, &usage, 1) &&
            (usage & kKeyEncipherment) == 0) {
            continue;
        }
        qvt::mscapi::CapiBuffer subject;
        if (!CCapiHelper::DecodeObject(X509_ASN_ENCODING, X509_NAME,
                                       certificate->pCertInfo->Subject.pbData,
                                       certificate->pCertInfo->Subject.cbData, 0, subject)) {
            continue;
        }
        const std::string name = helper.GetDisplayName(*subject.As<CERT_NAME_INFO>());
        try {
            entries.push_back(MakeEntry(helper, certificate, name));
        } catch (...) {
            // The exception leaves the loop before the next enumeration call could free the
            // current context, so it is freed here.
            CertFreeCertificateContext(certificate);
            throw;
        }
    }
}

// Moves the entries to the caller as one malloc array. The copy is shallow, so the text and blob
// buffers change owner with it. The vector ends up empty on success and on failure alike, and with
// no entries the list stays as the callers zeroed it.
HRESULT HandOut(std::vector<ENCKEYINFO>& entries, ENCKEYINFO_ARR* list) {
    if (entries.empty()) return S_OK;
    auto* array = static_cast<ENCKEYINFO*>(std::malloc(entries.size() * sizeof(ENCKEYINFO)));
    if (array == nullptr) {
        FreeEntries(entries);
        return VQENCR_E_NOMEMORY;
    }
    std::memcpy(array, entries.data(), entries.size() * sizeof(ENCKEYINFO));
    list->pkeyinfo = array;
    list->nkeys = static_cast<DWORD>(entries.size());
    // Only the vector is emptied; FreeEntries would free buffers the caller's array now points to.
    entries.clear();
    return S_OK;
}

}  // namespace

// The handle stays in the object, so later enumerations reuse it. A failed open leaves it empty,
// and the next call tries again.
HRESULT CVqEncrypt::OpenMyStore() {
    if (!myStore_) myStore_.Reset(CertOpenSystemStore(0, "MY"));
    return myStore_ ? S_OK : MapSystemError(GetLastError());
}

STDMETHODIMP CVqEncrypt::EnumMyCSPKeyCerts(CSPINFO* pCSPInfo, ENCKEYINFO_ARR* pKeyArr) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCSPInfo == nullptr || pCSPInfo->cspName == nullptr || pKeyArr == nullptr) {
            return VQENCR_E_INVALIDARG;
        }
        *pKeyArr = ENCKEYINFO_ARR{0, nullptr};
        HRESULT hr = OpenMyStore();
        if (FAILED(hr)) return hr;
        std::vector<ENCKEYINFO> entries;
        auto release = qvt::win::ScopeExit([&] { FreeEntries(entries); });
        CCapiHelper helper;
        helper.ResetKeyCertEnum();
        for (;;) {
            // Set afresh in each round, because EnumKeyCerts gets a pointer through which it can
            // change the value.
            BYTE usage = kKeyEncipherment;
            std::string name;
            std::string text;
            PCCERT_CONTEXT found = nullptr;
            const DWORD result = helper.EnumKeyCerts(myStore_.Get(), pCSPInfo->cspName,
                                                     static_cast<DWORD>(pCSPInfo->cspType), name,
                                                     text, &usage, &found);
            if (result == qvt::mscapi::CAPI_END_OF_ENUM) break;
            if (result != qvt::mscapi::CAPI_SUCCESS)
                return MapHelperError(static_cast<int>(result));
            // Takes ownership of the context before MakeEntry runs, so it is released even when
            // that throws.
            const CertificateHandle certificate(found);
            entries.push_back(MakeEntry(helper, certificate.Get(), name));
        }
        hr = HandOut(entries, pKeyArr);
        release.Release();
        return hr;
    });
}

STDMETHODIMP CVqEncrypt::EnumAllKeyCerts(ENCKEYINFO_ARR* pKeyArr) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pKeyArr == nullptr) return VQENCR_E_INVALIDARG;
        *pKeyArr = ENCKEYINFO_ARR{0, nullptr};
        HRESULT hr = OpenMyStore();
        if (FAILED(hr)) return hr;
        std::vector<ENCKEYINFO> entries;
        std::vector<ENCKEYINFO> addressBook;
        auto release = qvt::win::ScopeExit([&] {
            FreeEntries(entries);
            FreeEntries(addressBook);
        });
        ReadCertsFromStore(myStore_.Get(), entries);
        {
            const StoreHandle store(CertOpenSystemStore(0, kAddressBookStore));
            if (!store) return MapSystemError(GetLastError());
            ReadCertsFromStore(store.Get(), addressBook);
        }
        // eliminateDuplicates: a certificate in both stores is listed once, from "MY".
        for (ENCKEYINFO& candidate : addressBook) {
            // Blobs match on equal length and equal bytes, and the length test comes first so that
            // memcmp stays inside both. Because entries grows during the loop, a certificate found
            // twice in the address book is also listed once; repeats within "MY" are kept.
            bool duplicate = false;
            for (const ENCKEYINFO& kept : entries) {
                duplicate =
                    duplicate || (kept.certblob.cbData == candidate.certblob.cbData &&
                                  std::memcmp(kept.certblob.pbData, candidate.certblob.pbData,
                                              candidate.certblob.cbData) == 0);
            }
            if (duplicate) continue;
            entries.push_back(candidate);
            // The buffers now belong to the copy in entries, and blanking the candidate leaves
            // them one owner. Doing this after push_back means that a throw there still finds them
            // owned by addressBook.
            candidate = ENCKEYINFO{};
        }
        hr = HandOut(entries, pKeyArr);
        release.Release();
        // What is left to free here are the duplicates' buffers, as the moved candidates are
        // blank.
        FreeEntries(addressBook);
        return hr;
    });
}

}  // namespace vqencr
