/*
 * Moves content between files, memory and sinks in bounded pieces, and wraps ciphertext in DER or
 * finds it inside DER. On the way out, EncryptedContentWriter puts the final length into the
 * header first, so the caller must know it beforehand (ContentLength, PaddedLength) and then
 * deliver exactly that many bytes before Commit. On the way in, HeadAt reads single element
 * headers, LayoutOfEncryptedContent chains them into a layout, and the ciphertext becomes a
 * ContentSource that ContentReader can open. Forms without such a layout go through
 * DecodeEncryptedContentInfo into a separate file.
 */
#include "envelope/ContentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "asnkit/asnkit.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::envelope {

// Without a file the blob is dereferenced, so it must not be null; BlobReadable tests for that.
// The source only views the blob's bytes, which have to outlive it.
ContentSource SourceOf(const char* file, const ZUL_DATA_BLOB* blob) {
    if (file != nullptr) return ContentSource{file, {}};
    return ContentSource{nullptr, {blob->pbData, blob->cbData}};
}

bool BlobReadable(const ZUL_DATA_BLOB* blob) {
    return blob != nullptr && (blob->cbData == 0 || blob->pbData != nullptr);
}

// An error after some bytes were read still gives -1, so the partial count is lost and the data
// must not be used.
ssize_t ReadUpTo(int fd, BYTE* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        // A signal interrupted the call before any byte came; the same request is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// An empty source writes no piece but still reaches Commit, which places an empty file.
DWORD PlaceFile(const std::string& from, const char* target) {
    win::UniqueFd in(::open(win::MapPath(from).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return win::Win32ErrorFromErrno(errno);
    win::FileReplacement file;
    DWORD status = file.Begin(win::MapPath(target));
    std::vector<BYTE> piece(kContentChunk);
    while (status == ERROR_SUCCESS) {
        const ssize_t read = ReadUpTo(in.Get(), piece.data(), piece.size());
        // Leaving without Commit gives up the replacement, so the target keeps its old content.
        if (read < 0) return win::Win32ErrorFromErrno(errno);
        if (read == 0) break;
        status = file.Write(piece.data(), static_cast<size_t>(read));
    }
    return status == ERROR_SUCCESS ? file.Commit() : status;
}

bool OutOfRoom(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_FILE_TOO_LARGE; }

// A full last block still gets a block of padding: with blocks of 16, 15 bytes become 16, 16
// become 32 and 0 become 16.
uint64_t PaddedLength(uint64_t length, DWORD blockBytes) {
    if (blockBytes == 0) return length;
    return (length / blockBytes + 1) * blockBytes;
}

namespace {

// The DER length octets of `value` (X.690 §10.1: the short form below 128, else the fewest
// octets of the long form).
void AppendLength(std::vector<BYTE>& out, uint64_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<BYTE>(value));
        return;
    }
    BYTE digits[sizeof value];
    int count = 0;
    // The octets are collected lowest first and written out in reverse. For 300 (0x12C) they are
    // 2C and 01, the count is 2, and the output is 82 01 2C.
    for (; value != 0; value >>= 8) digits[count++] = static_cast<BYTE>(value);
    out.push_back(static_cast<BYTE>(0x80 | count));
    while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

ContentWrite EncryptedContentWriter::Begin(std::string_view algorithm,
                                           std::span<const BYTE> parameters, uint64_t contentLength,
                                           const char* target) {
    return Start(algorithm, parameters, contentLength, target, nullptr);
}

ContentWrite EncryptedContentWriter::Begin(std::string_view algorithm,
                                           std::span<const BYTE> parameters, uint64_t contentLength,
                                           ContentSink* target) {
    return Start(algorithm, parameters, contentLength, nullptr, target);
}

// Exactly one of file and sink is meant to be set. The two results are kept apart: a failed
// encoding shows in asn with system at ERROR_SUCCESS, a failed file or sink in system with asn at
// 0, so a caller has to check both.
ContentWrite EncryptedContentWriter::Start(std::string_view algorithm,
                                           std::span<const BYTE> parameters, uint64_t contentLength,
                                           const char* file, ContentSink* sink) {
    std::vector<BYTE> fields;
    if (const int result = EncodeEncryptedContentInfoFields(algorithm, parameters, &fields);
        result != 0) {
        return {result, ERROR_SUCCESS};
    }
    // SEQUENCE { fields, [0] IMPLICIT OCTET STRING }.
    std::vector<BYTE> contentHead = {0x80};
    AppendLength(contentHead, contentLength);
    std::vector<BYTE> head = {0x30};
    // The outer length covers the fields, the inner header and the ciphertext still to come. With
    // 30 bytes of fields and 300 of content, the inner header is 80 82 01 2C, the sum 30 + 4 + 300
    // = 334, and the outer header 30 82 01 4E.
    AppendLength(head, fields.size() + contentHead.size() + contentLength);
    head.insert(head.end(), fields.begin(), fields.end());
    head.insert(head.end(), contentHead.begin(), contentHead.end());

    // These count ciphertext only. The head below goes straight to the sink or file rather than
    // through Write, which would count it as content.
    expected_ = contentLength;
    written_ = 0;
    sink_ = sink;
    if (sink_ != nullptr) return {0, sink_->Write(head.data(), head.size())};
    if (file == nullptr) return {0, ERROR_INVALID_PARAMETER};
    DWORD status = file_.Begin(win::MapPath(file));
    if (status == ERROR_SUCCESS) status = file_.Write(head.data(), head.size());
    return {0, status};
}

DWORD EncryptedContentWriter::Write(const BYTE* data, size_t size) {
    // Comparing with what is left avoids an overflow in written_ + size. With 32 expected and 24
    // written, 8 more bytes pass and 9 are refused before any of them is written.
    if (size > expected_ - written_) {
        file_.Abandon();
        return ERROR_INVALID_DATA;
    }
    written_ += size;
    return sink_ != nullptr ? sink_->Write(data, size) : file_.Write(data, size);
}

DWORD EncryptedContentWriter::Commit() {
    // The length was written before the content: content of another length is no encoding.
    if (written_ != expected_) {
        // Too few bytes is the case caught here, since Write refuses any surplus itself.
        file_.Abandon();
        return ERROR_INVALID_DATA;
    }
    return sink_ != nullptr ? ERROR_SUCCESS : file_.Commit();
}

namespace {

// The header of a DER element read from a file: its first identifier octet, the size of its
// identifier and length octets, and its contents' length; nothing for a multi-octet tag or
// an indefinite length (which only BER has).
struct ElementHead {
    // The whole octet, with its class and constructed bits, so 0x80 (primitive [0]) and 0xA0
    // (constructed [0]) stay distinct.
    BYTE tag = 0;
    size_t header = 0;
    uint64_t length = 0;
};

// The bytes 30 82 01 4E give tag 0x30, header 4 and length 334. The contents need not lie within
// `bytes`; the callers check the length against the bounds that matter to them.
std::optional<ElementHead> HeadAt(std::span<const BYTE> bytes) {
    if (bytes.size() < 2 || (bytes[0] & 0x1F) == 0x1F) return std::nullopt;
    ElementHead head{bytes[0], 2, bytes[1]};
    if ((bytes[1] & 0x80) == 0) return head;
    const size_t digits = bytes[1] & 0x7F;
    // No digits means the indefinite form, and more than eight would not fit the 64-bit length.
    // The subtraction cannot wrap because at least two bytes are present.
    if (digits == 0 || digits > sizeof(uint64_t) || digits > bytes.size() - 2) return std::nullopt;
    head.length = 0;
    for (size_t i = 0; i < digits; ++i) head.length = head.length << 8 | bytes[2 + i];
    head.header += digits;
    return head;
}

}  // namespace

std::optional<EncryptedContentLayout> LayoutOfEncryptedContent(std::span<const BYTE> start,
                                                               uint64_t fileSize) {
    const auto outer = HeadAt(start);
    // The header size is compared first so that the subtraction cannot wrap. An outer length other
    // than the exact rest of the file means trailing bytes or a truncated file.
    if (!outer || outer->tag != 0x30 || fileSize < outer->header ||
        outer->length != fileSize - outer->header) {
        return std::nullopt;
    }
    // contentType and contentEncryptionAlgorithm, then encryptedContent.
    size_t at = outer->header;
    for (int field = 0; field < 2; ++field) {
        const auto element = HeadAt(start.subspan(at));
        // Both fields must lie wholly in the bytes read, because they are copied from there below.
        // This also keeps `at` within `start` for the next subspan.
        if (!element || element->length > start.size() - at - element->header) {
            return std::nullopt;
        }
        at += element->header + static_cast<size_t>(element->length);
    }
    const auto content = HeadAt(start.subspan(at));
    // Measured against the file size and not against `start`, as the ciphertext usually runs far
    // beyond the bytes read.
    if (!content || content->tag != 0x80 || content->length != fileSize - at - content->header) {
        return std::nullopt;
    }
    EncryptedContentLayout layout;
    layout.fields = {0x30};
    // The fields get a SEQUENCE header of their own, without the content's length. With an outer
    // header of 4 and 30 bytes of fields, `at` is 34, the new length 30, and an inner header of 4
    // puts the content at 38.
    AppendLength(layout.fields, at - outer->header);
    layout.fields.insert(layout.fields.end(), start.begin() + static_cast<ptrdiff_t>(outer->header),
                         start.begin() + static_cast<ptrdiff_t>(at));
    layout.contentOffset = at + content->header;
    layout.contentLength = content->length;
    return layout;
}

namespace {

// The layout of the EncryptedContentInfo that is the `length` bytes of an open file from
// `offset` (the rest of the file when no length is given), from its first kFieldsReadInPlace
// bytes; the content's offset is one in the file.
std::optional<EncryptedContentLayout> LayoutOfFile(int fd, uint64_t offset = 0,
                                                   std::optional<uint64_t> length = std::nullopt) {
    struct stat status {};
    // The size and the seek below are only dependable for a regular file; anything else yields no
    // layout.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    if (offset > fileSize) return std::nullopt;
    const uint64_t size = length.value_or(fileSize - offset);
    // The offset is known to be within the file here, so the subtraction cannot wrap, while offset
    // + length could.
    if (size > fileSize - offset) return std::nullopt;
    std::vector<BYTE> start(static_cast<size_t>(std::min<uint64_t>(size, kFieldsReadInPlace)));
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ||
        ReadUpTo(fd, start.data(), start.size()) != static_cast<ssize_t>(start.size())) {
        return std::nullopt;
    }
    std::optional<EncryptedContentLayout> layout = LayoutOfEncryptedContent(start, size);
    // The layout counts from the start of the part: content at 38 in a part at offset 1000 lies at
    // 1038 in the file.
    if (layout) layout->contentOffset += offset;
    return layout;
}

// The EncryptedContentInfo read in place from its layout: the fields decoded, the ciphertext
// named where it lies in `file`.
int ReadInPlace(const char* file, const EncryptedContentLayout& layout,
                EncryptedContentHeader* header, ContentSource* ciphertext) {
    // The fields without the content: the EncryptedContentInfo with no encryptedContent.
    std::vector<BYTE> none;
    // No content file is needed, since an absent encryptedContent decodes as an empty one.
    const int result =
        DecodeEncryptedContentInfo(ContentSource{nullptr, layout.fields}, nullptr, header, &none);
    // The source keeps the pointer `file`, so the name must stay valid as long as the source is
    // used. On failure `ciphertext` is left as it was.
    if (result == 0) {
        *ciphertext = ContentSource{file, {}, layout.contentOffset, layout.contentLength};
    }
    return result;
}

}  // namespace

int ReadEncryptedContentPart(const CONTENT_PART& part, const char* copyFile,
                             const char* contentFile, EncryptedContentHeader* header,
                             ContentSource* ciphertext) {
    if (part.lpszFilename == nullptr) return AU_ERR_CONVERSION;
    std::optional<EncryptedContentLayout> inPlace;
    const win::UniqueFd in(::open(win::MapPath(part.lpszFilename).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return AU_ERR_CONVERSION;
    inPlace = LayoutOfFile(in.Get(), part.qwOffset, part.cbData);
    if (inPlace) return ReadInPlace(part.lpszFilename, *inPlace, header, ciphertext);
    // Another form: the part alone, in a file of its own.
    if (::lseek(in.Get(), static_cast<off_t>(part.qwOffset), SEEK_SET) < 0) {
        return AU_ERR_CONVERSION;
    }
    win::FileReplacement copy;
    DWORD status = copy.Begin(win::MapPath(copyFile), 0600, win::Durability::Scratch);
    // No larger than the part, but at least one byte, so an empty part still has a buffer.
    std::vector<BYTE> piece(std::min<size_t>(kContentChunk, std::max<DWORD>(part.cbData, 1)));
    for (uint64_t left = part.cbData; status == ERROR_SUCCESS && left != 0;) {
        const auto size = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        // A missing layout can also mean that the part runs past the end of the file; that case
        // ends here as a short read.
        if (ReadUpTo(in.Get(), piece.data(), size) != static_cast<ssize_t>(size)) {
            return AU_ERR_CONVERSION;
        }
        status = copy.Write(piece.data(), size);
        left -= size;
    }
    if (status == ERROR_SUCCESS) status = copy.Commit();
    if (status != ERROR_SUCCESS) return AU_ERR_CONVERSION;
    // The copy must be committed by now, because it is opened again by name.
    return ReadEncryptedContentFile(copyFile, contentFile, header, ciphertext);
}

int ReadEncryptedContentFile(const char* file, const char* contentFile,
                             EncryptedContentHeader* header, ContentSource* ciphertext) {
    std::optional<EncryptedContentLayout> inPlace;
    // A file that does not open leaves the layout empty, so the result code then comes from the
    // decoder below.
    if (const win::UniqueFd in(::open(file, O_RDONLY | O_CLOEXEC)); in) {
        inPlace = LayoutOfFile(in.Get());
    }
    if (!inPlace) {
        const int result =
            DecodeEncryptedContentInfo(ContentSource{file, {}}, contentFile, header, nullptr);
        if (result == 0) *ciphertext = ContentSource{contentFile, {}};
        return result;
    }
    return ReadInPlace(file, *inPlace, header, ciphertext);
}

// The kinds of source are tried in the same order as in ContentReader::Open. A length given for a
// file is returned without looking at the file; Open compares it with the file's size.
DWORD ContentLength(const ContentSource& source, uint64_t* length) {
    if (!source.parts.empty()) {
        *length = 0;
        for (const CONTENT_PART& part : source.parts) *length += part.cbData;
        return ERROR_SUCCESS;
    }
    if (source.file == nullptr) {
        *length = source.bytes.size();
        return ERROR_SUCCESS;
    }
    if (source.length) {
        *length = *source.length;
        return ERROR_SUCCESS;
    }
    // An offset beyond the end gives a length of 0: for a file of 100 bytes, offset 40 gives 60
    // and offset 120 gives 0.
    struct stat status {};
    if (::stat(win::MapPath(source.file).c_str(), &status) != 0) {
        return win::Win32ErrorFromErrno(errno);
    }
    *length = static_cast<uint64_t>(status.st_size) -
              std::min<uint64_t>(source.offset, static_cast<uint64_t>(status.st_size));
    return ERROR_SUCCESS;
}

DWORD ContentReader::OpenPart(const CONTENT_PART& part) {
    // Read tells a part in a file from one in memory by whether fd_ is set, so the previous part's
    // file must be closed first.
    fd_.Reset();
    bytes_ = {};
    bytesAt_ = 0;
    partLeft_ = part.cbData;
    if (part.lpszFilename == nullptr) {
        if (part.pbData == nullptr && part.cbData != 0) return ERROR_INVALID_PARAMETER;
        bytes_ = {part.pbData, part.cbData};
        return ERROR_SUCCESS;
    }
    fd_.Reset(::open(win::MapPath(part.lpszFilename).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd_ || ::fstat(fd_.Get(), &status) != 0) return win::Win32ErrorFromErrno(errno);
    // For a part of 100 bytes, a file of 150 is refused at offset 0, accepted at offset 50 and
    // refused at offset 51.
    const auto size = static_cast<uint64_t>(status.st_size);
    // A whole file is of the part's size; a part inside a file lies wholly in it.
    if (part.qwOffset == 0 ? size != part.cbData : part.qwOffset + part.cbData > size) {
        return ERROR_HANDLE_EOF;
    }
    if (part.qwOffset != 0 && ::lseek(fd_.Get(), static_cast<off_t>(part.qwOffset), SEEK_SET) < 0) {
        return win::Win32ErrorFromErrno(errno);
    }
    ::posix_fadvise(fd_.Get(), static_cast<off_t>(part.qwOffset), static_cast<off_t>(part.cbData),
                    POSIX_FADV_SEQUENTIAL);
    return ERROR_SUCCESS;
}

DWORD ContentReader::Open(const ContentSource& source) {
    done_ = 0;
    parts_ = source.parts;
    nextPart_ = 0;
    if (!parts_.empty()) {
        length_ = 0;
        for (const CONTENT_PART& part : parts_) length_ += part.cbData;
        // Every file is checked before any byte is read, so that a run stops before it starts.
        for (const CONTENT_PART& part : parts_) {
            // A part in memory has no file to check; a null pointer with a length is reported when
            // Read reaches the part.
            if (part.lpszFilename == nullptr) continue;
            if (const DWORD status = OpenPart(part); status != ERROR_SUCCESS) return status;
        }
        // The check leaves the last file open with its bytes counted as unread. Clearing both
        // makes Read begin with the first part.
        partLeft_ = 0;
        fd_.Reset();
        return ERROR_SUCCESS;
    }
    if (source.file == nullptr) {
        // Only a view: the caller's bytes must stay in place until reading is done.
        bytes_ = source.bytes;
        length_ = bytes_.size();
        return ERROR_SUCCESS;
    }
    fd_.Reset(::open(win::MapPath(source.file).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd_ || ::fstat(fd_.Get(), &status) != 0) return win::Win32ErrorFromErrno(errno);
    const auto size = static_cast<uint64_t>(status.st_size);
    if (source.offset > size) return ERROR_HANDLE_EOF;
    length_ = source.length.value_or(size - source.offset);
    // With a file of 100 bytes and offset 40, a length of 60 passes and 61 is refused.
    if (length_ > size - source.offset) return ERROR_HANDLE_EOF;
    if (source.offset != 0 && ::lseek(fd_.Get(), static_cast<off_t>(source.offset), SEEK_SET) < 0) {
        return win::Win32ErrorFromErrno(errno);
    }
    // The content is read once from start to end.
    ::posix_fadvise(fd_.Get(), static_cast<off_t>(source.offset), static_cast<off_t>(length_),
                    POSIX_FADV_SEQUENTIAL);
    return ERROR_SUCCESS;
}

DWORD ContentReader::Read(BYTE* data, size_t size) {
    // done_ never exceeds length_, so the difference cannot wrap. A request beyond the end is
    // refused whole, before any byte is delivered.
    if (size > length_ - done_) return ERROR_HANDLE_EOF;
    if (!parts_.empty()) {
        while (size != 0) {
            // A loop and not a single test, so that empty parts are stepped over.
            while (partLeft_ == 0) {
                if (nextPart_ == parts_.size()) return ERROR_HANDLE_EOF;
                if (const DWORD status = OpenPart(parts_[nextPart_++]); status != ERROR_SUCCESS)
                    return status;
            }
            // A read may span parts: with parts of 3 and 5 bytes, a read of 6 takes 3 from the
            // first and 3 from the second, and partLeft_ stays at 2 for the next call.
            const auto piece = static_cast<size_t>(std::min<uint64_t>(size, partLeft_));
            if (!fd_) {
                std::memcpy(data, bytes_.data() + bytesAt_, piece);
                bytesAt_ += piece;
            } else {
                const ssize_t read = ReadUpTo(fd_.Get(), data, piece);
                if (read < 0) return win::Win32ErrorFromErrno(errno);
                if (static_cast<size_t>(read) != piece) return ERROR_HANDLE_EOF;
            }
            data += piece;
            size -= piece;
            partLeft_ -= piece;
            done_ += piece;
        }
        return ERROR_SUCCESS;
    }
    if (!fd_) {
        // An empty source may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size != 0) std::memcpy(data, bytes_.data() + done_, size);
    } else {
        const ssize_t read = ReadUpTo(fd_.Get(), data, size);
        if (read < 0) return win::Win32ErrorFromErrno(errno);
        if (static_cast<size_t>(read) != size) return ERROR_HANDLE_EOF;  // the file shrank
    }
    // Advanced only after the full size was read; for content in memory it is also the position of
    // the next read.
    done_ += size;
    return ERROR_SUCCESS;
}

TemporaryFile::~TemporaryFile() {
    // The name is empty unless Create succeeded, so there is nothing to delete before that.
    if (!name_.empty()) DeleteFile(name_.c_str());
}

DWORD TemporaryFile::Create() {
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    // With 0 as the number, GetTempFileName picks an unused name and creates the file itself, so
    // the name is already taken when it returns.
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return GetLastError();
    }
    name_ = name;
    return ERROR_SUCCESS;
}

}  // namespace qvt::envelope
