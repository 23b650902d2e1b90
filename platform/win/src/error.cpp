// The thread's last error and the mapping of POSIX errors onto Win32 codes.
#include <cerrno>

#include "win/types.h"

namespace {
// Each thread has its own copy, so a failure on one thread cannot overwrite the code another is
// about to read. Reading does not clear it: the value stays until the same thread calls
// SetLastError again.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

namespace qvt::win {

// Returns the code without storing it in t_lastError. Several errno values may share one code
// (EACCES, EPERM and EROFS all give ERROR_ACCESS_DENIED), so the result cannot be mapped back.
DWORD Win32ErrorFromErrno(int err) {
    struct Mapping {
        int err;
        DWORD win32;
    };
    static constexpr Mapping kMappings[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EEXIST, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EFBIG, ERROR_FILE_TOO_LARGE},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EBUSY, ERROR_SHARING_VIOLATION},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {EIO, ERROR_GEN_FAILURE},
    };
    for (const auto& m : kMappings) {
        if (m.err == err) {
            return m.win32;
        }
    }
    // An errno outside the table, such as ELOOP, ends here with the same code as EIO, so only 0
    // maps to ERROR_SUCCESS.
    return ERROR_GEN_FAILURE;
}

}  // namespace qvt::win
