// What every part of the CryptoAPI library shares: the OpenSSL library context, the log
// tag, and the frame of an export.
//
// Internal routines answer a Status: ERROR_SUCCESS or the CryptoAPI code to leave as the
// last error. Exports run their body through Export, which stops any exception at the
// boundary (std::bad_alloc becomes NTE_NO_MEMORY, anything else NTE_FAIL and a log line)
// and turns a failing status into FALSE with the last error set. On success the last
// error is left as it was, as CryptoAPI does.
#pragma once

#include <openssl/types.h>

#include <span>
#include <string_view>

#include "capi/errors.h"
#include "capi/types.h"
#include "log/QvtLog.h"
#include "win/guard.h"

namespace qvt::capi {

using Status = DWORD;

inline constexpr char kLogTag[] = "CAPI";

// The library's own OpenSSL context, with the default and legacy providers loaded (the
// legacy one for RC2, RC4 and DES), so that loading them changes nothing for the rest of
// the process. Made on first use; throws std::runtime_error when OpenSSL cannot load them.
OSSL_LIB_CTX* LibraryContext();

// Reads the logger settings once per process.
void StartLogging();

inline constexpr win::GuardCodes<Status> kGuard{NTE_NO_MEMORY, NTE_FAIL, LogGuardFailure<kLogTag>};

// The frame of an export answering BOOL: body() answers a Status.
template <class Body>
BOOL Export(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
            const char* function = __builtin_FUNCTION()) noexcept {
    const Status status = win::Guard(kGuard, body, file, line, function);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

// The frame of an export answering a pointer (or a number): body(&result) answers a
// Status; on failure the export answers null (0) with the last error set.
template <class Result, class Body>
Result ExportPointer(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                     const char* function = __builtin_FUNCTION()) noexcept {
    Result result{};
    const BOOL ok = Export([&]() -> Status { return body(&result); }, file, line, function);
    return ok ? result : Result{};
}

// Copies `data` out under the size protocol of CryptoAPI: a null buffer stores the size
// and succeeds; a buffer too small stores the size and answers ERROR_MORE_DATA.
Status CopyOut(std::span<const BYTE> data, BYTE* buffer, DWORD* size);
// The same for a DWORD value.
Status CopyOutDword(DWORD value, BYTE* buffer, DWORD* size);
// The same for a text with its terminator.
Status CopyOutText(std::string_view text, BYTE* buffer, DWORD* size);

}  // namespace qvt::capi
