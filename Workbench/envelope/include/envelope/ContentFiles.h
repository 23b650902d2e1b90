// Where the content of an enveloped message comes from and goes to, for the encryption and
// decryption providers of both families: a caller's file or blob, temporary files beside the
// work, and whole files placed onto a caller's name.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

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

// Whether a Win32 error says that a file could take no more: a full device or quota
// (ERROR_DISK_FULL) or the process's file size limit (ERROR_FILE_TOO_LARGE).
bool OutOfRoom(DWORD error);

// What writing enveloped content onto a file gave: the ASN.1 library's result of its
// encoding, and the Win32 error of its files.
struct ContentWrite {
    int asn = 0;
    DWORD system = ERROR_SUCCESS;
};

// Writes the DER of an EncryptedContentInfo of id-data (the algorithm OID as given, the
// parameters when there are any) whose ciphertext is the file `ciphertext` onto `target` (a
// name the caller gave), through a replacement beside it, so the target is either untouched
// or complete. The fields come from the ASN.1 library; the file's writes are this function's
// own, so one that fails says why (ERROR_DISK_FULL for a full device) instead of passing for
// an encoding failure.
ContentWrite WriteEncryptedContentInfo(std::string_view algorithm, std::span<const BYTE> parameters,
                                       const char* ciphertext, const char* target);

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
