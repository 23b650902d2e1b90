#include "envelope/ContentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "win/files.h"
#include "win/paths.h"

namespace qvt::envelope {

ContentSource SourceOf(const char* file, const ZUL_DATA_BLOB* blob) {
    if (file != nullptr) return ContentSource{file, {}};
    return ContentSource{nullptr, {blob->pbData, blob->cbData}};
}

bool BlobReadable(const ZUL_DATA_BLOB* blob) {
    return blob != nullptr && (blob->cbData == 0 || blob->pbData != nullptr);
}

ssize_t ReadUpTo(int fd, BYTE* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

DWORD PlaceFile(const std::string& from, const char* target) {
    win::UniqueFd in(::open(win::MapPath(from).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return win::Win32ErrorFromErrno(errno);
    win::FileReplacement file;
    DWORD status = file.Begin(win::MapPath(target));
    std::vector<BYTE> piece(kContentChunk);
    while (status == ERROR_SUCCESS) {
        const ssize_t read = ReadUpTo(in.Get(), piece.data(), piece.size());
        if (read < 0) return win::Win32ErrorFromErrno(errno);
        if (read == 0) break;
        status = file.Write(piece.data(), static_cast<size_t>(read));
    }
    return status == ERROR_SUCCESS ? file.Commit() : status;
}

bool OutOfRoom(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_FILE_TOO_LARGE; }

ContentWrite WriteEncryptedContentInfo(std::string_view algorithm, std::span<const BYTE> parameters,
                                       const char* ciphertext, const char* target) {
    std::vector<BYTE> fields;
    if (const int result = EncodeEncryptedContentInfoFields(algorithm, parameters, &fields);
        result != 0) {
        return {result, ERROR_SUCCESS};
    }
    win::UniqueFd in(::open(win::MapPath(ciphertext).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!in || ::fstat(in.Get(), &status) != 0) return {0, win::Win32ErrorFromErrno(errno)};
    const auto contentLength = static_cast<uint64_t>(status.st_size);

    // SEQUENCE { fields, [0] IMPLICIT OCTET STRING } with definite lengths (X.690 §10.1).
    const auto length = [](std::vector<BYTE>& out, uint64_t value) {
        if (value < 0x80) {
            out.push_back(static_cast<BYTE>(value));
            return;
        }
        BYTE digits[sizeof value];
        int count = 0;
        for (; value != 0; value >>= 8) digits[count++] = static_cast<BYTE>(value);
        out.push_back(static_cast<BYTE>(0x80 | count));
        while (count > 0) out.push_back(digits[--count]);
    };
    std::vector<BYTE> contentHead = {0x80};
    length(contentHead, contentLength);
    std::vector<BYTE> head = {0x30};
    length(head, fields.size() + contentHead.size() + contentLength);
    head.insert(head.end(), fields.begin(), fields.end());
    head.insert(head.end(), contentHead.begin(), contentHead.end());

    win::FileReplacement file;
    DWORD written = file.Begin(win::MapPath(target));
    if (written == ERROR_SUCCESS) written = file.Write(head.data(), head.size());
    std::vector<BYTE> piece(kContentChunk);
    uint64_t copied = 0;
    while (written == ERROR_SUCCESS) {
        const ssize_t read = ReadUpTo(in.Get(), piece.data(), piece.size());
        if (read < 0) return {0, win::Win32ErrorFromErrno(errno)};
        if (read == 0) break;
        copied += static_cast<uint64_t>(read);
        written = file.Write(piece.data(), static_cast<size_t>(read));
    }
    if (written != ERROR_SUCCESS) return {0, written};
    // The ciphertext's file is the provider's own; it does not change while it is read.
    if (copied != contentLength) return {0, ERROR_INVALID_DATA};
    return {0, file.Commit()};
}

TemporaryFile::~TemporaryFile() {
    if (!name_.empty()) DeleteFile(name_.c_str());
}

DWORD TemporaryFile::Create() {
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return GetLastError();
    }
    name_ = name;
    return ERROR_SUCCESS;
}

}  // namespace qvt::envelope
