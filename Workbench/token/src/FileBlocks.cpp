#include "token/FileBlocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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
