#include "InstalledCrls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "Crl.h"

namespace qvt::vtk {

namespace {

constexpr size_t kKeyHexLength = 40;
constexpr char kInstalledFile[] = "latest.crl";

// What tells one version of a file from another.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

struct Entry {
    FileIdentity identity;
    CrlPtr crl;  // null when the file holds no CRL
};

std::mutex g_lock;
std::map<std::string, Entry> g_index;  // by the file's path

bool IsKeyHex(const std::string& name) {
    return name.size() == kKeyHexLength &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                        info.st_mtim.tv_nsec};
}

}  // namespace

std::vector<InstalledCrl> InstalledCrlsOf(const std::string& folder, const X509_NAME* issuer) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (IsKeyHex(it->path().filename().string())) {
            paths.push_back((it->path() / kInstalledFile).string());
        }
    }
    std::sort(paths.begin(), paths.end());

    std::vector<InstalledCrl> found;
    const std::lock_guard lock(g_lock);
    // Files of the folder that are gone leave the index.
    const std::string prefix = folder + "/";
    for (auto it = g_index.lower_bound(prefix);
         it != g_index.end() && it->first.starts_with(prefix);) {
        it = std::binary_search(paths.begin(), paths.end(), it->first) ? std::next(it)
                                                                       : g_index.erase(it);
    }
    for (const std::string& path : paths) {
        // The identity is taken before the file is read: a file replaced meanwhile differs
        // from it at the next look and is read again.
        const std::optional<FileIdentity> identity = IdentityOf(path);
        if (!identity) {
            g_index.erase(path);
            continue;
        }
        auto [entry, added] = g_index.try_emplace(path);
        if (added || !(entry->second.identity == *identity)) {
            entry->second.identity = *identity;
            const std::optional<Bytes> bytes = ReadCrlFile(path);
            entry->second.crl = bytes ? DecodeCrl(*bytes) : nullptr;
        }
        X509_CRL* crl = entry->second.crl.get();
        if (crl != nullptr && X509_NAME_cmp(X509_CRL_get_issuer(crl), issuer) == 0 &&
            X509_CRL_up_ref(crl) == 1) {
            found.push_back({path, CrlPtr(crl)});
        }
    }
    return found;
}

}  // namespace qvt::vtk
