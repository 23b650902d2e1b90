// Files as the token providers read and write them: a file fed to a token operation in
// blocks (of 4096 bytes unless the caller asks for others), and an encoding copied over a
// caller's output file.
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::token {

inline constexpr size_t kFileBlockBytes = 4096;

enum class BlockOutcome {
    Done,        // every block was taken
    OpenFailed,  // the file could not be opened for reading
    ReadFailed,  // a read failed
    Refused,     // the consumer answered `rv`; reading stopped there
};
struct BlockRead {
    BlockOutcome outcome;
    CK_RV rv = CKR_OK;
};

// Hands the file `path` (a path of this system) to `consume` block by block, in blocks of at
// most `blockBytes` bytes.
BlockRead ReadBlocks(const char* path, const std::function<CK_RV(BYTE*, CK_ULONG)>& consume,
                     size_t blockBytes = kFileBlockBytes);
// The same, handing `consume` the buffer of each block (its size the bytes read), which it
// may keep, leaving another buffer of any size in its place for the next block: a block that
// goes on to a writer thread then needs no copy.
BlockRead ReadBlockBuffers(const char* path,
                           const std::function<CK_RV(std::vector<BYTE>&)>& consume,
                           size_t blockBytes = kFileBlockBytes);

// Copies the file `from` over `to` (both paths of this system) through a replacement beside
// it, so that `to` is either untouched or complete. ERROR_SUCCESS or a Win32 error.
DWORD CopyOverFile(const std::string& from, const std::string& to);

}  // namespace qvt::token
