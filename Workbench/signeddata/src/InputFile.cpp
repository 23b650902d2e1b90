/*
 * Reads a regular file in sequence through a descriptor, turning errno into Win32 codes; Open
 * comes first, and Seek moves where the next Read starts.
 */
#include "signeddata/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win/paths.h"

namespace qvt::signeddata {

DWORD InputFile::Open(const char* name) {
    fd_.Reset(::open(win::MapPath(name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.Get(), &st) != 0) return win::Win32ErrorFromErrno(errno);
    // For a pipe or device st_size would not tell how many bytes can be read.
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    size_ = static_cast<uint64_t>(st.st_size);
    return ERROR_SUCCESS;
}

DWORD InputFile::Read(BYTE* data, size_t size) {
    size_t done = 0;
    // Reads may come back short or interrupted, so this loops until the full size has arrived; an
    // earlier end of file is an error.
    while (done < size) {
        const ssize_t n = ::read(fd_.Get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return win::Win32ErrorFromErrno(errno);
        if (n == 0) return ERROR_HANDLE_EOF;
        done += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

DWORD InputFile::Seek(uint64_t offset) {
    if (::lseek(fd_.Get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return win::Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

}  // namespace qvt::signeddata
