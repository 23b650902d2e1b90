// Thread ids, critical sections, semaphores, events and the kernel handle table.
#include "win/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win/handle_table.h"
#include "win/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- Handle table --------------------------------------------------------------------------
using KernelHandles = qvt::win::HandleTable<qvt::win::KernelObject, HANDLE>;

KernelHandles& Handles() {
    static KernelHandles* table = new KernelHandles;  // lives until the process ends
    return *table;
}

// ---- Semaphore private to the process -------------------------------------------------------
class LocalSemaphore final : public qvt::win::KernelObject {
public:
    LocalSemaphore(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex_);
        auto available = [this] { return count_ > 0; };
        if (milliseconds == INFINITE) {
            changed_.wait(lock, available);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), available)) {
            return WAIT_TIMEOUT;
        }
        --count_;
        return WAIT_OBJECT_0;
    }

    bool Release(LONG count, LONG* previous) {
        std::lock_guard lock(mutex_);
        if (count <= 0 || count > maximum_ - count_) {
            SetLastError(count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (previous != nullptr) {
            *previous = count_;
        }
        count_ += count;
        changed_.notify_all();
        qvt::win::WakeMultipleWaits();
        return true;
    }

    void GiveBack() override { Release(1, nullptr); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    LONG count_;
    LONG maximum_;
};

// ---- Named semaphore of count 1 -------------------------------------------------------------
// Two lock files per name in the user's private runtime folder: "<name>.sem" is the count
// (held = 0, free = 1), "<name>.open" is held shared by every open handle, so the first
// handle can tell that it created the semaphore. Locks die with their holder.
class NamedSemaphore final : public qvt::win::KernelObject {
public:
    ~NamedSemaphore() override {
        if (countFd_ >= 0) {
            close(countFd_);  // drops a held count as well
        }
        if (presenceFd_ >= 0) {
            close(presenceFd_);
        }
    }

    // Opens or creates; *created tells which.
    bool Open(const std::string& name, bool mayCreate, LONG initialCount, bool* created) {
        const std::string folder = qvt::win::TempFolder();
        if (folder.empty()) {
            return false;
        }
        const std::string base = folder + "objects";
        if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
            SetLastError(qvt::win::Win32ErrorFromErrno(errno));
            return false;
        }
        std::string safe;
        for (char c : name) {
            safe += (c == '/' || c == '\\') ? '_' : c;
        }
        const std::string path = base + "/" + safe;
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mayCreate ? O_CREAT : 0);
        presenceFd_ = open((path + ".open").c_str(), flags, 0600);
        if (presenceFd_ < 0) {
            SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                                         : qvt::win::Win32ErrorFromErrno(errno));
            return false;
        }
        countFd_ = open((path + ".sem").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (countFd_ < 0) {
            SetLastError(qvt::win::Win32ErrorFromErrno(errno));
            return false;
        }
        *created = flock(presenceFd_, LOCK_EX | LOCK_NB) == 0;
        if (*created && initialCount == 0) {
            flock(countFd_, LOCK_EX | LOCK_NB);
            held_ = true;
        }
        flock(presenceFd_, LOCK_SH);
        return true;
    }

    // Threads of this process that share the handle take turns first (a file lock is
    // shared by everyone using the same open file); then the file lock orders processes.
    DWORD Wait(DWORD milliseconds) override {
        const bool forever = milliseconds == INFINITE;
        const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
        std::unique_lock lock(mutex_);
        auto ready = [this] { return !held_ && !acquiring_; };
        if (forever) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_until(lock, deadline, ready)) {
            return WAIT_TIMEOUT;
        }
        acquiring_ = true;
        lock.unlock();
        const DWORD result = LockFile(forever, deadline);
        lock.lock();
        acquiring_ = false;
        held_ = result == WAIT_OBJECT_0;
        changed_.notify_all();
        return result;
    }

    bool Release(LONG count, LONG* previous) {
        std::lock_guard lock(mutex_);
        if (count != 1 || !held_) {
            SetLastError(count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
            return false;
        }
        flock(countFd_, LOCK_UN);
        held_ = false;
        changed_.notify_all();
        if (previous != nullptr) {
            *previous = 0;
        }
        qvt::win::WakeMultipleWaits();
        return true;
    }

    void GiveBack() override { Release(1, nullptr); }

private:
    DWORD LockFile(bool forever, Clock::time_point deadline) {
        for (;;) {
            if (flock(countFd_, forever ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
                return WAIT_OBJECT_0;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                SetLastError(qvt::win::Win32ErrorFromErrno(errno));
                return WAIT_FAILED;
            }
            if (!forever) {
                if (Clock::now() >= deadline) {
                    return WAIT_TIMEOUT;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int presenceFd_ = -1;
    int countFd_ = -1;
    bool held_ = false;       // this handle holds the count
    bool acquiring_ = false;  // a thread is taking the file lock through this handle
};

// ---- Event ----------------------------------------------------------------------------------
class Event final : public qvt::win::KernelObject {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return signalled_; };
        if (milliseconds == INFINITE) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!manualReset_) {
            signalled_ = false;
        }
        return WAIT_OBJECT_0;
    }

    void Set(bool signalled) {
        {
            std::lock_guard lock(mutex_);
            signalled_ = signalled;
            if (signalled) {
                changed_.notify_all();
            }
        }
        if (signalled) qvt::win::WakeMultipleWaits();
    }

    void GiveBack() override {
        if (!manualReset_) Set(true);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool manualReset_;
    bool signalled_;
};

// The named events of the process: a name stays taken while a handle holds its event.
class EventNames {
public:
    // The event of the name, made with the given state unless it exists (`created` says).
    std::shared_ptr<Event> Find(const std::string& name, bool create, bool manualReset,
                                bool signalled, bool& created) {
        std::lock_guard lock(mutex_);
        created = false;
        std::weak_ptr<Event>& slot = events_[name];
        if (auto existing = slot.lock()) {
            return existing;
        }
        if (!create) {
            events_.erase(name);
            return nullptr;
        }
        auto made = std::make_shared<Event>(manualReset, signalled);
        slot = made;
        created = true;
        // Names of events no handle holds any more are forgotten as new ones come.
        std::erase_if(events_, [](const auto& entry) { return entry.second.expired(); });
        return made;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Event>> events_;
};

EventNames& NamedEvents() {
    static EventNames names;
    return names;
}

// A new handle for the object, with the last error set for the caller: `success`, or
// ERROR_TOO_MANY_OPEN_FILES (and null) when the handle numbers are used up.
HANDLE Register(std::shared_ptr<qvt::win::KernelObject> object, DWORD success) {
    HANDLE handle = Handles().Add(std::move(object));
    SetLastError(handle != nullptr ? success : ERROR_TOO_MANY_OPEN_FILES);
    return handle;
}

template <typename T>
std::shared_ptr<T> Lookup(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<T>(Handles().Find(handle));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

}  // namespace

namespace qvt::win {

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HANDLE handle = Handles().Add(std::move(object));
    if (handle == nullptr) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return handle;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) { return Handles().Find(handle); }

}  // namespace qvt::win

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->impl = std::make_unique<std::recursive_mutex>().release();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    std::unique_ptr<std::recursive_mutex> owned(static_cast<std::recursive_mutex*>(cs->impl));
    cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

HANDLE CreateSemaphore(const SECURITY_ATTRIBUTES* /*attributes*/, LONG lInitialCount,
                       LONG lMaximumCount, LPCSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lpName == nullptr || *lpName == '\0') {
        return Register(std::make_shared<LocalSemaphore>(lInitialCount, lMaximumCount),
                        ERROR_SUCCESS);
    }
    if (lMaximumCount != 1) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto semaphore = std::make_shared<NamedSemaphore>();
    bool created = false;
    if (!semaphore->Open(lpName, true, lInitialCount, &created)) {
        return nullptr;
    }
    return Register(std::move(semaphore), created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
}

HANDLE OpenSemaphore(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, LPCSTR lpName) {
    if (lpName == nullptr || *lpName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto semaphore = std::make_shared<NamedSemaphore>();
    bool created = false;
    if (!semaphore->Open(lpName, false, 1, &created)) {
        return nullptr;
    }
    if (created) {
        // No handle held it, so it did not exist.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return Register(std::move(semaphore), ERROR_SUCCESS);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto object = Handles().Find(hSemaphore);
    if (auto local = std::dynamic_pointer_cast<LocalSemaphore>(object)) {
        return local->Release(lReleaseCount, lpPreviousCount) ? TRUE : FALSE;
    }
    if (auto named = std::dynamic_pointer_cast<NamedSemaphore>(object)) {
        return named->Release(lReleaseCount, lpPreviousCount) ? TRUE : FALSE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

HANDLE CreateEvent(const SECURITY_ATTRIBUTES* /*attributes*/, BOOL bManualReset, BOOL bInitialState,
                   LPCSTR lpName) {
    if (lpName == nullptr || *lpName == '\0') {
        return Register(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE),
                        ERROR_SUCCESS);
    }
    bool created = false;
    auto event =
        NamedEvents().Find(lpName, true, bManualReset != FALSE, bInitialState != FALSE, created);
    return Register(std::move(event), created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
}

HANDLE OpenEvent(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, LPCSTR lpName) {
    if (lpName == nullptr || *lpName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool created = false;
    auto event = NamedEvents().Find(lpName, false, false, false, created);
    if (!event) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return Register(std::move(event), ERROR_SUCCESS);
}

BOOL SetEvent(HANDLE hEvent) {
    auto event = Lookup<Event>(hEvent);
    if (!event) {
        return FALSE;
    }
    event->Set(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    auto event = Lookup<Event>(hEvent);
    if (!event) {
        return FALSE;
    }
    event->Set(false);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto object = Handles().Find(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(dwMilliseconds);
}

namespace {

// What the waits on several objects share: one of them tries its objects at a time (so two
// waits for all of an overlapping set never hold parts of it against each other), and a
// condition that signalled objects wake them with.
struct MultipleWaits {
    std::mutex trying;
    std::mutex wake;
    std::condition_variable woken;
    uint64_t generation = 0;
};
MultipleWaits& TheMultipleWaits() {
    static MultipleWaits* waits = new MultipleWaits;  // lives until the process ends
    return *waits;
}

}  // namespace

void qvt::win::WakeMultipleWaits() {
    MultipleWaits& waits = TheMultipleWaits();
    {
        std::lock_guard lock(waits.wake);
        ++waits.generation;
    }
    waits.woken.notify_all();
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<qvt::win::KernelObject>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = Handles().Find(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of one object twice could never succeed.
        if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    MultipleWaits& waits = TheMultipleWaits();
    const bool forever = dwMilliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : dwMilliseconds);
    // Objects that wake no one (processes) are tried again at this pace.
    constexpr auto kRetry = std::chrono::milliseconds(5);
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard lock(waits.wake);
            seen = waits.generation;
        }
        {
            std::lock_guard trying(waits.trying);
            if (bWaitAll) {
                size_t taken = 0;
                while (taken < objects.size() && objects[taken]->Wait(0) == WAIT_OBJECT_0) ++taken;
                if (taken == objects.size()) return WAIT_OBJECT_0;
                while (taken > 0) objects[--taken]->GiveBack();
            } else {
                for (DWORD i = 0; i < nCount; ++i) {
                    if (objects[i]->Wait(0) == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
                }
            }
        }
        const auto now = Clock::now();
        if (!forever && now >= deadline) return WAIT_TIMEOUT;
        const auto until = forever ? now + kRetry : std::min(deadline, now + kRetry);
        std::unique_lock lock(waits.wake);
        waits.woken.wait_until(lock, until, [&] { return waits.generation != seen; });
    }
}

BOOL CloseHandle(HANDLE hObject) {
    if (!Handles().Remove(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
