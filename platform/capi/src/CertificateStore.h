// Certificate stores and the contexts handed out of them.
//
// A store is an ordered list of certificates, each with its properties. A memory store
// lives as long as its handle and the contexts taken from it; a system store also keeps
// every certificate and its properties in its folder (see capi/certificates.h for the
// layout), written as each change is made.
//
// A context (PCCERT_CONTEXT) is a CERT_CONTEXT inside a reference-counted record that also
// holds the certificate's entry and its store, so it stays valid, and its properties stay
// readable and writable, after the store's handle is closed. Contexts are found through a
// registry of live ones, so a pointer that is not one is refused rather than followed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Certificate.h"
#include "TrustList.h"

namespace qvt::capi {

using PropertyBytes = std::vector<BYTE>;

// One certificate held by a store (or by a context of its own) with its properties.
class StoredCertificate {
public:
    explicit StoredCertificate(std::shared_ptr<const Certificate> certificate,
                               std::map<DWORD, PropertyBytes> properties = {},
                               uint64_t sequence = 0)
        : certificate_(std::move(certificate)),
          properties_(std::move(properties)),
          sequence_(sequence) {}

    const Certificate& Cert() const { return *certificate_; }
    const std::shared_ptr<const Certificate>& SharedCert() const { return certificate_; }
    uint64_t Sequence() const { return sequence_; }

    std::optional<PropertyBytes> Property(DWORD id) const;
    std::map<DWORD, PropertyBytes> Properties() const;
    // Sets (or with nothing, removes) a property; answers the properties after the change.
    std::map<DWORD, PropertyBytes> SetProperty(DWORD id, std::optional<PropertyBytes> value);

private:
    const std::shared_ptr<const Certificate> certificate_;
    mutable std::mutex mutex_;
    std::map<DWORD, PropertyBytes> properties_;
    const uint64_t sequence_;  // the entry's place in a system store's folder
};

// One trust list held by a store.
class StoredTrustList {
public:
    StoredTrustList(std::shared_ptr<const TrustList> list, uint64_t sequence)
        : list_(std::move(list)), sequence_(sequence) {}
    const TrustList& List() const { return *list_; }
    uint64_t Sequence() const { return sequence_; }

private:
    const std::shared_ptr<const TrustList> list_;
    const uint64_t sequence_;
};

class CertificateStore {
public:
    // A new, empty store in memory.
    CertificateStore() = default;
    // A system store's folder, read now; made when missing unless openExisting.
    static Status OpenFolder(const std::filesystem::path& folder, bool openExisting, bool readOnly,
                             std::shared_ptr<CertificateStore>* out);

    CertificateStore(const CertificateStore&) = delete;
    CertificateStore& operator=(const CertificateStore&) = delete;

    // The entry after `previous` in the store's order (the first for null); null at the
    // end, or when `previous` is no longer in the store.
    std::shared_ptr<StoredCertificate> After(const StoredCertificate* previous) const;
    // The entry holding the same certificate (same SHA-1 hash), if any.
    std::shared_ptr<StoredCertificate> Same(const Certificate& certificate) const;

    // Adds a certificate with its properties under a CERT_STORE_ADD_* disposition.
    Status Add(std::shared_ptr<const Certificate> certificate,
               std::map<DWORD, PropertyBytes> properties, DWORD disposition,
               std::shared_ptr<StoredCertificate>* added);
    Status Remove(const StoredCertificate& entry);
    // Sets a property of one of this store's entries, and keeps it.
    Status SetProperty(StoredCertificate& entry, DWORD id, std::optional<PropertyBytes> value);

    // The trust list after `previous` (the first for null); null at the end.
    std::shared_ptr<StoredTrustList> TrustListAfter(const StoredTrustList* previous) const;
    // Adds a trust list under a CERT_STORE_ADD_* disposition (the same list: the same
    // encoding).
    Status AddTrustList(std::shared_ptr<const TrustList> list, DWORD disposition,
                        std::shared_ptr<StoredTrustList>* added);

    // Every certificate now, in order.
    std::vector<std::shared_ptr<const Certificate>> Certificates() const;

    bool ReadOnly() const { return readOnly_; }

private:
    Status Write(const StoredCertificate& entry, bool withCertificate) const;
    // The number after every entry of the folder and of this store (under the folder lock).
    uint64_t NextSequence() const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<StoredCertificate>> entries_;
    std::vector<std::shared_ptr<StoredTrustList>> lists_;
    std::optional<std::filesystem::path> folder_;
    bool readOnly_ = false;
};

// What a store handle stands for: the store, and the provider context to release with it.
struct StoreHandleRecord {
    std::shared_ptr<CertificateStore> store;
    HCRYPTPROV provider = 0;
    ~StoreHandleRecord();
};

// ---- Contexts -----------------------------------------------------------------------------------

// A new context (one reference) over an entry of `store` (null for a context of its own),
// which `handle` names for the caller.
PCCERT_CONTEXT NewContext(std::shared_ptr<StoredCertificate> entry,
                          std::shared_ptr<CertificateStore> store, HCERTSTORE handle);
// The live context behind a pointer: its entry and its store (null when it has none).
struct ContextView {
    std::shared_ptr<StoredCertificate> entry;
    std::shared_ptr<CertificateStore> store;
};
std::optional<ContextView> FindContext(PCCERT_CONTEXT context);
// Adds or drops one reference; false when the pointer is not a live context.
bool HoldContext(PCCERT_CONTEXT context);
bool ReleaseContext(PCCERT_CONTEXT context);
// How many live contexts (of certificates or trust lists) come from this store.
size_t ContextsOf(const CertificateStore& store);

// The same for the contexts of trust lists.
PCCTL_CONTEXT NewTrustListContext(std::shared_ptr<StoredTrustList> entry,
                                  std::shared_ptr<CertificateStore> store, HCERTSTORE handle);
struct TrustListView {
    std::shared_ptr<StoredTrustList> entry;
    std::shared_ptr<CertificateStore> store;
};
std::optional<TrustListView> FindTrustListContext(PCCTL_CONTEXT context);
bool HoldTrustListContext(PCCTL_CONTEXT context);
bool ReleaseTrustListContext(PCCTL_CONTEXT context);

}  // namespace qvt::capi
