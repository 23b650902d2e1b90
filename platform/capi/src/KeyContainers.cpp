#include "KeyContainers.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <atomic>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "Keyring.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/secret.h"

namespace qvt::capi {
namespace {

constexpr char kHeader[] = "QVT key container 1";
constexpr size_t kProtectionKeyBytes = 32;

std::string ContainerFolder() { return win::SystemRoot() + "/Crypto/RSA"; }
std::string ProtectionKeyPath() { return win::SystemRoot() + "/Crypto/Protect/masterkey"; }

std::string ToHex(const uint8_t* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

// A container as its file holds it; the keys stay encrypted.
struct ContainerFile {
    struct Slot {
        bool present = false;
        bool exportable = false;
        std::vector<uint8_t> encryptedKey;
    };
    std::string name;
    std::array<Slot, 2> slots;  // AT_KEYEXCHANGE, AT_SIGNATURE

    std::string Text() const {
        std::string text = std::string(kHeader) + "\nname " +
                           ToHex(reinterpret_cast<const uint8_t*>(name.data()), name.size()) + "\n";
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].present) continue;
            text += "key " + std::to_string(i + 1) + (slots[i].exportable ? " 1 " : " 0 ") +
                    ToHex(slots[i].encryptedKey.data(), slots[i].encryptedKey.size()) + "\n";
        }
        return text;
    }

    // False for anything but a well-formed file.
    bool Parse(const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        if (!std::getline(lines, line) || line != kHeader) return false;
        bool named = false;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "name" && !named) {
                std::string hex;
                if (!(words >> hex)) return false;
                const auto bytes = FromHex(hex);
                if (!bytes) return false;
                name.assign(bytes->begin(), bytes->end());
                named = true;
            } else if (word == "key") {
                unsigned slot = 0;
                unsigned exportable = 2;
                std::string hex;
                if (!(words >> slot >> exportable >> hex) || slot < 1 || slot > 2 ||
                    exportable > 1 || slots[slot - 1].present) {
                    return false;
                }
                auto bytes = FromHex(hex);
                if (!bytes || bytes->empty()) return false;
                slots[slot - 1] = Slot{true, exportable == 1, std::move(*bytes)};
            } else {
                return false;
            }
            if (words >> word) return false;
        }
        return named;
    }
};

// Reads a whole file that must be a regular file of ours (links are not followed).
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or another Win32 error.
DWORD ReadWholeFile(const std::string& path, std::string* text) {
    win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return win::Win32ErrorFromErrno(errno);
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return win::Win32ErrorFromErrno(errno);
        if (got == 0) return ERROR_SUCCESS;
        text->append(buffer, static_cast<size_t>(got));
    }
}

Status ReadContainer(std::string_view name, ContainerFile* container) {
    std::string text;
    const DWORD error = ReadWholeFile(ContainerPath(name), &text);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NTE_BAD_KEYSET;
    if (error != ERROR_SUCCESS) return error;
    if (!container->Parse(text)) {
        QVT_LOG_ERROR(kLogTag, "key container file %s is damaged", ContainerPath(name).c_str());
        return NTE_KEYSET_ENTRY_BAD;
    }
    return ERROR_SUCCESS;
}

Status WriteContainer(const ContainerFile& container) {
    const DWORD error = win::ReplaceFile(ContainerPath(container.name), container.Text(), 0600);
    return error == ERROR_SUCCESS ? ERROR_SUCCESS : error;
}

// Holds the folder's lock while changes are made; makes the folder (mode 0700) first.
class ContainerFolderLock {
public:
    ContainerFolderLock() {
        status_ = win::MakeFolders(ContainerFolder(), 0700);
        if (status_ != ERROR_SUCCESS) return;
        const std::string path = ContainerFolder() + "/.lock";
        fd_ = win::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_) {
            status_ = win::Win32ErrorFromErrno(errno);
            return;
        }
        while (::flock(fd_.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                status_ = win::Win32ErrorFromErrno(errno);
                return;
            }
        }
    }
    // Closing the descriptor lets go of the lock.
    ~ContainerFolderLock() = default;
    ContainerFolderLock(const ContainerFolderLock&) = delete;
    ContainerFolderLock& operator=(const ContainerFolderLock&) = delete;

    Status status() const { return status_; }

private:
    win::UniqueFd fd_;
    Status status_ = ERROR_SUCCESS;
};

// The protection key in its file; made (under the folder lock the caller holds) when
// `create` and there is none yet.
Status FileProtectionKey(bool create, win::SecretBytes* key) {
    const std::string path = ProtectionKeyPath();
    win::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
        key->resize(kProtectionKeyBytes + 1);
        size_t total = 0;
        while (total < key->size()) {
            const ssize_t got = ::read(fd.Get(), key->data() + total, key->size() - total);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += static_cast<size_t>(got);
        }
        if (total != kProtectionKeyBytes) {
            key->clear();
            QVT_LOG_ERROR(kLogTag, "the key protection file %s is damaged", path.c_str());
            return NTE_KEYSET_ENTRY_BAD;
        }
        key->resize(kProtectionKeyBytes);
        return ERROR_SUCCESS;
    }
    if (errno != ENOENT) return win::Win32ErrorFromErrno(errno);
    if (!create) return NTE_KEYSET_ENTRY_BAD;  // keys were stored under a key now missing

    win::SecretBytes fresh(kProtectionKeyBytes);
    if (RAND_priv_bytes_ex(LibraryContext(), fresh.data(), fresh.size(), 0) != 1) return NTE_FAIL;
    DWORD error = win::MakeFolders(win::FolderOf(path), 0700);
    if (error == ERROR_SUCCESS) {
        error = win::ReplaceFile(path, {reinterpret_cast<const char*>(fresh.data()), fresh.size()},
                                 0600);
    }
    if (error != ERROR_SUCCESS) return error;
    *key = std::move(fresh);
    return ERROR_SUCCESS;
}

// Says once per process, and again when it changes, where the protection key is kept.
void LogKeyPlace(bool keyring) {
    static std::atomic<int> logged{-1};
    if (logged.exchange(keyring ? 1 : 0) != (keyring ? 1 : 0)) {
        QVT_LOG_WARNING(kLogTag, "the key containers' protection key is kept %s",
                        keyring ? "in the user's keyring"
                                : "in a file of the system root (the session has no keyring)");
    }
}

// The user's protection key (under the folder lock the caller holds): in the user's keyring
// when the session has one, a key of the file moved there at its first use; in its file where
// there is none. Made when `create` and there is none yet.
Status ProtectionKey(bool create, win::SecretBytes* key) {
    const std::string root = win::SystemRoot();
    const std::string path = ProtectionKeyPath();
    switch (KeyringLookup(root, key)) {
        case KeyringAnswer::Found:
            LogKeyPlace(true);
            return ERROR_SUCCESS;
        case KeyringAnswer::NotFound: {
            const bool inFile = ::access(path.c_str(), F_OK) == 0;
            if (!inFile && !create) return NTE_KEYSET_ENTRY_BAD;  // keys stored under a lost key
            win::SecretBytes found;
            Status status = ERROR_SUCCESS;
            if (inFile) {
                status = FileProtectionKey(false, &found);
            } else {
                found.resize(kProtectionKeyBytes);
                if (RAND_priv_bytes_ex(LibraryContext(), found.data(), found.size(), 0) != 1) {
                    status = NTE_FAIL;
                }
            }
            if (status != ERROR_SUCCESS) return status;
            if (KeyringStore(root, found)) {
                // Moved: the copy beside the containers goes.
                if (inFile) ::unlink(path.c_str());
                LogKeyPlace(true);
                *key = std::move(found);
                return ERROR_SUCCESS;
            }
            break;  // the keyring refused: the file keeps it
        }
        case KeyringAnswer::Unavailable:
            break;
    }
    LogKeyPlace(false);
    return FileProtectionKey(create, key);
}

Status EncryptKey(EVP_PKEY* key, const win::SecretBytes& protection, std::vector<uint8_t>* out) {
    OSSL_ENCODER_CTX* context = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER",
                                                              "EncryptedPrivateKeyInfo", nullptr);
    if (context == nullptr) return NTE_FAIL;
    unsigned char* data = nullptr;
    size_t size = 0;
    const bool encoded =
        OSSL_ENCODER_CTX_get_num_encoders(context) > 0 &&
        OSSL_ENCODER_CTX_set_cipher(context, "AES-256-CBC", nullptr) == 1 &&
        OSSL_ENCODER_CTX_set_passphrase(context, protection.data(), protection.size()) == 1 &&
        OSSL_ENCODER_to_data(context, &data, &size) == 1;
    OSSL_ENCODER_CTX_free(context);
    if (!encoded) return NTE_FAIL;
    out->assign(data, data + size);
    OPENSSL_free(data);
    return ERROR_SUCCESS;
}

Status DecryptKey(const std::vector<uint8_t>& encrypted, const win::SecretBytes& protection,
                  EvpPkey* key) {
    EVP_PKEY* decoded = nullptr;
    OSSL_DECODER_CTX* context = OSSL_DECODER_CTX_new_for_pkey(
        &decoded, "DER", nullptr, "RSA", EVP_PKEY_KEYPAIR, LibraryContext(), nullptr);
    if (context == nullptr) return NTE_FAIL;
    const unsigned char* data = encrypted.data();
    size_t size = encrypted.size();
    const bool ok =
        OSSL_DECODER_CTX_set_passphrase(context, protection.data(), protection.size()) == 1 &&
        OSSL_DECODER_from_data(context, &data, &size) == 1 && decoded != nullptr;
    OSSL_DECODER_CTX_free(context);
    if (!ok) {
        EVP_PKEY_free(decoded);
        return NTE_KEYSET_ENTRY_BAD;
    }
    key->reset(decoded);
    return ERROR_SUCCESS;
}

bool IsKeySlot(DWORD slot) { return slot == AT_KEYEXCHANGE || slot == AT_SIGNATURE; }

// Which file a container's path held when it was read: any replacement of the file (every
// change of a container writes a new one) or its removal changes it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static std::optional<FileIdentity> Of(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    }
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The keys this process decrypted from its containers (LoadKey in KeyContainers.h): for each
// container file and slot, the file it was read from, the encrypted key and the protection
// key it was decrypted with, and the key. A few are kept; the least recently used goes first.
class DecryptedKeys {
public:
    // OpenSSL starts first, so that its clean-up at exit comes after this one's.
    DecryptedKeys() { OPENSSL_init_crypto(0, nullptr); }

    // Another reference to the key decrypted from exactly `encrypted` under exactly
    // `protection`; false when none is kept.
    bool Find(const std::string& path, DWORD slot, const std::vector<uint8_t>& encrypted,
              const win::SecretBytes& protection, EvpPkey* key) {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            if (entry.path != path || entry.slot != slot) continue;
            if (entry.encrypted != encrypted || !(entry.protection == protection)) return false;
            if (!Share(entry.key, key)) return false;
            entry.lastUse = ++uses_;
            return true;
        }
        return false;
    }

    // Keeps `key`, read from the file `identity` names, in place of what was kept for the
    // slot.
    void Keep(const std::string& path, DWORD slot, const FileIdentity& identity,
              const std::vector<uint8_t>& encrypted, const win::SecretBytes& protection,
              const EvpPkey& key) {
        Entry fresh{path, slot, identity, encrypted, protection.Clone(), nullptr, 0};
        if (!Share(key, &fresh.key)) return;
        std::lock_guard lock(mutex_);
        fresh.lastUse = ++uses_;
        auto kept = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.path == path && entry.slot == slot;
        });
        if (kept == entries_.end() && entries_.size() < kMaxKept) {
            entries_.push_back(std::move(fresh));
            return;
        }
        if (kept == entries_.end()) {
            kept = std::min_element(
                entries_.begin(), entries_.end(),
                [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        }
        *kept = std::move(fresh);
    }

    // Drops what is kept of a container's slot, or of all its slots when `slot` is 0.
    void Forget(const std::string& path, DWORD slot = 0) {
        std::vector<Entry> dropped;  // freed outside the lock
        std::lock_guard lock(mutex_);
        const auto gone = std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.path == path && (slot == 0 || e.slot == slot);
        });
        std::move(gone, entries_.end(), std::back_inserter(dropped));
        entries_.erase(gone, entries_.end());
    }

    // Drops what is kept of containers whose file is gone or is another file now (deleted or
    // changed, by this process or another).
    void ForgetChanged() {
        std::vector<Entry> dropped;  // freed outside the lock
        std::lock_guard lock(mutex_);
        const auto gone = std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) {
            return FileIdentity::Of(e.path) != e.identity;
        });
        std::move(gone, entries_.end(), std::back_inserter(dropped));
        entries_.erase(gone, entries_.end());
    }

private:
    static constexpr size_t kMaxKept = 8;

    struct Entry {
        std::string path;
        DWORD slot;
        FileIdentity identity;
        std::vector<uint8_t> encrypted;
        win::SecretBytes protection;
        EvpPkey key;
        uint64_t lastUse;
    };

    // Another reference to the same key object: EVP_PKEY is safe to use from several
    // threads at once for signing and decryption, and nothing here changes a loaded key.
    static bool Share(const EvpPkey& from, EvpPkey* to) {
        if (from == nullptr || EVP_PKEY_up_ref(from.get()) != 1) return false;
        to->reset(from.get());
        return true;
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    uint64_t uses_ = 0;
};

DecryptedKeys& Decrypted() {
    static DecryptedKeys keys;
    return keys;
}

}  // namespace

std::string DefaultContainerName() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0') {
        return found->pw_name;
    }
    return "uid" + std::to_string(geteuid());
}

std::string ContainerPath(std::string_view name) {
    // Names compare without regard to case, so the file is named by the lower-case form.
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(lower.data()), lower.size(), digest);
    return ContainerFolder() + "/" + ToHex(digest, sizeof digest);
}

Status OpenContainer(std::string_view name) {
    ContainerFile container;
    return ReadContainer(name, &container);
}

Status CreateContainer(std::string_view name) {
    ContainerFolderLock lock;
    if (lock.status() != ERROR_SUCCESS) return lock.status();
    ContainerFile container;
    const Status existing = ReadContainer(name, &container);
    if (existing == ERROR_SUCCESS || existing == NTE_KEYSET_ENTRY_BAD) return NTE_EXISTS;
    if (existing != NTE_BAD_KEYSET) return existing;
    container = ContainerFile{};
    container.name = std::string(name);
    return WriteContainer(container);
}

Status DeleteContainer(std::string_view name) {
    ContainerFolderLock lock;
    if (lock.status() != ERROR_SUCCESS) return lock.status();
    const std::string path = ContainerPath(name);
    Decrypted().Forget(path);
    if (::unlink(path.c_str()) != 0) {
        return errno == ENOENT ? NTE_BAD_KEYSET : win::Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

Status StoreKey(std::string_view name, DWORD slot, EVP_PKEY* key, bool exportable) {
    if (!IsKeySlot(slot)) return NTE_BAD_KEY;
    ContainerFolderLock lock;
    if (lock.status() != ERROR_SUCCESS) return lock.status();
    ContainerFile container;
    Status status = ReadContainer(name, &container);
    if (status != ERROR_SUCCESS) return status;
    win::SecretBytes protection;
    status = ProtectionKey(true, &protection);
    if (status != ERROR_SUCCESS) return status;
    ContainerFile::Slot& stored = container.slots[slot - 1];
    status = EncryptKey(key, protection, &stored.encryptedKey);
    if (status != ERROR_SUCCESS) return status;
    stored.present = true;
    stored.exportable = exportable;
    Decrypted().Forget(ContainerPath(name), slot);
    return WriteContainer(container);
}

Status LoadKey(std::string_view name, DWORD slot, EvpPkey* key, bool* exportable) {
    if (!IsKeySlot(slot)) return NTE_NO_KEY;
    const std::string path = ContainerPath(name);
    // Nothing outlives the deletion or change of its container for longer than the next load.
    Decrypted().ForgetChanged();
    // Taken before the file is read: a file replaced in between is kept as changed.
    const std::optional<FileIdentity> identity = FileIdentity::Of(path);
    ContainerFile container;
    Status status = ReadContainer(name, &container);
    if (status != ERROR_SUCCESS) return status;
    const ContainerFile::Slot& stored = container.slots[slot - 1];
    if (!stored.present) return NTE_NO_KEY;
    win::SecretBytes protection;
    status = ProtectionKey(false, &protection);
    if (status != ERROR_SUCCESS) return status;
    if (!Decrypted().Find(path, slot, stored.encryptedKey, protection, key)) {
        status = DecryptKey(stored.encryptedKey, protection, key);
        if (status != ERROR_SUCCESS) return status;
        if (identity) {
            Decrypted().Keep(path, slot, *identity, stored.encryptedKey, protection, *key);
        }
    }
    *exportable = stored.exportable;
    return ERROR_SUCCESS;
}

}  // namespace qvt::capi
