/*
 * Measures by how many bytes memory use rises at its peak while a piece of work runs. Under
 * AddressSanitizer it counts heap blocks through allocator hooks; otherwise it compares resident
 * sizes reported by the Linux kernel. Both ways work on state of the whole process, so other
 * threads' memory counts too, and measurements must not overlap.
 */
#include "testing/Memory.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVT_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QVT_TEST_ASAN 1
#endif

#ifdef QVT_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace qvt::test {
namespace {

#ifdef QVT_TEST_ASAN

// The heap counted while a measurement runs. The hooks stay installed once installed (the
// allocator offers no removal); outside a measurement they only look at the flag.
std::atomic<bool> counting{false};
// Can fall below zero, when work frees blocks that were allocated before counting began.
std::atomic<int64_t> inUse{0};
std::atomic<int64_t> peak{0};

void RaisePeak(int64_t now) {
    int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
    // has stored a higher one.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void OnMalloc(const volatile void*, size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    // fetch_add returns the old total, so size is added again to get the new one.
    RaisePeak(inUse.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
              static_cast<int64_t>(size));
}

void OnFree(const volatile void* block) {
    if (!counting.load(std::memory_order_relaxed) || block == nullptr) return;
    inUse.fetch_sub(
        static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block))),
        std::memory_order_relaxed);
}

uint64_t Measure(const std::function<void()>& work) {
    // Being static, this installs the hooks once, at the first measurement.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    if (!installed) throw std::runtime_error("the allocator's hooks cannot be installed");
    inUse = 0;
    peak = 0;
    counting = true;
    try {
        work();
    } catch (...) {
        // Counting must stop on this path too, or the hooks would go on counting after the failed
        // measurement.
        counting = false;
        throw;
    }
    counting = false;
    return static_cast<uint64_t>(std::max<int64_t>(peak.load(), 0));
}

#else

// A "Vm...:" line of /proc/self/status in bytes.
uint64_t StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(std::string(key).size())) * 1024;
    }
    throw std::runtime_error(std::string("no ") + key + " in /proc/self/status");
}

uint64_t Measure(const std::function<void()>& work) {
    {
        // Writing 5 resets the high-water mark to the present resident size.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset.flush())
            throw std::runtime_error("the resident high-water mark cannot be reset");
    }
    // Read after the reset, so that the later high-water mark covers only what follows.
    const uint64_t before = StatusBytes("VmRSS:");
    work();
    const uint64_t high = StatusBytes("VmHWM:");
    // The subtraction is unsigned, so a mark at or below the start must give zero instead of
    // wrapping round.
    return high > before ? high - before : 0;
}

#endif

}  // namespace

uint64_t PeakMemoryGrowth(const std::function<void()>& work) { return Measure(work); }

}  // namespace qvt::test
