// Keeps a file that an operation is about to overwrite, so that a failed operation leaves it
// as it was.
//
// The backup lives in the file's own folder under a hidden unique name (".<name>.zul<hex>"),
// so that taking it aside and putting it back are renames within one file system: nothing
// is copied across devices, and a restore cannot fail halfway.
//
// - Take(output, input): when output is a regular file, it is moved aside, or, when it is
//   the input itself (the same device and inode: signed or encrypted in place), copied
//   aside. When output does not exist, the operation is creating it: Restore then removes
//   what it made. Anything else at output (a folder, a device) is left alone; the operation
//   will fail on it by itself.
// - Restore(): the output as it was before (or gone again, if it was new).
// - Discard(): the operation succeeded; the backup is removed.
// An object that is neither restored nor discarded restores when it goes.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::zulsignhelper {

class OutputBackup {
public:
    OutputBackup() = default;
    ~OutputBackup() { Restore(); }
    OutputBackup(const OutputBackup&) = delete;
    OutputBackup& operator=(const OutputBackup&) = delete;

    // S_OK, or the failure (as an HRESULT of the Win32 error) to take the backup; nothing
    // has changed then.
    HRESULT Take(const std::string& output, const std::string& input);
    // Only the copy taken aside, for a file that is kept where it is (a document that is
    // signed in place): S_OK, or the failure.
    HRESULT Copy(const std::string& file);
    bool OutputIsInput() const { return outputIsInput_; }
    void Restore();
    void Discard();

private:
    HRESULT CopyAside();

    enum class State { None, Created, Kept };
    State state_ = State::None;
    std::string output_;  // Linux path of the output
    std::string backup_;
    bool outputIsInput_ = false;
};

}  // namespace qvt::zulsignhelper
