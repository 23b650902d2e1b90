// Where the content of an enveloped message comes from and goes to, for the encryption and
// decryption providers of both families: a caller's file or blob, the ciphertext written
// into or read out of an EncryptedContentInfo file in place, temporary files beside the
// work, and whole files placed onto a caller's name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "envelope/EnvelopeCodec.h"
#include "win/files.h"
#include "workbench/ProviderRecords.h"

namespace qvt::envelope {

// The size of the pieces content is read, run through its cipher and written in. A cipher's
// chaining and state carry over from one piece to the next, and only the final piece is
// padded, so what comes out does not depend on the size of the pieces.
inline constexpr DWORD kContentChunk = 0x100000;

// An output that a run appends its content to and that the output's owner finishes: an
// EncryptedContentInfo whose fields went before the content (EncryptedContentWriter), or a
// caller's own sink (workbench/ContentParts.h).
using ContentSink = CONTENT_SINK;

// Where the output goes: the sink when set, else the file `file` when set, else `blob` (its
// bytes from the C heap, released by the caller with free or AU_Free).
struct ContentTarget {
    const char* file = nullptr;
    ZUL_DATA_BLOB* blob = nullptr;
    ContentSink* sink = nullptr;
};

// The input a caller names: the file when given, else the blob.
ContentSource SourceOf(const char* file, const ZUL_DATA_BLOB* blob);
// Whether a caller's input blob can be read: present, with bytes unless it is empty.
bool BlobReadable(const ZUL_DATA_BLOB* blob);

// The length in bytes of the content a source names (of a file: its size, or the part's
// length); ERROR_SUCCESS or the Win32 error.
DWORD ContentLength(const ContentSource& source, uint64_t* length);

// The content a source names, opened for reading piece by piece: a file, positioned at the
// start of the part named, the caller's bytes, or the caller's parts one after the other.
class ContentReader {
public:
    // ERROR_SUCCESS, or the Win32 error of opening the file (ERROR_HANDLE_EOF when the part
    // named goes beyond its end, or a whole-file part's file is not of the part's size).
    DWORD Open(const ContentSource& source);
    // The content's length.
    uint64_t Length() const { return length_; }
    // The next `size` bytes into `data`: ERROR_SUCCESS, the Win32 error of the read, or
    // ERROR_HANDLE_EOF when fewer are left (a file that shrank).
    DWORD Read(BYTE* data, size_t size);

private:
    // Opens the next of the caller's parts.
    DWORD OpenPart(const CONTENT_PART& part);

    win::UniqueFd fd_;
    std::span<const BYTE> bytes_;
    uint64_t length_ = 0;
    uint64_t done_ = 0;
    std::span<const CONTENT_PART> parts_;
    size_t nextPart_ = 0;
    uint64_t partLeft_ = 0;  // of the part open, the bytes not read yet
    uint64_t bytesAt_ = 0;   // of a part in memory, where the next read starts
};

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

// The length of `length` bytes of content encrypted with PKCS #5 padding (RFC 5652 §6.3) to
// blocks of `blockBytes`: one to blockBytes bytes of padding. A stream cipher (0) adds none.
uint64_t PaddedLength(uint64_t length, DWORD blockBytes);

// An EncryptedContentInfo of id-data written onto a caller's file (or handed to a caller's
// sink) while its ciphertext is made, with no copy of the ciphertext anywhere else. Begin
// writes, through a replacement beside the target, the DER (definite lengths, X.690 §10.1)
// before the ciphertext: SEQUENCE, the fields (the algorithm OID as given, the parameters
// when there are any; made by the ASN.1 library) and the header of [0] IMPLICIT OCTET STRING
// for a ciphertext of the length given. The run then writes the ciphertext through Write;
// Commit puts the file in place when exactly that many bytes came (ERROR_INVALID_DATA
// otherwise). The target stays untouched until then; a failure, or the writer's going
// without Commit, leaves nothing. With a sink for target, the same bytes go to the sink and
// Commit only checks the length: the sink's owner finishes the output.
class EncryptedContentWriter final : public ContentSink {
public:
    ContentWrite Begin(std::string_view algorithm, std::span<const BYTE> parameters,
                       uint64_t contentLength, const char* target);
    ContentWrite Begin(std::string_view algorithm, std::span<const BYTE> parameters,
                       uint64_t contentLength, ContentSink* target);
    DWORD Write(const BYTE* data, size_t size) override;
    DWORD Commit();

private:
    ContentWrite Start(std::string_view algorithm, std::span<const BYTE> parameters,
                       uint64_t contentLength, const char* file, ContentSink* sink);

    win::FileReplacement file_;
    ContentSink* sink_ = nullptr;
    uint64_t expected_ = 0;
    uint64_t written_ = 0;
};

// The most of an EncryptedContentInfo file that is read to find its ciphertext in place
// (LayoutOfEncryptedContent): far more than the fields before the content take with the OID
// and parameters of any content cipher.
inline constexpr size_t kFieldsReadInPlace = 0x10000;

// Where the parts of a DER EncryptedContentInfo lie in a file: the fields before the content
// (contentType and contentEncryptionAlgorithm) as the DER of SEQUENCE { fields }, and the
// offset and length of the ciphertext, the contents of encryptedContent.
struct EncryptedContentLayout {
    std::vector<BYTE> fields;
    uint64_t contentOffset = 0;
    uint64_t contentLength = 0;
};

// The layout of an EncryptedContentInfo file of `fileSize` bytes from its first bytes (at
// most kFieldsReadInPlace) when it has the DER form both families write: a SEQUENCE of
// definite length that ends with the file, two elements of definite length (not read
// further), and one primitive [0] of definite length that ends with the file. Nothing for any
// other form.
std::optional<EncryptedContentLayout> LayoutOfEncryptedContent(std::span<const BYTE> start,
                                                               uint64_t fileSize);

// Reads the EncryptedContentInfo in the file `file` (a path of this system) for decryption:
// its header, and where its ciphertext is for `ciphertext`. The DER form both families write
// (a SEQUENCE of definite length that ends with the file, its contentType and
// contentEncryptionAlgorithm, and encryptedContent as one primitive [0] of definite length)
// is read in place: the fields by the ASN.1 library, and `ciphertext` names the part of
// `file` that holds the ciphertext. Any other form (a constructed or indefinite-length
// encryptedContent, none at all, bytes after the value) is read by the ASN.1 library as a
// whole (DecodeEncryptedContentInfo), its ciphertext copied into `contentFile`, which
// `ciphertext` then names. `ciphertext` points to `file` or `contentFile`. The library's
// result code.
int ReadEncryptedContentFile(const char* file, const char* contentFile,
                             EncryptedContentHeader* header, ContentSource* ciphertext);

// As ReadEncryptedContentFile for an EncryptedContentInfo that is a part of a file (the
// cbData bytes of part.lpszFilename from qwOffset, which must lie in the file): read in place
// in the DER form both families write, else first copied into `copyFile` and read from there
// (its ciphertext then in `contentFile`). AU_ERR_CONVERSION when the part cannot be read.
int ReadEncryptedContentPart(const CONTENT_PART& part, const char* copyFile,
                             const char* contentFile, EncryptedContentHeader* header,
                             ContentSource* ciphertext);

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
