#include "envelope/ContentFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
