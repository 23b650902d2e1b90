// What the host programs say about a file the command line names that cannot be worked on:
// one line in words ("nope.qvt: no such file"), never a bare error code.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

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

}  // namespace qvt::hosts
