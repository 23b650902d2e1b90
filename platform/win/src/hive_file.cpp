#include "hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "root_paths.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/types.h"

namespace qvt::win::reg {

namespace {

// Hives cached at once; tests switch QVT_ROOT often, so old roots must not pile up.
constexpr size_t kMaxCachedHives = 16;

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What tells one state of a hive file from another. Writers always make a new file (a new
// inode, which cannot be one the cache still holds open); the size and times catch a file
// edited in place by other means.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& st) {
        return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               changed == o.changed;
    }
};

FILETIME FileTimeOf(const timespec& t) {
    const int64_t ticks =
        static_cast<int64_t>(t.tv_sec) * 10000000LL + t.tv_nsec / 100 + 116444736000000000LL;
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(ticks)),
                    static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// Registry calls report I/O failures without a closer Win32 code as registry I/O failures.
LONG ErrorFromErrno(int err) {
    const DWORD error = Win32ErrorFromErrno(err);
    return static_cast<LONG>(error == ERROR_GEN_FAILURE ? ERROR_REGISTRY_IO_FAILED : error);
}

// A parsed file: tree is null when the text does not parse.
struct LoadedHive {
    FileIdentity identity;
    UniqueFd file;  // keeps the inode alive while cached
    std::shared_ptr<const HiveKey> tree;
    FILETIME lastWrite{};
};

class HiveCache {
public:
    static HiveCache& Instance() {
        static HiveCache* cache = new HiveCache;  // lives until exit, used by any thread
        return *cache;
    }

    // The cached hive of path when its identity is still that one.
    bool Lookup(const std::string& path, const FileIdentity& identity,
                std::shared_ptr<const HiveKey>& tree, FILETIME& lastWrite, bool& corrupt) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(path);
        if (it == entries_.end() || !(it->second.identity == identity)) {
            return false;
        }
        tree = it->second.tree;
        lastWrite = it->second.lastWrite;
        corrupt = tree == nullptr;
        return true;
    }

    void Store(const std::string& path, LoadedHive hive) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (entries_.size() >= kMaxCachedHives && entries_.find(path) == entries_.end()) {
            entries_.erase(entries_.begin());
        }
        entries_[path] = std::move(hive);
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::map<std::string, LoadedHive> entries_;
};

std::shared_ptr<const HiveKey> EmptyTree() {
    static const auto* empty = new std::shared_ptr<const HiveKey>(std::make_shared<HiveKey>());
    return *empty;
}

// Opens, reads and parses the file. ERROR_FILE_NOT_FOUND when it does not exist.
LONG LoadHiveFile(const std::string& path, RegRoot root, LoadedHive& hive) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) {
        return ErrorFromErrno(errno);
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrorFromErrno(errno);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    auto tree = std::make_shared<HiveKey>();
    Regedit4Error error;
    if (ParseHive(text, root, *tree, error)) {
        hive.tree = std::move(tree);
    } else {
        std::fprintf(stderr, "qvt registry: %s:%u: %s; the hive is damaged and left unchanged\n",
                     path.c_str(), error.line, error.message.c_str());
        hive.tree = nullptr;
    }
    // The identity of what was read: a change while reading shows as a new mtime or size.
    hive.identity = FileIdentity::Of(st);
    hive.lastWrite = FileTimeOf(st.st_mtim);
    hive.file = std::move(file);
    return ERROR_SUCCESS;
}

}  // namespace

HiveLock::HiveLock(const std::string& hivePath) {
    // The hive's root, made as SystemRoot and MachineRoot make theirs.
    MakeFolders(FolderOf(hivePath), 0700, 0755);
    const std::string lockPath = hivePath + ".lock";
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        status_ = ErrorFromErrno(errno);
        return;
    }
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            status_ = ErrorFromErrno(errno);
            return;
        }
    }
    fd_ = std::move(fd);
    status_ = ERROR_SUCCESS;
}

HiveLock::~HiveLock() {
    if (fd_) {
        ::flock(fd_.Get(), LOCK_UN);
    }
}

// The roots are not made here: a hive that is missing reads as empty, and a writer makes
// its root under the hive's lock.
HiveFile HiveFile::ForRoot(RegRoot root) {
    if (root == RegRoot::CurrentUser) {
        return HiveFile(SystemRootPath() + "/user.reg", RegRoot::CurrentUser);
    }
    return HiveFile(MachineRootPath() + "/machine.reg", RegRoot::LocalMachine);
}

LONG HiveFile::Read(HiveSnapshot& snapshot) const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            snapshot.tree = EmptyTree();
            snapshot.lastWrite = FILETIME{};
            return ERROR_SUCCESS;
        }
        return ErrorFromErrno(errno);
    }
    HiveCache& cache = HiveCache::Instance();
    bool corrupt = false;
    if (cache.Lookup(path_, FileIdentity::Of(st), snapshot.tree, snapshot.lastWrite, corrupt)) {
        return corrupt ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
    }
    LoadedHive hive;
    const LONG status = LoadHiveFile(path_, root_, hive);
    if (status == ERROR_FILE_NOT_FOUND) {  // removed since the stat
        snapshot.tree = EmptyTree();
        snapshot.lastWrite = FILETIME{};
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    snapshot.tree = hive.tree;
    snapshot.lastWrite = hive.lastWrite;
    cache.Store(path_, std::move(hive));
    return snapshot.tree ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

LONG HiveFile::ReadLocked(HiveKey& tree) const {
    // The lock excludes other writers, and every writer replaces the file, so a cached tree
    // whose file is still the one at the path is that file's content: it is copied rather
    // than read and parsed again. A file already found damaged is neither read nor
    // reported again.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        std::shared_ptr<const HiveKey> cached;
        FILETIME lastWrite{};
        bool corrupt = false;
        if (HiveCache::Instance().Lookup(path_, FileIdentity::Of(st), cached, lastWrite, corrupt)) {
            if (corrupt) {
                return ERROR_REGISTRY_CORRUPT;
            }
            tree = *cached;
            return ERROR_SUCCESS;
        }
    }
    LoadedHive hive;
    const LONG status = LoadHiveFile(path_, root_, hive);
    if (status == ERROR_FILE_NOT_FOUND) {
        tree = HiveKey();
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (!hive.tree) {
        HiveCache::Instance().Store(path_, std::move(hive));
        return ERROR_REGISTRY_CORRUPT;
    }
    tree = *hive.tree;
    HiveCache::Instance().Store(path_, std::move(hive));
    return ERROR_SUCCESS;
}

LONG HiveFile::WriteLocked(HiveKey tree) const {
    LoadedHive hive;
    const LONG status =
        static_cast<LONG>(ReplaceFile(path_, FormatHive(tree, root_), 0600, &hive.file));
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Taken after the rename, which changes the file's ctime on some file systems.
    struct stat st {};
    if (::fstat(hive.file.Get(), &st) != 0) {
        return ErrorFromErrno(errno);
    }
    hive.identity = FileIdentity::Of(st);
    hive.lastWrite = FileTimeOf(st.st_mtim);
    hive.tree = std::make_shared<const HiveKey>(std::move(tree));
    HiveCache::Instance().Store(path_, std::move(hive));
    return ERROR_SUCCESS;
}

LONG HiveFile::Update(const Change& change) const {
    HiveLock lock(path_);
    if (lock.Status() != ERROR_SUCCESS) {
        return lock.Status();
    }
    HiveKey tree;
    LONG status = ReadLocked(tree);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    bool changed = false;
    status = change(tree, changed);
    if (status != ERROR_SUCCESS || !changed) {
        return status;
    }
    return WriteLocked(std::move(tree));
}

void HiveFile::DropCache() { HiveCache::Instance().Clear(); }

}  // namespace qvt::win::reg
