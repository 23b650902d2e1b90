// The system root, the Windows path map and the private temporary folder.
#include "win/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr) {
        return pw.pw_dir;
    }
    return "/";
}

// Creates a folder and its parents; the last one gets the given mode.
bool MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = path.substr(0, slash);
        if (!MakeFolders(parent, 0755)) {
            return false;
        }
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
    }
    return true;
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

namespace qvt::win {

std::string SystemRoot() {
    std::string root =
        StripTrailingSlashes(EnvOr("QVT_ROOT", HomeFolder() + "/.local/share/qvt"));
    MakeFolders(root, 0700);
    return root;
}

std::string MachineRoot() {
    std::string root = StripTrailingSlashes(EnvOr("QVT_MACHINE_ROOT", SystemRoot()));
    MakeFolders(root, 0700);
    return root;
}

std::string MapPath(std::string_view path) {
    std::string_view rest = path;
    // The long-path prefix "\\?\" changes nothing here.
    if (rest.size() >= 4 && rest.substr(0, 4) == "\\\\?\\") {
        rest.remove_prefix(4);
    }
    const bool hasDrive = rest.size() >= 2 && rest[1] == ':' &&
                          ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
    if (!hasDrive) {
        if (!path.empty() && path.front() == '/') {
            return std::string(path);
        }
        std::string mapped(path);
        for (char& c : mapped) {
            if (c == '\\') {
                c = '/';
            }
        }
        return mapped;
    }

    const char drive = static_cast<char>(rest[0] | 0x20);
    rest.remove_prefix(2);
    const bool trailingSeparator = !rest.empty() && IsSeparator(rest.back());

    // Split into components, resolving "." and ".." without climbing above the drive.
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::string_view part = rest.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }

    std::string driveFolder = SystemRoot() + "/drive_" + drive;
    MakeFolders(driveFolder, 0700);
    std::string mapped = driveFolder;
    for (const auto& part : parts) {
        mapped += '/';
        mapped += part;
    }
    if (trailingSeparator && !parts.empty()) {
        mapped += '/';
    }
    return mapped;
}

std::string TempFolder() {
    const std::string base = StripTrailingSlashes(EnvOr("TMPDIR", "/tmp"));
    const std::string folder = base + "/qvt-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(Win32ErrorFromErrno(errno));
        return {};
    }
    // The folder may have been there before us: use it only if it is ours, a real folder
    // (not a link), and closed to everyone else.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        std::fprintf(stderr, "qvt: refusing temporary folder %s (not a folder owned by us)\n",
                     folder.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return folder + "/";
}

}  // namespace qvt::win

DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer) {
    const std::string folder = qvt::win::TempFolder();
    if (folder.empty()) {
        return 0;
    }
    const auto length = static_cast<DWORD>(folder.size());
    if (lpBuffer == nullptr || nBufferLength <= length) {
        return length + 1;
    }
    std::memcpy(lpBuffer, folder.c_str(), folder.size() + 1);
    return length;
}

UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                     LPSTR lpTempFileName) {
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = qvt::win::MapPath(lpPathName);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    const std::string prefix =
        lpPrefixString != nullptr ? std::string(lpPrefixString).substr(0, 3) : std::string();

    auto nameFor = [&](UINT number) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", number & 0xFFFFu);
        return folder + prefix + hex + ".tmp";
    };
    auto copyOut = [&](const std::string& name) {
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return true;
    };

    if (uUnique != 0) {
        return copyOut(nameFor(uUnique)) ? (uUnique & 0xFFFFu) : 0;
    }
    // Find a free name and create the file in the same step, so that no one can slip in
    // between the choice and the creation.
    std::random_device seed;
    UINT number = (seed() & 0xFFFFu) | 1;
    for (UINT tries = 0; tries < 0xFFFF; ++tries, number = (number % 0xFFFF) + 1) {
        const std::string name = nameFor(number);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            if (!copyOut(name)) {
                unlink(name.c_str());
                return 0;
            }
            return number;
        }
        if (errno != EEXIST) {
            SetLastError(qvt::win::Win32ErrorFromErrno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL DeleteFile(LPCSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = qvt::win::MapPath(lpFileName);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetLastError(qvt::win::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
