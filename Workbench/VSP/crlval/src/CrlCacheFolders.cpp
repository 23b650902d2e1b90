/*
 * Reads, compares and moves the CRL files of an on-disk cache in which a folder holds one latest
 * CRL. A CA's key folder, named by isCRLcacheDirPresent, is the stem: the hex of a URL appended to
 * it names the folder of one distribution point, and FindCachedCrl relies on that shared prefix.
 * New CRLs enter either by copyCRLInValicertDir or, from the staging area, by PromoteStagingArea.
 * Both ask crlcache::IsNewerCrl first, so that a readable cached CRL issued later is not replaced
 * by an older one.
 */
#include "CrlCacheFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "KitCertificates.h"
#include "crlcache/CrlCacheLayout.h"
#include "crlcache/CrlCacheNames.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/scope_exit.h"

namespace qvt::vsp {

namespace {

namespace fs = std::filesystem;

constexpr char kLogTag[] = QVT_LOG_TAG;

// A real folder, not a link to one.
bool IsFolder(const fs::path& path) {
    std::error_code error;
    // symlink_status does not follow a link, so a link to a folder is refused. A missing path or
    // an error yields a status that is not a directory, hence false.
    return fs::is_directory(fs::symlink_status(path, error));
}

// The real folders in `folder`, sorted by name.
std::vector<fs::path> FoldersIn(const fs::path& folder) {
    // The whole list is gathered before anyone uses it, so a caller may move or delete the folders
    // while walking it. A folder that cannot be opened gives an empty list.
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (IsFolder(it->path())) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, FileIdentity* identity) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    const auto closer = win::ScopeExit([descriptor] { ::close(descriptor); });
    struct stat status {};
    // Asked of the open descriptor, not of the path, so the identity belongs to the file being
    // read even if the path is replaced meanwhile.
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(descriptor, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        // A read error discards what was gathered: callers get the whole file or nothing, never a
        // truncated CRL.
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(block, static_cast<size_t>(got));
    }
    if (identity != nullptr) *identity = {status.st_dev, status.st_ino};
    return bytes;
}

namespace {

std::span<const BYTE> BytesOf(std::string_view text) {
    return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

// Whether the CRL held at `path` was issued after `candidate`, which then must not replace it.
bool IsNewerCached(const std::string& path, std::string_view candidate) {
    // With no readable CRL at `path` the answer is false, so the candidate may take the place.
    const std::optional<std::string> held = ReadWholeFile(path);
    return held && crlcache::IsNewerCrl(BytesOf(*held), BytesOf(candidate));
}

}  // namespace

std::string CrlCacheFolder() { return crlcache::CacheFolder(); }

std::string CrlStagingFolder() { return crlcache::StagingFolder(); }

HRESULT computeHashOfCRLDPUrl(std::string_view url, std::string* urlHex) {
    const HRESULT hr = crlcache::UrlHex(url, urlHex);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "computeHashOfCRLDPUrl: the digest failed: 0x%08X",
                      static_cast<unsigned>(hr));
    }
    return hr;
}

int isCRLcacheDirPresent(VTK_CTX context, VTK_CERT certificate, std::string* path, Blob* issuer) {
    Blob der;
    const int result = IssuerCertificate(context, certificate, &der);
    if (result != VTK_OK) {
        QVT_LOG_TRACE(kLogTag, "isCRLcacheDirPresent: no issuer: %s", Vtk_ErrorToString(result));
        return 0;
    }
    std::string keyHex;
    const std::string cache = CrlCacheFolder();
    if (cache.empty() || FAILED(crlcache::KeyHex(der, &keyHex))) return 0;
    *path = cache + "/" + keyHex;
    // Path and issuer are filled in before the folder is tested, so a result of 0 can still come
    // with both. When the issuer or its hash fails, neither is touched.
    if (issuer != nullptr) *issuer = std::move(der);
    return IsFolder(*path) ? 1 : 0;
}

void copyCRLInValicertDir(const std::string& source, const std::string& target) {
    const fs::path from = fs::path(source) / crlcache::kLatestCrl;
    std::error_code error;
    // No CRL installed for the CA is an ordinary case, so it is passed over without a log line.
    if (!fs::is_regular_file(from, error)) return;
    const std::string to = (fs::path(target) / crlcache::kLatestCrl).string();
    const std::optional<std::string> bytes = ReadWholeFile(from.string());
    const std::optional<std::string> held = ReadWholeFile(to);
    // The same CRL is there already: nothing to write.
    if (bytes && held && *bytes == *held) return;
    if (bytes && held && crlcache::IsNewerCrl(BytesOf(*held), BytesOf(*bytes))) {
        QVT_LOG_ERROR(kLogTag, " copyCRLInValicertDir: %s is older than %s: not copied",
                      from.c_str(), to.c_str());
        return;
    }
    // An unreadable source becomes an error code and shares the log line below; it also keeps
    // `*bytes` from being reached when there is nothing in it.
    DWORD failure = bytes ? win::MakeFolders(target) : static_cast<DWORD>(ERROR_READ_FAULT);
    if (failure == ERROR_SUCCESS) failure = win::ReplaceFile(to, *bytes);
    if (failure != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, " copyCRLInValicertDir: CopyFile of %s failed: %lu", from.c_str(),
                      static_cast<unsigned long>(failure));
    }
}

void PromoteStagingArea(std::string* usedCrl) {
    const std::string staging = CrlStagingFolder();
    const std::string cache = CrlCacheFolder();
    if (staging.empty() || cache.empty() || !IsFolder(staging) ||
        win::MakeFolders(cache) != ERROR_SUCCESS) {
        return;
    }
    // Each folder is handled by itself: one that is dropped or cannot be moved is logged and the
    // rest still go ahead.
    for (const fs::path& fresh : FoldersIn(staging)) {
        const fs::path replaced = fs::path(cache) / fresh.filename();
        const std::optional<std::string> staged =
            ReadWholeFile((fresh / crlcache::kLatestCrl).string());
        if (staged && IsNewerCached((replaced / crlcache::kLatestCrl).string(), *staged)) {
            QVT_LOG_ERROR(kLogTag, "PromoteStagingArea: %s is older than the cached CRL: dropped",
                          fresh.c_str());
            std::error_code ignored;
            fs::remove_all(fresh, ignored);
            continue;
        }
        if (!crlcache::ReplaceFolder(fresh.string(), replaced.string())) {
            QVT_LOG_ERROR(kLogTag, "PromoteStagingArea: %s not moved", fresh.c_str());
            continue;
        }
        // The closing slash makes the match cover a whole folder name: staging/AB/ matches
        // staging/AB/latest.crl but not staging/AB12/latest.crl.
        const std::string moved = fresh.string() + "/";
        if (usedCrl != nullptr && usedCrl->starts_with(moved)) {
            *usedCrl = replaced.string() + "/" + usedCrl->substr(moved.size());
        }
    }
}

std::string FindCachedCrl(const std::string& keyFolder, const std::string& urlHex) {
    // Joined as strings with no slash between: key folder crlCache/AB and URL hex 12 give
    // crlCache/AB12, a sibling of the key folder and not a child.
    const fs::path own = keyFolder + urlHex;
    if (IsFolder(own)) return (own / crlcache::kLatestCrl).string();
    const std::string keyHex = fs::path(keyFolder).filename().string();
    // Falls back to any folder whose name starts with the key hex, the bare key folder included,
    // which sorts first. Sorting keeps the choice repeatable. Whether latest.crl exists in the
    // folder is not checked here.
    for (const fs::path& folder : FoldersIn(fs::path(keyFolder).parent_path())) {
        if (folder.filename().string().starts_with(keyHex)) {
            return (folder / crlcache::kLatestCrl).string();
        }
    }
    return {};
}

}  // namespace qvt::vsp
