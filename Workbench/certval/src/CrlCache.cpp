#include "CrlCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "certval/CrlCopies.h"
#include "crlcache/CrlCacheLayout.h"
#include "log/QvtLog.h"
#include "win/paths.h"
#include "win/scope_exit.h"

namespace qvt::certval {

namespace {

// The places of the cache inside the private temporary folder: the staging area, and the
// cache's earlier place, which a stored path may still name.
constexpr std::string_view kCacheFolders[] = {crlcache::kCacheFolder, crlcache::kStagingFolder};

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// A file below the folder `folder` (with its trailing slash).
bool Below(const std::string& path, const std::string& folder) {
    return path.starts_with(folder) && path.size() > folder.size();
}

bool InCache(const std::string& path, const std::string& tempFolder,
             const std::optional<std::string>& cacheFolder) {
    if (cacheFolder && Below(path, *cacheFolder + "/")) return true;
    if (!path.starts_with(tempFolder)) return false;
    const std::string_view rest = std::string_view(path).substr(tempFolder.size());
    for (std::string_view folder : kCacheFolders) {
        // A file below the folder: its name, a slash and more.
        if (rest.starts_with(folder) && rest.size() > folder.size() + 1 &&
            rest[folder.size()] == '/') {
            return true;
        }
    }
    return IsCrlCopyPath(path, tempFolder);
}

}  // namespace

std::string StoredPathText(std::span<const BYTE> stored) {
    const auto end = std::find(stored.begin(), stored.end(), BYTE{0});
    return std::string(stored.begin(), end);
}

std::optional<std::string> ResolveCachedCrl(const std::string& storedPath) {
    const std::optional<std::string> tempFolder = RealPath(win::TempFolder());
    // A path into the cache's earlier place names the file where it was moved to.
    const std::string mapped = win::MapPath(storedPath);
    std::optional<std::string> resolved =
        RealPath(mapped.empty() ? mapped : crlcache::MovedCachePath(mapped));
    if (!tempFolder || !resolved) return std::nullopt;
    if (!InCache(*resolved, *tempFolder + "/", RealPath(crlcache::CacheFolder()))) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "stored CRL outside the CRL cache not read: %s",
                        storedPath.c_str());
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::vector<BYTE>> ReadCachedCrl(std::span<const BYTE> stored) {
    const std::optional<std::string> path = ResolveCachedCrl(StoredPathText(stored));
    if (!path) return std::nullopt;
    const int fd = open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto closeFile = win::ScopeExit([fd] { close(fd); });
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::vector<BYTE> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) return std::nullopt;
        done += static_cast<size_t>(got);
    }
    return bytes;
}

}  // namespace qvt::certval
