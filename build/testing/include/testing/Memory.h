// The most memory a piece of work holds at once: for tests of the paths that must carry a
// large file in pieces, whatever its size.
#pragma once

#include <cstdint>
#include <functional>

namespace qvt::test {

// How far the memory in use rose above its level at the start while `work` ran, in bytes.
// Under AddressSanitizer the allocator's own hooks count the heap (its quarantine keeps
// freed blocks resident, so resident memory would mostly show the quarantine); elsewhere the
// process's resident high-water mark is reset before the work and read after it. Counts
// every thread of the process: for a test that runs nothing else meanwhile. Not reentrant.
uint64_t PeakMemoryGrowth(const std::function<void()>& work);

}  // namespace qvt::test
