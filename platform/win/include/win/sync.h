// Threads and synchronisation: thread ids, critical sections, semaphores and handles.
//
// Named semaphores are shared by every process of the user. Those of maximum count 1 (the
// only kind the system uses by name) are held as locks on a file in the user's private
// runtime folder, so a process that dies while holding one releases it; a Windows
// semaphore with no open handle disappears in the same way.
#pragma once

#include <memory>

#include "win/types.h"

QVT_WIN_API DWORD GetCurrentThreadId();
QVT_WIN_API DWORD GetCurrentProcessId();

// A recursive lock, as on Windows.
struct CRITICAL_SECTION {
    void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

QVT_WIN_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
QVT_WIN_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
QVT_WIN_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
QVT_WIN_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
QVT_WIN_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Semaphores. A null name makes one private to the process. With a name, an existing
// semaphore is opened (GetLastError then answers ERROR_ALREADY_EXISTS) and the counts
// given are ignored, as on Windows. Named semaphores need lMaximumCount 1.
QVT_WIN_API HANDLE CreateSemaphore(const SECURITY_ATTRIBUTES* lpSemaphoreAttributes,
                                   LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName);
QVT_WIN_API HANDLE OpenSemaphore(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
QVT_WIN_API BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// Events (manual or automatic reset). A null name makes one of its own. With a name, the
// threads of the process share the event: an existing one is opened (GetLastError then
// answers ERROR_ALREADY_EXISTS and the states given are ignored, as on Windows), and the
// name is free again once no handle holds the event. Names reach no other process.
QVT_WIN_API HANDLE CreateEvent(const SECURITY_ATTRIBUTES* lpEventAttributes, BOOL bManualReset,
                               BOOL bInitialState, LPCSTR lpName);
// The named event held by another handle; null with ERROR_FILE_NOT_FOUND when there is none.
QVT_WIN_API HANDLE OpenEvent(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
QVT_WIN_API BOOL SetEvent(HANDLE hEvent);
QVT_WIN_API BOOL ResetEvent(HANDLE hEvent);

// Waits on a semaphore, an event or a process handle.
QVT_WIN_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Waits on 1 to MAXIMUM_WAIT_OBJECTS handles: with bWaitAll, until every object can be taken
// at once, and then takes them all (WAIT_OBJECT_0); otherwise until one can be taken, and
// takes the first of them (WAIT_OBJECT_0 + its index). WAIT_TIMEOUT when the time is up;
// WAIT_FAILED with ERROR_INVALID_PARAMETER (a count out of range, or one object twice in a
// wait for all) or ERROR_INVALID_HANDLE.
// A wait-all never holds a part of its objects while it waits.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
QVT_WIN_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                         DWORD dwMilliseconds);
QVT_WIN_API BOOL CloseHandle(HANDLE hObject);

inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;

namespace qvt::win {

// A kernel object behind a HANDLE. Handles are numbers looked up in the process's kernel
// handle table (win/handle_table.h has the rules), never pointers; a closed or unknown
// handle gives ERROR_INVALID_HANDLE.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
    virtual DWORD Wait(DWORD milliseconds) = 0;
    // Gives back what a successful Wait took (a semaphore's count, an auto-reset event's
    // signal), for a wait on several objects that could not take them all; objects that
    // take nothing by being waited on do nothing.
    virtual void GiveBack() {}
};

// Wakes the waits on several objects, so that they try again at once: called by every
// object that becomes signalled (the waits also try again every few milliseconds).
QVT_WIN_API void WakeMultipleWaits();

// A new handle for the object; null, with ERROR_TOO_MANY_OPEN_FILES, when the process has
// used up its handle numbers.
QVT_WIN_API HANDLE AddHandle(std::shared_ptr<KernelObject> object);
QVT_WIN_API std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

}  // namespace qvt::win
