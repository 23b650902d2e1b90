// File descriptors, whole writes, folders and atomic replacement (win/files.h).
#include "win/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <utility>
#include <vector>
#include <string_view>
#include <system_error>
#include <thread>

#include "win/paths.h"

namespace qvt::win {

namespace {

// A durable replacement hands what it wrote to the disk each time this much more has been
// written (see WriteBack).
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;
// A durable replacement has its flusher flush it each time this much more has been written
// (see FileReplacement::Flusher).
constexpr uint64_t kFlushStep = uint64_t{32} << 20;
// A writer this far ahead of the flushes waits for them: the most of the file the page cache
// holds.
constexpr uint64_t kFlushLag = 3 * kFlushStep;

// The bytes [start, end) of a durable replacement go to the disk now, without waiting: the
// disk works while the writer does, and the flushes find them written or under way. A file
// system that offers no writeback of a range (EINVAL, ESPIPE) leaves it all to the flushes.
// ERROR_SUCCESS, or the Win32 error of a writeback that could not start.
DWORD WriteBack(int fd, uint64_t start, uint64_t end) {
    if (::sync_file_range(fd, static_cast<off_t>(start), static_cast<off_t>(end - start),
                          SYNC_FILE_RANGE_WRITE) == 0 ||
        errno == EINVAL || errno == ESPIPE) {
        return ERROR_SUCCESS;
    }
    return Win32ErrorFromErrno(errno);
}

constexpr size_t kTemporarySuffixLength = 6;  // the XXXXXX of mkostemp
// A replacement's temporary file beside its file: ".<name>" and this tag and the six
// characters of mkostemp. The tag keeps the user's own hidden files out of every sweep.
constexpr std::string_view kTemporaryTag = ".zultmp";

// Puts right what processes that died holding working files left in a folder (defined with
// WorkingFile below).
void RecoverWorkingFiles(int folderFd);

// The file a writer changes for `path`: where a symbolic link there leads (through every
// link), so that the link stays and the file it names is the one changed; `path` itself for
// anything else, a dangling link included.
std::string FileNamedBy(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name a replacement's temporary file is for ("" for any other name).
std::string_view TemporaryTarget(std::string_view entry) {
    const size_t tail = kTemporaryTag.size() + kTemporarySuffixLength;
    if (entry.size() <= 1 + tail || entry.front() != '.' ||
        entry.substr(entry.size() - tail, kTemporaryTag.size()) != kTemporaryTag) {
        return {};
    }
    const std::string_view suffix = entry.substr(entry.size() - kTemporarySuffixLength);
    if (!std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
        return {};
    }
    return entry.substr(1, entry.size() - 1 - tail);
}

// Removes the temporary files that dead writers left in the folder, of any of its files: a
// live writer holds its temporary file locked from creation to rename (and makes a new one
// when a sweep took it before it could lock it), so a file that can be locked without
// waiting has no writer. Only files of the user's own.
void RemoveStaleTemporaries(int folderFd) {
    const int scanFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(scanFd);
    if (dir == nullptr) {
        ::close(scanFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (TemporaryTarget(entry->d_name).empty()) {
            continue;
        }
        UniqueFd candidate(
            ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!candidate || ::fstat(candidate.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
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

BOOL IsDirectoryReadOnly(const std::string& folder) {
    // A path the map refuses names no folder that can be written.
    std::string name = folder.empty() ? std::string("./") : MapPath(folder);
    if (name.empty()) return TRUE;
    if (name.back() != '/') name += '/';
    name += ".DummyFile.XXXXXX";
    // mkstemp creates the file exclusively (O_CREAT | O_EXCL) under a new name.
    const UniqueFd fd(mkstemp(name.data()));
    if (!fd) return TRUE;
    unlink(name.c_str());
    return FALSE;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The flushes of a large durable replacement, made by a thread of its own while the writer
// goes on: the flush before the rename then waits for the end of the file only, and the
// disk's work overlaps the writer's. Each flush (fdatasync) covers what was written before it
// began; its pages, then on the disk, leave the page cache. Linux reports a failed writeback
// once to each open file, so the first error of a flush is kept here and answered by Ask and
// Stop: the flush before the rename would not see it again.
class FileReplacement::Flusher {
public:
    explicit Flusher(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~Flusher() { Stop(); }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    // Asks for the first `end` bytes to be flushed; waits while more than kFlushLag bytes
    // wait for a flush. ERROR_SUCCESS, or the error of a flush.
    DWORD Ask(uint64_t end) {
        std::unique_lock lock(mutex_);
        asked_ = end;
        changed_.notify_all();
        changed_.wait(lock,
                      [&] { return end - flushed_ <= kFlushLag || status_ != ERROR_SUCCESS; });
        return status_;
    }

    // Waits for the flush under way and ends the thread; no new flush begins.
    // ERROR_SUCCESS, or the error of a flush.
    DWORD Stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return status_;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || asked_ > flushed_; });
            if (stopping_) return;
            const uint64_t from = flushed_;
            const uint64_t to = asked_;
            lock.unlock();
            const int err = ::fdatasync(fd_) == 0 ? 0 : errno;
            if (err == 0) {
                ::posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                POSIX_FADV_DONTNEED);
            }
            lock.lock();
            if (err != 0 && status_ == ERROR_SUCCESS) status_ = Win32ErrorFromErrno(err);
            flushed_ = to;
            changed_.notify_all();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t asked_ = 0;    // bytes to flush
    uint64_t flushed_ = 0;  // bytes flushed, or failed to
    bool stopping_ = false;
    DWORD status_ = ERROR_SUCCESS;
    std::thread thread_;  // last: starts once the rest is made
};

FileReplacement::FileReplacement() = default;
FileReplacement::~FileReplacement() { Abandon(); }

DWORD FileReplacement::StopFlusher() noexcept {
    if (!flusher_) return ERROR_SUCCESS;
    const DWORD status = flusher_->Stop();
    flusher_.reset();
    return status;
}

DWORD FileReplacement::Begin(const std::string& named, mode_t newFileMode, Durability durability) {
    Abandon();
    const std::string path = FileNamedBy(named);
    const std::string folder = FolderOf(path);
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) {
        return Win32ErrorFromErrno(errno);
    }
    std::string prefix(1, '.');  // step by step: g++ 12 warns falsely on "." + name
    prefix += BaseNameOf(path);
    prefix += kTemporaryTag;
    // The rule of WorkingFile::Begin, so that every writer leaves the folder as it does: with
    // no live process working in it, what dead ones left is put right.
    if (::flock(folderFd.Get(), LOCK_EX | LOCK_NB) == 0) {
        RecoverWorkingFiles(folderFd.Get());
        ::flock(folderFd.Get(), LOCK_UN);
    }
    RemoveStaleTemporaries(folderFd.Get());

    std::string temporary;
    UniqueFd out;
    // The lock, held until the rename, is the mark of a live writer (see
    // RemoveStaleTemporaries). Another writer's sweep may take the file between its making and
    // its locking: then it has no name any more, and another is made.
    for (int attempt = 0; attempt < 16 && !out; ++attempt) {
        temporary = folder;
        temporary += '/';
        temporary += prefix;
        temporary.append(kTemporarySuffixLength, 'X');
        out.Reset(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!out) {
            return Win32ErrorFromErrno(errno);
        }
        struct stat held {};
        if (::flock(out.Get(), LOCK_EX) != 0 || ::fstat(out.Get(), &held) != 0) {
            const int err = errno;
            ::unlink(temporary.c_str());
            return Win32ErrorFromErrno(err);
        }
        if (held.st_nlink == 0) out.Reset();
    }
    if (!out) {
        return ERROR_FILE_EXISTS;
    }
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode;
    if (::fchmod(out.Get(), mode) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return Win32ErrorFromErrno(err);
    }
    path_ = path;
    temporary_ = std::move(temporary);
    folder_ = std::move(folderFd);
    out_ = std::move(out);
    durability_ = IsPrivateTempFolder(folder_.Get()) ? Durability::Scratch : durability;
    written_ = 0;
    writingBack_ = 0;
    flushAsked_ = 0;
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
    if (durability_ != Durability::Durable) return ERROR_SUCCESS;
    DWORD status = ERROR_SUCCESS;
    if (written_ - writingBack_ >= kWritebackStep) {
        status = WriteBack(out_.Get(), writingBack_, written_);
        writingBack_ = written_;
    }
    if (status == ERROR_SUCCESS && written_ - flushAsked_ >= kFlushStep) {
        if (!flusher_) {
            // Without a thread the flush before the rename does it all.
            try {
                flusher_ = std::make_unique<Flusher>(out_.Get());
            } catch (const std::system_error&) {
            }
        }
        if (flusher_) status = flusher_->Ask(written_);
        flushAsked_ = written_;
    }
    if (status != ERROR_SUCCESS) Abandon();
    return status;
}

DWORD FileReplacement::Commit(UniqueFd* replacement) {
    if (!out_) {
        return ERROR_INVALID_HANDLE;
    }
    const bool durable = durability_ == Durability::Durable;
    if (const DWORD flushed = StopFlusher(); flushed != ERROR_SUCCESS) {
        Abandon();
        return flushed;
    }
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
    StopFlusher();  // before the file it flushes closes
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
    constexpr std::string_view kField = "Umask:";
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::string_view(line).substr(0, kField.size()) != kField) continue;
        const char* digits = line + kField.size();
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(digits, &end, 8);
        found = end != digits && errno == 0;
        mask = static_cast<mode_t>(value);
    }
    std::fclose(status);
    return found ? (0666 & ~mask) : 0600;
}

bool PathExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

DWORD RenameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

DWORD MoveFileNoReplace(const std::string& from, const std::string& to, mode_t mode, bool* copied) {
    *copied = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ::chmod(to.c_str(), mode);
        return ERROR_SUCCESS;
    }
    if (errno != EXDEV) return Win32ErrorFromErrno(errno);
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Win32ErrorFromErrno(errno);
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!out) return Win32ErrorFromErrno(errno);
    DWORD status = ERROR_SUCCESS;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) status = Win32ErrorFromErrno(errno);
        if (got <= 0) break;
        if (!WriteAll(out.Get(), buffer, static_cast<size_t>(got))) {
            status = Win32ErrorFromErrno(errno);
            break;
        }
    }
    if (status == ERROR_SUCCESS && !out.Close()) status = Win32ErrorFromErrno(errno);
    if (status != ERROR_SUCCESS) {
        ::unlink(to.c_str());
        return status;
    }
    *copied = true;
    return ERROR_SUCCESS;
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

namespace {

constexpr std::chrono::milliseconds kDefaultWriterLockWait{120 * 1000};
// The pause between two tries of a lock another writer holds: short at first, so that
// writers that take turns quickly do not wait long, then longer.
constexpr std::chrono::milliseconds kFirstLockPause{5};
constexpr std::chrono::milliseconds kLongestLockPause{200};

constexpr std::string_view kOldVersionTag = ".zul";
constexpr std::string_view kNewVersionTag = ".zulnew";
constexpr size_t kWorkingDigits = 12;
constexpr int kWorkingNameAttempts = 16;

bool IsHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The file name a working file of the folder is kept for ("" for any other name), and its
// kind.
std::string WorkingFileTarget(std::string_view name, WorkingFile::Kind* kind) {
    if (name.size() < 1 + kNewVersionTag.size() + kWorkingDigits || name[0] != '.') return {};
    const std::string_view digits = name.substr(name.size() - kWorkingDigits);
    if (!IsHexDigits(digits)) return {};
    const std::string_view rest = name.substr(1, name.size() - 1 - kWorkingDigits);
    for (const auto& [tag, what] : {std::pair{kNewVersionTag, WorkingFile::Kind::NewVersion},
                                    std::pair{kOldVersionTag, WorkingFile::Kind::OldVersion}}) {
        if (rest.size() > tag.size() && rest.substr(rest.size() - tag.size()) == tag) {
            *kind = what;
            return std::string(rest.substr(0, rest.size() - tag.size()));
        }
    }
    return {};
}

// Puts right what processes that died holding working files left in the folder: new versions
// (and the temporary files of replacements of working files) are removed, old versions
// renamed back over their files. Only files of the user's own.
void RecoverWorkingFiles(int folderFd) {
    const int scanFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0) return;
    DIR* dir = ::fdopendir(scanFd);
    if (dir == nullptr) {
        ::close(scanFd);
        return;
    }
    std::vector<std::pair<std::string, std::string>> restores;
    std::vector<std::string> removals;
    while (const dirent* entry = ::readdir(dir)) {
        WorkingFile::Kind kind = WorkingFile::Kind::NewVersion;
        std::string target = WorkingFileTarget(entry->d_name, &kind);
        const std::string_view name(entry->d_name);
        if (target.empty() && !TemporaryTarget(name).empty() &&
            !WorkingFileTarget(TemporaryTarget(name), &kind).empty()) {
            // A replacement of a working file that was under way (see ReplaceFile): its
            // writer is gone too.
            target.assign(1, '.');  // (not `= "."`: g++ 12 warns of a copy it never makes)
            kind = WorkingFile::Kind::NewVersion;
        }
        struct stat st {};
        if (target.empty() || ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        if (kind == WorkingFile::Kind::NewVersion) {
            removals.emplace_back(entry->d_name);
        } else {
            restores.emplace_back(entry->d_name, std::move(target));
        }
    }
    ::closedir(dir);
    for (const std::string& name : removals) ::unlinkat(folderFd, name.c_str(), 0);
    for (const auto& [name, target] : restores) {
        ::renameat(folderFd, name.c_str(), folderFd, target.c_str());
    }
    if (!removals.empty() || !restores.empty()) ::fsync(folderFd);
}

// Copies the whole file `from` into the open file `to`.
DWORD CopyContents(int from, int to) {
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
        if (copied == 0) return ERROR_SUCCESS;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return Win32ErrorFromErrno(errno);
        }
        break;  // not offered here: read and write
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Win32ErrorFromErrno(errno);
        if (got == 0) return ERROR_SUCCESS;
        if (!WriteAll(to, buffer, static_cast<size_t>(got))) return Win32ErrorFromErrno(errno);
    }
}

}  // namespace

std::chrono::milliseconds WriterLockWait() {
    const char* text = std::getenv("QVT_WRITER_LOCK_WAIT");
    if (text == nullptr || *text == '\0') return kDefaultWriterLockWait;
    char* end = nullptr;
    errno = 0;
    const unsigned long seconds = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno != 0 || seconds > 24UL * 3600) return kDefaultWriterLockWait;
    return std::chrono::seconds(seconds);
}

DWORD WriterLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
    Release();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause = kFirstLockPause;
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return errno == ENOENT ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
        struct stat held {};
        if (::fstat(fd.Get(), &held) != 0) return Win32ErrorFromErrno(errno);
        if (!S_ISREG(held.st_mode)) return ERROR_SUCCESS;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            // The writer before may have renamed a new file over the name meanwhile: the lock
            // counts only on the file that holds the name now.
            struct stat named {};
            if (::stat(path.c_str(), &named) != 0) {
                if (errno == ENOENT) return ERROR_SUCCESS;
                return Win32ErrorFromErrno(errno);
            }
            if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                fd_ = std::move(fd);
                return ERROR_SUCCESS;
            }
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return Win32ErrorFromErrno(errno);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return ERROR_SHARING_VIOLATION;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestLockPause);
    }
}

void WriterLock::Release() noexcept {
    if (fd_) ::flock(fd_.Get(), LOCK_UN);
    fd_.Reset();
}

std::string WorkingFile::UserFileOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    Kind kind = Kind::NewVersion;
    const std::string target = WorkingFileTarget(std::string_view(path).substr(start), &kind);
    return target.empty() ? path : path.substr(0, start) + target;
}

DWORD WorkingFile::Begin(const std::string& named, Kind kind, bool copyCurrent) {
    Abandon();
    const std::string path = FileNamedBy(named);
    const std::string folder = FolderOf(path);
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) return Win32ErrorFromErrno(errno);
    // No live process works in the folder when its lock can be had alone: whatever working
    // files are there were left by the dead. Then the lock is shared, as every holder's.
    if (::flock(folderFd.Get(), LOCK_EX | LOCK_NB) == 0) RecoverWorkingFiles(folderFd.Get());
    RemoveStaleTemporaries(folderFd.Get());
    while (::flock(folderFd.Get(), LOCK_SH) != 0) {
        if (errno != EINTR) return Win32ErrorFromErrno(errno);
    }
    UniqueFd current;
    if (kind == Kind::OldVersion || copyCurrent) {
        current.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!current) return Win32ErrorFromErrno(errno);
        if (::fstat(current.Get(), &st) != 0) return Win32ErrorFromErrno(errno);
        if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string_view tag = kind == Kind::OldVersion ? kOldVersionTag : kNewVersionTag;
    for (int attempt = 0; attempt < kWorkingNameAttempts; ++attempt) {
        char digits[kWorkingDigits + 1];
        std::snprintf(digits, sizeof digits, "%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::string working = folder;
        working += "/.";
        working += BaseNameOf(path);
        working += tag;
        working += digits;
        UniqueFd out(
            ::open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out && errno == EEXIST) continue;
        if (!out) return Win32ErrorFromErrno(errno);
        DWORD status = current ? CopyContents(current.Get(), out.Get()) : ERROR_SUCCESS;
        if (status == ERROR_SUCCESS && !out.Close()) status = Win32ErrorFromErrno(errno);
        if (status != ERROR_SUCCESS) {
            ::unlink(working.c_str());
            return status;
        }
        path_ = path;
        working_ = std::move(working);
        folder_ = std::move(folderFd);
        kind_ = kind;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_EXISTS;
}

DWORD WorkingFile::Commit() {
    if (working_.empty() || kind_ != Kind::NewVersion) return ERROR_INVALID_HANDLE;
    const bool durable = !IsPrivateTempFolder(folder_.Get());
    struct stat existing {};
    const mode_t mode =
        ::stat(path_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : DocumentFileMode();
    DWORD status = ERROR_SUCCESS;
    {
        const UniqueFd in(::open(working_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in || ::fchmod(in.Get(), mode) != 0 || (durable && ::fsync(in.Get()) != 0) ||
            ::rename(working_.c_str(), path_.c_str()) != 0) {
            status = Win32ErrorFromErrno(errno);
        }
    }
    if (status != ERROR_SUCCESS) {
        Abandon();
        return status;
    }
    working_.clear();
    if (durable) ::fsync(folder_.Get());
    Abandon();
    return ERROR_SUCCESS;
}

DWORD WorkingFile::Restore() {
    if (working_.empty() || kind_ != Kind::OldVersion) return ERROR_INVALID_HANDLE;
    const DWORD status = RenameReplacing(working_, path_);
    if (status != ERROR_SUCCESS) return status;
    working_.clear();
    if (!IsPrivateTempFolder(folder_.Get())) ::fsync(folder_.Get());
    Abandon();
    return ERROR_SUCCESS;
}

void WorkingFile::Abandon() noexcept {
    if (!working_.empty()) ::unlink(working_.c_str());
    working_.clear();
    path_.clear();
    folder_.Reset();  // the folder's lock goes with its descriptor
}

bool IsWorkingFileName(std::string_view name) {
    WorkingFile::Kind kind = WorkingFile::Kind::NewVersion;
    return !TemporaryTarget(name).empty() || !WorkingFileTarget(name, &kind).empty();
}

}  // namespace qvt::win
