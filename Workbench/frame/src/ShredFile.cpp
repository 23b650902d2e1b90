// Deleting a file for the certificate utilities, overwritten first when the user asked for
// secure deletion (workbench/WBUtilCommon.h).
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "workbench/WBUtilCommon.h"

namespace qvt::workbench {
namespace {

constexpr size_t kShredBlock = 512;
constexpr int kShredPasses = 7;

// One shredding pass: the pattern over the whole file, then a flush to the device.
bool OverwritePass(int fd, off_t length, const std::array<BYTE, kShredBlock>& pattern) {
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    for (off_t done = 0; done < length;) {
        const size_t block = static_cast<size_t>(std::min<off_t>(kShredBlock, length - done));
        if (!win::WriteAll(fd, pattern.data(), block)) return false;
        done += static_cast<off_t>(block);
    }
    return fsync(fd) == 0;
}

// The Win32 error of the failing system call; never ERROR_SUCCESS, so that a step that failed
// without setting errno still counts as failed.
DWORD LastErrno() {
    const DWORD error = win::Win32ErrorFromErrno(errno);
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// Fills the pattern from the system's random source (which hands out at most 256 bytes at a
// time without interruption), going on after short reads.
bool FillRandom(std::array<BYTE, kShredBlock>& pattern) {
    for (size_t done = 0; done < pattern.size();) {
        const ssize_t got = getrandom(pattern.data() + done, pattern.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

DWORD SecureDeleteSwitch() {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_READ) !=
        ERROR_SUCCESS) {
        return 0;
    }
    // Any type of four bytes.
    const auto value = key.ReadData("SecureDelete");
    if (!value.Found() || value.value.size() != sizeof(DWORD)) return 0;
    DWORD secureDelete = 0;
    std::memcpy(&secureDelete, value.value.data(), sizeof secureDelete);
    return secureDelete;
}

DWORD ShredFile(const char* fileName) {
    const std::string path = win::MapPath(fileName);
    const DWORD secureDelete = SecureDeleteSwitch();
    win::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return LastErrno();
    if (secureDelete != 0) {
        // Overwriting reaches the data only where the file system writes in place: on
        // copy-on-write and log-structured file systems, snapshots and journals of data, the
        // old blocks may survive elsewhere.
        const off_t length = lseek(fd.Get(), 0, SEEK_END);
        if (length < 0) return LastErrno();
        std::array<BYTE, kShredBlock> pattern{};
        for (int pass = 0; pass < kShredPasses; ++pass) {
            if (pass == 0) {
                pattern.fill(0x00);
            } else if (pass == 1) {
                pattern.fill(0xFF);
            } else if (!FillRandom(pattern)) {
                return LastErrno();
            }
            if (!OverwritePass(fd.Get(), length, pattern)) return LastErrno();
        }
    }
    if (!fd.Close() || unlink(path.c_str()) != 0) return LastErrno();
    return ERROR_SUCCESS;
}

}  // namespace qvt::workbench
