/*
 * Keeps one semaphore and one held flag per operation type. Get looks through the flags first and
 * waits on a semaphore only when none is set; Release gives back the first one held. Create must
 * succeed before Get can acquire anything.
 */
#include "OperationLocks.h"

#include "Messages.h"
#include "log/QvtLog.h"
#include "win/sync.h"

namespace qvt::kqoffice {

bool OperationLocks::Create() {
    for (HANDLE& semaphore : semaphores_) {
        semaphore = CreateSemaphore(nullptr, 1, 1, nullptr);
        if (semaphore == nullptr) {
            // Closes the semaphores already made, so a failure at the third leaves none open.
            Close();
            return false;
        }
    }
    return true;
}

void OperationLocks::Close() {
    for (HANDLE& semaphore : semaphores_) {
        if (semaphore != nullptr) CloseHandle(semaphore);
        semaphore = nullptr;
    }
    for (auto& held : held_) held = false;
}

int OperationLocks::Get(int type, bool blocking) {
    QVT_LOG_TRACE(kLogTag, "Entered KqOfficeGetLock with type %d, blocking %d", type,
                  blocking ? 1 : 0);
    // Set before the range check, so even a refused type such as 9 clears the mark.
    verifying_ = type == 2;
    if (type < 1 || type > 4) return -1;
    for (int held = 1; held <= 4; ++held) {
        if (held_[held - 1]) {
            QVT_LOG_TRACE(kLogTag, "Lock type %d is held", held);
            return held;
        }
    }
    const DWORD waited = WaitForSingleObject(semaphores_[type - 1], blocking ? INFINITE : 0);
    if (waited == WAIT_OBJECT_0) {
        held_[type - 1] = true;
        return 0;
    }
    if (waited == WAIT_TIMEOUT) return type;
    QVT_LOG_ERROR(kLogTag, "Waiting for lock type %d failed (%lu)", type,
                  static_cast<unsigned long>(waited));
    return -1;
}

bool OperationLocks::Release() {
    for (int type = 1; type <= 4; ++type) {
        // The flag falls only after the semaphore was released; if that fails, the search goes on
        // with the next type.
        if (held_[type - 1] && ReleaseSemaphore(semaphores_[type - 1], 1, nullptr)) {
            held_[type - 1] = false;
            return true;
        }
    }
    return false;
}

}  // namespace qvt::kqoffice
