/*
 * Finds the user's credential folder and puts new files into it under names that are still free.
 * PlaceNewFile works in a folder that already exists, such as the one CredentialFolder returns. It
 * builds each candidate with NumberedName and lets RenameNoReplace decide whether the name is
 * free, so there is no separate existence check that could go stale before the rename. Success is
 * reported only once FlushFolder has flushed the folder too.
 */
#include "CredentialFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/sync.h"

namespace qvt::credential {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;
constexpr char kFolderName[] = "QVT Credentials";
// Numbered names tried before the folder counts as full.
constexpr unsigned kMaxTries = 1000;

// The user's profile folder as a Windows path, or empty.
std::string ProfileFolder() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    // `size` goes in as the buffer's capacity. The token is closed before the result is looked at,
    // so both outcomes release it.
    const BOOL found = GetUserProfileDirectory(token, folder, &size);
    CloseHandle(token);
    return found ? std::string(folder) : std::string();
}

// Moves `from` to `to` unless `to` exists: 0, or the errno of the failure (EEXIST when the
// name is taken). File systems without a no-replace rename get a hard link and an unlink,
// which refuse an existing name the same way.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two are taken as "no-replace rename unsupported". Every other error, EEXIST included,
    // is final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    unlink(from.c_str());
    return 0;
}

// Makes the folder's new entry durable.
DWORD FlushFolder(const std::string& folder) {
    const win::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || fsync(fd.Get()) != 0) return win::Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

}  // namespace

std::string CredentialFolder() {
    const std::string profile = ProfileFolder();
    if (profile.empty()) {
        QVT_LOG_ERROR(kLogTag, "The user's profile folder is unknown");
        return {};
    }
    const std::string folder = win::MapPath(profile + "\\" + kFolderName);
    if (folder.empty() || win::MakeFolders(folder, 0700) != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "The credential folder of %s cannot be made", profile.c_str());
        return {};
    }
    return folder;
}

std::string NumberedName(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const size_t dot = name.rfind('.');
    // "Ann Lee.eid" with n = 2 splits at 7 and gives "Ann Lee(2).eid"; ".eid" with n = 1 has no
    // stem and gives ".eid(1)".
    const size_t at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(name.substr(0, at)) + "(" + std::to_string(n) + ")" +
           std::string(name.substr(at));
}

DWORD PlaceNewFile(const std::string& folder, std::string_view name, std::string_view bytes,
                   std::string* placed) {
    // For "Ann Lee.eid" and process 4711 this is ".Ann Lee.eid.4711.new". It must be in the
    // target's folder, because neither rename nor link crosses file systems.
    const std::string staging =
        folder + "/." + std::string(name) + "." + std::to_string(getpid()) + ".new";
    if (const DWORD written = win::ReplaceFile(staging, bytes, 0600); written != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "%s not written, error %lu", staging.c_str(),
                      static_cast<unsigned long>(written));
        return written;
    }
    for (unsigned n = 0; n < kMaxTries; ++n) {
        const std::string target = folder + "/" + NumberedName(name, n);
        const int error = RenameNoReplace(staging, target);
        // Only a taken name moves on to the next number: first the plain name, then "(1)" up to
        // "(999)".
        if (error == EEXIST) continue;
        if (error != 0) {
            QVT_LOG_ERROR(kLogTag, "%s not made, errno %d", target.c_str(), error);
            unlink(staging.c_str());
            return win::Win32ErrorFromErrno(error);
        }
        // The staging name is gone by now, so a failed flush has to remove the target instead.
        if (const DWORD flushed = FlushFolder(folder); flushed != ERROR_SUCCESS) {
            unlink(target.c_str());
            return flushed;
        }
        *placed = target;
        return ERROR_SUCCESS;
    }
    unlink(staging.c_str());
    QVT_LOG_ERROR(kLogTag, "No free name for %.*s in %s", static_cast<int>(name.size()),
                  name.data(), folder.c_str());
    return ERROR_FILE_EXISTS;
}

}  // namespace qvt::credential
