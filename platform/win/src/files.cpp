// File descriptors, whole writes, folders and atomic replacement (win/files.h).
#include "win/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace qvt::win {

namespace {

// A temporary file this old that no writer holds locked was left by a writer that died.
constexpr time_t kStaleAfterSeconds = 60;

// A durable replacement hands what it wrote to the disk each time this much more has been
// written (see WriteBack).
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

// The writeback of a durable replacement while it is written: the bytes [start, end) go to
// the disk now, the step before them ([earlier, start)) is waited for, and its pages, now
// on the disk, leave the page cache. The disk works while the writer does, the flush before
// the rename has at most two steps left to wait for, and a large file holds a few steps of
// the page cache instead of its whole size. ERROR_SUCCESS, or the Win32 error of a writeback
// that failed: Linux reports such an error once to each open file, so once waited for here it
// would not come again with the flush. A file system that offers no writeback of a range
// (EINVAL, ESPIPE) leaves it all to the flush.
DWORD WriteBack(int fd, uint64_t earlier, uint64_t start, uint64_t end) {
    const auto unsupported = [](int err) { return err == EINVAL || err == ESPIPE; };
    if (::sync_file_range(fd, static_cast<off_t>(start), static_cast<off_t>(end - start),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        return unsupported(errno) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    }
    if (start == earlier) {
        return ERROR_SUCCESS;
    }
    if (::sync_file_range(fd, static_cast<off_t>(earlier), static_cast<off_t>(start - earlier),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        return unsupported(errno) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    }
    ::posix_fadvise(fd, static_cast<off_t>(earlier), static_cast<off_t>(start - earlier),
                    POSIX_FADV_DONTNEED);
    return ERROR_SUCCESS;
}

constexpr size_t kTemporarySuffixLength = 6;  // the XXXXXX of mkostemp

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>." followed by the six characters mkostemp puts there.
bool IsTemporaryOf(std::string_view entry, std::string_view prefix) {
    return entry.size() == prefix.size() + kTemporarySuffixLength &&
           entry.substr(0, prefix.size()) == prefix;
}

// Removes the temporary files of one target that dead writers left in folder. A live
// writer holds its temporary file locked from creation to rename, so a file that can be
// locked without waiting has no writer; the age keeps a file that was only just created
// (and not yet locked) out of reach.
void RemoveStaleTemporaries(int folderFd, std::string_view prefix) {
    const int scanFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(scanFd);
    if (dir == nullptr) {
        ::close(scanFd);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!IsTemporaryOf(name, prefix)) {
            continue;
        }
        UniqueFd candidate(
            ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!candidate || ::fstat(candidate.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || now - st.st_mtim.tv_sec < kStaleAfterSeconds) {
            continue;
        }
        if (::flock(candidate.Get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(folderFd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

void UniqueFd::Reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool UniqueFd::Close() noexcept {
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

DWORD MakeFolders(const std::string& folder, mode_t mode, mode_t parentMode) {
    // Most calls find the folder there: one stat answers them, where the walk below would
    // try to make every folder of the path.
    struct stat existing {};
    if (!folder.empty() && ::stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return ERROR_SUCCESS;
    }
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i != folder.size() && folder[i] != '/') {
            continue;
        }
        if (folder[i - 1] == '/') {
            continue;  // "a//b" or a trailing slash
        }
        const std::string step = folder.substr(0, i);
        const bool last = folder.find_first_not_of('/', i) == std::string::npos;
        if (::mkdir(step.c_str(), last ? mode : parentMode) == 0) {
            continue;
        }
        const int err = errno;
        struct stat st {};
        if (::stat(step.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        if (err == EEXIST) {
            return ERROR_PATH_NOT_FOUND;  // a file stands where a folder should be
        }
        return Win32ErrorFromErrno(err);
    }
    return ERROR_SUCCESS;
}

DWORD ReadRegularFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) {
        return Win32ErrorFromErrno(errno);
    }
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    if (st.st_size < 0 || static_cast<uintmax_t>(st.st_size) > maxSize) {
        return ERROR_FILE_TOO_LARGE;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        // One byte more than the limit is room enough to see a file that grew.
        if (done == bytes.size()) {
            bytes.resize(std::min(maxSize + 1, done + 4096));
            if (done == bytes.size()) {
                bytes.clear();
                return ERROR_FILE_TOO_LARGE;
            }
        }
        const ssize_t n = ::read(in.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            bytes.clear();
            return Win32ErrorFromErrno(err);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done > maxSize) {
        bytes.clear();
        return ERROR_FILE_TOO_LARGE;
    }
    bytes.resize(done);
    return ERROR_SUCCESS;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

FileReplacement::~FileReplacement() { Abandon(); }

DWORD FileReplacement::Begin(const std::string& path, mode_t newFileMode, Durability durability) {
    Abandon();
    const std::string folder = FolderOf(path);
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) {
        return Win32ErrorFromErrno(errno);
    }
    std::string prefix(1, '.');  // step by step: g++ 12 warns falsely on "." + name
    prefix += BaseNameOf(path);
    prefix += '.';
    RemoveStaleTemporaries(folderFd.Get(), prefix);

    std::string temporary = folder + "/" + prefix + std::string(kTemporarySuffixLength, 'X');
    UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out) {
        return Win32ErrorFromErrno(errno);
    }
    // Held until the rename: the mark of a live writer (see RemoveStaleTemporaries).
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode;
    if (::flock(out.Get(), LOCK_EX) != 0 || ::fchmod(out.Get(), mode) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return Win32ErrorFromErrno(err);
    }
    path_ = path;
    temporary_ = std::move(temporary);
    folder_ = std::move(folderFd);
    out_ = std::move(out);
    durability_ = durability;
    written_ = 0;
    writingBack_ = 0;
    writtenBack_ = 0;
    return ERROR_SUCCESS;
}

DWORD FileReplacement::Write(const void* data, size_t size) {
    if (!out_) {
        return ERROR_INVALID_HANDLE;
    }
    if (!WriteAll(out_.Get(), data, size)) {
        const int err = errno;
        Abandon();
        return Win32ErrorFromErrno(err);
    }
    written_ += size;
    if (durability_ == Durability::Durable && written_ - writingBack_ >= kWritebackStep) {
        const DWORD status = WriteBack(out_.Get(), writtenBack_, writingBack_, written_);
        if (status != ERROR_SUCCESS) {
            Abandon();
            return status;
        }
        writtenBack_ = writingBack_;
        writingBack_ = written_;
    }
    return ERROR_SUCCESS;
}

DWORD FileReplacement::Commit(UniqueFd* replacement) {
    if (!out_) {
        return ERROR_INVALID_HANDLE;
    }
    const bool durable = durability_ == Durability::Durable;
    if ((durable && ::fsync(out_.Get()) != 0) || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        Abandon();
        return Win32ErrorFromErrno(err);
    }
    temporary_.clear();
    // The rename must reach the disk before the change counts as made. The file is
    // replaced already, so a folder that cannot be flushed is no failure of the replacement.
    if (durable) ::fsync(folder_.Get());
    ::flock(out_.Get(), LOCK_UN);
    folder_.Reset();
    if (replacement != nullptr) {
        *replacement = std::move(out_);
    }
    out_.Reset();
    path_.clear();
    return ERROR_SUCCESS;
}

void FileReplacement::Abandon() noexcept {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    out_.Reset();
    folder_.Reset();
    path_.clear();
}

mode_t DocumentFileMode() {
    // The umask can only be read without changing it through the process's status (Linux
    // 4.7 and later); umask(2) itself would change it for every thread for a moment.
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 0600;
    mode_t mask = 0;
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        unsigned int value = 0;
        found = std::sscanf(line, "Umask: %o", &value) == 1;
        mask = static_cast<mode_t>(value);
    }
    std::fclose(status);
    return found ? (0666 & ~mask) : 0600;
}

DWORD ReplaceFile(const std::string& path, std::string_view data, mode_t newFileMode,
                  UniqueFd* replacement, Durability durability) {
    FileReplacement file;
    DWORD status = file.Begin(path, newFileMode, durability);
    if (status == ERROR_SUCCESS) {
        status = file.Write(data.data(), data.size());
    }
    return status == ERROR_SUCCESS ? file.Commit(replacement) : status;
}

}  // namespace qvt::win
