/*
 * Keeps decoded CRLs in one process-wide map from path to entry, so that loading an unchanged file
 * again skips reading and decoding. A load compares the file's present identity with the entry's
 * and, when they differ, reads and decodes the file and puts a new entry in place. Signature
 * checks find their entry by the CRL's address, so only a CRL that came from a load and is still
 * kept gains from remembered keys. One mutex guards the map and the use counter; reading, decoding
 * and verifying run outside it, so two threads may do the same work at once.
 */
#include "CrlFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Crl.h"
#include "win/files.h"

namespace qvt::vtk {

namespace {

constexpr size_t kMaxCrlFile = 64u << 20;
// The files kept at once; the least recently used goes first.
constexpr size_t kMaxFiles = 64;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;

    // All five fields count: a file of the same size and modification time still differs by its
    // inode or change time.
    bool operator==(const Identity&) const = default;
};

int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The identity of the regular file at `path`; nothing for a missing file, a file of another
// kind or one larger than the kit reads.
std::optional<Identity> IdentityOf(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts as that file.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<size_t>(status.st_size) > kMaxCrlFile) {
        return std::nullopt;
    }
    return Identity{status.st_dev, status.st_ino, status.st_size, Nanoseconds(status.st_mtim),
                    Nanoseconds(status.st_ctim)};
}

using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;

struct Entry {
    Identity identity;
    CrlPtr crl;
    std::vector<KeyPtr> verifiedKeys;  // compared by their public parts (EVP_PKEY_eq)
    uint64_t lastUse = 0;
};

// EVP_PKEY_eq answers 1 only for equal keys; 0 and its negative answers all mean "not the same".
bool SameKey(const KeyPtr& known, EVP_PKEY* key) {
    return known.get() == key || EVP_PKEY_eq(known.get(), key) == 1;
}

class Files {
public:
    static Files& Get() {
        static Files files;
        return files;
    }

    CrlPtr Load(const std::string& path) {
        const std::optional<Identity> identity = IdentityOf(path);
        if (!identity) return nullptr;
        {
            std::lock_guard lock(mutex_);
            const auto found = entries_.find(path);
            if (found != entries_.end() && found->second.identity == *identity) {
                found->second.lastUse = ++clock_;
                return Share(found->second.crl.get());
            }
        }
        std::vector<uint8_t> bytes;
        if (win::ReadRegularFile(path, kMaxCrlFile, bytes) != ERROR_SUCCESS) return nullptr;
        CrlPtr crl = DecodeCrl(bytes);
        // Kept only when the file is still the one that was read.
        if (crl == nullptr || IdentityOf(path) != identity) return crl;
        std::lock_guard lock(mutex_);
        // A path already in the map is overwritten and needs no room; only a new path at 64
        // entries pushes one out.
        if (entries_.size() >= kMaxFiles && entries_.find(path) == entries_.end()) {
            const auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
            entries_.erase(oldest);
        }
        Entry& entry = entries_[path];
        // The fresh entry starts without verified keys, since those belonged to the signature of
        // the CRL it replaces.
        entry = Entry{*identity, Share(crl.get()), {}, ++clock_};
        return crl;
    }

    bool Verifies(X509_CRL* crl, EVP_PKEY* key) {
        if (crl == nullptr || key == nullptr) return false;
        {
            std::lock_guard lock(mutex_);
            if (const Entry* entry = EntryOf(crl)) {
                if (std::any_of(entry->verifiedKeys.begin(), entry->verifiedKeys.end(),
                                [key](const KeyPtr& known) { return SameKey(known, key); })) {
                    return true;
                }
            }
        }
        // A failure is not remembered, so the next call verifies again.
        if (X509_CRL_verify(crl, key) != 1) return false;
        std::lock_guard lock(mutex_);
        // Remembered only while the entry holds this very CRL: a freed CRL's address could
        // be another's.
        if (Entry* entry = EntryOf(crl)) {
            // The entry's KeyPtr frees its key, so it needs a reference besides the caller's.
            EVP_PKEY_up_ref(key);
            entry->verifiedKeys.emplace_back(key);
        }
        return true;
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        // CRLs already handed out stay valid, as each holder has its own reference.
        entries_.clear();
    }

private:
    static CrlPtr Share(X509_CRL* crl) {
        X509_CRL_up_ref(crl);
        return CrlPtr(crl);
    }

    // Call it with mutex_ held, and use the pointer only until the lock is released.
    Entry* EntryOf(X509_CRL* crl) {
        for (auto& [path, entry] : entries_) {
            if (entry.crl.get() == crl) return &entry;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    uint64_t clock_ = 0;
};

}  // namespace

CrlPtr LoadCrlFile(const std::string& path) { return Files::Get().Load(path); }

bool CrlVerifies(X509_CRL* crl, EVP_PKEY* key) { return Files::Get().Verifies(crl, key); }

void ForgetCrlFiles() { Files::Get().Clear(); }

}  // namespace qvt::vtk
