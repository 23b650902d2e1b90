// Temporary files, file records and block-wise file access.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "asn1rt/last_error.h"
#include "runtime_internal.h"
#include "win/paths.h"

namespace asn1rt::detail {

void note_nomem() { set_last_error(ASN_ERR_NOMEM, "%s", kMsgNoMem); }
void note_file_error() { set_last_error(ASN_ERR_FILE, "%s", kMsgFile); }
void note_param() { set_last_error(ASN_ERR_PARAM, "%s", kMsgParam); }

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

bool Fd::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

int open_read(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

int open_write(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

bool read_full(int fd, uint8_t* buf, size_t n, size_t* got) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    if (got != nullptr) *got = done;
    return done == n;
}

bool write_full(int fd, const uint8_t* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool make_temp_file(char (&path)[256]) {
    path[0] = '\0';
    char dir[MAX_PATH] = {};
    DWORD n = GetTempPath(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir) return false;
    char name[MAX_PATH] = {};
    if (GetTempFileName(dir, "Zul", 0, name) == 0) return false;
    if (std::strlen(name) >= sizeof path) {
        DeleteFile(name);
        return false;
    }
    std::strcpy(path, name);
    return true;
}

TempFile::TempFile(TempFile&& other) noexcept {
    std::memcpy(path_, other.path_, sizeof path_);
    other.path_[0] = '\0';
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        if (valid()) remove_file(path_);
        std::memcpy(path_, other.path_, sizeof path_);
        other.path_[0] = '\0';
    }
    return *this;
}

TempFile::~TempFile() {
    if (valid()) remove_file(path_);
}

int64_t file_size(const char* path) {
    struct stat st{};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

void remove_file(const char* path) { ::unlink(path); }

FileRecord* file_record_new(const char* path, bool temporary) {
    if (path == nullptr || std::strlen(path) >= sizeof(FileRecord::path)) {
        note_param();
        return nullptr;
    }
    auto* rec = static_cast<FileRecord*>(std::calloc(1, sizeof(FileRecord)));
    if (rec == nullptr) {
        note_nomem();
        return nullptr;
    }
    std::strcpy(rec->path, path);
    rec->temporary = temporary ? 1 : 0;
    return rec;
}

void file_record_release(FileRecord* rec) {
    if (rec == nullptr) return;
    if (rec->users > 0) {
        --rec->users;
        return;
    }
    if (rec->temporary) remove_file(rec->path);
    std::free(rec);
}

bool file_for_each_block(const char* path, uint64_t skip,
                         const std::function<bool(const uint8_t*, size_t)>& sink) {
    Fd fd(open_read(path));
    if (!fd.ok()) return false;
    if (skip > 0 && ::lseek(fd.get(), static_cast<off_t>(skip), SEEK_SET) < 0) return false;
    uint8_t block[kBlock];
    for (;;) {
        ssize_t r = ::read(fd.get(), block, sizeof block);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!sink(block, static_cast<size_t>(r))) return false;
    }
}

uint8_t* dup_bytes(const uint8_t* src, size_t n) {
    auto* p = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (p != nullptr && n > 0) std::memcpy(p, src, n);
    return p;
}

}  // namespace asn1rt::detail
