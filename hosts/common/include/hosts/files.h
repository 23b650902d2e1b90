// What the host programs say about a file the command line names that cannot be worked on:
// one line in words ("nope.qvt: no such file"), never a bare error code; and the places a
// host never writes a file the command line names.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "win/paths.h"
#include "win/profile.h"
#include "win/sync.h"

namespace qvt::hosts {

// Why the file at `path` cannot be read as a document, or nothing when it can: "no such
// file", "is a folder, not a file", or "cannot be read (<the system's words>)".
inline std::optional<std::string> FileProblem(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "no such file";
        return "cannot be read (" + std::string(std::strerror(errno)) + ")";
    }
    if (S_ISDIR(status.st_mode)) return "is a folder, not a file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot be read (" + std::string(std::strerror(errno)) + ")";
    ::close(fd);
    return std::nullopt;
}

// Whether the file at `path` (a Linux path) would be in the user's credential folder
// ("QVT Credentials" in the profile folder) or a folder under it, reached by any name or link:
// the token's credentials live there, and a host's output never replaces or joins them.
inline bool InCredentialFolders(const std::string& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    char profile[MAX_PATH] = {};
    DWORD size = sizeof profile;
    const BOOL found = GetUserProfileDirectory(token, profile, &size);
    CloseHandle(token);
    if (!found) return false;
    const std::string credentials = win::MapPath(std::string(profile) + "\\QVT Credentials");
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    char resolvedFolder[PATH_MAX];
    char resolvedCredentials[PATH_MAX];
    if (credentials.empty() || ::realpath(credentials.c_str(), resolvedCredentials) == nullptr ||
        ::realpath(folder.c_str(), resolvedFolder) == nullptr) {
        return false;
    }
    const std::string inside = resolvedFolder;
    const std::string root = resolvedCredentials;
    return inside == root || inside.starts_with(root + "/");
}

}  // namespace qvt::hosts
