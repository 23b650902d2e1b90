#include "HandleTable.h"

#include <mutex>
#include <unordered_set>
#include <vector>

namespace qvtff {

// The process's records and the lock over them. Every live container object holds it, and
// it goes with the last of them: what a static holds is only the way to find it, so an
// object released late in the process's exit never reaches a destroyed table.
struct HandleTable::Shared {
    qvt::win::HandleTable<HandleRecord, QVT_HANDLE> records;
    std::recursive_mutex mutex;

    static std::shared_ptr<Shared> Join() {
        static std::mutex joining;
        static std::weak_ptr<Shared> current;
        std::lock_guard lock(joining);
        std::shared_ptr<Shared> shared = current.lock();
        if (shared == nullptr) {
            shared = std::make_shared<Shared>();
            current = shared;
        }
        return shared;
    }
};

HandleTable::HandleTable() : shared_(Shared::Join()) {}

HandleTable::~HandleTable() {
    std::vector<std::shared_ptr<HandleRecord>> mine;
    std::lock_guard lock(shared_->mutex);
    mine.reserve(made_.size());
    for (const QVT_HANDLE handle : made_) mine.push_back(shared_->records.Remove(handle));
    made_.clear();
    // The records go here, under the lock, releasing what they own.
    mine.clear();
}

QVT_HANDLE HandleTable::Add(std::unique_ptr<HandleRecord> record) {
    record->maker = this;
    std::lock_guard lock(shared_->mutex);
    const QVT_HANDLE handle = shared_->records.Add(std::move(record));
    if (handle != 0) {
        try {
            made_.insert(handle);
        } catch (...) {
            shared_->records.Remove(handle);
            throw;
        }
    }
    return handle;
}

HandleRecord* HandleTable::Find(QVT_HANDLE handle) const {
    return shared_->records.Find(handle).get();
}

void HandleTable::Take(QVT_HANDLE handle) {
    std::lock_guard lock(shared_->mutex);
    const std::shared_ptr<HandleRecord> record = shared_->records.Remove(handle);
    if (record != nullptr && record->maker != nullptr) record->maker->made_.erase(handle);
}

std::recursive_mutex& HandleTable::Mutex() const { return shared_->mutex; }

}  // namespace qvtff
