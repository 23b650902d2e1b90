// The certificate collections of VqWBUtil: by kind, by subject, by issuer and serial number,
// and the signing certificates, each from the user's system stores in a fixed order.

#include <functional>

#include "Methods.h"
#include "mscapi/Addfns.h"

namespace vqwbutil {
namespace {

using namespace qvt::mscapi;

// How one store is searched: every certificate, those with a private key, or the trusted.
enum class Pass { All, WithKey, Trusted };

// One step of a search. The name is held as a bare pointer and not copied, which works because the
// names given in this file are string literals.
struct StorePass {
    const char* store;
    Pass pass;
};

// The stores of each kind, in order (VQ_TRUSTED_CERTS gets its order per method).
std::vector<StorePass> StoresOf(CERT_TYPE type, std::initializer_list<const char*> trustedOrder) {
    // The order of the entries becomes the order of the search. For VQ_TRUSTED_CERTS with the
    // order ADDRESSBOOK, MY, CA the result is ROOT with Pass::All, then those three with
    // Pass::Trusted.
    switch (type) {
        case VQ_USER_CERTS:
            return {{"MY", Pass::All}, {"ADDRESSBOOK", Pass::All}};
        case VQ_INTERMEDIATE_CA_CERTS:
            return {{"CA", Pass::All}};
        case VQ_CA_CERTS:
            return {{"ROOT", Pass::All}};
        case VQ_USER_CERTS_WITH_PVT_KEY:
            return {{"MY", Pass::WithKey}};
        case VQ_TRUSTED_CERTS: {
            std::vector<StorePass> stores{{"ROOT", Pass::All}};
            for (const char* name : trustedOrder) stores.push_back({name, Pass::Trusted});
            return stores;
        }
        default:
            return {};  // another kind: an empty list
    }
}

// Runs `collect` over each store of the kind and hands the collection out.
HRESULT Collect(CERT_TYPE type, std::initializer_list<const char*> trustedOrder,
                st_VQ_DATA_BLOB_LIST* list,
                const std::function<HRESULT(HCERTSTORE, Pass, CertCollection&)>& collect) {
    // Gathers the finds of all the stores. The caller's list is not touched until the last store
    // has succeeded, so a failure halfway returns before anything is written to it.
    CertCollection collection;
    // For a kind without stores the loop body does not run, and the copy below hands out an empty
    // collection instead of reporting an error.
    for (const StorePass& each : StoresOf(type, trustedOrder)) {
        const qvt::capi::StoreHandle store(CertOpenSystemStore(0, each.store));
        if (!store) return WBU_E_STORE_OPEN;
        if (const HRESULT hr = collect(store.Get(), each.pass, collection); FAILED(hr)) return hr;
    }
    return AddfnCopyVectorToArray(list, collection);
}

// The null test has to come first, since the other two read through the pointer. A blob with a
// pointer but a length of zero also counts as having no data.
bool HasData(const ZUL_DATA_BLOB* blob) {
    return blob != nullptr && blob->pbData != nullptr && blob->cbData != 0;
}

}  // namespace

// For the trusted kind this method searches ADDRESSBOOK before MY, while the two lookups below
// take MY first, so the order cannot simply be shared between them.
HRESULT EnumCertsOfSpecifiedType(CERT_TYPE type, st_VQ_DATA_BLOB_LIST* list) {
    if (list == nullptr) return WBU_E_INVALID_PARAMETER;
    return Collect(type, {"ADDRESSBOOK", "MY", "CA"}, list,
                   [](HCERTSTORE store, Pass pass, CertCollection& collection) {
                       // Only the trusted pass needs its own search. The other two share one call
                       // and differ in its last argument, which is true for Pass::WithKey and
                       // false for Pass::All.
                       return pass == Pass::Trusted
                                  ? AddfnGetTrustedCertsFromStore(store, collection)
                                  : AddfnEnumCertsInStore(store, collection, pass == Pass::WithKey);
                   });
}

HRESULT GetCertFromSubjectDN(ZUL_DATA_BLOB* subject, CERT_TYPE type, st_VQ_DATA_BLOB_LIST* list) {
    if (!HasData(subject) || list == nullptr) return WBU_E_INVALID_PARAMETER;
    // The lambda captures the subject pointer, not the bytes. That is enough because Collect runs
    // it before returning.
    return Collect(
        type, {"MY", "ADDRESSBOOK", "CA"}, list,
        [subject](HCERTSTORE store, Pass pass, CertCollection& collection) {
            return pass == Pass::Trusted
                       ? AddfnGetTrustedCertsFromStoreWithSubDN(store, subject, collection)
                       : AddfnFindCertsWithSubDn(store, subject, collection, pass == Pass::WithKey);
        });
}

HRESULT GetCertFromSrnoIssuerDN(ZUL_DATA_BLOB* issuer, ZUL_DATA_BLOB* serial, CERT_TYPE type,
                                st_VQ_DATA_BLOB_LIST* list) {
    // Issuer and serial number are both required; a request with just one of them is refused
    // before a store is opened.
    if (!HasData(issuer) || !HasData(serial) || list == nullptr) return WBU_E_INVALID_PARAMETER;
    return Collect(type, {"MY", "ADDRESSBOOK", "CA"}, list,
                   [issuer, serial](HCERTSTORE store, Pass pass, CertCollection& collection) {
                       return pass == Pass::Trusted
                                  ? AddfnGetTrustedCertsFromStoreWithSrNoIssuerDN(
                                        store, issuer, serial, collection)
                                  : AddfnFindCertsWithSrnoIssuerDN(
                                        store, issuer, serial, collection, pass == Pass::WithKey);
                   });
}

// Does not go through Collect, as there is no kind to choose stores by. A failure in ADDRESSBOOK
// also drops what MY had already yielded.
HRESULT EnumAllSigningCerts(st_VQ_DATA_BLOB_LIST* list) {
    if (list == nullptr) return WBU_E_INVALID_PARAMETER;
    CertCollection collection;
    for (const char* name : {"MY", "ADDRESSBOOK"}) {
        const qvt::capi::StoreHandle store(CertOpenSystemStore(0, name));
        if (!store) return WBU_E_STORE_OPEN;
        if (const HRESULT hr = AddfnEnumSigningCertsInStore(store.Get(), collection); FAILED(hr)) {
            return hr;
        }
    }
    return AddfnCopyVectorToArray(list, collection);
}

}  // namespace vqwbutil
