#include "crlcache/CrlCacheLayout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::crlcache {

namespace {

namespace fs = std::filesystem;

constexpr char kLogTag[] = QVT_LOG_TAG;
// The folders of the private temporary folder that held the cache before: the cache itself,
// and the folder the extra certificates were read from.
constexpr const char* kEarlierFolders[] = {kCacheFolder, "crlcache"};
// A folder copied from another file system is put together under this name in the cache and
// renamed into place once whole, so that the cache never holds half of one.
constexpr char kMovingFolder[] = ".moving";
constexpr size_t kMaxCacheFile = 64u << 20;

bool Exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsRealFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The regular files of `from` copied into the new folder `to`, each flushed to disk. Links and
// anything else that is no file of the cache are left out.
bool CopyFiles(const fs::path& from, const fs::path& to) {
    if (win::MakeFolders(to.string()) != ERROR_SUCCESS) return false;
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error) return false;
        if (!fs::is_regular_file(status)) continue;
        std::vector<uint8_t> bytes;
        if (win::ReadRegularFile(it->path().string(), kMaxCacheFile, bytes) != ERROR_SUCCESS ||
            win::ReplaceFile((to / it->path().filename()).string(),
                             std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                              bytes.size())) != ERROR_SUCCESS) {
            return false;
        }
    }
    return !error;
}

bool MoveEntries(const fs::path& from, const fs::path& to);

// Moves the entry `from` to `to`: whole when `to` is free (renamed, or copied from another
// file system), a folder into the folder there entry by entry; an entry the cache holds
// already wins over the earlier one, which goes. Whether nothing of `from` is left.
bool MoveEntry(const fs::path& from, const fs::path& to) {
    std::error_code ignored;
    if (Exists(to)) {
        if (IsRealFolder(from) && IsRealFolder(to)) return MoveEntries(from, to);
        return fs::remove_all(from, ignored) != static_cast<std::uintmax_t>(-1);
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return false;
    if (S_ISREG(info.st_mode)) {
        bool copied = false;
        if (win::MoveFileNoReplace(from.string(), to.string(), info.st_mode & 0777, &copied) !=
            ERROR_SUCCESS) {
            return false;
        }
        if (copied) fs::remove(from, ignored);
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        const fs::path moving = to.parent_path() / kMovingFolder;
        fs::remove_all(moving, ignored);
        if (!CopyFiles(from, moving) || ::rename(moving.c_str(), to.c_str()) != 0) {
            fs::remove_all(moving, ignored);
            return false;
        }
    }
    // A link or a special file is nothing the cache could use: it is not carried over.
    fs::remove_all(from, ignored);
    return true;
}

// Moves every entry of the folder `from` into the folder `to`; `from` goes once empty.
// Whether it went.
bool MoveEntries(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) return false;
    bool whole = true;
    for (const fs::path& entry : entries) {
        if (!MoveEntry(entry, to / entry.filename())) {
            QVT_LOG_ERROR(kLogTag, "the CRL cache entry %s could not be moved to %s", entry.c_str(),
                          to.c_str());
            whole = false;
        }
    }
    return whole && fs::remove(from, error);
}

// Moves what the private temporary folder holds of the cache into `cache`, under a lock on
// `cache` so that processes that start at once move it once.
void MoveEarlierCache(const std::string& cache) {
    const std::string temporary = win::PrivateTempFolderName();
    bool any = false;
    for (const char* name : kEarlierFolders) any = any || Exists(temporary + name);
    if (!any) return;
    // Only from the private temporary folder as it passes its checks: ours, not a link, closed
    // to others, so that nothing another user planted there becomes a trusted certificate.
    if (win::TempFolder() != temporary || win::MakeFolders(cache) != ERROR_SUCCESS) return;
    const win::UniqueFd lock(::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock || ::flock(lock.Get(), LOCK_EX) != 0) return;
    for (const char* name : kEarlierFolders) {
        const fs::path earlier = temporary + name;
        if (!IsRealFolder(earlier)) continue;
        if (MoveEntries(earlier, cache)) {
            QVT_LOG_TRACE(kLogTag, "the CRL cache %s moved to %s", earlier.c_str(), cache.c_str());
        }
    }
}

}  // namespace

std::string CacheFolder() {
    std::string cache = win::SystemRoot() + "/" + kCacheFolder;
    MoveEarlierCache(cache);
    return cache;
}

bool ReplaceFolder(const std::string& from, const std::string& to) {
    const fs::path target = to;
    struct stat source {};
    struct stat place {};
    if (::lstat(from.c_str(), &source) != 0 || !S_ISDIR(source.st_mode) ||
        ::stat(target.parent_path().c_str(), &place) != 0) {
        return false;
    }
    std::error_code ignored;
    fs::path moved = from;
    fs::path copy;
    if (source.st_dev != place.st_dev) {
        std::string name = (target.parent_path() / ".moving-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) return false;
        copy = name;
        if (!CopyFiles(from, copy)) {
            fs::remove_all(copy, ignored);
            return false;
        }
        moved = copy;
    }
    fs::remove(target / kLatestCrl, ignored);
    fs::remove(target, ignored);
    if (::rename(moved.c_str(), target.c_str()) != 0) {
        if (!copy.empty()) fs::remove_all(copy, ignored);
        return false;
    }
    if (!copy.empty()) fs::remove_all(from, ignored);
    return true;
}

std::string StagingFolder() {
    const std::string temporary = win::TempFolder();
    return temporary.empty() ? std::string() : temporary + kStagingFolder;
}

std::string MovedCachePath(const std::string& path) {
    const std::string earlier = win::PrivateTempFolderName() + kCacheFolder + "/";
    const std::string cache = CacheFolder();
    if (!path.starts_with(earlier) || Exists(path)) return path;
    return cache + "/" + path.substr(earlier.size());
}

}  // namespace qvt::crlcache
