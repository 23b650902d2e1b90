// Temporary files of the private temporary folder that outlive a process that died.
//
// The files the system makes there are named after the process that made them,
// "<prefix><pid>_<hex>.tmp" (prefix: up to three characters, no digit). While a process has
// such files in a folder it holds a shared lock on "zul-owner-<pid>.lock" there (shared, so
// that several libraries of one process can take it). A process that died, however it
// ended, lost its lock: the first time another process takes its own lock in the folder it
// takes each dead owner's lock exclusively and removes that owner's files (with the hidden
// temporaries ".<name>.zultmpXXXXXX" of their replacements under way) and lock. A
// container encryption killed half way so leaves its plaintext copy only until the next
// process makes a temporary file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "win/types.h"

namespace qvt::win {

// The owner of a file name of the form above, or -1 for any other name.
QVT_WIN_API long TemporaryFileOwner(std::string_view name);

// Takes this process's owner lock in `folder` (ending in '/') once per process, and sweeps
// the folder the first time. `checkFirst`, when given, runs before the first time and must
// answer true (it checks that the folder is fit for use). False when the lock cannot be had
// or the check fails: no file should be made there then.
QVT_WIN_API bool OwnTemporaryFolder(const std::string& folder,
                                    const std::function<bool()>& checkFirst = {});

// Removes the files and locks of owners that are gone from `folder` (ending in '/').
QVT_WIN_API void SweepDeadOwners(const std::string& folder);

}  // namespace qvt::win
