#include "ThreadRegistry.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "win/sync.h"

namespace qvt::vqvalvsp {
namespace {

struct Entry {
    DWORD threadId;
    std::unique_ptr<vsp::ValidationThreadData> data;
};

std::mutex g_registryLock;
std::vector<Entry> g_registry;

std::vector<Entry>::iterator FirstOfThisThread() {
    const DWORD self = GetCurrentThreadId();
    return std::find_if(g_registry.begin(), g_registry.end(),
                        [self](const Entry& entry) { return entry.threadId == self; });
}

}  // namespace

void AddTLSData(std::unique_ptr<vsp::ValidationThreadData> data) {
    const std::lock_guard lock(g_registryLock);
    g_registry.push_back(Entry{GetCurrentThreadId(), std::move(data)});
}

bool DeleteTLSdata() {
    std::unique_ptr<vsp::ValidationThreadData> released;
    {
        const std::lock_guard lock(g_registryLock);
        const auto entry = FirstOfThisThread();
        if (entry == g_registry.end()) return false;
        released = std::move(entry->data);
        g_registry.erase(entry);
    }
    return true;
}

}  // namespace qvt::vqvalvsp

// The data of an entry stays where it is while the thread uses it: entries hold it by
// pointer, and only the owning thread removes its own.
qvt::vsp::ValidationThreadData* GetTLSData() {
    const std::lock_guard lock(qvt::vqvalvsp::g_registryLock);
    const auto entry = qvt::vqvalvsp::FirstOfThisThread();
    return entry != qvt::vqvalvsp::g_registry.end() ? entry->data.get() : nullptr;
}
