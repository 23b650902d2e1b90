// The user's profile folder and the tokens it is asked for with (see win/profile.h).
#include "win/profile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "win/files.h"
#include "win/paths.h"
#include "win/sync.h"

namespace {

// The pseudo-handle values Windows gives: they never collide with a table's handle numbers.
HANDLE PseudoHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A token names the user of the process; nothing can wait on it.
class Token final : public qvt::win::KernelObject {
public:
    DWORD Wait(DWORD /*milliseconds*/) override {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
};

// The user's login name, with path separators replaced so that it stays one folder level.
std::string UserName() {
    std::string name;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        pw.pw_name != nullptr) {
        name = pw.pw_name;
    } else if (const char* user = std::getenv("USER"); user != nullptr) {
        name = user;
    }
    if (name.empty() || name == "." || name == "..") {
        name = "uid" + std::to_string(geteuid());
    }
    for (char& c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return name;
}

bool IsToken(HANDLE handle) {
    return std::dynamic_pointer_cast<Token>(qvt::win::LookupHandle(handle)) != nullptr;
}

}  // namespace

HANDLE GetCurrentProcess() { return PseudoHandle(-1); }
HANDLE GetCurrentThread() { return PseudoHandle(-2); }

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD /*DesiredAccess*/, PHANDLE TokenHandle) {
    if (TokenHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *TokenHandle = nullptr;
    if (ProcessHandle != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *TokenHandle = qvt::win::AddHandle(std::make_shared<Token>());
    return *TokenHandle != nullptr ? TRUE : FALSE;
}

BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD /*DesiredAccess*/, BOOL /*OpenAsSelf*/,
                     PHANDLE TokenHandle) {
    if (TokenHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *TokenHandle = nullptr;
    SetLastError(ThreadHandle == GetCurrentThread() ? ERROR_NO_TOKEN : ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL GetUserProfileDirectory(HANDLE hToken, LPSTR lpProfileDir, LPDWORD lpcchSize) {
    if (lpcchSize == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsToken(hToken)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::string folder = "C:\\Documents and Settings\\" + UserName();
    const DWORD needed = static_cast<DWORD>(folder.size() + 1);
    if (lpProfileDir == nullptr || *lpcchSize < needed) {
        *lpcchSize = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Made on first use, the user's own (0700) as every folder of the system root.
    const std::string mapped = qvt::win::MapPath(folder);
    if (mapped.empty()) {
        return FALSE;
    }
    if (const DWORD error = qvt::win::MakeFolders(mapped, 0700); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    std::memcpy(lpProfileDir, folder.c_str(), needed);
    *lpcchSize = needed;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
