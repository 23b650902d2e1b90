// A hive file on disk: reading it through a per-process cache, and changing it under a
// lock with an atomic replacement.
//
// Readers take no lock: writers replace the file by rename, so a reader sees a whole old or
// a whole new file. The parsed tree is cached per path and re-read when the file's identity
// (device, inode, size, modification and change times) changes. The cache keeps the file it parsed
// open, so that its inode cannot be freed and handed to a later file: an equal identity
// then really means the same file.
//
// Writers take an exclusive flock on "<hive>.lock" (the hive itself is replaced, so its
// inode cannot carry the lock), read the current content (the cached tree when the file is
// still the one cached, as every writer makes a new file), change a private copy and replace the
// hive through ReplaceFile (win/files.h: a temporary file beside it, fsync, rename, fsync of
// the folder; temporary files that killed writers left are removed then). A hive that does
// not parse is reported (stderr, with file and line) and never written over.
//
// Thread-safe: the cache has its own mutex; the flock excludes other threads too, as every
// writer opens the lock file itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hive_key.h"
#include "regedit4.h"
#include "win/files.h"
#include "win/time.h"

namespace qvt::win::reg {

struct HiveSnapshot {
    std::shared_ptr<const HiveKey> tree;  // never null after a successful read
    FILETIME lastWrite{};                 // the file's modification time (zero if missing)
};

// An exclusive lock on a hive, held from construction to destruction.
class HiveLock {
public:
    explicit HiveLock(const std::string& hivePath);
    ~HiveLock();
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    // ERROR_SUCCESS when the lock is held.
    LONG Status() const { return status_; }

private:
    UniqueFd fd_;
    LONG status_ = 0;
};

class HiveFile {
public:
    HiveFile(std::string path, RegRoot root) : path_(std::move(path)), root_(root) {}

    // The hive of a root as the environment names it now: HKEY_CURRENT_USER is
    // SystemRoot()/user.reg, HKEY_LOCAL_MACHINE is MachineRoot()/machine.reg.
    static HiveFile ForRoot(RegRoot root);

    const std::string& Path() const { return path_; }

    // The current content, from the cache when the file is unchanged. A missing file is an
    // empty hive. ERROR_SUCCESS, ERROR_REGISTRY_CORRUPT or an I/O error.
    LONG Read(HiveSnapshot& snapshot) const;

    // With the lock held (by the caller): the file's current content (from the cache when
    // the file is the one cached, otherwise read and parsed).
    LONG ReadLocked(HiveKey& tree) const;
    // With the lock held: replaces the file by tree, atomically; the tree is kept as the
    // cached content of the new file.
    LONG WriteLocked(HiveKey tree) const;

    // Locks, reads afresh, calls change and writes the result if change reports a change.
    // change returns ERROR_SUCCESS to go on; anything else is returned, nothing written.
    using Change = std::function<LONG(HiveKey& tree, bool& changed)>;
    LONG Update(const Change& change) const;

    // Forgets every cached hive of the process (tests use this to read from disk again).
    static void DropCache();

private:
    std::string path_;
    RegRoot root_;
};

}  // namespace qvt::win::reg
