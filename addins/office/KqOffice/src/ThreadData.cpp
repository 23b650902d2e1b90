/*
 * Keeps one record per thread with the COM objects that thread uses. Initialize enters the
 * apartment, creates the objects and adds the record to the list; UnInitialize takes the record
 * out, destroys it and then leaves the apartment. A mutex guards the list itself but not the
 * contents of a record, and destroying a record releases its objects and deletes its kept file.
 */
#include "ThreadData.h"

#include "Messages.h"
#include "com/runtime.h"
#include "comres/QvtComRes.h"
#include "log/QvtLog.h"
#include "win/paths.h"
#include "win/sync.h"
#include "workbench/IVqWBUtil.h"
#include "zedivaz/Zedivaz.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::kqoffice {
namespace {

// Releases what the record holds: the objects, then the kept container file.
void ReleaseRecord(ThreadRecord& record) {
    if (record.controlsCreated) {
        record.signingControl.ReleaseDispatch();
        record.encryptionControl.ReleaseDispatch();
        record.utility.Reset();
        record.controlsCreated = false;
    }
    if (!record.containerFile.empty()) {
        if (!DeleteFile(record.containerFile.c_str())) {
            QVT_LOG_ERROR(kLogTag, "Could not delete the kept container file");
        }
        // The name is cleared even when the deletion failed, so the file is not tried again.
        record.containerFile.clear();
    }
}

}  // namespace

ThreadRecord::ThreadRecord() = default;

ThreadRecord::~ThreadRecord() { ReleaseRecord(*this); }

long ThreadDataList::GetTlsID(DWORD threadId) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const Entry& entry : entries_) {
        if (entry.threadId == threadId) return entry.slot;
    }
    return -1;
}

// The pointer is used after the lock is dropped. It stays valid while other threads add or remove
// their records, but only until this thread's record is deleted or the list is cleared.
ThreadRecord* ThreadDataList::GetTlsData() {
    const DWORD self = GetCurrentThreadId();
    const std::lock_guard<std::mutex> hold(lock_);
    for (const Entry& entry : entries_) {
        if (entry.threadId == self) return entry.record.get();
    }
    return nullptr;
}

// Takes ownership in either case: when the thread already has a record, the new one is destroyed
// and the old one stays.
bool ThreadDataList::AddTLSData(std::unique_ptr<ThreadRecord> record) {
    const DWORD self = GetCurrentThreadId();
    const std::lock_guard<std::mutex> hold(lock_);
    for (const Entry& entry : entries_) {
        if (entry.threadId == self) return false;
    }
    entries_.push_back(Entry{self, nextSlot_++, std::move(record)});
    return true;
}

std::unique_ptr<ThreadRecord> ThreadDataList::DeleteTLSdata(DWORD threadId) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->threadId == threadId) {
            // Ownership moves to the caller, so the objects are released after the lock is gone.
            std::unique_ptr<ThreadRecord> record = std::move(it->record);
            entries_.erase(it);
            return record;
        }
    }
    return nullptr;
}

void ThreadDataList::Clear() {
    // Declared outside the locked block: the records are destroyed at the end of the method, when
    // the mutex is free. A release that came back into this list would otherwise block on it.
    std::list<Entry> entries;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        entries.swap(entries_);
    }
}

ThreadDataList& ThreadData() {
    static ThreadDataList list;
    return list;
}

bool Initialize() {
    LogReadSettings();
    // Calls are not counted. However often a thread calls Initialize, the first UnInitialize
    // removes its record.
    if (ThreadData().GetTlsData() != nullptr) return true;
    auto record = std::make_unique<ThreadRecord>();
    // S_FALSE, for a thread already initialised, counts as success and needs its own
    // CoUninitialize; a failure, such as a different threading model, must not be balanced by one.
    record->apartment = SUCCEEDED(CoInitialize(nullptr));
    const HRESULT signing = record->signingControl.CreateDispatch(zulbnr::kDidovProgId);
    const HRESULT encryption = record->encryptionControl.CreateDispatch(zedivaz::kZedivazProgId);
    const HRESULT utility = CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IVqWBUtil, record->utility.OutVoid());
    if (FAILED(signing) || FAILED(encryption) || FAILED(utility)) {
        QVT_LOG_ERROR(kLogTag, "Creating the thread's objects: 0x%08X, 0x%08X, 0x%08X",
                      static_cast<unsigned>(signing), static_cast<unsigned>(encryption),
                      static_cast<unsigned>(utility));
    }
    record->resources = ComResGetModuleHandle();
    record->controlsCreated = true;
    // Copied now, because the record is moved away in the next step.
    const bool apartment = record->apartment;
    if (!ThreadData().AddTLSData(std::move(record))) {
        // Not reached while the thread had no record above; the record's objects are gone
        // before the apartment goes.
        QVT_LOG_ERROR(kLogTag, "Could not keep the record of thread %lu",
                      static_cast<unsigned long>(GetCurrentThreadId()));
        if (apartment) CoUninitialize();
        return false;
    }
    return true;
}

int UnInitialize() {
    std::unique_ptr<ThreadRecord> record = ThreadData().DeleteTLSdata(GetCurrentThreadId());
    if (!record) return 1;
    const bool apartment = record->apartment;
    // The objects must be released while the apartment still exists, so the record goes before
    // CoUninitialize.
    record.reset();
    if (apartment) CoUninitialize();
    return 1;
}

}  // namespace qvt::kqoffice
