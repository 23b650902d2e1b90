// The operation locks: one unnamed semaphore (count 1) per operation type, so that one add-in
// operation at a time runs among the threads of the host process. Taking the lock of a type
// takes all four at once and gives back the three others: while it is held every request
// waits (or, not blocking, learns the held type).
#pragma once

#include <array>

#include "win/types.h"

namespace qvt::zuloffice {

class OperationLocks {
public:
    OperationLocks() = default;
    ~OperationLocks() { Close(); }
    OperationLocks(const OperationLocks&) = delete;
    OperationLocks& operator=(const OperationLocks&) = delete;

    // Creates the four semaphores; false (and none kept) when one cannot be made.
    bool Create();
    void Close();

    // 0 held; not blocking and busy: the highest held type, or -1 when none turns out to be
    // held; -1 for a type outside 1..4 or a failed wait.
    int Get(int type, bool blocking);
    // true when a semaphore was released (the held one: the others are full).
    bool Release();

private:
    std::array<HANDLE, 4> semaphores_{};
};

}  // namespace qvt::zuloffice
