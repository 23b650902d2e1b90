// asnkit's frame, as the other sources of the library use it: the one library lock, the
// boundary guard that turns failures into result codes, and copies handed to callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "win/guard.h"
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

// The tag of the library's log lines.
inline constexpr char kLogTag[] = "AsnKit";

// The codes of an export's boundary guard (win/guard.h): a failed allocation inside the body
// gives `noMemory`, any other exception `otherFailure`, and what escaped is logged as an
// error under the library's tag. Every export runs its body as
//   return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] { ... });
// and one without a result as Guard(LogGuardFailure<kLogTag>, [&] { ... }).
template <class Code = int>
constexpr qvt::win::GuardCodes<Code> Codes(Code noMemory, Code otherFailure) {
    return {noMemory, otherFailure, LogGuardFailure<kLogTag>};
}
using qvt::win::Guard;

// The library's own module handle, kept at attach (for its resources).
HINSTANCE ModuleHandle();

// A new zero-terminated copy of `text` that the caller releases with AU_Free; null when
// memory is short.
char* CopyText(std::string_view text);
// A new copy of `size` bytes followed by one zero byte (the terminator that texts need and
// the length does not count); null when memory is short.
unsigned char* CopyBytes(const void* bytes, size_t size);

}  // namespace asnkit
