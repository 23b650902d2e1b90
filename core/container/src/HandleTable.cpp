#include "HandleTable.h"

#include <atomic>

namespace qvtff {
namespace {

// One counter for every instance in the process: a number is handed out again only after
// 2^32 handles, and never while it is in use in the same table.
std::atomic<uint32_t> g_nextHandle{1};

}  // namespace

QVT_HANDLE HandleTable::Add(std::unique_ptr<HandleRecord> record) {
    for (;;) {
        const QVT_HANDLE handle = g_nextHandle.fetch_add(1, std::memory_order_relaxed);
        if (handle == 0 || records_.contains(handle)) continue;
        records_.emplace(handle, std::move(record));
        return handle;
    }
}

HandleRecord* HandleTable::Find(QVT_HANDLE handle) const {
    if (handle == 0) return nullptr;
    auto it = records_.find(handle);
    return it == records_.end() ? nullptr : it->second.get();
}

std::unique_ptr<HandleRecord> HandleTable::Take(QVT_HANDLE handle) {
    auto it = records_.find(handle);
    if (it == records_.end()) return nullptr;
    std::unique_ptr<HandleRecord> record = std::move(it->second);
    records_.erase(it);
    return record;
}

}  // namespace qvtff
