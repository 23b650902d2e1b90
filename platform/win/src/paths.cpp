// The system root, the Windows path map and the private temporary folder.
#include "win/paths.h"
#include "win/temp_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "root_paths.h"
#include "win/files.h"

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

// Removes what a folder holds, through descriptors and without following any link, so a
// link or folder swapped in meanwhile cannot redirect the removal. Depth and count are
// bounded: a folder someone else filled may be deep or still growing. Best effort: what
// cannot be removed stays.
void RemoveContents(int folderFd, int depth, int& budget) {
    const int listFd = dup(folderFd);
    if (listFd < 0) {
        return;
    }
    DIR* listing = fdopendir(listFd);
    if (listing == nullptr) {
        close(listFd);
        return;
    }
    while (budget > 0) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        --budget;
        if (unlinkat(folderFd, name.c_str(), 0) == 0 || errno != EISDIR || depth == 0) {
            continue;
        }
        const int childFd =
            openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd >= 0) {
            RemoveContents(childFd, depth - 1, budget);
            close(childFd);
        }
        unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
    closedir(listing);
}

// Moves the folder seen as `seen` aside under a fresh name, so nothing more arrives under
// the old one, closes it and removes it with its contents. False if it could not be moved.
bool DiscardFolder(const std::string& folder, const struct stat& seen) {
    std::random_device seed;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".discarded-%08x%08x", seed(), seed());
    const std::string aside = folder + suffix;
    if (rename(folder.c_str(), aside.c_str()) != 0) {
        return errno == ENOENT;  // another process moved it first
    }
    struct stat moved {};
    if (lstat(aside.c_str(), &moved) != 0 || moved.st_dev != seen.st_dev ||
        moved.st_ino != seen.st_ino) {
        // Another process replaced it first and we moved its fresh folder: put that back.
        rename(aside.c_str(), folder.c_str());
        return true;
    }
    const int fd = open(aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        fchmod(fd, 0700);
        int budget = 100000;
        RemoveContents(fd, 32, budget);
        close(fd);
    }
    rmdir(aside.c_str());
    return true;
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:" at the start of a path, followed by its end or a separator or more of the name
// ("C:file" is relative to the drive's root here, as there is no per-drive folder).
bool StartsWithDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if ((text[i] | 0x20) != (prefix[i] | 0x20)) {
            return false;
        }
    }
    return true;
}

enum class PathKind { Linux, Drive, Relative, Network, Device };

struct PathForm {
    PathKind kind;
    char drive = 'c';       // for Drive: the lower-case drive letter
    std::string_view rest;  // for Drive and Relative: the components after the prefix
};

// Tells the forms apart by their first characters (the rules are in paths.h).
PathForm ClassifyPath(std::string_view path) {
    if (!path.empty() && path.front() == '/') {
        return {PathKind::Linux, 'c', {}};
    }
    if (StartsWithDrive(path)) {
        return {PathKind::Drive, static_cast<char>(path[0] | 0x20), path.substr(2)};
    }
    if (path.size() >= 2 && path[0] == '\\' && IsSeparator(path[1])) {
        const std::string_view name = path.substr(2);
        // "\\?\" passes a path on unparsed; only its drive form names a file of ours.
        if (name.size() >= 2 && name[0] == '?' && name[1] == '\\') {
            const std::string_view inner = name.substr(2);
            if (StartsWithDrive(inner) && (inner.size() == 2 || IsSeparator(inner[2]))) {
                return {PathKind::Drive, static_cast<char>(inner[0] | 0x20), inner.substr(2)};
            }
            if (StartsWithNoCase(inner, "UNC") && (inner.size() == 3 || IsSeparator(inner[3]))) {
                return {PathKind::Network, 'c', {}};
            }
            return {PathKind::Device, 'c', {}};
        }
        if (!name.empty() && (name[0] == '.' || name[0] == '?') &&
            (name.size() == 1 || IsSeparator(name[1]))) {
            return {PathKind::Device, 'c', {}};
        }
        return {PathKind::Network, 'c', {}};
    }
    if (!path.empty() && path.front() == '\\') {
        // Rooted on the current drive, which is always C:.
        return {PathKind::Drive, 'c', path};
    }
    return {PathKind::Relative, 'c', path};
}

// Appends the components of a Windows path to base, resolving "." and "..": below a drive's
// folder nothing climbs above it (a drive has a root); for a relative result (base "") a
// ".." that climbs past the start is kept, so the path climbs from the current folder as
// the shell would take it. A trailing separator is kept.
std::string JoinComponents(std::string base, std::string_view rest) {
    const bool relative = base.empty();
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        const std::string_view part = rest.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (relative) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    const bool trailingSeparator = !rest.empty() && IsSeparator(rest.back());
    std::string mapped = std::move(base);
    for (const auto& part : parts) {
        if (!mapped.empty()) {
            mapped += '/';
        }
        mapped += part;
    }
    if (trailingSeparator && !parts.empty()) {
        mapped += '/';
    }
    return mapped;
}

}  // namespace

namespace qvt::win {

std::string SystemRootPath() {
    return StripTrailingSlashes(EnvOr("QVT_ROOT", HomeFolder() + "/.local/share/qvt"));
}

std::string MachineRootPath() {
    const char* machine = std::getenv("QVT_MACHINE_ROOT");
    return machine != nullptr && *machine != '\0' ? StripTrailingSlashes(machine)
                                                  : SystemRootPath();
}

std::string SystemRoot() {
    std::string root = SystemRootPath();
    MakeFolders(root, 0700, 0755);
    return root;
}

std::string MachineRoot() {
    std::string root = StripTrailingSlashes(EnvOr("QVT_MACHINE_ROOT", SystemRoot()));
    MakeFolders(root, 0700, 0755);
    return root;
}

std::string MapPath(std::string_view path) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    const PathForm form = ClassifyPath(path);
    switch (form.kind) {
        case PathKind::Linux:
            return std::string(path);
        case PathKind::Network:
            SetLastError(ERROR_BAD_NETPATH);
            return {};
        case PathKind::Device:
            SetLastError(ERROR_INVALID_NAME);
            return {};
        case PathKind::Relative: {
            const std::string mapped = JoinComponents(std::string(), form.rest);
            return mapped.empty() ? std::string(".") : mapped;
        }
        case PathKind::Drive:
            break;
    }
    std::string driveFolder = SystemRoot() + "/drive_" + form.drive;
    MakeFolders(driveFolder, 0700, 0755);
    return JoinComponents(driveFolder, form.rest);
}

std::string PrivateTempFolderName() {
    return StripTrailingSlashes(EnvOr("TMPDIR", "/tmp")) + "/qvt-" + std::to_string(geteuid()) +
           "/";
}

bool IsPrivateTempFolder(int folder) {
    const std::string named = PrivateTempFolderName();
    struct stat temp {};
    struct stat here {};
    return ::stat(named.c_str(), &temp) == 0 && ::fstat(folder, &here) == 0 &&
           temp.st_dev == here.st_dev && temp.st_ino == here.st_ino;
}

std::string TempFolder() {
    std::string named = PrivateTempFolderName();
    const std::string folder = named.substr(0, named.size() - 1);
    // Mostly the folder is there as it should be: one lstat answers.
    struct stat found {};
    if (lstat(folder.c_str(), &found) == 0 && S_ISDIR(found.st_mode) && found.st_uid == geteuid() &&
        (found.st_mode & 077) == 0) {
        return named;
    }
    // A second round follows a discarded folder; a third only if another process raced us.
    for (int round = 0; round < 3; ++round) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            std::fprintf(stderr, "qvt: cannot make temporary folder %s (%s)\n", folder.c_str(),
                         std::strerror(error));
            SetLastError(Win32ErrorFromErrno(error));
            return {};
        }
        // The folder may have been there before us: use it only if it is ours and a real
        // folder (not a link).
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                continue;  // another process discarded it meanwhile
            }
            SetLastError(Win32ErrorFromErrno(errno));
            return {};
        }
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
            std::fprintf(stderr, "qvt: refusing temporary folder %s (not a folder owned by us)\n",
                         folder.c_str());
            SetLastError(ERROR_ACCESS_DENIED);
            return {};
        }
        if ((st.st_mode & 077) == 0) {
            return folder + "/";
        }
        // Open to others: anything inside (a planted link, a semaphore file held by someone
        // else) may be theirs. Closing the folder would keep what they put there, so it goes.
        std::fprintf(stderr, "qvt: temporary folder %s was open to other users; replacing it\n",
                     folder.c_str());
        if (!DiscardFolder(folder, st)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return {};
        }
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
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

UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = qvt::win::MapPath(lpPathName);
    if (folder.empty()) {
        return 0;
    }
    if (folder.back() != '/') {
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
    // Creates a free name of the series in the same step as it is chosen, so that no one
    // can slip in between; answers its number, or 0 (last error set).
    auto createOne = [&](auto nameOf, UINT tries) -> UINT {
        for (UINT attempt = 0; attempt < tries; ++attempt) {
            const auto [name, number] = nameOf(attempt);
            const int fd =
                open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    };
    std::random_device seed;
    // In the private temporary folder a file is named after this process, so that what a
    // process that died left there is removed by the next one (win/temp_owners.h).
    // (A prefix with a digit would blur where the process number begins: such names keep
    // the plain form.)
    // The folder is checked (made if missing, ours and closed to others) the first time this
    // process makes a file there, not at every file.
    const std::string privateFolder = qvt::win::PrivateTempFolderName();
    const bool digitInPrefix = std::any_of(prefix.begin(), prefix.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (folder == privateFolder && !digitInPrefix) {
        const auto fitForUse = [&] { return qvt::win::TempFolder() == privateFolder; };
        if (!qvt::win::OwnTemporaryFolder(folder, fitForUse)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        const std::string owner = std::to_string(getpid());
        return createOne(
            [&](UINT) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(seed()));
                return std::pair{folder + prefix + owner + "_" + hex + ".tmp",
                                 static_cast<UINT>((seed() & 0xFFFFu) | 1)};
            },
            100);
    }
    const UINT first = (seed() & 0xFFFFu) | 1;
    return createOne(
        [&](UINT attempt) {
            const UINT number = ((first - 1 + attempt) % 0xFFFF) + 1;
            return std::pair{nameFor(number), number};
        },
        0xFFFF);
}

short GetFileTitle(LPCSTR lpszFile, LPSTR lpszTitle, WORD cchSize) {
    if (lpszFile == nullptr) return -1;
    const std::string_view file(lpszFile);
    const size_t separator = file.find_last_of("/\\");
    const std::string_view title =
        separator == std::string_view::npos ? file : file.substr(separator + 1);
    if (title.empty() || title == "." || title == ".." ||
        title.find_first_of("*?\"<>|") != std::string_view::npos) {
        return -1;
    }
    if (title.size() + 1 > cchSize || lpszTitle == nullptr) {
        return static_cast<short>(std::min<size_t>(title.size() + 1, 0x7FFF));
    }
    std::memcpy(lpszTitle, title.data(), title.size());
    lpszTitle[title.size()] = '\0';
    return 0;
}

BOOL CopyFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string source = qvt::win::MapPath(lpExistingFileName);
    const std::string target = qvt::win::MapPath(lpNewFileName);
    if (source.empty() || target.empty()) return FALSE;
    qvt::win::UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!in || fstat(in.Get(), &st) != 0) {
        SetLastError(qvt::win::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (bFailIfExists && access(target.c_str(), F_OK) == 0) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    qvt::win::FileReplacement copy;
    DWORD error = copy.Begin(target, st.st_mode & 07777);
    std::vector<char> buffer(1 << 20);
    while (error == ERROR_SUCCESS) {
        const ssize_t got = read(in.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = qvt::win::Win32ErrorFromErrno(errno);
            break;
        }
        if (got == 0) {
            error = copy.Commit();
            break;
        }
        error = copy.Write(buffer.data(), static_cast<size_t>(got));
    }
    if (error != ERROR_SUCCESS) {
        copy.Abandon();
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFile(LPCSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = qvt::win::MapPath(lpFileName);
    if (path.empty()) {
        return FALSE;
    }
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

UINT GetWindowsDirectory(LPSTR lpBuffer, UINT uSize) {
    constexpr std::string_view kWindows = "C:\\Windows";
    if (lpBuffer == nullptr || uSize < kWindows.size() + 1) {
        return static_cast<UINT>(kWindows.size() + 1);
    }
    std::memcpy(lpBuffer, kWindows.data(), kWindows.size());
    lpBuffer[kWindows.size()] = '\0';
    return static_cast<UINT>(kWindows.size());
}

namespace {

// The system's Windows module and program names, and where the installation keeps them.
struct InstalledNameEntry {
    const char* windowsName;
    const char* installedPath;
};
constexpr InstalledNameEntry kInstalledNames[] = {
    {"KQOffice.dll", "lib/KqOffice.so"},       {"ZulOffice.dll", "lib/ZulOffice.so"},
    {"ZulShellExt.dll", "lib/zulshellext.so"}, {"zulSignHelper.dll", "lib/zulSignHelper.so"},
    {"zulconfig.exe", "bin/ZulConfig"},        {"ldapfind.dll", "lib/ldapfind.so"},
};

}  // namespace

std::string qvt::win::InstalledName(std::string_view windowsName) {
    const std::string name(windowsName);
    for (const InstalledNameEntry& installed : kInstalledNames) {
        if (strcasecmp(name.c_str(), installed.windowsName) == 0) return installed.installedPath;
    }
    return {};
}

std::string qvt::win::InstalledFile(std::string_view directory, std::string_view windowsName) {
    std::string name = InstalledName(windowsName);
    if (name.empty()) name = windowsName;
    std::string path(directory);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path + name;
}
