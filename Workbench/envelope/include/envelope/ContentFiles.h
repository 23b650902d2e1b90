// Where the content of an enveloped message comes from and goes to, for the encryption and
// decryption providers of both families: a caller's file or blob, temporary files beside the
// work, and whole files placed onto a caller's name.
#pragma once

#include <sys/types.h>

#include <string>

#include "envelope/EnvelopeCodec.h"
#include "workbench/ProviderRecords.h"

namespace qvt::envelope {

// The size of the pieces content files are read in.
inline constexpr DWORD kContentChunk = 0x10000;

// Where the output goes: the file `file` when set, else `blob` (its bytes from the C heap,
// released by the caller with free or AU_Free).
struct ContentTarget {
    const char* file = nullptr;
    ZUL_DATA_BLOB* blob = nullptr;
};

// The input a caller names: the file when given, else the blob.
ContentSource SourceOf(const char* file, const ZUL_DATA_BLOB* blob);
// Whether a caller's input blob can be read: present, with bytes unless it is empty.
bool BlobReadable(const ZUL_DATA_BLOB* blob);

// Reads up to `size` bytes from `fd`, going on after short reads; the count read (less only
// at the end of the file), or -1 with errno set.
ssize_t ReadUpTo(int fd, BYTE* data, size_t size);

// Copies the file `from` (a path of this system) onto `target` (a name the caller gave)
// through a replacement beside it, so the target is either untouched or complete.
DWORD PlaceFile(const std::string& from, const char* target);

// A new empty temporary file ("Zul" prefix, in the user's temporary folder), deleted when
// its holder goes.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // ERROR_SUCCESS or the Win32 error.
    DWORD Create();
    const char* Name() const { return name_.c_str(); }

private:
    std::string name_;
};

}  // namespace qvt::envelope
