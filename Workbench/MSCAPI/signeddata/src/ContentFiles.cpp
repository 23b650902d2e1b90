/*
 * Puts finished content in place of a target file, either from memory or by moving a file that
 * already exists. A move tries a rename first and copies only when the two paths lie on different
 * file systems.
 */
#include "signeddata/ContentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "envelope/ChunkedContent.h"
#include "win/paths.h"

namespace qvt::signeddata {

DWORD WriteWholeFile(const char* target, std::span<const BYTE> bytes, win::Durability durability) {
    return win::ReplaceFile(
        win::MapPath(target),
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600, nullptr,
        durability);
}

DWORD MoveFileOnto(const std::string& from, const char* target, win::Durability durability) {
    const std::string path = win::MapPath(target);
    const bool durable = durability == win::Durability::Durable;
    // The data is flushed before the rename, so that after a crash the target's name cannot refer
    // to content that never reached the disk.
    if (durable) {
        win::UniqueFd made(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (!made || ::fsync(made.Get()) != 0) return win::Win32ErrorFromErrno(errno);
    }
    if (::rename(from.c_str(), path.c_str()) == 0) {
        if (!durable) return ERROR_SUCCESS;
        // The rename itself is an entry in the folder and needs its own flush. An error here is
        // returned with the target already replaced.
        win::UniqueFd folder(
            ::open(win::FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder || ::fsync(folder.Get()) != 0) return win::Win32ErrorFromErrno(errno);
        return ERROR_SUCCESS;
    }
    // Only EXDEV, a rename across file systems, leads to the copy. The source is removed only once
    // that copy has succeeded.
    if (errno != EXDEV) return win::Win32ErrorFromErrno(errno);
    const DWORD status = envelope::PlaceFile(from, target);
    if (status == ERROR_SUCCESS) std::remove(from.c_str());
    return status;
}

}  // namespace qvt::signeddata
