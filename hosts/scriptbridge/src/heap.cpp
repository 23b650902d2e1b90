// Heaps with a deadline (scriptbridge/bridge.h).
#include "scriptbridge/bridge.h"

namespace qvt::scriptbridge {

Heap MakeHeap(const Deadline* deadline) {
    // The interrupt check only reads the deadline.
    return Heap(
        duk_create_heap(nullptr, nullptr, nullptr, const_cast<Deadline*>(deadline), nullptr));
}

bool DeadlinePassed(const Deadline& deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

}  // namespace qvt::scriptbridge
