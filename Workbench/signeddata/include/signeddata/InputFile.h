// A content file read in order, in pieces of an exact size, as both provider families read
// the files they sign and verify. File names are the callers' (paths of this system, see
// win/paths.h); every call answers ERROR_SUCCESS or a Win32 error.
#pragma once

#include <cstdint>

#include "win/files.h"
#include "win/types.h"

namespace qvt::signeddata {

class InputFile {
public:
    // Opens for reading and takes the size.
    DWORD Open(const char* name);
    uint64_t Size() const { return size_; }
    // Exactly `size` bytes from where the last read ended; ERROR_HANDLE_EOF when the file
    // ends first (it shrank while being read).
    DWORD Read(BYTE* data, size_t size);
    // The next read starts at `offset`.
    DWORD Seek(uint64_t offset);

private:
    win::UniqueFd fd_;
    uint64_t size_ = 0;
};

}  // namespace qvt::signeddata
