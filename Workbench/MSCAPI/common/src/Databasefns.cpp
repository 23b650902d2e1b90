// Databasefns: certificates collected from stores, and the collection handed out as a blob
// list.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "log/QvtLog.h"
#include "mscapi/Addfns.h"

namespace qvt::mscapi {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

// Copies the bytes, because the certificate context they come from is freed as the walk moves on.
std::vector<BYTE> BytesOf(const CRYPTOAPI_BLOB& blob) {
    return {blob.pbData, blob.pbData + blob.cbData};
}

// The sizes are compared first; std::equal takes its length from `bytes` and would otherwise read
// past a shorter `data`.
bool Equal(const std::vector<BYTE>& bytes, const BYTE* data, DWORD size) {
    return bytes.size() == size && std::equal(bytes.begin(), bytes.end(), data);
}

// Asks only for the size of the property, which is enough to learn whether it exists; the key
// itself is not opened.
bool HasKeyProvider(PCCERT_CONTEXT context) {
    DWORD size = 0;
    return CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) !=
           FALSE;
}

// Calls `visit` with every certificate that `next` gives (next(previous) answers the one
// after `previous`, freeing it, as CertEnumCertificatesInStore and CertFindCertificateInStore
// do), until it answers an error. S_OK at the store's end, else the mapped error.
HRESULT Walk(const std::function<PCCERT_CONTEXT(PCCERT_CONTEXT)>& next,
             const std::function<HRESULT(PCCERT_CONTEXT)>& visit) {
    PCCERT_CONTEXT context = nullptr;
    // The context is valid only until the next step frees it, so a visitor must copy what it wants
    // to keep and must not free it.
    while ((context = next(context)) != nullptr) {
        const HRESULT hr = visit(context);
        if (FAILED(hr)) {
            // On this early exit the context is not passed to `next` again, so it has to be freed
            // here or it would leak.
            CertFreeCertificateContext(context);
            return hr;
        }
    }
    // Read straight after `next` answered null, before another call can replace the error that
    // tells the normal end from a failure.
    const DWORD error = GetLastError();
    return error == CRYPT_E_NOT_FOUND ? S_OK : VqWBUtil_CapError(kSystemError, error);
}

HRESULT WalkStore(HCERTSTORE store, const std::function<HRESULT(PCCERT_CONTEXT)>& visit) {
    return Walk(
        [store](PCCERT_CONTEXT previous) { return CertEnumCertificatesInStore(store, previous); },
        visit);
}

HRESULT WalkSubject(HCERTSTORE store, const ZUL_DATA_BLOB& subject,
                    const std::function<HRESULT(PCCERT_CONTEXT)>& visit) {
    // The blob only points to the caller's bytes, which must therefore stay unchanged until the
    // walk is over.
    CERT_NAME_BLOB name{subject.cbData, subject.pbData};
    return Walk(
        [&](PCCERT_CONTEXT previous) {
            return CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME,
                                              &name, previous);
        },
        visit);
}

// The search by issuer and serial number wants the serial least significant byte first: a
// reversed copy of the caller's big-endian bytes.
HRESULT WalkIssuerAndSerial(HCERTSTORE store, const ZUL_DATA_BLOB& issuer,
                            const ZUL_DATA_BLOB& serial,
                            const std::function<HRESULT(PCCERT_CONTEXT)>& visit) {
    // Bytes 0A 02 01 from the caller become 01 02 0A. The copy must outlive the walk, since `id`
    // points into it.
    std::vector<BYTE> reversed(serial.pbData, serial.pbData + serial.cbData);
    std::reverse(reversed.begin(), reversed.end());
    // This kind of search looks only at the issuer and the serial number, so the other fields can
    // stay zero.
    CERT_INFO id{};
    id.Issuer = {issuer.cbData, issuer.pbData};
    id.SerialNumber = {static_cast<DWORD>(reversed.size()), reversed.data()};
    return Walk(
        [&](PCCERT_CONTEXT previous) {
            return CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT,
                                              &id, previous);
        },
        visit);
}

// Only the pointers are tested: a blob with a pointer and length 0 counts as present.
bool Present(const ZUL_DATA_BLOB* blob) { return blob != nullptr && blob->pbData != nullptr; }

// Adds every certificate offered that is trusted and whose issuer and serial number are new.
std::function<HRESULT(PCCERT_CONTEXT)> AddTrusted(CertCollection& collection) {
    // The collection is captured by reference and must outlive the function returned.
    return [&collection](PCCERT_CONTEXT context) {
        bool trusted = false;
        // A trust check that fails stops the whole walk with its error, whereas a certificate
        // found untrusted is just passed over.
        const HRESULT hr = AddfnIsCertTrusted(context, trusted);
        if (FAILED(hr)) return hr;
        if (trusted && !collection.HasIssuerAndSerial(context)) collection.Add(context);
        return S_OK;
    };
}

std::function<HRESULT(PCCERT_CONTEXT)> AddEach(CertCollection& collection, bool withKey) {
    // Does not look for duplicates. AddfnEnumCertsInStore makes that check before it calls this;
    // the two AddfnFindCerts routines add every match, even one that the collection already holds.
    return [&collection, withKey](PCCERT_CONTEXT context) {
        if (!withKey || HasKeyProvider(context)) collection.Add(context);
        return S_OK;
    };
}

// Returns hr unchanged, so that the exit can be traced within the return statement. Calls rejected
// for a missing blob return earlier and leave no exit trace.
HRESULT Logged(const char* routine, HRESULT hr) {
    QVT_LOG_TRACE(kLogTag, "%s exiting 0x%x", routine, static_cast<unsigned>(hr));
    return hr;
}

}  // namespace

// An entry owns copies of the encoding, the issuer and the serial number, so it stays valid after
// the context and the store are gone. Duplicates are the caller's concern, through HasEncoding or
// HasIssuerAndSerial.
void CertCollection::Add(PCCERT_CONTEXT context) {
    entries_.push_back({{context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded},
                        BytesOf(context->pCertInfo->Issuer),
                        BytesOf(context->pCertInfo->SerialNumber)});
}

// Matches only a certificate that is identical byte for byte.
bool CertCollection::HasEncoding(PCCERT_CONTEXT context) const {
    return std::any_of(entries_.begin(), entries_.end(), [context](const Entry& entry) {
        return Equal(entry.encoding, context->pbCertEncoded, context->cbCertEncoded);
    });
}

// An issuer gives each serial number once, so the two together identify a certificate. Both serial
// numbers are in CryptoAPI's byte order here, so nothing needs to be reversed.
bool CertCollection::HasIssuerAndSerial(PCCERT_CONTEXT context) const {
    const CERT_INFO& info = *context->pCertInfo;
    return std::any_of(entries_.begin(), entries_.end(), [&info](const Entry& entry) {
        return Equal(entry.issuer, info.Issuer.pbData, info.Issuer.cbData) &&
               Equal(entry.serial, info.SerialNumber.pbData, info.SerialNumber.cbData);
    });
}

HRESULT AddfnEnumCertsInStore(HCERTSTORE store, CertCollection& collection, bool withKey) {
    QVT_LOG_TRACE(kLogTag, "AddfnEnumCertsInStore entered");
    return Logged("AddfnEnumCertsInStore", WalkStore(store, [&](PCCERT_CONTEXT context) {
                      // Checked before the key provider, so a certificate collected earlier,
                      // perhaps from another store, is not added twice.
                      if (collection.HasEncoding(context)) return S_OK;
                      return AddEach(collection, withKey)(context);
                  }));
}

HRESULT AddfnFindCertsWithSubDn(HCERTSTORE store, const ZUL_DATA_BLOB* subject,
                                CertCollection& collection, bool withKey) {
    QVT_LOG_TRACE(kLogTag, "AddfnFindCertsWithSubDn entered");
    if (!Present(subject)) return WBU_E_INVALID_PARAMETER;
    return Logged("AddfnFindCertsWithSubDn",
                  WalkSubject(store, *subject, AddEach(collection, withKey)));
}

HRESULT AddfnFindCertsWithSrnoIssuerDN(HCERTSTORE store, const ZUL_DATA_BLOB* issuer,
                                       const ZUL_DATA_BLOB* serial, CertCollection& collection,
                                       bool withKey) {
    QVT_LOG_TRACE(kLogTag, "AddfnFindCertsWithSrnoIssuerDN entered");
    if (!Present(issuer) || !Present(serial)) return WBU_E_INVALID_PARAMETER;
    return Logged("AddfnFindCertsWithSrnoIssuerDN",
                  WalkIssuerAndSerial(store, *issuer, *serial, AddEach(collection, withKey)));
}

HRESULT AddfnGetTrustedCertsFromStore(HCERTSTORE store, CertCollection& collection) {
    QVT_LOG_TRACE(kLogTag, "AddfnGetTrustedCertsFromStore entered");
    return Logged("AddfnGetTrustedCertsFromStore", WalkStore(store, AddTrusted(collection)));
}

HRESULT AddfnGetTrustedCertsFromStoreWithSubDN(HCERTSTORE store, const ZUL_DATA_BLOB* subject,
                                               CertCollection& collection) {
    QVT_LOG_TRACE(kLogTag, "AddfnGetTrustedCertsFromStoreWithSubDN entered");
    if (!Present(subject)) return WBU_E_INVALID_PARAMETER;
    return Logged("AddfnGetTrustedCertsFromStoreWithSubDN",
                  WalkSubject(store, *subject, AddTrusted(collection)));
}

HRESULT AddfnGetTrustedCertsFromStoreWithSrNoIssuerDN(HCERTSTORE store, const ZUL_DATA_BLOB* issuer,
                                                      const ZUL_DATA_BLOB* serial,
                                                      CertCollection& collection) {
    QVT_LOG_TRACE(kLogTag, "AddfnGetTrustedCertsFromStoreWithSrNoIssuerDN entered");
    if (!Present(issuer) || !Present(serial)) return WBU_E_INVALID_PARAMETER;
    return Logged("AddfnGetTrustedCertsFromStoreWithSrNoIssuerDN",
                  WalkIssuerAndSerial(store, *issuer, *serial, AddTrusted(collection)));
}

HRESULT AddfnEnumSigningCertsInStore(HCERTSTORE store, CertCollection& collection) {
    QVT_LOG_TRACE(kLogTag, "AddfnEnumSigningCertsInStore entered");
    return Logged(
        "AddfnEnumSigningCertsInStore", WalkStore(store, [&](PCCERT_CONTEXT context) {
            // Stays 0 when the certificate has no key usage; such a certificate is not restricted
            // and counts as a signing one. Usage 0xC0 is accepted, 0x20 is not.
            BYTE usage = 0;
            const bool hasUsage =
                CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, &usage, 1);
            // digitalSignature, the first bit of the key usage (RFC 5280 §4.2.1.3)
            if ((!hasUsage || (usage & 0x80) != 0) && !collection.HasIssuerAndSerial(context)) {
                collection.Add(context);
            }
            return S_OK;
        }));
}

// Moves the encodings into memory from calloc and malloc that then belongs to the caller, who must
// release each pbData and then the array with free. On success the collection is emptied; if
// memory runs out it keeps its entries and the list stays empty.
HRESULT AddfnCopyVectorToArray(st_VQ_DATA_BLOB_LIST* list, CertCollection& collection) {
    if (list == nullptr) return WBU_E_INVALID_PARAMETER;
    *list = {};
    const auto& entries = collection.Entries();
    if (entries.empty()) return S_OK;
    auto* blobs = static_cast<ZUL_DATA_BLOB*>(std::calloc(entries.size(), sizeof(ZUL_DATA_BLOB)));
    if (blobs == nullptr) return WBU_E_ALLOC_FAIL;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::vector<BYTE>& encoding = entries[i].encoding;
        // At least one byte is requested, because malloc(0) may answer null and would look like a
        // failure.
        blobs[i].pbData = static_cast<BYTE*>(std::malloc(std::max<size_t>(encoding.size(), 1)));
        if (blobs[i].pbData == nullptr) {
            // Only the blobs before i have memory of their own; they are released before the array
            // that holds their pointers.
            for (size_t j = 0; j < i; ++j) std::free(blobs[j].pbData);
            std::free(blobs);
            return WBU_E_ALLOC_FAIL;
        }
        std::memcpy(blobs[i].pbData, encoding.data(), encoding.size());
        blobs[i].cbData = static_cast<DWORD>(encoding.size());
    }
    // The list is filled in only when every copy has succeeded, so the caller never sees a partial
    // one.
    list->dwSizeOfList = static_cast<DWORD>(entries.size());
    list->pListOfBlob = blobs;
    collection = CertCollection();
    return S_OK;
}

}  // namespace qvt::mscapi
