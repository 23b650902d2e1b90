// KqOffice's operation locks, which the Word macros take to keep two operations of one
// process apart: one unnamed semaphore (count 1) per type (1 signing, 2 verification,
// 3 encryption, 4 decryption) and a held flag per type. While this process holds any type,
// every request answers the first held type at once instead of waiting; two processes have
// separate locks. A request for type 2 also marks a verification under way (the wording of
// object warnings), any other request clears the mark.
//
// The flags are read and written by whichever thread of the host calls; they are atomic so
// that concurrent calls see whole values.
#pragma once

#include <array>
#include <atomic>

#include "win/types.h"

namespace qvt::kqoffice {

class OperationLocks {
public:
    OperationLocks() = default;
    ~OperationLocks() { Close(); }
    OperationLocks(const OperationLocks&) = delete;
    OperationLocks& operator=(const OperationLocks&) = delete;

    // Creates the four semaphores, type 1 first; false (and none kept) when one cannot be made.
    bool Create();
    void Close();

    // 0 acquired; the first held type (1 to 4) without waiting when this process holds one;
    // the requested type when it is busy and the call does not block; -1 for a type outside
    // 1 to 4 or a failed wait.
    int Get(int type, bool blocking);
    // Releases the first held type; false when none is held.
    bool Release();

    bool Verifying() const { return verifying_; }

private:
    std::array<HANDLE, 4> semaphores_{};
    std::array<std::atomic<bool>, 4> held_{};
    std::atomic<bool> verifying_{false};
};

}  // namespace qvt::kqoffice
