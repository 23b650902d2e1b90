/*
 * Answers the provider's interface: it lists CSPs, keys and hash algorithms, passes hashing, HMAC
 * and signing on to the routines that do the work, and frees what it gave out. The methods that do
 * work run inside a guard, so helpers may throw when memory runs out and no exception reaches the
 * caller. The lists are built in vectors whose scope exits release unfinished entries, and
 * HandOutArray passes finished ones to the caller. They come from the C heap and go back through
 * VqSignFree with the matching type. The key enumeration keeps the opened "MY" store in the object
 * between calls.
 */
#include "VqSign.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Digests.h"
#include "Messages.h"
#include "SignErrors.h"
#include "Signing.h"
#include "envelope/ChunkedContent.h"
#include "envelope/DefaultContainerProviders.h"
#include "mscapi/Common.h"
#include "signeddata/ContentFiles.h"
#include "win/reg_key.h"
#include "win/scope_exit.h"
#include "win/strings.h"
#include "workbench/ProviderMemory.h"

namespace vqsign {
namespace {

constexpr char kLogTag[] = "ZULSIGN Control";
constexpr qvt::win::GuardCodes<HRESULT> kGuard =
    qvt::win::HResultGuard(LogGuardFailure<kLogTag>, VQSIGN_E_INTERNAL);

using qvt::mscapi::CapiBuffer;
using qvt::mscapi::CCapiHelper;

// The key usages a signing certificate may have unless the configuration says otherwise:
// digitalSignature or nonRepudiation.
constexpr BYTE kDefaultSigningKeyUsage = 0xC0;
constexpr char kSigningKeyUsageValue[] = "SigningKeyUsage";

// The setting is read anew on each call, so a change takes effect at the next enumeration. A
// missing key or value gives the default, but a stored 0 is used as 0.
BYTE SigningKeyUsage() {
    qvt::win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, qvt::envelope::kQvtSettingsKey, KEY_READ) != ERROR_SUCCESS) {
        return kDefaultSigningKeyUsage;
    }
    const auto value = key.ReadDword(kSigningKeyUsageValue);
    // Only the low byte counts: a stored 0x180 gives 0x80, which leaves digitalSignature alone.
    return value ? static_cast<BYTE>(*value & 0xFF) : kDefaultSigningKeyUsage;
}

// Throws instead of returning null, so the code that fills an entry needs no check after each
// text; the scope exits release what was already made.
LPSTR CopyText(const std::string& text) {
    LPSTR copy = qvt::workbench::CopyText(text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

// An array of the C heap holding `items` (null for none); the items are the caller's now.
template <class T>
T* HandOutArray(std::vector<T>& items) {
    // Callers must take the count before this call, because the vector is empty afterwards.
    if (items.empty()) return nullptr;
    auto* array = static_cast<T*>(std::malloc(items.size() * sizeof(T)));
    // The items are still in the vector at this point, so the caller's scope exit releases them
    // when this throws.
    if (array == nullptr) throw std::bad_alloc();
    // The items are moved as raw bytes, which suits plain records alone; a type with a destructor
    // or with pointers into itself must not be used here.
    std::memcpy(array, items.data(), items.size() * sizeof(T));
    // Clearing drops the records without freeing what they point to. It also leaves nothing for
    // the caller's scope exit, which would otherwise free the texts now handed out.
    items.clear();
    return array;
}

// One key entry of a certificate from EnumKeyCerts. S_OK with the entry; S_FALSE when the
// certificate's description cannot be made (the certificate is left out); a system error
// when its key information or subject cannot be read.
HRESULT MakeKeyInfo(CCapiHelper& helper, PCCERT_CONTEXT certificate, const std::string& name,
                    BYTE usage, _KEYINFO* entry) {
    CapiBuffer property;
    CapiBuffer subject;
    // Both are fetched before anything is allocated for the entry, so a failure can return
    // directly with the last error still fresh.
    if (!CCapiHelper::GetCertProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, property) ||
        !CCapiHelper::DecodeObject(X509_ASN_ENCODING, X509_NAME,
                                   certificate->pCertInfo->Subject.pbData,
                                   certificate->pCertInfo->Subject.cbData, 0, subject)) {
        return MapSystemError(GetLastError());
    }
    std::string description;
    // A certificate left out this way is no error for the enumeration: EnumCSPKeys tests for S_OK
    // and goes on with the next one.
    if (!helper.GetCertDescription(certificate, description)) return S_FALSE;
    const auto* keyInfo = property.As<CRYPT_KEY_PROV_INFO>();
    auto narrow = [](LPCWSTR text) {
        return text == nullptr ? std::string() : qvt::win::Utf16ToUtf8(text);
    };
    *entry = _KEYINFO{};
    // The entry was zeroed just before, so a throw part way leaves only finished fields and nulls
    // to release.
    auto release = qvt::win::ScopeExit([&] { qvt::workbench::ReleaseKeyInfo(*entry); });
    entry->cspName = CopyText(narrow(keyInfo->pwszProvName));
    entry->cspType = static_cast<LONG>(keyInfo->dwProvType);
    entry->keyContainer = CopyText(narrow(keyInfo->pwszContainerName));
    entry->dwKeyUsage = usage;
    entry->keyDNName = CopyText(helper.GetNameText(*subject.As<CERT_NAME_INFO>()));
    entry->keyName = CopyText(name);
    // Allocated zeroed, so that if the copy of the certificate fails, the release finds an empty
    // blob and not a stray pointer.
    entry->keyCert = static_cast<ZUL_DATA_BLOB*>(std::calloc(1, sizeof(ZUL_DATA_BLOB)));
    if (entry->keyCert == nullptr) throw std::bad_alloc();
    const HRESULT hr =
        HandOut({certificate->pbCertEncoded, certificate->cbCertEncoded}, entry->keyCert);
    if (FAILED(hr)) throw std::bad_alloc();
    entry->keyCertInfo = CopyText(description);
    entry->lKeyExpired = qvt::mscapi::CheckCertTimeValidity(nullptr, certificate->pCertInfo);
    // The entry is complete and belongs to the caller from here on; without this call its texts
    // would be freed on return.
    release.Release();
    return S_OK;
}

void ReleaseKeyInfos(std::vector<_KEYINFO>& entries) {
    for (_KEYINFO& entry : entries) qvt::workbench::ReleaseKeyInfo(entry);
    entries.clear();
}

}  // namespace

// Lists the providers that offer signature algorithms. The output is set to an empty list first,
// so it can be freed even after a failure.
STDMETHODIMP CVqSign::EnumCSPs(CSPINFO_ARR* pCSPList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCSPList == nullptr) return VQSIGN_E_INVALIDARG;
        *pCSPList = CSPINFO_ARR{0, nullptr};
        std::vector<CSPINFO> entries;
        entries.reserve(10);
        // Covers a throw while the list grows or is copied. After HandOutArray the vector is empty
        // and this does nothing.
        auto release = qvt::win::ScopeExit([&] {
            for (CSPINFO& entry : entries) qvt::workbench::ReleaseCspInfo(entry);
        });
        CCapiHelper helper;
        // The helper keeps its place in the enumeration, so it is set to the start before the
        // loop.
        helper.ResetProviderEnum();
        std::string name;
        DWORD type = 0;
        while (helper.EnumProviders(name, type, ALG_CLASS_SIGNATURE) == qvt::mscapi::CAPI_SUCCESS) {
            entries.push_back({CopyText(name), static_cast<LONG>(type)});
        }
        // The count is taken while the vector still holds the entries, and stored only once the
        // array exists, so a failed allocation leaves the caller's list at 0 and null.
        const auto count = static_cast<DWORD>(entries.size());
        pCSPList->pCSPs = HandOutArray(entries);
        pCSPList->nCSPs = count;
        return S_OK;
    });
}

// Lists the certificates of "MY" that have a key in the given provider. Two kinds of failure
// differ: one from the enumeration itself ends the loop but still hands out the entries found so
// far, along with the error, while one from reading a certificate gives up the whole list.
STDMETHODIMP CVqSign::EnumCSPKeys(CSPINFO* pCSPInfo, KEYINFO_ARR* pKeyList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCSPInfo == nullptr || pCSPInfo->cspName == nullptr || pKeyList == nullptr) {
            return VQSIGN_E_INVALIDARG;
        }
        *pKeyList = KEYINFO_ARR{0, nullptr};
        const BYTE configured = SigningKeyUsage();
        // The store stays open in the object for later calls and is opened only when there is
        // none, either at first use or after a failure below has dropped it.
        if (!myStore_) {
            myStore_.Reset(CertOpenSystemStore(0, "MY"));
            if (!myStore_) return MapSystemError(GetLastError());
        }
        std::vector<_KEYINFO> entries;
        auto release = qvt::win::ScopeExit([&] { ReleaseKeyInfos(entries); });
        CCapiHelper helper("Signer certificate information is not available.");
        helper.ResetKeyCertEnum();
        HRESULT result = S_OK;
        for (;;) {
            // Set again on each turn because the call below gets its address and may change it; a
            // value left from one certificate must not decide about the next.
            BYTE usage = configured;
            std::string name;
            std::string text;
            PCCERT_CONTEXT found = nullptr;
            const DWORD status = helper.EnumKeyCerts(myStore_.Get(), pCSPInfo->cspName,
                                                     static_cast<DWORD>(pCSPInfo->cspType), name,
                                                     text, &usage, &found);
            // The normal end is tested before other codes, since MapHelperError would turn it into
            // an error.
            if (status == qvt::mscapi::CAPI_END_OF_ENUM) break;
            if (status != qvt::mscapi::CAPI_SUCCESS) {
                result = MapHelperError(status);
                break;
            }
            // Takes over the found certificate at once, so it is released at the end of the turn
            // on each way out, a throw included.
            const qvt::capi::CertificateHandle certificate(found);
            _KEYINFO entry{};
            const HRESULT made = MakeKeyInfo(helper, certificate.Get(), name, usage, &entry);
            if (FAILED(made)) {
                // Drops the cached store so that the next call opens it afresh. The entries
                // gathered so far are released by the scope exit, and the caller's list stays
                // empty.
                myStore_.Reset();
                return made;
            }
            if (made == S_OK) entries.push_back(entry);
        }
        const auto count = static_cast<DWORD>(entries.size());
        pKeyList->pKeys = HandOutArray(entries);
        pKeyList->nKeys = count;
        // May be an error even though the list is filled, so a caller has to free the list
        // whatever the result.
        return result;
    });
}

// Lists the hash algorithms of the given provider. The first argument is not used.
STDMETHODIMP CVqSign::EnumHashAlgs(ZUL_DATA_BLOB*, CSPINFO* pCSPInfo, HASHINFO_ARR* pHashAlgsList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pHashAlgsList == nullptr) return VQSIGN_E_INVALIDARG;
        *pHashAlgsList = HASHINFO_ARR{0, nullptr};
        qvt::capi::ProviderHandle provider;
        // A missing name and a provider that does not open give the same result. No key container
        // is needed to ask for algorithms, hence CRYPT_VERIFYCONTEXT.
        if (pCSPInfo == nullptr || pCSPInfo->cspName == nullptr ||
            !CryptAcquireContext(provider.Out(), nullptr, pCSPInfo->cspName,
                                 static_cast<DWORD>(pCSPInfo->cspType), CRYPT_VERIFYCONTEXT)) {
            return VQSIGN_E_BAD_CSP;
        }
        std::vector<HASHINFO> entries;
        auto release = qvt::win::ScopeExit([&] {
            for (HASHINFO& entry : entries) qvt::workbench::ReleaseHashInfo(entry);
        });
        CapiBuffer algorithm;
        // CRYPT_FIRST starts the provider's enumeration and 0 continues it. The flag is changed in
        // the loop header so that the skipped algorithms below also move on; otherwise they would
        // start the list again without end.
        for (DWORD flags = CRYPT_FIRST;
             CCapiHelper::GetProvParam(provider.Get(), PP_ENUMALGS, algorithm, flags); flags = 0) {
            const auto* entry = algorithm.As<PROV_ENUMALGS>();
            if (GET_ALG_CLASS(entry->aiAlgid) != ALG_CLASS_HASH) continue;
            const char* oid = CertAlgIdToOID(entry->aiAlgid);
            // Callers name a hash by its object identifier, so an algorithm without one could not
            // be asked for and is left out.
            if (oid == nullptr || *oid == '\0') continue;
            HASHINFO info{};
            // The empty record goes into the vector before its texts are made, so the scope exit
            // also frees a record that is half filled when CopyText throws.
            entries.push_back(info);
            HASHINFO& made = entries.back();
            made.cspName = CopyText(pCSPInfo->cspName);
            made.cspType = pCSPInfo->cspType;
            made.hashName =
                CopyText(std::string(entry->szName, strnlen(entry->szName, sizeof entry->szName)));
            made.hashData = CopyText(oid);
        }
        if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) return VQSIGN_E_NOMEMORY;
        const auto count = static_cast<DWORD>(entries.size());
        pHashAlgsList->pHashAlgs = HandOutArray(entries);
        pHashAlgsList->nHashAlgs = count;
        return S_OK;
    });
}

STDMETHODIMP CVqSign::hashData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                               ZUL_DATA_BLOB* pDataToHash, ZUL_DATA_BLOB* pHashedData) {
    return qvt::win::Guard(kGuard, [&] {
        return HashData(lpszHashAlg, bDetached != 0, bBare != 0, pDataToHash, pHashedData);
    });
}

STDMETHODIMP CVqSign::HashFileData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                                   LPCSTR lpInputFileName, ZUL_DATA_BLOB* pHashedData) {
    return qvt::win::Guard(kGuard, [&] {
        // The namespace is spelled out because the plain name would find this method itself, not
        // the free function.
        return vqsign::HashFileData(lpszHashAlg, bDetached != 0, bBare != 0, lpInputFileName,
                                    pHashedData);
    });
}

STDMETHODIMP CVqSign::HmacData(LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pdbKeyBlob,
                               ZUL_DATA_BLOB* pdbDataToMac, LPCSTR lpszInFilename,
                               ZUL_DATA_BLOB* pdbMacedData) {
    return qvt::win::Guard(kGuard, [&] {
        return vqsign::HmacData(lpszHashAlg, pdbKeyBlob, pdbDataToMac, lpszInFilename,
                                pdbMacedData);
    });
}

namespace {

// The signer and the request of a signing record, as Sign and SignParts share them.
// VQSIGN_E_INVALIDARG without a certificate or a hash algorithm; a signer that cannot be
// found leaves the request without one.
HRESULT PrepareRequest(SIGN_OPN_PARAMS& params, Signer* signer, SignRequest* request) {
    // The caller's record tells that the key may sign; the field is rewritten as the
    // key-usage bit the signature stands for.
    if (params.pKeyInfo->dwKeyUsage & 2) params.pKeyInfo->dwKeyUsage = 0x80;
    // A missing or empty certificate is an error in the call, unlike one whose key is not found,
    // which still leads to output without a signer.
    const ZUL_DATA_BLOB* keyCert = params.pKeyInfo->keyCert;
    if (keyCert == nullptr || keyCert->pbData == nullptr || keyCert->cbData == 0 ||
        params.lpszHashAlg == nullptr) {
        return VQSIGN_E_INVALIDARG;
    }
    // The outcome shows in the certificate: FindSigner leaves it null on failure, and a null
    // signer in the request selects the path without one.
    FindSigner(*keyCert, signer);
    // The request borrows both handles, so the caller's Signer must live until the signing is
    // done.
    request->signer = signer->certificate.Get();
    request->provider = signer->key.Get();
    request->hashOid = params.lpszHashAlg;
    request->bare = params.bBare != 0;
    request->detached = params.bDetached != 0;
    request->innerOid = params.lpszInnerOID;
    request->certsToInclude = params.certsToInclude;
    return S_OK;
}

}  // namespace

// Picks the form by which pointers are set, in a fixed order: input file to output file, then
// input file to memory, then buffer to memory. With an input file, an output file and a blob all
// given, the output file is written and the blob is left alone.
STDMETHODIMP CVqSign::Sign(SIGN_OPN_PARAMS* pSignParams) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pSignParams == nullptr || pSignParams->pKeyInfo == nullptr) return VQSIGN_E_INVALIDARG;
        SIGN_OPN_PARAMS& params = *pSignParams;
        QVT_LOG_TRACE(kLogTag, "entering Sign(%s)", params.lpszHashAlg);
        Signer signer;
        SignRequest request;
        if (const HRESULT prepared = PrepareRequest(params, &signer, &request); FAILED(prepared)) {
            return prepared;
        }

        // Stays the result when no combination below fits, for example a buffer without a blob for
        // the signature.
        HRESULT hr = VQSIGN_E_INVALIDARG;
        if (params.lpszInFilename != nullptr && params.lpszOutFilename != nullptr) {
            hr = SignFileImpl(request, params.lpszInFilename, params.lpszOutFilename);
        } else if (params.lpszInFilename != nullptr && params.pSignedData != nullptr) {
            // A file signed into memory: through a temporary file, with the caller's choices.
            // The file is read back at once and deleted, so it is not flushed to disk.
            *params.pSignedData = ZUL_DATA_BLOB{0, nullptr};
            // SignFileImpl writes only to files, so the signature goes through this one. The
            // object must outlive the reading back, since the name is used until then.
            qvt::envelope::TemporaryFile signature;
            if (signature.Create() != ERROR_SUCCESS) return VQSIGN_E_INTERNAL;
            hr = SignFileImpl(request, params.lpszInFilename, signature.Name(),
                              qvt::win::Durability::Scratch);
            // VQSIGN_E_NO_SIGNER has the failure bit set, so SUCCEEDED alone would miss it and the
            // SignedData without signers would be lost.
            if (SUCCEEDED(hr) || hr == VQSIGN_E_NO_SIGNER) {
                qvt::signeddata::InputFile made;
                // The blob's length is a DWORD, so a larger signature cannot be handed out. A file
                // just under 4 GiB can pass the input check and still exceed this once the
                // signature is added.
                if (made.Open(signature.Name()) != ERROR_SUCCESS || made.Size() > UINT32_MAX) {
                    return VQSIGN_E_INTERNAL;
                }
                std::vector<BYTE> bytes(static_cast<size_t>(made.Size()));
                if (made.Read(bytes.data(), bytes.size()) != ERROR_SUCCESS) {
                    return VQSIGN_E_INTERNAL;
                }
                // Only a failed copy replaces `hr`; otherwise the signing's own result goes back,
                // so the caller still learns that there is no signer.
                const HRESULT handed = HandOut(bytes, params.pSignedData);
                if (FAILED(handed)) return handed;
            }
        } else if (params.pDataToSign != nullptr && params.pSignedData != nullptr &&
                   (params.pDataToSign->pbData != nullptr || params.pDataToSign->cbData == 0)) {
            *params.pSignedData = ZUL_DATA_BLOB{0, nullptr};
            // The signer, the request and the caller's buffer are all used in place, and the blob
            // was emptied first, so a failure does not leave an old pointer in it.
            hr = SignStringImpl(request, *params.pDataToSign, params.pSignedData);
        }
        QVT_LOG_TRACE(kLogTag, "leaving Sign(0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

STDMETHODIMP CVqSign::SignParts(SIGN_OPN_PARAMS* pSignParams, const CONTENT_PART* pParts,
                                DWORD nParts) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        // A null array is accepted when the count is 0, since there is then nothing to read from
        // it.
        if (pSignParams == nullptr || pSignParams->pKeyInfo == nullptr ||
            (pParts == nullptr && nParts != 0)) {
            return VQSIGN_E_INVALIDARG;
        }
        SIGN_OPN_PARAMS& params = *pSignParams;
        QVT_LOG_TRACE(kLogTag, "entering SignParts(%s, %lu parts)", params.lpszHashAlg,
                      static_cast<unsigned long>(nParts));
        // The parts replace both other kinds of input, so a record that also names a file or a
        // buffer is refused rather than one being chosen silently. Content is never carried here,
        // so the record must ask for a detached signature.
        if (params.bDetached == 0 || params.lpszInFilename != nullptr ||
            params.pDataToSign != nullptr ||
            (params.lpszOutFilename == nullptr && params.pSignedData == nullptr)) {
            return VQSIGN_E_INVALIDARG;
        }
        Signer signer;
        SignRequest request;
        if (const HRESULT prepared = PrepareRequest(params, &signer, &request); FAILED(prepared)) {
            return prepared;
        }
        // The blob is emptied only when it will receive the signature; with an output file it may
        // be null and is not touched.
        if (params.lpszOutFilename == nullptr) *params.pSignedData = ZUL_DATA_BLOB{0, nullptr};
        const HRESULT hr = SignPartsImpl(request, std::span(pParts, nParts), params.lpszOutFilename,
                                         params.pSignedData);
        QVT_LOG_TRACE(kLogTag, "leaving SignParts(0x%x)", static_cast<unsigned>(hr));
        return hr;
    });
}

// Releases what the other methods handed out. The type decides how the pointer is read, so it must
// match what was really allocated: a list passed as eByteArr would lose its entries, and a plain
// buffer passed as a list would be read as pointers.
STDMETHODIMP CVqSign::VqSignFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(
        qvt::win::HResultGuard(LogGuardFailure<kLogTag>, VQSIGN_E_INTERNAL), [&]() -> HRESULT {
            if (pDataToFree == nullptr) return S_OK;
            switch (type) {
                case eByteArr:
                    // Here the pointer is the buffer itself. For a key list, by contrast, it is
                    // the caller's record, and only what hangs from it is freed.
                    std::free(pDataToFree);
                    return S_OK;
                case eCSPInfo:
                    qvt::workbench::ReleaseCspInfo(*reinterpret_cast<CSPINFO*>(pDataToFree));
                    return S_OK;
                case eCSPInfoArr:
                    qvt::workbench::ReleaseCspInfoArr(*reinterpret_cast<CSPINFO_ARR*>(pDataToFree));
                    return S_OK;
                case eHashInfo:
                    qvt::workbench::ReleaseHashInfo(*reinterpret_cast<HASHINFO*>(pDataToFree));
                    return S_OK;
                case eHashInfoArr:
                    qvt::workbench::ReleaseHashInfoArr(
                        *reinterpret_cast<HASHINFO_ARR*>(pDataToFree));
                    return S_OK;
                case eKeyInfo:
                    qvt::workbench::ReleaseKeyInfo(*reinterpret_cast<_KEYINFO*>(pDataToFree));
                    return S_OK;
                case eKeyInfoArr: {
                    auto* list = reinterpret_cast<KEYINFO_ARR*>(pDataToFree);
                    // The entries go first because their texts can be reached only through the
                    // array.
                    for (DWORD i = 0; list->pKeys != nullptr && i < list->nKeys; ++i) {
                        qvt::workbench::ReleaseKeyInfo(list->pKeys[i]);
                    }
                    std::free(list->pKeys);
                    // With the pointer cleared, freeing the same list again does nothing: the loop
                    // stops at the null check, although nKeys keeps its value, and free accepts
                    // null.
                    list->pKeys = nullptr;
                    return S_OK;
                }
                case eZULDataBlob:
                    qvt::workbench::ReleaseBlobBytes(
                        *reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree));
                    return S_OK;
                default:
                    return VQSIGN_E_INVALIDARG;
            }
        });
}

// Answers at once without looking at its arguments, so the output blobs keep what the caller had
// in them.
STDMETHODIMP CVqSign::DoPasswordBasedMac(LPCSTR, ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, DWORD,
                                         ZUL_DATA_BLOB*, ZUL_DATA_BLOB*) {
    return VQSIGN_E_NOT_SUPPORTED;
}

STDMETHODIMP CVqSign::SetSilentMode(LONG) { return VQSIGN_E_NOT_SUPPORTED; }

}  // namespace vqsign
