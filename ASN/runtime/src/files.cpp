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
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "asn1rt/last_error.h"
#include "runtime_internal.h"
#include "win/paths.h"

namespace asn1rt::detail {

void note_nomem() { set_last_error(ASN_ERR_NOMEM, "%s", kMsgNoMem); }
void note_file_error() { set_last_error(ASN_ERR_FILE, "%s", kMsgFile); }
void note_param() { set_last_error(ASN_ERR_PARAM, "%s", kMsgParam); }

namespace {

// Keeps `fd` only when it is a regular file. A FIFO or a device would make reads wait for a
// writer that may never come, or never end: such files are refused (EINVAL). The
// descriptor was opened without blocking so that opening a FIFO does not wait either.
int regular_only(int fd) {
    if (fd < 0) return fd;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int open_read(const char* path) { return regular_only(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)); }

int open_write(const char* path) {
    // The file is checked before it is truncated: a FIFO or device is left untouched.
    int fd = regular_only(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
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

// Temporary files are named "Zul<pid>_<hex>.tmp" after the process that made them. While a
// process has temporary files in a folder it holds a shared lock on "zul-owner-<pid>.lock"
// there (shared, so that the runtime copies of several libraries in one process can all
// hold it). A process that died, however it ended, lost its lock: the next runtime to use
// the folder takes the lock exclusively and removes the dead owner's files.
constexpr const char* kTempPrefix = "Zul";
constexpr const char* kOwnerPrefix = "zul-owner-";

std::string owner_lock_path(const std::string& dir, long pid) {
    return dir + kOwnerPrefix + std::to_string(pid) + ".lock";
}

// The owner of a "Zul<pid>_<hex>.tmp" name, or -1 for any other name.
long temp_file_owner(const char* name) {
    size_t prefix = std::strlen(kTempPrefix);
    if (std::strncmp(name, kTempPrefix, prefix) != 0) return -1;
    const char* p = name + prefix;
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || pid <= 0 || *end != '_') return -1;
    const char* dot = std::strchr(end + 1, '.');
    if (dot == nullptr || dot == end + 1 || std::strcmp(dot, ".tmp") != 0) return -1;
    for (const char* h = end + 1; h < dot; ++h) {
        if (std::isxdigit(static_cast<unsigned char>(*h)) == 0) return -1;
    }
    return pid;
}

// Folders in which this runtime copy holds its owner lock (the descriptors stay open for
// the life of the process; the folder changes only when TMPDIR does).
std::vector<std::pair<std::string, int>>& owned_folders() {
    static std::vector<std::pair<std::string, int>> folders;
    return folders;
}

// Whether the dead owner `pid` left its lock (or none at all): then its files may go.
// `lock_fd` receives the exclusively locked lock file, to be removed after the files.
bool owner_is_gone(const std::string& dir, long pid, int* lock_fd) {
    *lock_fd = -1;
    std::string lock = owner_lock_path(dir, pid);
    int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No lock: the owner never took one (or a sweep removed it); the process tells.
        return errno == ENOENT && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    *lock_fd = fd;
    return true;
}

// The pid of an owner lock's name "zul-owner-<pid>.lock", or -1.
long lock_file_owner(const char* name) {
    size_t prefix = std::strlen(kOwnerPrefix);
    if (std::strncmp(name, kOwnerPrefix, prefix) != 0) return -1;
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(name + prefix, &end, 10);
    if (end == name + prefix || errno != 0 || pid <= 0 || std::strcmp(end, ".lock") != 0) return -1;
    return pid;
}

// Removes the temporary files of owners that are gone, and their locks (a process that
// ended normally leaves its lock, and maybe nothing else).
void sweep_folder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    // (pid, name); an empty name stands for the owner's lock alone.
    std::vector<std::pair<long, std::string>> entries;
    const long self = static_cast<long>(::getpid());
    try {
        while (dirent* e = ::readdir(d)) {
            long pid = temp_file_owner(e->d_name);
            if (pid > 0 && pid != self) entries.emplace_back(pid, e->d_name);
            pid = lock_file_owner(e->d_name);
            if (pid > 0 && pid != self) entries.emplace_back(pid, std::string());
        }
    } catch (...) {
        ::closedir(d);
        return;
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end());
    for (size_t i = 0; i < entries.size();) {
        long pid = entries[i].first;
        size_t j = i;
        while (j < entries.size() && entries[j].first == pid) ++j;
        int lock_fd = -1;
        if (owner_is_gone(dir, pid, &lock_fd)) {
            for (size_t k = i; k < j; ++k) {
                if (!entries[k].second.empty()) ::unlink((dir + entries[k].second).c_str());
            }
            if (lock_fd >= 0) {
                ::unlink(owner_lock_path(dir, pid).c_str());
                ::close(lock_fd);
            }
        }
        i = j;
    }
}

// Takes this process's owner lock in `dir` (once) and sweeps the folder the first time.
// False when the lock cannot be had: no file is then made there.
bool own_folder(const std::string& dir) {
    auto& folders = owned_folders();
    for (const auto& f : folders) {
        if (f.first == dir) return true;
    }
    std::string lock = owner_lock_path(dir, static_cast<long>(::getpid()));
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_SH) != 0) {
            ::close(fd);
            return false;
        }
        // A sweep may have removed the file between our open and our lock: lock the one
        // that is there.
        struct stat held{};
        struct stat named{};
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            try {
                folders.emplace_back(dir, fd);
            } catch (...) {
                ::close(fd);
                return false;
            }
            sweep_folder(dir);
            return true;
        }
        ::close(fd);
    }
    return false;
}

}  // namespace

bool make_temp_file(char (&path)[256]) {
    path[0] = '\0';
    char buf[MAX_PATH] = {};
    // The private per-user temporary folder, and no other.
    DWORD n = GetTempPath(sizeof buf, buf);
    if (n == 0 || n >= sizeof buf) return false;
    std::string dir = qvt::win::MapPath(buf);
    if (dir.empty()) return false;
    if (dir.back() != '/') dir += '/';
    if (!own_folder(dir)) return false;
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%ld_%08X.tmp", kTempPrefix, static_cast<long>(::getpid()),
                      static_cast<unsigned>(seed()));
        std::string full = dir + name;
        if (full.size() >= sizeof path) return false;
        int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(path, full.c_str(), full.size() + 1);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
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
    sweep_folder(dir);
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
    if (!fd.Valid()) return false;
    if (skip > 0 && ::lseek(fd.Get(), static_cast<off_t>(skip), SEEK_SET) < 0) return false;
    uint8_t block[kBlock];
    for (;;) {
        ssize_t r = ::read(fd.Get(), block, sizeof block);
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
