// asnkit's frame, as the other sources of the library use it: the one library lock, the
// boundary guard that turns failures into result codes, and copies handed to callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "asnkit/asnkit.h"
#include "win/types.h"

namespace asnkit {

// Holds the library's recursive lock for its lifetime. Every export that reaches the ASN.1
// runtime (whose state is process-wide and not reentrant) takes it first.
class LibraryLock {
public:
    LibraryLock();
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

// Runs an export's body so that nothing escapes through the C boundary: a failed
// allocation inside it gives `noMemory`, any other exception `otherFailure`.
template <class Body>
int Guard(int noMemory, int otherFailure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return noMemory;
    } catch (...) {
        return otherFailure;
    }
}

// The library's own module handle, kept at attach (for its resources).
HINSTANCE ModuleHandle();

// A new zero-terminated copy of `text` that the caller releases with AU_Free; null when
// memory is short.
char* CopyText(std::string_view text);
// A new copy of `size` bytes followed by one zero byte (the terminator that texts need and
// the length does not count); null when memory is short.
unsigned char* CopyBytes(const void* bytes, size_t size);

}  // namespace asnkit
