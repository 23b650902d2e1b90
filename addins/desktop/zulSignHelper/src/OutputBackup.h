// Keeps a copy of a file that an operation changes in place (an Office document signed before
// its container is made), so that a failed operation leaves it as it was.
//
// The copy is a working file of the platform (win/files.h: WorkingFile, an old version): it
// lives beside the file under a hidden name, putting it back is one rename, and a copy that a
// killed process left is put back by the next process that keeps a file in that folder.
//
// - Copy(file): the copy taken. S_OK, or the failure (as an HRESULT of the Win32 error);
//   nothing has changed then.
// - Restore(): the file as it was before.
// - Discard(): the operation succeeded; the copy is removed.
// An object that is neither restored nor discarded restores when it goes.
#pragma once

#include <string>

#include "win/files.h"
#include "win/types.h"

namespace qvt::zulsignhelper {

class OutputBackup {
public:
    OutputBackup() = default;
    ~OutputBackup() { Restore(); }
    OutputBackup(const OutputBackup&) = delete;
    OutputBackup& operator=(const OutputBackup&) = delete;

    HRESULT Copy(const std::string& file);
    void Restore();
    void Discard() { copy_.Abandon(); }

private:
    std::string file_;  // Linux path
    win::WorkingFile copy_;
};

}  // namespace qvt::zulsignhelper
