#include "token/FileBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "signeddata/ReadAhead.h"
#include "win/files.h"

namespace qvt::token {
namespace {

// Reads up to `size` bytes, going on after interruptions; -1 on failure, 0 at the end.
ssize_t ReadSome(int fd, BYTE* data, size_t size) {
    ssize_t got = 0;
    do {
        got = ::read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Exactly `size` bytes: ERROR_SUCCESS, ERROR_HANDLE_EOF when the file ends first, or the
// read's error.
DWORD ReadExactly(int fd, BYTE* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t got = ReadSome(fd, data + done, size - done);
        if (got < 0) return win::Win32ErrorFromErrno(errno);
        if (got == 0) return ERROR_HANDLE_EOF;
        done += static_cast<size_t>(got);
    }
    return ERROR_SUCCESS;
}

}  // namespace

BlockRead ReadBlocks(const char* path, const std::function<CK_RV(BYTE*, CK_ULONG)>& consume,
                     size_t blockBytes) {
    return ReadBlockBuffers(
        path,
        [&](std::vector<BYTE>& block) {
            return consume(block.data(), static_cast<CK_ULONG>(block.size()));
        },
        blockBytes);
}

BlockRead ReadBlockBuffers(const char* path,
                           const std::function<CK_RV(std::vector<BYTE>&)>& consume,
                           size_t blockBytes) {
    win::UniqueFd in(::open(path, O_RDONLY | O_CLOEXEC));
    if (!in) return {BlockOutcome::OpenFailed};
    ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<BYTE> block;
    // A file of more than one block is read ahead by a thread of its own, so that the next
    // block is read while the consumer digests this one; what the file holds beyond the size
    // it had when opened is read after it, below.
    struct stat st {};
    if (::fstat(in.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > blockBytes) {
        signeddata::ReadAhead ahead(
            static_cast<uint64_t>(st.st_size), blockBytes,
            [&](BYTE* data, size_t size) { return ReadExactly(in.Get(), data, size); });
        for (;;) {
            if (ahead.Next(block) != ERROR_SUCCESS) return {BlockOutcome::ReadFailed};
            if (block.empty()) break;
            if (const CK_RV rv = consume(block); rv != CKR_OK) return {BlockOutcome::Refused, rv};
        }
    }
    for (;;) {
        // A buffer the consumer left keeps its size: most often a whole block already.
        block.resize(blockBytes);
        const ssize_t got = ReadSome(in.Get(), block.data(), block.size());
        if (got < 0) return {BlockOutcome::ReadFailed};
        if (got == 0) return {BlockOutcome::Done};
        block.resize(static_cast<size_t>(got));
        if (const CK_RV rv = consume(block); rv != CKR_OK) return {BlockOutcome::Refused, rv};
    }
}

DWORD CopyOverFile(const std::string& from, const std::string& to) {
    win::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return win::Win32ErrorFromErrno(errno);
    win::FileReplacement file;
    DWORD status = file.Begin(to);
    std::vector<BYTE> piece(0x10000);
    while (status == ERROR_SUCCESS) {
        const ssize_t got = ReadSome(in.Get(), piece.data(), piece.size());
        if (got < 0) return win::Win32ErrorFromErrno(errno);
        if (got == 0) break;
        status = file.Write(piece.data(), static_cast<size_t>(got));
    }
    return status == ERROR_SUCCESS ? file.Commit() : status;
}

}  // namespace qvt::token
