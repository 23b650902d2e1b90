// The per-thread records of KqOffice's Word operations. A thread that calls Initialize gets
// a record holding its own signing control, encryption control and certificate and key
// utility and the facts its later calls need (the container file kept between the two steps
// of a signature, the batch signing mode); the record lives until the thread's
// UnInitialize. Each thread sees only its own record, found by its thread id in the list.
//
// Component apartments: a thread's Initialize enters the apartment for the thread and the
// record remembers it; that thread's UnInitialize leaves it again after releasing the
// record's objects. A thread that keeps a record is thus in an apartment exactly as long as
// its objects live, whatever other threads do.
//
// The list is the only state threads share; it is used under its lock. The module empties it
// when the library leaves the process.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "win/types.h"

struct IVqWBUtil;

namespace qvt::kqoffice {

struct ThreadRecord {
    ThreadRecord();
    ~ThreadRecord();
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;

    com::DispatchDriver signingControl;
    com::DispatchDriver encryptionControl;
    com::ComPtr<IVqWBUtil> utility;
    // A container file kept between calls; deleted when the record is released.
    std::string containerFile;
    bool controlsCreated = false;
    // The shared resource library's module.
    HMODULE resources = nullptr;
    // A string of KqOffice's table that explains a general failure of the last operation.
    UINT messageNumber = 0;
    bool batchSigning = false;
    // The thread entered its apartment for this record.
    bool apartment = false;
};

class ThreadDataList {
public:
    // The slot number registered for the thread, or -1.
    long GetTlsID(DWORD threadId);
    // The calling thread's record, or null.
    ThreadRecord* GetTlsData();
    // Makes the record the calling thread's; false when the thread has one already.
    bool AddTLSData(std::unique_ptr<ThreadRecord> record);
    // Takes the thread's record and entry out of the list; null when it has none.
    std::unique_ptr<ThreadRecord> DeleteTLSdata(DWORD threadId);
    // Forgets every entry (the library is leaving the process), releasing the records.
    void Clear();

private:
    struct Entry {
        DWORD threadId;
        long slot;
        std::unique_ptr<ThreadRecord> record;
    };
    std::mutex lock_;
    std::list<Entry> entries_;
    long nextSlot_ = 0;
};

ThreadDataList& ThreadData();

// Sets up the calling thread's record when it has none: its apartment, the signing control,
// the encryption control and the certificate and key utility. True when the thread has a
// record afterwards. The objects' creation is not checked here: the calls that use them
// report their failures.
bool Initialize();
// Releases the calling thread's record, when it has one, and leaves the apartment that its
// Initialize entered; a thread without a record changes nothing. 1.
int UnInitialize();

}  // namespace qvt::kqoffice
