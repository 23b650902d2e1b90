// The shell's file operation (shell/shellapi.h): copy, move and delete, deletion into the
// freedesktop.org trash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shell/filemanager.h"
#include "shell/shellapi.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::shell {

// Carries out copy, move and delete over a list of files, one after another, and keeps the first
// error. SHFileOperation checks the request and the destination folder, then hands each regular
// file to Copy, Move, Trash or unlink. Move refuses an existing target, and Trash relies on that
// when it looks for a free name. The helpers pass Win32 error codes upwards, so errno has to be
// translated before another call can change it.
std::string TrashFolder() { return DataHome() + "/Trash"; }

namespace {

std::vector<std::string> NameList(LPCSTR list) {
    std::vector<std::string> names;
    // Each step jumps over a name and its NUL; the empty name ends the list. "a", NUL, "b", NUL,
    // NUL gives two names, and a null list gives none.
    for (LPCSTR at = list; at != nullptr && *at != '\0'; at += std::strlen(at) + 1) {
        names.emplace_back(at);
    }
    return names;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
    // lstat does not follow links, so a link whose target is missing still counts as a taken name.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A regular file (not a link, folder or device) that the operation may act on.
DWORD CheckSource(const std::string& path) {
    struct stat info {};
    // With lstat a link is seen as itself and refused, instead of being judged by the file it
    // points to.
    if (lstat(path.c_str(), &info) != 0) return win::Win32ErrorFromErrno(errno);
    return S_ISREG(info.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD Copy(const std::string& from, const std::string& to) {
    // TRUE makes CopyFile fail on an existing target, which guards a name that appears after the
    // caller's own check.
    return CopyFile(from.c_str(), to.c_str(), TRUE) ? ERROR_SUCCESS : GetLastError();
}

// The original goes once its new name is there; an original that cannot go (its folder is
// read-only) stays the only one: the new name is taken back.
DWORD RemoveOriginal(const std::string& from, const std::string& to) {
    if (unlink(from.c_str()) == 0) return ERROR_SUCCESS;
    // The code is taken before the second unlink, which may overwrite errno.
    const DWORD error = win::Win32ErrorFromErrno(errno);
    unlink(to.c_str());
    return error;
}

DWORD Move(const std::string& from, const std::string& to) {
    // link + unlink refuses an existing target where rename would replace it.
    if (link(from.c_str(), to.c_str()) == 0) return RemoveOriginal(from, to);
    if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
    // EXDEV means another file system and EPERM can mean one without hard links; both can still be
    // served by a copy. Other errors would not be cured by copying and are returned.
    if (errno != EXDEV && errno != EPERM) return win::Win32ErrorFromErrno(errno);
    if (DWORD error = Copy(from, to); error != ERROR_SUCCESS) return error;
    return RemoveOriginal(from, to);
}

// "%XX" escapes of every byte outside the unreserved characters and "/" (RFC 3986 §2.1),
// as the trash information file's Path key asks.
std::string Escaped(const std::string& path) {
    std::string out;
    // The byte must be unsigned: isalnum is undefined for negative values, and "%02X" needs a
    // value from 0 to 255 to fit the three characters and NUL of hex. A blank becomes "%20".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Moves a file into the home trash: the information file is made first, exclusively, so
// that the name is ours; the file follows under the same name.
DWORD Trash(const std::string& path) {
    const std::string trash = TrashFolder();
    for (const char* sub : {"/files", "/info"}) {
        // Mode 0700 keeps the names and contents of deleted files private to the user.
        if (DWORD error = win::MakeFolders(trash + sub, 0700); error != ERROR_SUCCESS) {
            return error;
        }
    }
    char absolute[PATH_MAX];
    // Only the folder is resolved, which makes a relative path absolute, as the record must say
    // where to restore the file to. The name itself is appended unchanged.
    if (realpath(win::FolderOf(path).c_str(), absolute) == nullptr) {
        return win::Win32ErrorFromErrno(errno);
    }
    const std::string original = std::string(absolute) + "/" + BaseName(path);
    const std::string base = BaseName(path);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = base;
        if (attempt > 0) {
            // The number goes before the extension: "a.txt" becomes "a.1.txt" on the second
            // attempt. Without a dot, or with only a leading one, it goes to the end: ".profile"
            // becomes ".profile.1".
            const size_t dot = base.rfind('.');
            name = dot == std::string::npos || dot == 0
                       ? base + "." + std::to_string(attempt)
                       : base.substr(0, dot) + "." + std::to_string(attempt) + base.substr(dot);
        }
        std::string info = trash;
        info.append("/info/").append(name).append(".trashinfo");
        win::UniqueFd fd(open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.Valid()) {
            // Someone else holds this name, perhaps a process deleting at the same moment, so the
            // next number is tried.
            if (errno == EEXIST) continue;
            return win::Win32ErrorFromErrno(errno);
        }
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
        const std::string record =
            "[Trash Info]\nPath=" + Escaped(original) + "\nDeletionDate=" + when + "\n";
        std::string target = trash;
        target.append("/files/").append(name);
        // errno is read before the descriptor is closed, since closing could change it.
        DWORD error =
            win::WriteAll(fd.Get(), record) ? ERROR_SUCCESS : win::Win32ErrorFromErrno(errno);
        fd.Close();
        // A file can lie in "files" without a record in "info"; the exclusive creation above does
        // not notice that, so the target is looked at as well.
        if (error == ERROR_SUCCESS && Exists(target)) error = ERROR_ALREADY_EXISTS;
        if (error == ERROR_SUCCESS) error = Move(path, target);
        if (error == ERROR_ALREADY_EXISTS) {
            // The record of a name that proved taken must go before the next attempt, or it would
            // describe a file that this operation did not put there.
            unlink(info.c_str());
            continue;
        }
        // A failed move leaves the file where it was, so its record is withdrawn too.
        if (error != ERROR_SUCCESS) unlink(info.c_str());
        return error;
    }
    // All 1000 names, the plain one and the numbers 1 to 999, were taken.
    return ERROR_ALREADY_EXISTS;
}

}  // namespace
}  // namespace qvt::shell

int SHFileOperation(LPSHFILEOPSTRUCT op) {
    using namespace qvt::shell;
    if (op == nullptr) return ERROR_INVALID_PARAMETER;
    op->fAnyOperationsAborted = FALSE;
    // FO_RENAME is refused here like an unknown operation.
    if (op->wFunc != FO_COPY && op->wFunc != FO_MOVE && op->wFunc != FO_DELETE) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string destination;
    if (op->wFunc != FO_DELETE) {
        destination = op->pTo != nullptr ? qvt::win::MapPath(op->pTo) : std::string();
        struct stat info {};
        // stat follows links, unlike the check of the sources, so a link to a folder is accepted
        // as the destination.
        if (destination.empty() || stat(destination.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode)) {
            return ERROR_PATH_NOT_FOUND;
        }
    }
    DWORD first = ERROR_SUCCESS;
    for (const std::string& name : NameList(op->pFrom)) {
        const std::string from = qvt::win::MapPath(name);
        // An empty mapped path is reported for this name only, and the loop goes on with the next.
        DWORD error = from.empty() ? ERROR_INVALID_NAME : CheckSource(from);
        if (error == ERROR_SUCCESS) {
            if (op->wFunc == FO_DELETE) {
                error = (op->fFlags & FOF_ALLOWUNDO) != 0
                            ? Trash(from)
                            : (unlink(from.c_str()) == 0 ? ERROR_SUCCESS
                                                         : qvt::win::Win32ErrorFromErrno(errno));
            } else {
                const std::string to = destination + "/" + BaseName(from);
                // Checked here so that copy and move answer the same code for a taken name; both
                // also refuse an existing target themselves.
                if (Exists(to)) {
                    error = ERROR_ALREADY_EXISTS;
                } else {
                    error = op->wFunc == FO_COPY ? Copy(from, to) : Move(from, to);
                }
            }
        }
        // Later errors do not replace the first one, and none of them ends the loop.
        if (error != ERROR_SUCCESS && first == ERROR_SUCCESS) first = error;
    }
    if (first != ERROR_SUCCESS) op->fAnyOperationsAborted = TRUE;
    return static_cast<int>(first);
}
