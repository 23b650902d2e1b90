// Temporary files, file records and block-wise file access.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "asn1rt/last_error.h"
#include "runtime_internal.h"
#include "win/paths.h"
#include "win/temp_owners.h"

namespace asn1rt::detail {

void note_nomem() { set_last_error(ASN_ERR_NOMEM, "%s", kMsgNoMem); }
void note_file_error() { set_last_error(ASN_ERR_FILE, "%s", kMsgFile); }
void note_param() { set_last_error(ASN_ERR_PARAM, "%s", kMsgParam); }

namespace {

// Keeps `fd` only when it is a regular file. A FIFO or a device would make reads wait for a
// writer that may never come, or never end: such files are refused (EINVAL). The
// descriptor was opened without blocking so that opening a FIFO does not wait either. With
// `size`, the file's size comes back as well.
int regular_only(int fd, off_t* size = nullptr) {
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size != nullptr) *size = st.st_size;
    return fd;
}

// The sources with ranges in use. The runtime is used by one thread at a time; the lock
// only keeps the list sound should two libraries' uses ever overlap.
std::mutex& sources_lock() {
    static std::mutex lock;
    return lock;
}
RangeSource* sources = nullptr;

// Whether `path` names a file with ranges in use; its permissions go to `mode`.
bool is_range_source(const char* path, mode_t* mode);

}  // namespace

}  // namespace asn1rt::detail

namespace asn1rt {

struct RangeSource {
    int fd;
    int32_t users;  // sharers less one
    dev_t dev;
    ino_t ino;
    RangeSource* next;
};

}  // namespace asn1rt

namespace asn1rt::detail {

namespace {

bool is_range_source(const char* path, mode_t* mode) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::lock_guard hold(sources_lock());
    for (const RangeSource* s = sources; s != nullptr; s = s->next) {
        if (s->dev == st.st_dev && s->ino == st.st_ino) {
            *mode = st.st_mode & 07777;
            return true;
        }
    }
    return false;
}

}  // namespace

int open_read(const char* path) {
    return regular_only(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

int open_write(const char* path) {
    // A file whose ranges are still in use keeps its bytes: the name goes to a new file with
    // the same permissions.
    mode_t mode = 0600;
    if (is_range_source(path, &mode) && ::unlink(path) != 0) return -1;
    // The file is checked before it is truncated: a FIFO or device is left untouched. An
    // empty file (a new temporary file, mostly) is not truncated: some file systems take a
    // truncated file for one rewritten in place and write it to disk when it is closed.
    off_t size = 0;
    int fd = regular_only(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode), &size);
    if (fd >= 0 && size != 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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

namespace {

// Temporary files are named "Zul<pid>_<hex>.tmp" after the process that made them, and
// what a process that died left is removed by the next one (win/temp_owners.h).
constexpr const char* kTempPrefix = "Zul";

}  // namespace

bool make_temp_file(char (&path)[256]) {
    path[0] = '\0';
    // The private per-user temporary folder, and no other.
    char folder[MAX_PATH] = {};
    const DWORD n = GetTempPath(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder) return false;
    char name[MAX_PATH] = {};
    if (GetTempFileName(folder, kTempPrefix, 0, name) == 0) return false;
    const size_t length = std::strlen(name);
    if (length >= sizeof path) {
        ::unlink(name);
        return false;
    }
    std::memcpy(path, name, length + 1);
    return true;
}

void sweep_stale_temp_files() {
    static bool swept = false;
    if (swept) return;
    swept = true;
    char buf[MAX_PATH] = {};
    DWORD n = GetTempPath(sizeof buf, buf);
    if (n == 0 || n >= sizeof buf) return;
    std::string dir = qvt::win::MapPath(buf);
    if (dir.empty()) return;
    if (dir.back() != '/') dir += '/';
    qvt::win::SweepDeadOwners(dir);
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

bool open_new_temp(TempFile& tmp, Fd& out) {
    if (!tmp.create()) return false;
    out.Reset(open_write(tmp.path()));
    return out.Valid();
}

int64_t file_size(const char* path) {
    struct stat st {};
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
    std::memcpy(rec->path, path, std::strlen(path) + 1);  // fits: checked above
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
    range_source_release(rec->source);
    std::free(rec);
}

bool file_for_each_block(const char* path, uint64_t skip,
                         const std::function<bool(const uint8_t*, size_t)>& sink) {
    Fd fd(open_read(path));
    if (!fd.Valid()) return false;
    if (skip > 0 && ::lseek(fd.Get(), static_cast<off_t>(skip), SEEK_SET) < 0) return false;
    const BlockBuffer block;
    if (block.data() == nullptr) {
        note_nomem();
        return false;
    }
    for (;;) {
        ssize_t r = ::read(fd.Get(), block.data(), kBlock);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!sink(block.data(), static_cast<size_t>(r))) return false;
    }
}

RangeSource* range_source_new(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    Fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.Valid()) return nullptr;
    auto* source = static_cast<RangeSource*>(std::calloc(1, sizeof(RangeSource)));
    if (source == nullptr) return nullptr;
    source->fd = own.Release();
    source->dev = st.st_dev;
    source->ino = st.st_ino;
    const std::lock_guard hold(sources_lock());
    source->next = sources;
    sources = source;
    return source;
}

int range_source_fd(const RangeSource* source) { return source->fd; }

void range_source_hold(RangeSource* source) {
    if (source != nullptr) ++source->users;
}

void range_source_release(RangeSource* source) {
    if (source == nullptr) return;
    if (source->users > 0) {
        --source->users;
        return;
    }
    {
        const std::lock_guard hold(sources_lock());
        for (RangeSource** link = &sources; *link != nullptr; link = &(*link)->next) {
            if (*link == source) {
                *link = source->next;
                break;
            }
        }
    }
    ::close(source->fd);
    std::free(source);
}

FileRecord* file_record_range(RangeSource* source, int64_t offset, int64_t length) {
    auto* rec = static_cast<FileRecord*>(std::calloc(1, sizeof(FileRecord)));
    if (rec == nullptr) {
        note_nomem();
        return nullptr;
    }
    range_source_hold(source);
    rec->source = source;
    rec->offset = offset;
    rec->length = length;
    return rec;
}

int64_t record_size(const FileRecord* rec) {
    if (rec == nullptr) return -1;
    return rec->source != nullptr ? rec->length : file_size(rec->path);
}

bool RecordReader::open(const FileRecord* rec, uint64_t skip) {
    own_.Reset();
    fd_ = -1;
    if (rec == nullptr) return false;
    ranged_ = rec->source != nullptr;
    if (ranged_) {
        const auto from =
            skip < static_cast<uint64_t>(rec->length) ? static_cast<int64_t>(skip) : rec->length;
        at_ = rec->offset + from;
        end_ = rec->offset + rec->length;
        fd_ = rec->source->fd;
        return true;
    }
    own_.Reset(open_read(rec->path));
    if (!own_.Valid()) return false;
    if (skip > 0 && ::lseek(own_.Get(), static_cast<off_t>(skip), SEEK_SET) < 0) return false;
    fd_ = own_.Get();
    return true;
}

ssize_t RecordReader::read(uint8_t* buf, size_t n) {
    if (fd_ < 0) return -1;
    if (ranged_) {
        const auto left = static_cast<size_t>(end_ - at_);
        if (n > left) n = left;
        if (n == 0) return 0;
    }
    for (;;) {
        ssize_t r = ranged_ ? ::pread(fd_, buf, n, static_cast<off_t>(at_)) : ::read(fd_, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (ranged_ && r == 0) return -1;  // the source ends inside the range
        if (r > 0 && ranged_) at_ += r;
        return r;
    }
}

bool record_for_each_block(const FileRecord* rec, uint64_t skip,
                           const std::function<bool(const uint8_t*, size_t)>& sink) {
    RecordReader reader;
    if (!reader.open(rec, skip)) return false;
    const BlockBuffer block;
    if (block.data() == nullptr) {
        note_nomem();
        return false;
    }
    for (;;) {
        const ssize_t r = reader.read(block.data(), kBlock);
        if (r < 0) return false;
        if (r == 0) return true;
        if (!sink(block.data(), static_cast<size_t>(r))) return false;
    }
}

KernelCopy kernel_copy(int in, int64_t from, int out, int64_t count,
                       const std::function<void(size_t)>& copied) {
    auto at = static_cast<loff_t>(from);
    for (int64_t left = count; left > 0;) {
        const ssize_t n = ::copy_file_range(in, &at, out, nullptr, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && left == count) return KernelCopy::kNothing;
        if (n <= 0) return KernelCopy::kFailed;
        left -= n;
        if (copied) copied(static_cast<size_t>(n));
    }
    return KernelCopy::kAll;
}

bool record_copy_to(const FileRecord* rec, int out) {
    if (rec == nullptr) return false;
    if (rec->source != nullptr) {
        const KernelCopy done = kernel_copy(rec->source->fd, rec->offset, out, rec->length);
        if (done == KernelCopy::kAll) return true;
        if (done == KernelCopy::kFailed) return false;
    }
    return record_for_each_block(
        rec, 0, [out](const uint8_t* p, size_t n) { return qvt::win::WriteAll(out, p, n); });
}

bool record_byte(const FileRecord* rec, uint64_t at, uint8_t* byte) {
    RecordReader reader;
    return reader.open(rec, at) && reader.read(byte, 1) == 1;
}

uint8_t* dup_bytes(const uint8_t* src, size_t n) {
    auto* p = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (p != nullptr && n > 0) std::memcpy(p, src, n);
    return p;
}

}  // namespace asn1rt::detail
