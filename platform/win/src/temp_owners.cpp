// Dead owners' temporary files (win/temp_owners.h).
#include "win/temp_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace qvt::win {

namespace {

constexpr std::string_view kOwnerPrefix = "zul-owner-";
constexpr std::string_view kOwnerSuffix = ".lock";
constexpr size_t kMaxNamePrefix = 3;

std::string OwnerLockPath(const std::string& folder, long pid) {
    return folder + std::string(kOwnerPrefix) + std::to_string(pid) + std::string(kOwnerSuffix);
}

// A positive decimal number that fills `digits`, or -1.
long ParsePid(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return -1;
    }
    const long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
    return pid > 0 ? pid : -1;
}

// The pid of an owner lock's name "zul-owner-<pid>.lock", or -1.
long LockFileOwner(std::string_view name) {
    if (!name.starts_with(kOwnerPrefix) || !name.ends_with(kOwnerSuffix)) return -1;
    name.remove_prefix(kOwnerPrefix.size());
    name.remove_suffix(kOwnerSuffix.size());
    return ParsePid(name);
}

// Whether the dead owner `pid` left its lock (or none at all): then its files may go.
// `lockFd` receives the exclusively locked lock file, to be removed after the files.
bool OwnerIsGone(const std::string& folder, long pid, int* lockFd) {
    *lockFd = -1;
    const std::string lock = OwnerLockPath(folder, pid);
    const int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No lock: the owner never took one (or a sweep removed it); the process tells.
        return errno == ENOENT && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    *lockFd = fd;
    return true;
}

// The folders in which this process holds its owner lock, with the process that took it
// (a child made by fork is an owner of its own). The descriptors stay open for the life of
// the process.
struct Owned {
    std::string folder;
    long pid;
    int fd;
};
std::mutex& OwnedLock() {
    static auto* lock = new std::mutex;  // lives until the process ends
    return *lock;
}
std::vector<Owned>& OwnedFolders() {
    static auto* folders = new std::vector<Owned>;  // lives until the process ends
    return *folders;
}

}  // namespace

long TemporaryFileOwner(std::string_view name) {
    if (!name.ends_with(".tmp")) return -1;
    name.remove_suffix(4);
    const size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos || underscore + 1 == name.size()) return -1;
    const std::string_view hex = name.substr(underscore + 1);
    if (!std::all_of(hex.begin(), hex.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
        return -1;
    }
    const std::string_view head = name.substr(0, underscore);
    size_t digits = head.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(head[digits - 1])) != 0) {
        --digits;
    }
    if (digits > kMaxNamePrefix) return -1;
    return ParsePid(head.substr(digits));
}

namespace {

// The owner of the hidden temporary file that a replacement of one of those files writes
// beside it (".<name>.zultmp" and six characters, see ReplaceFile), or -1.
long HiddenTemporaryOwner(std::string_view name) {
    constexpr std::string_view kTag = ".zultmp";
    constexpr size_t kSuffix = kTag.size() + 6;  // the tag and the characters of mkostemp
    if (name.size() <= 1 + kSuffix || name.front() != '.' ||
        name.substr(name.size() - kSuffix, kTag.size()) != kTag) {
        return -1;
    }
    return TemporaryFileOwner(name.substr(1, name.size() - 1 - kSuffix));
}

// Whether `folder` holds a file of the owner `pid`.
bool HoldsFilesOf(const std::string& folder, long pid) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool holds = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (TemporaryFileOwner(entry->d_name) == pid ||
            HiddenTemporaryOwner(entry->d_name) == pid) {
            holds = true;
            break;
        }
    }
    ::closedir(dir);
    return holds;
}

// At the normal end of the process: its owner lock goes from each folder where it left no
// file, so that finished runs leave nothing behind. The lock of a process that leaves files
// (or is killed) stays for the next sweep, which removes it with them.
void ReleaseOwnedFolders() noexcept {
    const long self = static_cast<long>(::getpid());
    std::lock_guard guard(OwnedLock());
    for (Owned& owned : OwnedFolders()) {
        if (owned.pid != self || owned.fd < 0) continue;
        if (!HoldsFilesOf(owned.folder, self)) ::unlink(OwnerLockPath(owned.folder, self).c_str());
        ::close(owned.fd);
        owned.fd = -1;
    }
}

}  // namespace

void SweepDeadOwners(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    // (pid, name); an empty name stands for the owner's lock alone.
    std::vector<std::pair<long, std::string>> entries;
    const long self = static_cast<long>(::getpid());
    try {
        while (const dirent* entry = ::readdir(dir)) {
            long pid = TemporaryFileOwner(entry->d_name);
            if (pid < 0) pid = HiddenTemporaryOwner(entry->d_name);
            if (pid > 0 && pid != self) entries.emplace_back(pid, entry->d_name);
            pid = LockFileOwner(entry->d_name);
            if (pid > 0 && pid != self) entries.emplace_back(pid, std::string());
        }
    } catch (...) {
        ::closedir(dir);
        return;
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    for (size_t i = 0; i < entries.size();) {
        const long pid = entries[i].first;
        size_t j = i;
        while (j < entries.size() && entries[j].first == pid) ++j;
        int lockFd = -1;
        if (OwnerIsGone(folder, pid, &lockFd)) {
            for (size_t k = i; k < j; ++k) {
                if (!entries[k].second.empty()) ::unlink((folder + entries[k].second).c_str());
            }
            if (lockFd >= 0) {
                ::unlink(OwnerLockPath(folder, pid).c_str());
                ::close(lockFd);
            }
        }
        i = j;
    }
}

bool OwnTemporaryFolder(const std::string& folder, const std::function<bool()>& checkFirst) {
    const long self = static_cast<long>(::getpid());
    std::lock_guard guard(OwnedLock());
    auto& folders = OwnedFolders();
    for (const Owned& owned : folders) {
        if (owned.folder == folder && owned.pid == self) return true;
    }
    if (checkFirst && !checkFirst()) return false;
    const std::string lock = OwnerLockPath(folder, self);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_SH) != 0) {
            ::close(fd);
            return false;
        }
        // A sweep may have removed the file between our open and our lock: lock the one
        // that is there.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            try {
                folders.push_back(Owned{folder, self, fd});
            } catch (...) {
                ::close(fd);
                return false;
            }
            static const bool released = std::atexit(ReleaseOwnedFolders) == 0;
            (void)released;
            SweepDeadOwners(folder);
            return true;
        }
        ::close(fd);
    }
    return false;
}

}  // namespace qvt::win
