// Files: an owner for POSIX file descriptors, writing a whole buffer, making folders, and
// replacing a file atomically.
//
// Every file the system rewrites (hives, containers, credentials, documents, caches) goes
// through ReplaceFile, so that a crash, a kill or a full disk at any moment leaves either
// the whole old file or the whole new one, never a mixture and never an empty file.
//
// A path that is a symbolic link names the file the link leads to: the replacements and the
// working files below change that file, beside it, and the link stays as it was (a dangling
// link is replaced as a missing file is).
//
// Errors are Win32 codes made from errno by Win32ErrorFromErrno (win/types.h), the one
// mapping of the platform layer. Everything here is thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace qvt::win {

// Owns a file descriptor and closes it when destroyed. Moves hand the descriptor over.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return fd_; }
    bool Valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives up ownership without closing.
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes fd.
    QVT_WIN_API void Reset(int fd = -1) noexcept;
    // Closes the descriptor now; false when close reports an error (data written may not have
    // reached the file). Nothing held: true.
    QVT_WIN_API bool Close() noexcept;

private:
    int fd_ = -1;
};

// Writes all size bytes to fd, going on after short writes and interruptions. False (with
// errno set; ENOSPC when the device took nothing) when the data could not all be written.
QVT_WIN_API bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, std::string_view text) {
    return WriteAll(fd, text.data(), text.size());
}

// Creates folder with mode, and every missing folder above it with parentMode (by default
// the same; umask applies, as to mkdir); folders that exist are left as they are.
// ERROR_SUCCESS, or the Win32 error of the step that failed (a path part that is a file gives
// ERROR_PATH_NOT_FOUND).
QVT_WIN_API DWORD MakeFolders(const std::string& folder, mode_t mode, mode_t parentMode);
inline DWORD MakeFolders(const std::string& folder, mode_t mode = 0700) {
    return MakeFolders(folder, mode, mode);
}

// Reads the whole file at path into bytes when it is a regular file of at most maxSize
// bytes. Anything else is refused before it is read: a device, a FIFO (opened without
// waiting for a writer), a socket or a folder gives ERROR_ACCESS_DENIED, a larger file (also
// one that grows past maxSize while it is read) ERROR_FILE_TOO_LARGE; a failed open or read
// gives its Win32 error. bytes is cleared on failure.
QVT_WIN_API DWORD ReadRegularFile(const std::string& path, size_t maxSize,
                                  std::vector<uint8_t>& bytes);

// The folder part of a path ("." for a bare name, "/" for a file in the root).
QVT_WIN_API std::string FolderOf(const std::string& path);

// Whether anything is at path (links followed): false for a dangling link and for a path
// that cannot be looked up.
QVT_WIN_API bool PathExists(const std::string& path);

// Renames from to to, replacing a file that is there (rename(2), so within one file system).
// ERROR_SUCCESS or the Win32 error of the rename.
QVT_WIN_API DWORD RenameReplacing(const std::string& from, const std::string& to);

// Moves the file from to the name to, which nothing may have yet: whatever is at to is never
// replaced (ERROR_FILE_EXISTS, from untouched). The moved file gets mode. Within a file system
// the move is one rename. Across file systems from is copied into to, made exclusively and
// without following a link, and a copy that fails removes what it wrote; from then stays where
// it is and *copied says so, for the caller to remove it as it must (a plaintext is shredded).
// ERROR_SUCCESS or the Win32 error of the step that failed.
QVT_WIN_API DWORD MoveFileNoReplace(const std::string& from, const std::string& to, mode_t mode,
                                    bool* copied);

// Whether the process cannot write into the folder (a Windows path through the path map, or
// a Linux path): FALSE when a file of its own could be created there (exclusively, under a
// name no one else uses) and was removed again, TRUE when the folder cannot be entered or no
// file can be made in it.
QVT_WIN_API BOOL IsDirectoryReadOnly(const std::string& folder);

// The mode a program's new document gets from open(path, O_CREAT, 0666): 0666 without the
// bits of the process's umask. Files that belong to the user's work (containers, signed
// documents) are made with it; the system's own private files keep 0600. 0600 when the umask
// cannot be read.
QVT_WIN_API mode_t DocumentFileMode();

// Whether a replacement must outlive a crash. Durable: the new file is flushed to disk
// (fsync) before the rename and the folder after it. Scratch, for a temporary file that
// the process made for its own use and that nothing needs after a crash (the signing and
// verification providers' intermediate files): neither is flushed; the rename stays
// atomic, so a reader still sees either the whole old file or the whole new one. Every file
// of the private temporary folder is scratch (paths.h: IsPrivateTempFolder), whatever the
// writer asks: a plaintext or container written there for a moment is not flushed.
enum class Durability { Durable, Scratch };

// A file replaced by contents written piece by piece, with the guarantees of ReplaceFile
// below: Begin makes the temporary file beside path, Write appends to it, Commit flushes it
// (unless the replacement is Scratch) and renames it over path. A durable replacement hands
// every 8 MiB written to the disk as it goes (sync_file_range), and once it holds 32 MiB a
// thread of its own flushes it (fdatasync) each 32 MiB while the writer goes on, and lets
// the page cache drop what is flushed: the flush before the rename waits for the last 32 MiB
// at most instead of the whole file, and the file does not fill the memory (a writer more
// than 96 MiB ahead of the flushes waits for them). Until Commit succeeds path is
// untouched; a failed step, Abandon or the destruction of an uncommitted replacement removes the
// temporary file, so nothing of a half-written file is left. Each call answers ERROR_SUCCESS or a
// Win32 error (ERROR_INVALID_HANDLE when no replacement is under way); after a failure the
// replacement is abandoned.
class QVT_WIN_API FileReplacement {
public:
    FileReplacement();
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    DWORD Begin(const std::string& path, mode_t newFileMode = 0600,
                Durability durability = Durability::Durable);
    DWORD Write(const void* data, size_t size);
    // With `replacement`, the new file is handed back open for reading.
    DWORD Commit(UniqueFd* replacement = nullptr);
    void Abandon() noexcept;
    // The new file while a replacement is under way, else empty: another writer may fill it
    // by name instead of Write (opening it for writing, and truncating it, by that name);
    // Commit then flushes and renames what it holds.
    const std::string& NewFile() const { return temporary_; }

private:
    class Flusher;

    // Stops the flusher: ERROR_SUCCESS, or the error of a flush it made.
    DWORD StopFlusher() noexcept;

    std::string path_;
    std::string temporary_;
    UniqueFd folder_;
    UniqueFd out_;
    Durability durability_ = Durability::Durable;
    uint64_t written_ = 0;              // bytes written so far
    uint64_t writingBack_ = 0;          // bytes handed to the disk
    uint64_t flushAsked_ = 0;           // bytes the flusher was asked to flush
    std::unique_ptr<Flusher> flusher_;  // started by a durable file's first 32 MiB
};

// Replaces the file at path by data, atomically and durably: data goes to a temporary file
// ".<name>.zultmpXXXXXX" in the same folder, which is flushed to disk (fsync), renamed over path,
// and the folder is flushed so that the rename itself is durable. A file that exists keeps
// its permission bits; a new file gets newFileMode exactly (umask does not apply). The
// folder must exist. On failure path is untouched and no temporary file is left.
//
// While writing, the temporary file is locked (flock), and the temporary files that writers
// killed mid-write left in the folder (of any of its files) are removed: those no live writer
// holds locked, whatever their age. WorkingFile::Begin removes them too, and a replacement
// puts right the working files of dead processes as WorkingFile::Begin does (see there), so
// every writer in a folder applies the same rule.
//
// With replacement, the new file is handed back open for reading (callers that cache what
// they wrote use it to keep the file's identity). A Scratch replacement is not flushed (see
// Durability). ERROR_SUCCESS or a Win32 error.
QVT_WIN_API DWORD ReplaceFile(const std::string& path, std::string_view data,
                              mode_t newFileMode = 0600, UniqueFd* replacement = nullptr,
                              Durability durability = Durability::Durable);

// How long a writer waits at most for the other writers of a file (WriterLock) before it
// gives up: the default of two minutes, or the whole seconds in $QVT_WRITER_LOCK_WAIT.
QVT_WIN_API std::chrono::milliseconds WriterLockWait();

// An exclusive advisory lock (flock) on a file that writers read, change and replace whole
// (a container that gains a signature, a signed document, a PDF that gains a revision). It is
// taken before the file is read and held until the new file has been renamed over it, so
// that writers of one file take turns: a rename never drops what another writer added in the
// meantime. Readers are not held up. The lock is on the file that holds the name when it is
// taken: a writer that waited for one that has replaced the file locks the new file.
class QVT_WIN_API WriterLock {
public:
    WriterLock() = default;
    ~WriterLock() { Release(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // ERROR_SUCCESS when the regular file at path is locked, or when there is no file at
    // path (a file being made has no earlier contents to lose) or something other than a
    // regular file (the writer fails on it by itself); ERROR_SHARING_VIOLATION when other
    // writers held it for all of `wait`; otherwise the Win32 error of opening it.
    DWORD Acquire(const std::string& path, std::chrono::milliseconds wait);
    DWORD Acquire(const std::string& path) { return Acquire(path, WriterLockWait()); }
    bool Held() const { return fd_.Valid(); }
    void Release() noexcept;

private:
    UniqueFd fd_;
};

// Whether a file name (no folder part) is one the suite gives its own working files beside a
// user's file: a replacement's temporary file (".<name>.zultmpXXXXXX") or a WorkingFile's
// new or old version (".<name>.zulnew" or ".<name>.zul" and twelve hexadecimal digits). The
// next writer in the folder removes such a file or puts it back over <name>, so no file of
// the user's may take such a name.
QVT_WIN_API bool IsWorkingFileName(std::string_view name);

// A file kept beside path while path is being changed by name (by a component that is handed
// a file name): either the new version, built there and put in path's place by Commit once it
// is complete, or a copy of the old version, put back by Restore when the change fails. It is
// named ".<name>.zul" and twelve hexadecimal digits (the old version) or ".<name>.zulnew" and
// twelve digits (the new one), in path's folder, so that the renames stay within one file
// system.
//
// While one is held the process holds a shared flock on the folder. The first of these files
// made in a folder that no live process holds so, and every replacement there (ReplaceFile,
// FileReplacement), cleans up after processes that died while holding one (killed,
// crashed): each new version left there is removed, each old version is renamed back over
// its file. A kill at any moment thus leaves each file whole, and the next
// writer in its folder leaves no copy behind.
class QVT_WIN_API WorkingFile {
public:
    // The user's file that a working file stands for (its folder and <name>), or path itself
    // when its name is not a working file's: what a dialog or a line names for the user, who
    // never saw the working file.
    static std::string UserFileOf(const std::string& path);

    enum class Kind { NewVersion, OldVersion };

    WorkingFile() = default;
    ~WorkingFile() { Abandon(); }
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;

    // Makes the file beside path: for a new version an empty file, or a copy of path's
    // contents with `copyCurrent`; for an old version always a copy (path must be a regular
    // file). ERROR_SUCCESS or the Win32 error of the step that failed (nothing is left then).
    DWORD Begin(const std::string& path, Kind kind, bool copyCurrent = false);
    // The working file's path while one is held, else empty.
    const std::string& Path() const { return working_; }
    // A new version: flushed to disk (unless it lies in the private temporary folder), given
    // the permissions path has (those of a new document when path is missing) and renamed
    // over path, the folder flushed after. ERROR_SUCCESS or the Win32 error; on failure the
    // working file is removed and path stays as it was.
    DWORD Commit();
    // An old version: renamed back over path. ERROR_SUCCESS or the Win32 error.
    DWORD Restore();
    // Removes the working file (a new version not wanted, an old version no longer needed).
    void Abandon() noexcept;

private:
    std::string path_;
    std::string working_;
    UniqueFd folder_;  // holds the shared lock
    Kind kind_ = Kind::NewVersion;
};

}  // namespace qvt::win
