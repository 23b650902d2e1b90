/*
 * Keeps certificates and trust lists in memory and, when a store has a folder, mirrors them there
 * as numbered files. Opening a folder parses those files in number order, and each later change
 * writes or removes the matching files. Writers take the folder's lock first and the store's mutex
 * second; keeping that order avoids deadlock between threads and stops processes picking the same
 * number. Callers get raw context pointers, which are looked up by address in process-wide
 * registries that count references and keep the entry and its store alive until the last release.
 */
#include "CertificateStore.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "Handles.h"
#include "win/files.h"

namespace qvt::capi {
namespace fs = std::filesystem;

// ---- Entries ------------------------------------------------------------------------------------

std::optional<PropertyBytes> StoredCertificate::Property(DWORD id) const {
    // The entry has its own lock, separate from the store's, so properties can be read through a
    // context while the store is busy. The value is returned as a copy, because the map may change
    // once the lock is let go.
    std::lock_guard lock(mutex_);
    const auto it = properties_.find(id);
    if (it == properties_.end()) return std::nullopt;
    return it->second;
}

std::map<DWORD, PropertyBytes> StoredCertificate::Properties() const {
    std::lock_guard lock(mutex_);
    return properties_;
}

// An empty optional erases the property, and erasing one that is not set does nothing. The
// returned map is copied under the same lock as the change, so it shows exactly the state this
// call left behind.
std::map<DWORD, PropertyBytes> StoredCertificate::SetProperty(DWORD id,
                                                              std::optional<PropertyBytes> value) {
    std::lock_guard lock(mutex_);
    if (value) {
        properties_[id] = std::move(*value);
    } else {
        properties_.erase(id);
    }
    return properties_;
}

// ---- The folder of a system store ---------------------------------------------------------------
namespace {

constexpr char kCertificateSuffix[] = ".cer";
constexpr char kPropertySuffix[] = ".prop";
constexpr char kTrustListSuffix[] = ".ctl";

// Pads to ten digits so that names normally sort like numbers: 42 becomes "0000000042". Larger
// numbers just get longer, and the buffer has room for the 20 digits of the largest uint64_t.
std::string SequenceName(uint64_t sequence) {
    char name[24];
    std::snprintf(name, sizeof name, "%010" PRIu64, sequence);
    return name;
}

// The sequence number of a certificate's or trust list's file name, if it is one.
std::optional<uint64_t> SequenceOf(const fs::path& path) {
    // Property files are not counted as entries of their own; they are reached only through the
    // certificate with the same stem. The ".lock" file is passed over too, as its name has no
    // extension.
    if (path.extension() != kCertificateSuffix && path.extension() != kTrustListSuffix)
        return std::nullopt;
    const std::string stem = path.stem().string();
    // Nineteen digits always fit in a uint64_t, so std::stoull below cannot throw for range, and
    // the digit test keeps it from seeing signs or spaces.
    if (stem.empty() || stem.size() > 19 ||
        !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(stem);
}

// A file that cannot be opened gives an empty vector, not an error. OpenFolder relies on this: a
// certificate without a property file simply has no properties.
std::vector<BYTE> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Properties as text: one "<id> <hex bytes>" line each.
std::string FormatProperties(const std::map<DWORD, PropertyBytes>& properties) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto& [id, bytes] : properties) {
        text += std::to_string(id) + ' ';
        // Property 11 with bytes 0A FF becomes "11 0aff". A property with no bytes still writes
        // its id and the space, and ParseProperties reads that back as a present but empty value.
        for (BYTE b : bytes) {
            text += kDigits[b >> 4];
            text += kDigits[b & 15];
        }
        text += '\n';
    }
    return text;
}

// Reads what FormatProperties wrote. A malformed line is skipped on its own, so one damaged
// property does not cost the others, and if an id occurs twice the later line wins.
std::map<DWORD, PropertyBytes> ParseProperties(const std::string& text) {
    std::map<DWORD, PropertyBytes> properties;
    std::istringstream lines(text);
    std::string line;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        // Only lower-case hex is accepted, matching the digits FormatProperties writes.
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        // The largest DWORD, 4294967295, has ten digits, so a space further along than index 10
        // means the id cannot be valid. The bound also keeps std::stoul below within range where
        // unsigned long has 64 bits.
        if (space == 0 || space == std::string::npos || space > 10) continue;
        const std::string id = line.substr(0, space);
        const std::string hex = line.substr(space + 1);
        if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            hex.size() % 2 != 0) {
            continue;
        }
        PropertyBytes bytes(hex.size() / 2);
        bool ok = true;
        for (size_t i = 0; i < bytes.size() && ok; ++i) {
            const int high = digit(hex[2 * i]);
            const int low = digit(hex[2 * i + 1]);
            ok = high >= 0 && low >= 0;
            // With a bad digit this stores a meaningless byte, but ok is then false, which ends
            // the loop and keeps the whole value out of the map.
            bytes[i] = static_cast<BYTE>(high << 4 | low);
        }
        const unsigned long number = std::stoul(id);
        // Ten digits can still exceed 32 bits, as 9999999999 does; without this check the cast
        // would wrap and file the value under another id.
        if (ok && number <= 0xFFFFFFFFul) properties[static_cast<DWORD>(number)] = std::move(bytes);
    }
    return properties;
}

// The folder's lock, held while a writer picks a sequence number and writes its files.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : fd_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        // Waits until no one else has the lock. Since flock belongs to the open file and each
        // FolderLock opens its own, two threads of one process exclude each other just as two
        // processes do. O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor
        // and with it the lock.
        if (fd_.Get() >= 0) ::flock(fd_.Get(), LOCK_EX);
    }
    bool Held() const { return fd_.Get() >= 0; }

private:
    win::UniqueFd fd_;  // closing it lets the lock go
};

}  // namespace

// Loads a whole folder into a new store. The result is handed over only on success, so *out is
// untouched when an error is returned.
Status CertificateStore::OpenFolder(const fs::path& folder, bool openExisting, bool readOnly,
                                    std::shared_ptr<CertificateStore>* out) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        // A missing folder is created only for a caller that may write and did not ask for an
        // existing store. New folders are open to their owner alone.
        if (openExisting || readOnly) return ERROR_FILE_NOT_FOUND;
        const DWORD made = win::MakeFolders(folder.string(), 0700);
        if (made != ERROR_SUCCESS) return made;
    }
    auto store = std::make_shared<CertificateStore>();
    store->folder_ = folder;
    store->readOnly_ = readOnly;
    std::vector<std::pair<uint64_t, fs::path>> files;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (const auto sequence = SequenceOf(item.path()); sequence && item.is_regular_file()) {
            files.emplace_back(*sequence, item.path());
        }
    }
    // A folder that cannot be listed fails the open; otherwise it would pass for an empty store.
    if (error) return win::Win32ErrorFromErrno(error.value());
    // Directory order is arbitrary. Sorting by number restores the order in which entries were
    // added, and comparing numbers instead of names stays right when a number outgrows its
    // ten-digit padding.
    std::sort(files.begin(), files.end());
    for (const auto& [sequence, path] : files) {
        if (path.extension() == kTrustListSuffix) {
            std::shared_ptr<const TrustList> list;
            if (TrustList::Parse(ReadBytes(path), &list) != ERROR_SUCCESS) {
                QVT_LOG_WARNING(kLogTag, "skipping %s: not a trust list", path.c_str());
                // An unreadable item is logged and left out, so a single bad file does not make
                // the rest of the store unavailable. Its file stays, and NextSequence still counts
                // its number as taken.
                continue;
            }
            store->lists_.push_back(std::make_shared<StoredTrustList>(std::move(list), sequence));
            continue;
        }
        std::shared_ptr<const Certificate> certificate;
        if (Certificate::Parse(ReadBytes(path), &certificate) != ERROR_SUCCESS) {
            QVT_LOG_WARNING(kLogTag, "skipping %s: not a certificate", path.c_str());
            continue;
        }
        fs::path properties = path;
        properties.replace_extension(kPropertySuffix);
        const std::vector<BYTE> text = ReadBytes(properties);
        store->entries_.push_back(std::make_shared<StoredCertificate>(
            std::move(certificate), ParseProperties(std::string(text.begin(), text.end())),
            sequence));
    }
    *out = std::move(store);
    return ERROR_SUCCESS;
}

// Writes the entry's files under the name its sequence number gives. Callers that changed only
// properties pass false, which leaves the certificate file alone. The store must have a folder,
// and callers hold both locks.
Status CertificateStore::Write(const StoredCertificate& entry, bool withCertificate) const {
    const fs::path base = *folder_ / SequenceName(entry.Sequence());
    const std::string properties = FormatProperties(entry.Properties());
    // The properties first: a certificate file is only ever found with its properties.
    DWORD status = win::ReplaceFile(base.string() + kPropertySuffix, properties);
    if (status == ERROR_SUCCESS && withCertificate) {
        const auto encoded = entry.Cert().Encoded();
        status = win::ReplaceFile(
            base.string() + kCertificateSuffix,
            std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    }
    return status;
}

// One step of an enumeration: null gives the first entry, and the last entry gives null. The
// position is found by the object's identity, so if the previous entry has been removed or
// replaced meanwhile, the enumeration ends there.
std::shared_ptr<StoredCertificate> CertificateStore::After(
    const StoredCertificate* previous) const {
    std::lock_guard lock(mutex_);
    if (previous == nullptr) return entries_.empty() ? nullptr : entries_.front();
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const auto& entry) { return entry.get() == previous; });
    if (it == entries_.end() || std::next(it) == entries_.end()) return nullptr;
    return *std::next(it);
}

std::shared_ptr<StoredCertificate> CertificateStore::Same(const Certificate& certificate) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        // Certificates count as the same when their SHA-1 hashes match. After
        // CERT_STORE_ADD_ALWAYS there may be several such entries, and the earliest is returned.
        if (entry->Cert().Sha1() == certificate.Sha1()) return entry;
    }
    return nullptr;
}

// The disposition decides what happens when a certificate with the same SHA-1 is already held;
// without one, each accepted disposition simply appends.
Status CertificateStore::Add(std::shared_ptr<const Certificate> certificate,
                             std::map<DWORD, PropertyBytes> properties, DWORD disposition,
                             std::shared_ptr<StoredCertificate>* added) {
    // The accepted values form one run, from CERT_STORE_ADD_NEW to
    // CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES. The "newer" dispositions lie beyond it
    // and are refused.
    if (disposition < CERT_STORE_ADD_NEW ||
        disposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
        return E_INVALIDARG;
    }
    if (readOnly_) return E_ACCESSDENIED;
    std::unique_ptr<FolderLock> folderLock;
    if (folder_) {
        folderLock = std::make_unique<FolderLock>(*folder_);
        if (!folderLock->Held()) return win::Win32ErrorFromErrno(errno);
    }
    std::lock_guard lock(mutex_);
    // The iterator is used again further down to replace the entry in place, so the mutex must
    // stay held and entries_ must not grow before then.
    auto existing = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
        return entry->Cert().Sha1() == certificate->Sha1();
    });
    if (existing != entries_.end()) {
        switch (disposition) {
            case CERT_STORE_ADD_NEW:
                *added = *existing;
                // The caller gets the entry already held along with the error.
                return CRYPT_E_EXISTS;
            case CERT_STORE_ADD_USE_EXISTING:
                // The existing entry takes the properties it does not have yet.
                for (auto& [id, bytes] : properties) {
                    if (!(*existing)->Property(id)) (*existing)->SetProperty(id, bytes);
                }
                *added = *existing;
                return folder_ ? Write(**existing, false) : ERROR_SUCCESS;
            case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
                // emplace does not overwrite, so properties passed by the caller win and the old
                // entry fills in only the ids they lack. If the caller gives 11 and the old entry
                // has 3 and 11, the result is the old 3 and the new 11.
                for (auto& [id, bytes] : (*existing)->Properties()) properties.emplace(id, bytes);
                break;
            // A plain replacement drops the old entry's properties, while CERT_STORE_ADD_ALWAYS
            // leaves the old entry alone and adds a second one.
            default:
                break;
        }
    }
    uint64_t sequence = 0;
    if (folder_) {
        if (existing != entries_.end() && disposition != CERT_STORE_ADD_ALWAYS) {
            // Reusing the number overwrites the old files and keeps the certificate's place in the
            // order when the folder is next opened. A store without a folder leaves the number at
            // 0.
            sequence = (*existing)->Sequence();
        } else {
            sequence = NextSequence();
        }
    }
    auto entry = std::make_shared<StoredCertificate>(std::move(certificate), std::move(properties),
                                                     sequence);
    if (folder_) {
        // Files are written before the list changes, so a failed write leaves the entries in
        // memory as they were.
        if (const Status status = Write(*entry, true); status != ERROR_SUCCESS) return status;
    }
    if (existing != entries_.end() && disposition != CERT_STORE_ADD_ALWAYS) {
        *existing = entry;  // in the replaced certificate's place
    } else {
        entries_.push_back(entry);
    }
    *added = std::move(entry);
    return ERROR_SUCCESS;
}

// Needs the folder lock, so that no other process takes the same number before the files are
// written, and the store's mutex, because it reads both lists. With files 3 and 7 in the folder
// and 5 in memory it returns 8. Gaps are not refilled, so a new entry sorts last.
uint64_t CertificateStore::NextSequence() const {
    // After every entry in the folder, including those other processes added.
    uint64_t sequence = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(*folder_, error)) {
        if (const auto taken = SequenceOf(item.path())) sequence = std::max(sequence, *taken);
    }
    for (const auto& entry : entries_) sequence = std::max(sequence, entry->Sequence());
    // Certificates and trust lists draw on one series of numbers, so a new one never shares its
    // number with the other kind.
    for (const auto& list : lists_) sequence = std::max(sequence, list->Sequence());
    return sequence + 1;
}

std::vector<std::shared_ptr<const Certificate>> CertificateStore::Certificates() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<const Certificate>> certificates;
    for (const auto& entry : entries_) certificates.push_back(entry->SharedCert());
    return certificates;
}

// Steps through the trust lists by the same rules as After does for certificates.
std::shared_ptr<StoredTrustList> CertificateStore::TrustListAfter(
    const StoredTrustList* previous) const {
    std::lock_guard lock(mutex_);
    if (previous == nullptr) return lists_.empty() ? nullptr : lists_.front();
    const auto it = std::find_if(lists_.begin(), lists_.end(),
                                 [&](const auto& list) { return list.get() == previous; });
    if (it == lists_.end() || std::next(it) == lists_.end()) return nullptr;
    return *std::next(it);
}

Status CertificateStore::AddTrustList(std::shared_ptr<const TrustList> list, DWORD disposition,
                                      std::shared_ptr<StoredTrustList>* added) {
    if (disposition < CERT_STORE_ADD_NEW ||
        disposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
        return E_INVALIDARG;
    }
    if (readOnly_) return E_ACCESSDENIED;
    std::unique_ptr<FolderLock> folderLock;
    if (folder_) {
        folderLock = std::make_unique<FolderLock>(*folder_);
        if (!folderLock->Held()) return win::Win32ErrorFromErrno(errno);
    }
    std::lock_guard lock(mutex_);
    const auto encoded = list->Encoded();
    // Trust lists are compared by their full encoding, not by a hash.
    auto existing = std::find_if(lists_.begin(), lists_.end(), [&](const auto& held) {
        const auto other = held->List().Encoded();
        return std::equal(encoded.begin(), encoded.end(), other.begin(), other.end());
    });
    // A match is byte for byte the same list, so the replacing dispositions have nothing to write
    // and return the one already held. Only CERT_STORE_ADD_ALWAYS stores a second copy.
    if (existing != lists_.end() && disposition != CERT_STORE_ADD_ALWAYS) {
        *added = *existing;
        return disposition == CERT_STORE_ADD_NEW ? CRYPT_E_EXISTS : ERROR_SUCCESS;
    }
    auto entry = std::make_shared<StoredTrustList>(std::move(list), folder_ ? NextSequence() : 0);
    if (folder_) {
        const fs::path path = *folder_ / (SequenceName(entry->Sequence()) + kTrustListSuffix);
        // encoded is still usable although list has been moved from: the new entry now owns the
        // same list. As in Add, a failed write returns before the list in memory changes.
        const Status status = win::ReplaceFile(
            path.string(),
            std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
        if (status != ERROR_SUCCESS) return status;
    }
    lists_.push_back(entry);
    *added = std::move(entry);
    return ERROR_SUCCESS;
}

// The entry is matched by identity, so an equal certificate held as another object, or one already
// removed, gives CRYPT_E_NOT_FOUND.
Status CertificateStore::Remove(const StoredCertificate& entry) {
    if (readOnly_) return E_ACCESSDENIED;
    std::unique_ptr<FolderLock> folderLock;
    if (folder_) folderLock = std::make_unique<FolderLock>(*folder_);
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const auto& held) { return held.get() == &entry; });
    if (it == entries_.end()) return CRYPT_E_NOT_FOUND;
    if (folder_) {
        const fs::path base = *folder_ / SequenceName(entry.Sequence());
        std::error_code error;
        // The certificate file goes first because opening a folder looks for certificates: a
        // property file left behind is ignored, and its removal is not checked. A file already
        // gone is no error to fs::remove, so a certificate deleted by another process can still be
        // removed here.
        fs::remove(base.string() + kCertificateSuffix, error);
        if (error) return win::Win32ErrorFromErrno(error.value());
        fs::remove(base.string() + kPropertySuffix, error);
    }
    // Contexts that share the entry keep it alive after this. The store's reference may have been
    // the last, so entry must not be used beyond this point.
    entries_.erase(it);
    return ERROR_SUCCESS;
}

// Changes the property in memory first and then rewrites the property file. Write reads the
// properties afresh under the locks, so when two threads set different ones, whichever writes last
// stores both.
Status CertificateStore::SetProperty(StoredCertificate& entry, DWORD id,
                                     std::optional<PropertyBytes> value) {
    // Without a folder the change is accepted even on a read-only store, since nothing is written.
    if (folder_ && readOnly_) return E_ACCESSDENIED;
    entry.SetProperty(id, std::move(value));
    if (!folder_) return ERROR_SUCCESS;
    FolderLock folderLock(*folder_);
    std::lock_guard lock(mutex_);
    const bool held = std::any_of(entries_.begin(), entries_.end(),
                                  [&](const auto& item) { return item.get() == &entry; });
    // An entry removed meanwhile keeps its properties in memory only.
    return held ? Write(entry, false) : ERROR_SUCCESS;
}

// The provider's table entry lives as long as this record; 0 means there is none to remove.
StoreHandleRecord::~StoreHandleRecord() {
    if (provider != 0) ProviderTable().Remove(provider);
}

// ---- Contexts -----------------------------------------------------------------------------------
namespace {

// The live contexts of one kind, found by the address of their public record.
template <class Record>
class LiveRegistry {
public:
    const auto* Add(std::shared_ptr<Record> record) {
        // The key is the address of the context inside the heap-allocated record, which stays
        // fixed while the record lives. It is taken before the record is moved into the map.
        const auto* pointer = &record->context;
        std::lock_guard lock(mutex_);
        live_.emplace(pointer, std::move(record));
        return pointer;
    }
    // The pointer is only compared, never followed, so null or an unknown address just gives null.
    // The shared pointer returned keeps the record valid even if another thread releases the
    // context right after.
    std::shared_ptr<Record> Find(const void* pointer) {
        std::lock_guard lock(mutex_);
        const auto it = live_.find(pointer);
        return it == live_.end() ? nullptr : it->second;
    }
    bool Hold(const void* pointer) {
        std::lock_guard lock(mutex_);
        const auto it = live_.find(pointer);
        if (it == live_.end()) return false;
        ++it->second->references;
        return true;
    }
    // Returns false only for a pointer that is not live; a release that leaves other references
    // returns true as well.
    bool Release(const void* pointer) {
        // Declared before the guard so that it is destroyed after it. Dropping the last record can
        // also destroy its entry and store, and that work should not run under the registry's
        // lock.
        std::shared_ptr<Record> last;  // destroyed after the lock is let go
        std::lock_guard lock(mutex_);
        const auto it = live_.find(pointer);
        if (it == live_.end()) return false;
        if (--it->second->references == 0) {
            last = std::move(it->second);
            live_.erase(it);
        }
        return true;
    }
    // Counts contexts, not references: one context held three times counts once.
    size_t Of(const CertificateStore& store) {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(live_.begin(), live_.end(), [&](const auto& item) {
            return item.second->store.get() == &store;
        }));
    }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<Record>> live_;
};

// What stands behind a public certificate context. The context carries raw pointers to the
// certificate's data, so entry must live as long as the record does.
struct CertificateRecord {
    CERT_CONTEXT context{};
    std::shared_ptr<StoredCertificate> entry;
    std::shared_ptr<CertificateStore> store;
    long references = 1;  // guarded by the registry's lock
};

struct TrustListRecord {
    CTL_CONTEXT context{};
    std::shared_ptr<StoredTrustList> entry;
    std::shared_ptr<CertificateStore> store;
    long references = 1;
};

// Made once and never destroyed, so a context freed from a static destructor still finds
// its registry.
LiveRegistry<CertificateRecord>& Certificates() {
    static auto* const registry = new LiveRegistry<CertificateRecord>();
    return *registry;
}

LiveRegistry<TrustListRecord>& TrustLists() {
    static auto* const registry = new LiveRegistry<TrustListRecord>();
    return *registry;
}

}  // namespace

// The new context starts with one reference, which the caller gives back through ReleaseContext.
PCCERT_CONTEXT NewContext(std::shared_ptr<StoredCertificate> entry,
                          std::shared_ptr<CertificateStore> store, HCERTSTORE handle) {
    auto record = std::make_shared<CertificateRecord>();
    const Certificate& certificate = entry->Cert();
    record->context = {X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.EncodedForContext(),
                       static_cast<DWORD>(certificate.Encoded().size()),
                       certificate.InfoForContext(), handle};
    // Moved only after the context is filled, because certificate refers to an object that entry
    // owns. The record then keeps that object in place for the pointers just stored.
    record->entry = std::move(entry);
    record->store = std::move(store);
    return Certificates().Add(std::move(record));
}

// The view shares ownership of the entry and store, so it stays usable after the context itself is
// released.
std::optional<ContextView> FindContext(PCCERT_CONTEXT context) {
    const auto record = Certificates().Find(context);
    if (record == nullptr) return std::nullopt;
    return ContextView{record->entry, record->store};
}

bool HoldContext(PCCERT_CONTEXT context) { return Certificates().Hold(context); }
bool ReleaseContext(PCCERT_CONTEXT context) { return Certificates().Release(context); }

size_t ContextsOf(const CertificateStore& store) {
    // The two registries are locked one after the other, so the sum is not a snapshot of a single
    // moment if contexts come and go meanwhile.
    return Certificates().Of(store) + TrustLists().Of(store);
}

PCCTL_CONTEXT NewTrustListContext(std::shared_ptr<StoredTrustList> entry,
                                  std::shared_ptr<CertificateStore> store, HCERTSTORE handle) {
    auto record = std::make_shared<TrustListRecord>();
    const TrustList& list = entry->List();
    // The values follow the field order of CTL_CONTEXT. The null is the message handle, as no
    // message is kept open. The casts only satisfy the structure's non-const pointers; the bytes
    // still belong to the list.
    record->context = {X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                       const_cast<BYTE*>(list.Encoded().data()),
                       static_cast<DWORD>(list.Encoded().size()),
                       list.InfoForContext(),
                       handle,
                       nullptr,
                       const_cast<BYTE*>(list.Content().data()),
                       static_cast<DWORD>(list.Content().size())};
    record->entry = std::move(entry);
    record->store = std::move(store);
    return TrustLists().Add(std::move(record));
}

std::optional<TrustListView> FindTrustListContext(PCCTL_CONTEXT context) {
    const auto record = TrustLists().Find(context);
    if (record == nullptr) return std::nullopt;
    return TrustListView{record->entry, record->store};
}

bool HoldTrustListContext(PCCTL_CONTEXT context) { return TrustLists().Hold(context); }
bool ReleaseTrustListContext(PCCTL_CONTEXT context) { return TrustLists().Release(context); }

}  // namespace qvt::capi
