// The boundary guard of the WinInet functions: what escapes a body is reported on the
// standard error stream, and the function fails with the last error
// ERROR_INTERNET_INTERNAL_ERROR (ERROR_NOT_ENOUGH_MEMORY when memory ran out).
#pragma once

#include <new>
#include <type_traits>

#include "net/wininet.h"
#include "win/guard.h"

namespace qvt::net {

template <class Body>
auto Guarded(Body&& body, std::invoke_result_t<Body&> failure = {},
             const char* file = __builtin_FILE(), int line = __builtin_LINE(),
             const char* function = __builtin_FUNCTION()) {
    using Result = std::invoke_result_t<Body&>;
    bool finished = false;
    bool outOfMemory = false;
    const win::GuardCodes<Result> codes{failure, failure, win::ReportToStandardError};
    const Result result = win::Guard(
        codes,
        [&]() -> Result {
            try {
                Result answer = body();
                finished = true;
                return answer;
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
                throw;
            }
        },
        file, line, function);
    if (!finished)
        SetLastError(outOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNET_INTERNAL_ERROR);
    return result;
}

}  // namespace qvt::net
