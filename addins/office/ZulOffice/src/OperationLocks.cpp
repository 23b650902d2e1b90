/*
 * Serialises the add-in's operations with four semaphores that Get takes together and of which it
 * keeps one. Create has to succeed before Get is of use, and each successful Get needs one
 * Release. Semaphores belong to no thread, so Release may run on another thread than Get did.
 */
#include "OperationLocks.h"

#include "Messages.h"
#include "log/QvtLog.h"
#include "win/sync.h"

namespace qvt::zuloffice {

// A count of 1 means free; the maximum of 1 is what lets Release recognise the held semaphore.
bool OperationLocks::Create() {
    for (HANDLE& semaphore : semaphores_) {
        semaphore = CreateSemaphore(nullptr, 1, 1, nullptr);
        if (semaphore == nullptr) {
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
}

int OperationLocks::Get(int type, bool blocking) {
    QVT_LOG_ERROR(kLogTag, "Entered ZulOfficeGetLock with operation type==%d and blocking==%d",
                  type, blocking ? 1 : 0);
    int result = -1;
    if (type >= 1 && type <= 4) {
        // Waiting for all takes either the four together or none, so two callers cannot each hold
        // a part and block each other.
        const DWORD waited =
            WaitForMultipleObjects(static_cast<DWORD>(semaphores_.size()), semaphores_.data(), TRUE,
                                   blocking ? INFINITE : 0);
        if (waited < WAIT_OBJECT_0 + semaphores_.size()) {
            // Holding type 2 gives back 1, 3 and 4; semaphore 2 at zero is enough to stop the next
            // wait for all.
            for (int other = 1; other <= 4; ++other) {
                if (other != type) ReleaseSemaphore(semaphores_[other - 1], 1, nullptr);
            }
            QVT_LOG_ERROR(kLogTag, "Got semaphore locks");
            result = 0;
        } else if (waited == WAIT_TIMEOUT) {
            QVT_LOG_ERROR(kLogTag, "Semaphore timeout");
            // Which type is held: each semaphore in turn, given back at once when it was
            // free. Another thread may take or give one meanwhile, so the answer is advisory.
            for (int held = 1; held <= 4; ++held) {
                const DWORD probe = WaitForSingleObject(semaphores_[held - 1], 0);
                if (probe == WAIT_TIMEOUT) {
                    result = held;
                } else if (probe == WAIT_OBJECT_0) {
                    ReleaseSemaphore(semaphores_[held - 1], 1, nullptr);
                }
            }
        } else if (waited == WAIT_FAILED) {
            QVT_LOG_ERROR(kLogTag, "Semaphore operation failed");
        } else {
            QVT_LOG_ERROR(kLogTag,
                          "Unexpected Semaphore wait result (no lock obtained) dwResult==%lu",
                          static_cast<unsigned long>(waited));
        }
    }
    QVT_LOG_ERROR(kLogTag, "Exiting ZulOfficeGetLock with return result == %d", result);
    return result;
}

// Raising a free semaphore above its maximum of 1 fails, so the loop passes the free ones and
// stops at the held one.
bool OperationLocks::Release() {
    for (HANDLE semaphore : semaphores_) {
        if (semaphore != nullptr && ReleaseSemaphore(semaphore, 1, nullptr)) {
            QVT_LOG_ERROR(kLogTag, "Exiting ZulOfficeReleaseLock TRUE");
            return true;
        }
    }
    QVT_LOG_ERROR(kLogTag, "Exiting ZulOfficeReleaseLock FALSE");
    return false;
}

}  // namespace qvt::zuloffice
