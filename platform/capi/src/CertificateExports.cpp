// The certificate, store and name exports (capi/certificates.h).
#include <algorithm>
#include <cstring>

#include "Certificate.h"
#include "CertificateStore.h"
#include "Cms.h"
#include "Der.h"
#include "FlatBuffer.h"
#include "Handles.h"
#include "Key.h"
#include "Message.h"
#include "Names.h"
#include "OpenSsl.h"
#include "win/paths.h"
#include "win/strings.h"

namespace qvt::capi {
namespace {

// The algorithm identifier for RSA keys, the one algorithm CertGetPublicKeyLength measures; a key
// with another identifier gets NTE_BAD_ALGID there.
constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";
constexpr char kKeyUsageOid[] = "2.5.29.15";

// Blobs are equal when their bytes are, so two encodings of a name that differ only in letter case
// or string type do not match. The length test comes first, which keeps memcmp within both
// buffers, and empty blobs match without their pointers being read, since those may be null.
bool EqualBlob(const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b) {
    return a.cbData == b.cbData &&
           (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// The store of a handle, or nothing.
std::shared_ptr<StoreHandleRecord> FindStore(HCERTSTORE handle) {
    return StoreTable().Find(handle);
}

// ---- Key-provider information, kept as: type, flags, key spec, then the container's and
// the provider's names as counted UTF-16 texts, all little-endian.
void PutDword(PropertyBytes& out, DWORD value) {
    // The lowest byte goes first whatever the host's byte order: 0x00010203 is stored as 03 02 01
    // 00. DecodeKeyProvInfo reads it back the same way, so the two must change together.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The count in front is in UTF-16 units, not bytes, and no terminator is stored: "AB" becomes 02
// 00 00 00 41 00 42 00. A null text is written as a count of 0 and therefore comes back as an
// empty string, not as null.
void PutText(PropertyBytes& out, const char16_t* text) {
    const std::u16string_view view =
        text != nullptr ? std::u16string_view(text) : std::u16string_view();
    PutDword(out, static_cast<DWORD>(view.size()));
    for (char16_t c : view) {
        out.push_back(static_cast<BYTE>(c));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
}

// The order of these calls is the stored format, and DecodeKeyProvInfo reads the fields in the
// same order. Properties are kept as bytes, so reordering or adding a field makes values already
// stored unreadable or misread.
PropertyBytes EncodeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info) {
    PropertyBytes out;
    PutDword(out, info.dwProvType);
    PutDword(out, info.dwFlags);
    PutDword(out, info.dwKeySpec);
    PutText(out, info.pwszContainerName);
    PutText(out, info.pwszProvName);
    return out;
}

// The decoded form owns its texts, unlike CRYPT_KEY_PROV_INFO, which only points to them. It can
// therefore outlive the property bytes it was read from until CopyOutKeyProvInfo lays it out for
// the caller.
struct KeyProvInfo {
    DWORD type = 0, flags = 0, keySpec = 0;
    std::u16string container, provider;
};

// Reads what EncodeKeyProvInfo wrote, giving nothing for bytes that are cut short or carry extra
// data. The shortest valid input has 20 bytes: three numbers of 4 bytes each and two zero counts.
std::optional<KeyProvInfo> DecodeKeyProvInfo(const PropertyBytes& bytes) {
    size_t at = 0;
    auto dword = [&](DWORD* value) {
        // The position never passes the end, because both readers check the remaining length
        // before they advance. That is what keeps this unsigned subtraction from wrapping round.
        if (bytes.size() - at < 4) return false;
        *value = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                 static_cast<DWORD>(bytes[at + 3]) << 24;
        at += 4;
        return true;
    };
    auto text = [&](std::u16string* value) {
        DWORD length = 0;
        // The remaining bytes are halved rather than the count doubled, because a large stored
        // count times two could overflow a DWORD and pass the test. With 6 bytes left, a count of
        // 3 is accepted and a count of 4 refused.
        if (!dword(&length) || (bytes.size() - at) / 2 < length) return false;
        for (DWORD i = 0; i < length; ++i, at += 2)
            value->push_back(static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8));
        return true;
    };
    KeyProvInfo info;
    // The operands run from left to right and stop at the first failure, so each field is read
    // from where the one before it ended. The last test refuses bytes left over after the provider
    // name.
    if (!dword(&info.type) || !dword(&info.flags) || !dword(&info.keySpec) ||
        !text(&info.container) || !text(&info.provider) || at != bytes.size()) {
        return std::nullopt;
    }
    return info;
}

// Builds the record and both names through one FlatBuffer, so the caller gets them in the single
// block at `output` and has no separate strings to free.
Status CopyOutKeyProvInfo(const KeyProvInfo& info, void* output, DWORD* size) {
    return LayOut(
        [&](FlatBuffer& buffer) {
            auto* record = buffer.Array<CRYPT_KEY_PROV_INFO>(1);
            auto text = [&](const std::u16string& value) {
                // One unit more than the text is asked for, to hold the terminating zero. The copy
                // below writes only the text itself, so the terminator relies on the buffer
                // handing out zeroed units.
                char16_t* at = buffer.Array<char16_t>(value.size() + 1);
                std::copy(value.begin(), value.end(), at);
                return at;
            };
            record->pwszContainerName = text(info.container);
            record->pwszProvName = text(info.provider);
            record->dwProvType = info.type;
            record->dwFlags = info.flags;
            record->dwKeySpec = info.keySpec;
        },
        output, size);
}

// ---- Searching ----------------------------------------------------------------------------------

bool Matches(const Certificate& certificate, DWORD findType, const void* para) {
    const CERT_INFO& info = certificate.Info();
    switch (findType) {
        case CERT_FIND_ANY:
            return true;
        case CERT_FIND_SHA1_HASH: {
            const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(para);
            // The length has to be exactly that of the digest before the bytes are compared; a
            // shorter prefix of the hash does not match and is not read past its end.
            return hash->cbData == 20 &&
                   std::memcmp(hash->pbData, certificate.Sha1().data(), 20) == 0;
        }
        case CERT_FIND_MD5_HASH: {
            const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(para);
            return hash->cbData == 16 &&
                   std::memcmp(hash->pbData, certificate.Md5().data(), 16) == 0;
        }
        case CERT_FIND_SUBJECT_NAME:
            return EqualBlob(info.Subject, *static_cast<const CERT_NAME_BLOB*>(para));
        case CERT_FIND_ISSUER_NAME:
            return EqualBlob(info.Issuer, *static_cast<const CERT_NAME_BLOB*>(para));
        case CERT_FIND_SUBJECT_CERT:
            // The order of the arguments matters: the caller's CERT_INFO is the identifier, and
            // the certificate under test is what it may name.
            return NamesCertificate(*static_cast<const CERT_INFO*>(para), info);
        case CERT_FIND_KEY_IDENTIFIER: {
            const auto* keyId = static_cast<const CRYPT_HASH_BLOB*>(para);
            // The identifier is taken from the certificate's own extension, so a certificate
            // without a well-formed one cannot be found this way. No identifier is computed from
            // the public key in its place.
            const auto subjectKeyId = SubjectKeyIdOf(info);
            return subjectKeyId && subjectKeyId->size() == keyId->cbData &&
                   (keyId->cbData == 0 ||
                    std::memcmp(subjectKeyId->data(), keyId->pbData, keyId->cbData) == 0);
        }
        case CERT_FIND_EXISTING: {
            const auto existing = FindContext(static_cast<PCCERT_CONTEXT>(para));
            // Sameness is judged by the SHA-1 of the encoding, so a context from another store, or
            // from no store, finds its counterpart here. An unknown context matches nothing.
            return existing && existing->entry->Cert().Sha1() == certificate.Sha1();
        }
        default:
            return false;
    }
}

// Must list the same types as the switch in Matches. A type handled only there would be refused
// with E_INVALIDARG before the search, and a type listed only here would fall to the default and
// always end in CRYPT_E_NOT_FOUND.
bool KnownFindType(DWORD findType) {
    switch (findType) {
        case CERT_FIND_ANY:
        case CERT_FIND_SHA1_HASH:
        case CERT_FIND_MD5_HASH:
        case CERT_FIND_SUBJECT_NAME:
        case CERT_FIND_ISSUER_NAME:
        case CERT_FIND_SUBJECT_CERT:
        case CERT_FIND_EXISTING:
        case CERT_FIND_KEY_IDENTIFIER:
            return true;
        default:
            return false;
    }
}

// The next entry of the store after `previous` (freed) that `accept` takes.
template <class Accept>
Status FindNext(HCERTSTORE handle, PCCERT_CONTEXT previous, Accept&& accept, PCCERT_CONTEXT* out) {
    // A bad store handle is noticed here but reported only after `previous` has been dealt with,
    // so that a caller who loops over a store gives up its previous context on this failure too.
    const auto record = FindStore(handle);
    std::optional<ContextView> from;
    if (previous != nullptr) {
        // The view is taken before the release, because the context may be gone afterwards while
        // its entry is still needed as the place to continue from. A context that is not known
        // cannot be released, so that case returns at once.
        from = FindContext(previous);
        if (!from) return E_INVALIDARG;
        ReleaseContext(previous);
    }
    if (record == nullptr) return ERROR_INVALID_HANDLE;
    const StoredCertificate* after = from ? from->entry.get() : nullptr;
    // An entry marks a position only in its own store, so a context from another store cannot be
    // continued from. The stores are compared, not the handles.
    if (from && from->store != record->store) return E_INVALIDARG;
    // With no previous context `after` is null and the walk starts at the first entry. Each
    // refused entry becomes the position for the next step, so the loop ends when the store has
    // nothing further.
    for (auto entry = record->store->After(after); entry != nullptr;
         entry = record->store->After(entry.get())) {
        if (accept(entry->Cert())) {
            *out = NewContext(entry, record->store, handle);
            return ERROR_SUCCESS;
        }
    }
    return CRYPT_E_NOT_FOUND;
}

Status OpenSystemStore(std::string name, bool machine, DWORD flags,
                       std::shared_ptr<CertificateStore>* out) {
    // The name becomes a single folder name below, so separators and the two dot names are
    // refused; "../X" would otherwise lead out of the SystemCertificates folder, and an empty name
    // would mean that folder itself.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
        name == "..") {
        return E_INVALIDARG;
    }
    // Store names are matched without regard to case by turning them to upper case: "My" and "MY"
    // both open the folder MY. The parameter is an unsigned char because toupper is undefined for
    // negative values, which a plain char may hold for non-ASCII bytes.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    const std::filesystem::path folder =
        std::filesystem::path(machine ? win::MachineRoot() : win::SystemRoot()) / "Crypto" /
        "SystemCertificates" / name;
    return CertificateStore::OpenFolder(folder, (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0,
                                        (flags & CERT_STORE_READONLY_FLAG) != 0, out);
}

// A memory store of certificates given by their encodings, in that order.
Status MemoryStoreOf(const std::vector<std::vector<BYTE>>& encodings,
                     std::shared_ptr<CertificateStore>* out) {
    // The store is built in a local and handed over only when every encoding has been parsed and
    // added. One bad certificate fails the whole call and leaves `out` untouched.
    auto store = std::make_shared<CertificateStore>();
    for (const auto& encoded : encodings) {
        std::shared_ptr<const Certificate> certificate;
        Status status = Certificate::Parse(encoded, &certificate);
        std::shared_ptr<StoredCertificate> added;
        if (status == ERROR_SUCCESS)
            status = store->Add(std::move(certificate), {}, CERT_STORE_ADD_ALWAYS, &added);
        if (status != ERROR_SUCCESS) return status;
    }
    *out = std::move(store);
    return ERROR_SUCCESS;
}

// The certificates of a PKCS#7 SignedData, in a ContentInfo or bare, in message order.
Status OpenPkcs7Store(const CRYPT_DATA_BLOB* blob, std::shared_ptr<CertificateStore>* out) {
    if (blob->pbData == nullptr && blob->cbData != 0) return E_INVALIDARG;
    const std::span<const BYTE> encoded(blob->pbData, blob->cbData);
    // The two decodings cover the two forms the message may take, the second being tried only when
    // the first gives nothing. Input that fits neither is reported as CRYPT_E_ASN1_BADTAG,
    // whichever way it failed.
    CmsPtr cms = DecodeSignedData(encoded, false);
    if (cms == nullptr) cms = DecodeSignedData(encoded, true);
    if (cms == nullptr) return CRYPT_E_ASN1_BADTAG;
    return MemoryStoreOf(CertificatesOf(cms.get()), out);
}

// The common end of both ways to add a certificate. The disposition is passed to the store, which
// decides about duplicates, and the new context is made only if the caller asked for one; the
// caller then has to free it. On a failed add the caller's pointer is set to null.
Status AddToStore(HCERTSTORE handle, std::shared_ptr<const Certificate> certificate,
                  std::map<DWORD, PropertyBytes> properties, DWORD disposition,
                  PCCERT_CONTEXT* out) {
    const auto record = FindStore(handle);
    if (record == nullptr) return ERROR_INVALID_HANDLE;
    std::shared_ptr<StoredCertificate> added;
    const Status status =
        record->store->Add(std::move(certificate), std::move(properties), disposition, &added);
    if (out != nullptr)
        *out = status == ERROR_SUCCESS ? NewContext(added, record->store, handle) : nullptr;
    return status;
}

}  // namespace

}  // namespace qvt::capi

using namespace qvt::capi;

// ---- Contexts -----------------------------------------------------------------------------------

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    return ExportPointer<PCCERT_CONTEXT>([&](PCCERT_CONTEXT* out) -> Status {
        // The encoding type may carry other bits, such as PKCS_7_ASN_ENCODING, as long as the
        // X.509 bit is among them.
        if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return E_INVALIDARG;
        if (pbCertEncoded == nullptr && cbCertEncoded != 0) return E_INVALIDARG;
        std::shared_ptr<const Certificate> certificate;
        const Status status = Certificate::Parse({pbCertEncoded, cbCertEncoded}, &certificate);
        if (status != ERROR_SUCCESS) return status;
        *out = NewContext(std::make_shared<StoredCertificate>(std::move(certificate)), nullptr,
                          nullptr);
        return ERROR_SUCCESS;
    });
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    return ExportPointer<PCCERT_CONTEXT>([&](PCCERT_CONTEXT* out) -> Status {
        // The caller gets the same pointer back, with one more hold on it, not a copy. Each
        // duplicate therefore needs its own CertFreeCertificateContext, and a property set through
        // one is seen through the other.
        if (!HoldContext(pCertContext)) return E_INVALIDARG;
        *out = pCertContext;
        return ERROR_SUCCESS;
    });
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    return Export([&]() -> Status {
        // Freeing null succeeds and does nothing. A pointer that ReleaseContext does not accept
        // gives FALSE with E_INVALIDARG.
        if (pCertContext == nullptr) return ERROR_SUCCESS;
        return ReleaseContext(pCertContext) ? ERROR_SUCCESS : E_INVALIDARG;
    });
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData) {
    return Export([&]() -> Status {
        const auto context = FindContext(pCertContext);
        if (!context || pcbData == nullptr) return E_INVALIDARG;
        const Certificate& certificate = context->entry->Cert();
        auto* bytes = static_cast<BYTE*>(pvData);
        // The two hashes come from the certificate itself and not from the stored properties. The
        // remaining cases read what CertSetCertificateContextProperty or an add left on the entry.
        switch (dwPropId) {
            case CERT_SHA1_HASH_PROP_ID:
                return CopyOut(certificate.Sha1(), bytes, pcbData);
            case CERT_MD5_HASH_PROP_ID:
                return CopyOut(certificate.Md5(), bytes, pcbData);
            case CERT_KEY_PROV_INFO_PROP_ID: {
                const auto stored = context->entry->Property(dwPropId);
                // Stored bytes that cannot be decoded are treated like a missing property, so the
                // caller sees CRYPT_E_NOT_FOUND in both cases.
                const auto info = stored ? DecodeKeyProvInfo(*stored) : std::nullopt;
                if (!info) return CRYPT_E_NOT_FOUND;
                return CopyOutKeyProvInfo(*info, pvData, pcbData);
            }
            case CERT_KEY_SPEC_PROP_ID: {
                // A key spec set in its own right wins. Without one, the answer is taken from the
                // key-provider information, so a caller who set only that property can still ask
                // for the key spec.
                if (const auto stored = context->entry->Property(dwPropId))
                    return CopyOut(*stored, bytes, pcbData);
                const auto provider = context->entry->Property(CERT_KEY_PROV_INFO_PROP_ID);
                const auto info = provider ? DecodeKeyProvInfo(*provider) : std::nullopt;
                if (!info) return CRYPT_E_NOT_FOUND;
                return CopyOutDword(info->keySpec, bytes, pcbData);
            }
            default: {
                const auto stored = context->entry->Property(dwPropId);
                if (!stored) return CRYPT_E_NOT_FOUND;
                return CopyOut(*stored, bytes, pcbData);
            }
        }
    });
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData) {
    return Export([&]() -> Status {
        (void)dwFlags;
        const auto context = FindContext(pCertContext);
        if (!context) return E_INVALIDARG;
        // Stays empty when `pvData` is null, and an empty value is how the removal of the property
        // is passed on. This differs from a blob of zero bytes, which sets a property that exists
        // but has no content.
        std::optional<PropertyBytes> value;
        if (pvData != nullptr) {
            switch (dwPropId) {
                case CERT_SHA1_HASH_PROP_ID:
                case CERT_MD5_HASH_PROP_ID:
                    return E_INVALIDARG;  // computed from the encoding
                case CERT_KEY_PROV_INFO_PROP_ID:
                    // The structure's texts belong to the caller, so they are encoded into bytes
                    // here and no pointer to them is kept.
                    value = EncodeKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(pvData));
                    break;
                case CERT_KEY_SPEC_PROP_ID: {
                    const auto* spec = static_cast<const BYTE*>(pvData);
                    // The DWORD is kept as its four bytes in memory order, and
                    // CertGetCertificateContextProperty copies the same bytes back, so the value
                    // survives unchanged.
                    value = PropertyBytes(spec, spec + sizeof(DWORD));
                    break;
                }
                default: {
                    // Other properties are passed as a CRYPT_DATA_BLOB.
                    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
                    if (blob->pbData == nullptr && blob->cbData != 0) return E_INVALIDARG;
                    value = PropertyBytes(blob->pbData, blob->pbData + blob->cbData);
                    break;
                }
            }
        }
        // A context made by CertCreateCertificateContext has no store, so the property is set on
        // its entry directly and that cannot be refused. Otherwise the change goes through the
        // store, whose status is returned.
        if (context->store == nullptr) {
            context->entry->SetProperty(dwPropId, std::move(value));
            return ERROR_SUCCESS;
        }
        return context->store->SetProperty(*context->entry, dwPropId, std::move(value));
    });
}

// ---- Stores -------------------------------------------------------------------------------------

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv,
                         DWORD dwFlags, const void* pvPara) {
    return ExportPointer<HCERTSTORE>([&](HCERTSTORE* out) -> Status {
        (void)dwEncodingType;
        std::shared_ptr<CertificateStore> store;
        Status status = ERROR_SUCCESS;
        // Only the system providers look at the location. There, 0 counts as the current user,
        // since only CERT_SYSTEM_STORE_LOCAL_MACHINE selects the machine's folder, and other
        // locations are refused.
        const DWORD location = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
        // The provider constants are small numbers cast to string pointers, so pointers are
        // compared and the text is never read. A provider given by name as a real string therefore
        // ends in the last branch.
        if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) {
            store = std::make_shared<CertificateStore>();
        } else if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A ||
                   lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W) {
            if (pvPara == nullptr) return E_INVALIDARG;
            if (location != 0 && location != CERT_SYSTEM_STORE_CURRENT_USER &&
                location != CERT_SYSTEM_STORE_LOCAL_MACHINE) {
                return E_INVALIDARG;
            }
            const std::string name =
                lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A
                    ? std::string(static_cast<const char*>(pvPara))
                    : qvt::win::Utf16ToUtf8(static_cast<const char16_t*>(pvPara));
            status =
                OpenSystemStore(name, location == CERT_SYSTEM_STORE_LOCAL_MACHINE, dwFlags, &store);
        } else if (lpszStoreProvider == CERT_STORE_PROV_PKCS7) {
            if (pvPara == nullptr) return E_INVALIDARG;
            status = OpenPkcs7Store(static_cast<const CRYPT_DATA_BLOB*>(pvPara), &store);
        } else if (lpszStoreProvider == CERT_STORE_PROV_MSG) {
            std::vector<std::vector<BYTE>> certificates;
            // The parameter is a message handle, which is a plain void pointer; the cast only
            // removes the const that `pvPara` carries. The certificates are taken out as encodings
            // and parsed anew, so the store does not depend on the message.
            status = MessageCertificates(const_cast<void*>(pvPara), &certificates);
            if (status == ERROR_SUCCESS) status = MemoryStoreOf(certificates, &store);
        } else {
            return ERROR_FILE_NOT_FOUND;  // no such store provider
        }
        if (status != ERROR_SUCCESS) return status;
        auto record = std::make_shared<StoreHandleRecord>();
        record->store = std::move(store);
        // The provider handle is recorded only when the caller has not kept its release for itself
        // with CERT_STORE_NO_CRYPT_RELEASE_FLAG. This comes after the status check, so a failed
        // open leaves the provider with the caller.
        if ((dwFlags & CERT_STORE_NO_CRYPT_RELEASE_FLAG) == 0) record->provider = hCryptProv;
        *out = StoreTable().Add(std::move(record));
        return *out != nullptr ? ERROR_SUCCESS : static_cast<Status>(ERROR_NOT_ENOUGH_MEMORY);
    });
}

HCERTSTORE CertOpenSystemStore(HCRYPTPROV hProv, LPCSTR szSubsystemProtocol) {
    // The flags name only the current user's location. The store is therefore opened for writing
    // and need not exist yet, and the provider handle is recorded with it. A null name is refused
    // by CertOpenStore.
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, hProv,
                         CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    return Export([&]() -> Status {
        if (hCertStore == nullptr) return ERROR_SUCCESS;
        // Taking the record out of the table makes the handle unknown, while the local pointer
        // still keeps the store alive for the count below.
        const auto record = StoreTable().Remove(hCertStore);
        if (record == nullptr) return ERROR_INVALID_HANDLE;
        // Contexts keep their store alive (even with the force flag, so none dangles).
        if ((dwFlags & CERT_CLOSE_STORE_CHECK_FLAG) != 0 && ContextsOf(*record->store) > 0) {
            SetLastError(CRYPT_E_PENDING_CLOSE);
        }
        return ERROR_SUCCESS;
    });
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    return ExportPointer<PCCERT_CONTEXT>([&](PCCERT_CONTEXT* out) {
        // Accepts every entry, so the usual loop of passing back the last result visits the whole
        // store. The loop frees each context as it goes; a caller who stops early must free the
        // last one.
        return FindNext(
            hCertStore, pPrevCertContext, [](const Certificate&) { return true; }, out);
    });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
    return ExportPointer<PCCERT_CONTEXT>([&](PCCERT_CONTEXT* out) -> Status {
        (void)dwCertEncodingType;
        (void)dwFindFlags;
        if (!KnownFindType(dwFindType) || (dwFindType != CERT_FIND_ANY && pvFindPara == nullptr)) {
            // FindNext is not reached on this path, so the previous context is released here to
            // keep the rule that a search consumes it.
            if (pPrevCertContext != nullptr) ReleaseContext(pPrevCertContext);
            return E_INVALIDARG;
        }
        return FindNext(
            hCertStore, pPrevCertContext,
            [&](const Certificate& certificate) {
                return Matches(certificate, dwFindType, pvFindPara);
            },
            out);
    });
}

PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                  PCERT_INFO pCertId) {
    // A null `pCertId` needs no test here, because the search refuses a null parameter for this
    // find type.
    return CertFindCertificateInStore(hCertStore, dwCertEncodingType, 0, CERT_FIND_SUBJECT_CERT,
                                      pCertId, nullptr);
}

PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE hCertStore,
                                                 PCCERT_CONTEXT pSubjectContext,
                                                 PCCERT_CONTEXT pPrevIssuerContext,
                                                 DWORD* pdwFlags) {
    return ExportPointer<PCCERT_CONTEXT>([&](PCCERT_CONTEXT* out) -> Status {
        const auto subject = FindContext(pSubjectContext);
        // Flags are requests for checks, and only the signature and time checks are known. Any
        // other bit is refused rather than left set, where it would read as a check that failed.
        if (!subject || pdwFlags == nullptr ||
            (*pdwFlags & ~(CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG)) != 0) {
            if (pPrevIssuerContext != nullptr) ReleaseContext(pPrevIssuerContext);
            return E_INVALIDARG;
        }
        const Certificate& certificate = subject->entry->Cert();
        // Decided by comparing the names alone, without checking a signature. Such a certificate
        // would otherwise be found as its own issuer, and a caller climbing the chain would never
        // stop.
        if (EqualBlob(certificate.Info().Issuer, certificate.Info().Subject)) {
            if (pPrevIssuerContext != nullptr) ReleaseContext(pPrevIssuerContext);
            return CRYPT_E_SELF_SIGNED;
        }
        // Candidates are chosen by name only, so several can qualify, for instance after an issuer
        // renewed its key. The caller reaches the next one by passing the last result back as
        // `pPrevIssuerContext`.
        const Status status = FindNext(
            hCertStore, pPrevIssuerContext,
            [&](const Certificate& candidate) {
                return EqualBlob(candidate.Info().Subject, certificate.Info().Issuer);
            },
            out);
        if (status != ERROR_SUCCESS) return status;
        // A passed check clears its bit, and a failed one leaves it set while the call still
        // succeeds. If both are requested, the signature verifies and the subject has expired,
        // only CERT_STORE_TIME_VALIDITY_FLAG remains. The time checked is the subject's, not the
        // issuer's.
        if ((*pdwFlags & CERT_STORE_SIGNATURE_FLAG) != 0 &&
            certificate.SignedBy(FindContext(*out)->entry->Cert())) {
            *pdwFlags &= ~CERT_STORE_SIGNATURE_FLAG;
        }
        if ((*pdwFlags & CERT_STORE_TIME_VALIDITY_FLAG) != 0 &&
            CertVerifyTimeValidity(nullptr, const_cast<CERT_INFO*>(&certificate.Info())) == 0) {
            *pdwFlags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
        }
        return ERROR_SUCCESS;
    });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext) {
    return Export([&]() -> Status {
        if (ppStoreContext != nullptr) *ppStoreContext = nullptr;
        const auto context = FindContext(pCertContext);
        if (!context) return E_INVALIDARG;
        // The parsed certificate is shared, not copied, which its immutability allows. The
        // properties go along, so key-provider information set on the source context reaches the
        // store.
        return AddToStore(hCertStore, context->entry->SharedCert(), context->entry->Properties(),
                          dwAddDisposition, ppStoreContext);
    });
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                      const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
    return Export([&]() -> Status {
        if (ppCertContext != nullptr) *ppCertContext = nullptr;
        if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) return E_INVALIDARG;
        if (pbCertEncoded == nullptr && cbCertEncoded != 0) return E_INVALIDARG;
        std::shared_ptr<const Certificate> certificate;
        const Status status = Certificate::Parse({pbCertEncoded, cbCertEncoded}, &certificate);
        if (status != ERROR_SUCCESS) return status;
        // A bare encoding brings no properties, hence the empty map.
        return AddToStore(hCertStore, std::move(certificate), {}, dwAddDisposition, ppCertContext);
    });
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    return Export([&]() -> Status {
        const auto context = FindContext(pCertContext);
        if (!context) return E_INVALIDARG;
        // The context is released before the store is examined, so the caller has lost it whether
        // or not the removal succeeds. The view taken above still gives access to the entry and
        // its store.
        ReleaseContext(pCertContext);
        if (context->store == nullptr) return E_INVALIDARG;  // a context of its own is in no store
        return context->store->Remove(*context->entry);
    });
}

// ---- Reading certificates -----------------------------------------------------------------------

LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, PCERT_INFO pCertInfo) {
    if (pCertInfo == nullptr) return 0;
    FILETIME now;
    if (pTimeToVerify == nullptr) {
        GetSystemTimeAsFileTime(&now);
        pTimeToVerify = &now;
    }
    // Both ends belong to the validity period: a time equal to NotBefore or NotAfter gives 0. An
    // earlier time gives -1 and a later one gives 1.
    if (CompareFileTime(pTimeToVerify, &pCertInfo->NotBefore) < 0) return -1;
    if (CompareFileTime(pTimeToVerify, &pCertInfo->NotAfter) > 0) return 1;
    return 0;
}

BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage,
                             DWORD cbKeyUsage) {
    (void)dwCertEncodingType;
    // Tells apart the two ways of having nothing to return. A missing extension leaves this false
    // while the lambda succeeds; a malformed one is an error of its own.
    bool present = false;
    const BOOL ok = Export([&]() -> Status {
        if (pCertInfo == nullptr) return E_INVALIDARG;
        const CERT_EXTENSION* found = nullptr;
        for (DWORD i = 0; i < pCertInfo->cExtension && found == nullptr; ++i) {
            if (std::strcmp(pCertInfo->rgExtension[i].pszObjId, kKeyUsageOid) == 0)
                found = &pCertInfo->rgExtension[i];
        }
        if (found == nullptr) return ERROR_SUCCESS;
        // KeyUsage ::= BIT STRING (RFC 5280 section 4.2.1.3).
        const auto bits = der::Whole({found->Value.pbData, found->Value.cbData});
        // The value must be exactly one BIT STRING. Its content starts with the octet that counts
        // unused bits, so empty content is malformed, and this test is also what permits the
        // subspan below.
        if (!bits || bits->tag != der::kBitString || bits->content.empty())
            return CRYPT_E_ASN1_BADTAG;
        if (pbKeyUsage != nullptr && cbKeyUsage > 0) {
            // The buffer is cleared first, so bytes beyond the encoded usage read as zero, and a
            // longer usage is cut to the buffer. For the value 03 02 05 A0 the count octet 05 is
            // skipped, and a two-byte buffer receives A0 00.
            std::memset(pbKeyUsage, 0, cbKeyUsage);
            const auto usage = bits->content.subspan(1);
            std::memcpy(pbKeyUsage, usage.data(), std::min<size_t>(usage.size(), cbKeyUsage));
        }
        present = true;
        return ERROR_SUCCESS;
    });
    if (ok && !present) {
        SetLastError(0);  // no key-usage extension: FALSE, and no error
        return FALSE;
    }
    return ok;
}

DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey) {
    // Zero is the answer for every failure, since the function has no other way to return one; the
    // lambda's status tells the reasons apart.
    DWORD bits = 0;
    Export([&]() -> Status {
        (void)dwCertEncodingType;
        if (pPublicKey == nullptr || pPublicKey->Algorithm.pszObjId == nullptr) return E_INVALIDARG;
        if (std::strcmp(pPublicKey->Algorithm.pszObjId, kRsaOid) != 0) return NTE_BAD_ALGID;
        // The key's BIT STRING holds an RSAPublicKey.
        const EvpPkey key =
            DecodeRsaPublicKey({pPublicKey->PublicKey.pbData, pPublicKey->PublicKey.cbData});
        if (key == nullptr) return CRYPT_E_ASN1_BADTAG;
        bits = static_cast<DWORD>(EVP_PKEY_get_bits(key.get()));
        return ERROR_SUCCESS;
    });
    return bits;
}

BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer,
                                         DWORD* pdwFlags) {
    return Export([&]() -> Status {
        const auto subject = FindContext(pSubject);
        if (!subject || pdwFlags == nullptr ||
            (*pdwFlags & ~(CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG)) != 0) {
            return E_INVALIDARG;
        }
        if ((*pdwFlags & CERT_STORE_SIGNATURE_FLAG) != 0) {
            // The issuer is looked up only when the signature is to be checked, so a caller who
            // asks only about the time may pass null for it.
            const auto issuer = FindContext(pIssuer);
            if (!issuer) return E_INVALIDARG;
            if (subject->entry->Cert().SignedBy(issuer->entry->Cert()))
                *pdwFlags &= ~CERT_STORE_SIGNATURE_FLAG;
        }
        // As in CertGetIssuerCertificateFromStore, a bit still set afterwards means that check
        // failed. The function returns TRUE all the same, so callers must look at the flags and
        // not only at the result.
        if ((*pdwFlags & CERT_STORE_TIME_VALIDITY_FLAG) != 0 &&
            CertVerifyTimeValidity(nullptr, pSubject->pCertInfo) == 0) {
            *pdwFlags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
        }
        return ERROR_SUCCESS;
    });
}

// ---- Names --------------------------------------------------------------------------------------

BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                       DWORD cbEncoded, DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo) {
    return Export([&]() -> Status {
        (void)dwCertEncodingType;
        (void)dwFlags;
        if (pcbStructInfo == nullptr || (pbEncoded == nullptr && cbEncoded != 0))
            return E_INVALIDARG;
        // A structure type is a constant in the form of a pointer, compared by value. Names are
        // the only structure decoded here; other types are reported as ERROR_FILE_NOT_FOUND.
        if (lpszStructType != QVT_CAPI_X509_NAME_STRUCT) return ERROR_FILE_NOT_FOUND;
        return DecodeName({pbEncoded, cbEncoded}, pvStructInfo, pcbStructInfo);
    });
}

PCERT_RDN_ATTR CertFindRDNAttr(LPCSTR pszObjId, PCERT_NAME_INFO pName) {
    return ExportPointer<PCERT_RDN_ATTR>([&](PCERT_RDN_ATTR* out) -> Status {
        if (pszObjId == nullptr || pName == nullptr) return E_INVALIDARG;
        // Goes through the name in its encoded order and stops at the first match, so of several
        // attributes with the same OID only the first can be found. The result points into the
        // caller's structure: it is not to be freed and lasts no longer than `pName`.
        for (DWORD i = 0; i < pName->cRDN; ++i) {
            for (DWORD j = 0; j < pName->rgRDN[i].cRDNAttr; ++j) {
                if (std::strcmp(pName->rgRDN[i].rgRDNAttr[j].pszObjId, pszObjId) == 0) {
                    *out = &pName->rgRDN[i].rgRDNAttr[j];
                    return ERROR_SUCCESS;
                }
            }
        }
        return CRYPT_E_NOT_FOUND;
    });
}

DWORD CertRDNValueToStr(DWORD dwValueType, PCERT_RDN_VALUE_BLOB pValue, LPSTR psz, DWORD csz) {
    DWORD written = 0;
    Export([&]() -> Status {
        const std::string text =
            pValue != nullptr ? RdnValueText(dwValueType, *pValue) : std::string();
        // Without a buffer the call only measures, and the result includes the terminator: "Acme"
        // gives 5.
        if (psz == nullptr || csz == 0) {
            written = static_cast<DWORD>(text.size() + 1);
            return ERROR_SUCCESS;
        }
        // One place is reserved for the terminator, so a short buffer gets a cut but terminated
        // text. "Acme" with `csz` 4 is written as "Acm" and the result is 4, the number of
        // characters written and not the number needed.
        const size_t copied = std::min<size_t>(text.size(), csz - 1);
        std::memcpy(psz, text.data(), copied);
        psz[copied] = '\0';
        written = static_cast<DWORD>(copied + 1);
        return ERROR_SUCCESS;
    });
    return written;
}

// ---- Certificate trust lists --------------------------------------------------------------------
namespace qvt::capi {
namespace {

// These two identify the digest by which a trust list names its subjects. CertFindSubjectInCTL
// compares them with the list's SubjectAlgorithm to choose which hash of a certificate to look
// for.
constexpr char kSha1Oid[] = "1.3.14.3.2.26";
constexpr char kMd5Oid[] = "1.2.840.113549.2.5";

// The certificates of the current user's "ROOT" store, read afresh.
std::vector<std::shared_ptr<const Certificate>> UserRoots() {
    std::shared_ptr<CertificateStore> roots;
    // Opened as existing and read-only because this is only a lookup. If the store cannot be
    // opened, the result is an empty list and not an error, so the caller has no roots to verify
    // with.
    if (OpenSystemStore("ROOT", false, CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                        &roots) != ERROR_SUCCESS) {
        return {};
    }
    return roots->Certificates();
}

}  // namespace
}  // namespace qvt::capi

BOOL CertAddEncodedCTLToStore(HCERTSTORE hCertStore, DWORD dwMsgAndCertEncodingType,
                              const BYTE* pbCtlEncoded, DWORD cbCtlEncoded, DWORD dwAddDisposition,
                              PCCTL_CONTEXT* ppCtlContext) {
    return Export([&]() -> Status {
        (void)dwMsgAndCertEncodingType;
        if (ppCtlContext != nullptr) *ppCtlContext = nullptr;
        if (pbCtlEncoded == nullptr && cbCtlEncoded != 0) return E_INVALIDARG;
        // The handle is checked before the list is parsed, so a bad handle is reported as such
        // even when the encoding is bad too.
        const auto record = FindStore(hCertStore);
        if (record == nullptr) return ERROR_INVALID_HANDLE;
        std::shared_ptr<const TrustList> list;
        Status status = TrustList::Parse({pbCtlEncoded, cbCtlEncoded}, &list);
        if (status != ERROR_SUCCESS) return status;
        std::shared_ptr<StoredTrustList> added;
        status = record->store->AddTrustList(std::move(list), dwAddDisposition, &added);
        if (status == ERROR_SUCCESS && ppCtlContext != nullptr) {
            *ppCtlContext = NewTrustListContext(added, record->store, hCertStore);
        }
        return status;
    });
}

PCCTL_CONTEXT CertEnumCTLsInStore(HCERTSTORE hCertStore, PCCTL_CONTEXT pPrevCtlContext) {
    return ExportPointer<PCCTL_CONTEXT>([&](PCCTL_CONTEXT* out) -> Status {
        std::optional<TrustListView> from;
        if (pPrevCtlContext != nullptr) {
            // Follows the same order as FindNext: take the view, release the context, then check
            // the store. The previous context is thus consumed even when the store handle turns
            // out to be invalid.
            from = FindTrustListContext(pPrevCtlContext);
            if (!from) return E_INVALIDARG;
            ReleaseTrustListContext(pPrevCtlContext);
        }
        const auto record = FindStore(hCertStore);
        if (record == nullptr) return ERROR_INVALID_HANDLE;
        if (from && from->store != record->store) return E_INVALIDARG;
        std::optional<std::vector<std::shared_ptr<const Certificate>>> roots;
        for (auto entry = record->store->TrustListAfter(from ? from->entry.get() : nullptr);
             entry != nullptr; entry = record->store->TrustListAfter(entry.get())) {
            // The roots are read when the first list comes up and then kept for the rest of this
            // call, so a store without further lists does not open the root store. The next call
            // reads them again and notices changes.
            if (!roots) roots = UserRoots();
            // Lists that fail are skipped, not reported, so a store that holds only such lists
            // enumerates as empty with CRYPT_E_NOT_FOUND.
            if (!entry->List().VerifiesWith(*roots)) {
                QVT_LOG_WARNING(kLogTag,
                                "a trust list whose signature does not verify is passed over");
                continue;
            }
            *out = NewTrustListContext(entry, record->store, hCertStore);
            return ERROR_SUCCESS;
        }
        return CRYPT_E_NOT_FOUND;
    });
}

PCCTL_CONTEXT CertDuplicateCTLContext(PCCTL_CONTEXT pCtlContext) {
    return ExportPointer<PCCTL_CONTEXT>([&](PCCTL_CONTEXT* out) -> Status {
        // Adds a hold and returns the same pointer, so each duplicate has to be freed with
        // CertFreeCTLContext.
        if (!HoldTrustListContext(pCtlContext)) return E_INVALIDARG;
        *out = pCtlContext;
        return ERROR_SUCCESS;
    });
}

BOOL CertFreeCTLContext(PCCTL_CONTEXT pCtlContext) {
    return Export([&]() -> Status {
        if (pCtlContext == nullptr) return ERROR_SUCCESS;
        return ReleaseTrustListContext(pCtlContext) ? ERROR_SUCCESS : E_INVALIDARG;
    });
}

PCTL_ENTRY CertFindSubjectInCTL(DWORD dwEncodingType, DWORD dwSubjectType, void* pvSubject,
                                PCCTL_CONTEXT pCtlContext, DWORD dwFlags) {
    return ExportPointer<PCTL_ENTRY>([&](PCTL_ENTRY* out) -> Status {
        (void)dwEncodingType;
        (void)dwFlags;
        const auto list = FindTrustListContext(pCtlContext);
        if (!list || pvSubject == nullptr) return E_INVALIDARG;
        const CTL_INFO& info = list->entry->List().Info();
        std::vector<BYTE> identifier;
        if (dwSubjectType == CTL_CERT_SUBJECT_TYPE) {
            const auto subject = FindContext(static_cast<PCCERT_CONTEXT>(pvSubject));
            if (!subject) return E_INVALIDARG;
            const Certificate& certificate = subject->entry->Cert();
            // The certificate has to be hashed in the way the list names its subjects, or no entry
            // could match. For a list that uses a digest other than these two, the answer is
            // NTE_BAD_ALGID and not a search without result.
            if (std::strcmp(info.SubjectAlgorithm.pszObjId, kSha1Oid) == 0) {
                identifier.assign(certificate.Sha1().begin(), certificate.Sha1().end());
            } else if (std::strcmp(info.SubjectAlgorithm.pszObjId, kMd5Oid) == 0) {
                identifier.assign(certificate.Md5().begin(), certificate.Md5().end());
            } else {
                return NTE_BAD_ALGID;
            }
        } else if (dwSubjectType == CTL_ANY_SUBJECT_TYPE) {
            const auto* any = static_cast<const CTL_ANY_SUBJECT_INFO*>(pvSubject);
            // A subject given with an algorithm must agree with the list's, since identifiers made
            // in different ways are not comparable. With no algorithm given, the identifier is
            // compared as it stands.
            if (any->SubjectAlgorithm.pszObjId != nullptr &&
                std::strcmp(any->SubjectAlgorithm.pszObjId, info.SubjectAlgorithm.pszObjId) != 0) {
                return CRYPT_E_NOT_FOUND;
            }
            identifier.assign(any->SubjectIdentifier.pbData,
                              any->SubjectIdentifier.pbData + any->SubjectIdentifier.cbData);
        } else {
            return E_INVALIDARG;
        }
        // The first entry with the same length and bytes is returned. It lies inside the list's
        // own CTL_INFO, so the caller must not free it and needs the list to stay alive while
        // using it.
        for (DWORD i = 0; i < info.cCTLEntry; ++i) {
            const CRYPT_DATA_BLOB& id = info.rgCTLEntry[i].SubjectIdentifier;
            if (id.cbData == identifier.size() &&
                (id.cbData == 0 || std::memcmp(id.pbData, identifier.data(), id.cbData) == 0)) {
                *out = &info.rgCTLEntry[i];
                return ERROR_SUCCESS;
            }
        }
        return CRYPT_E_NOT_FOUND;
    });
}
