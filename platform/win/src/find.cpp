// Listing a folder by a name pattern (see win/find.h).
#include "win/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/handle_table.h"
#include "win/paths.h"

namespace {

// One search: the result list taken in full when the search starts, and a cursor into it. Files
// created or removed later do not change which names the caller gets.
struct Search {
    // Guards next, as several threads may step the same handle; matches no longer changes once the
    // handle exists.
    std::mutex lock;
    std::vector<WIN32_FIND_DATA> matches;
    // Index of the entry to return next. Once it equals matches.size(), further calls keep failing
    // with ERROR_NO_MORE_FILES.
    size_t next = 0;
};

// Never destroyed: a search closed from another module's static destructor still finds it.
qvt::win::HandleTable<Search, HANDLE>& Searches() {
    static auto* table = new qvt::win::HandleTable<Search, HANDLE>();
    return *table;
}

// The casts matter: tolower on a negative value other than EOF is undefined, and bytes above 0x7F
// are negative where char is signed.
bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// '*' any run, '?' one character, others equal letter case aside. Iterative, with one
// remembered star, so that a long name cannot make the match exponential.
bool Matches(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        // Tested before the literal case, so a '*' in the pattern stays a wildcard even against a
        // '*' in the name.
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != '\0' && (*pattern == '?' || SameLetter(*pattern, *name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            // Mismatch after a star: the star takes one more character and the rest is tried
            // again. With "a*bc" on "abbc", 'c' fails on the second 'b', resume moves from "bbc"
            // to "bc", and the rest then matches.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// FILETIME counts ticks of 100 ns, so a tv_nsec of 1250 adds 12 ticks and the remaining 50 ns are
// dropped.
FILETIME FromTimespec(const timespec& time) {
    return qvt::win::TicksToFileTime(qvt::win::kFileTimeUnixEpoch +
                                     time.tv_sec * qvt::win::kFileTimeTicksPerSecond +
                                     time.tv_nsec / 100);
}

bool Describe(const std::string& folder, const char* name, WIN32_FIND_DATA& data) {
    // The terminator must fit as well; a longer name is left out of the listing rather than cut.
    if (std::strlen(name) >= sizeof data.cFileName) return false;
    data = {};
    std::memcpy(data.cFileName, name, std::strlen(name) + 1);
    struct stat status {};
    if (stat((folder + "/" + name).c_str(), &status) != 0) {
        // An entry that stat cannot follow, such as a dangling link, is still listed, with zero
        // size and times.
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        data.dwFileAttributes =
            (status.st_mode & S_IWUSR) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
        // A file of 5 GiB (0x140000000) gives high 1 and low 0x40000000. Folders keep the zeros
        // set above.
        const auto size = static_cast<uint64_t>(status.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    }
    data.ftCreationTime = FromTimespec(status.st_ctim);
    data.ftLastAccessTime = FromTimespec(status.st_atim);
    data.ftLastWriteTime = FromTimespec(status.st_mtim);
    return true;
}

}  // namespace

HANDLE FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData) {
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = lpFileName;
    const size_t split = path.find_last_of("\\/");
    const std::string pattern = split == std::string::npos ? path : path.substr(split + 1);
    // The separator stays with the folder, so "/x" searches "/" rather than an empty name. A path
    // that ends in a separator leaves an empty pattern and fails below.
    const std::string folderName = split == std::string::npos ? "." : path.substr(0, split + 1);
    const std::string folder = qvt::win::MapPath(folderName);
    if (folder.empty() || pattern.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), &closedir);
    if (!listing) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : qvt::win::Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing.get())) {
        if (Matches(pattern.c_str(), entry->d_name)) names.emplace_back(entry->d_name);
    }
    // readdir promises no order; sorting by byte value makes results repeatable, with ASCII
    // capitals before small letters.
    std::sort(names.begin(), names.end());
    auto search = std::make_shared<Search>();
    for (const std::string& name : names) {
        WIN32_FIND_DATA data;
        if (Describe(folder, name.c_str(), data)) search->matches.push_back(data);
    }
    if (search->matches.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = search->matches[0];
    // Set before Add makes the search reachable by other threads, so the lock is not needed here.
    search->next = 1;
    HANDLE handle = Searches().Add(std::move(search));
    if (handle == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATA lpFindFileData) {
    // The shared_ptr held here keeps the search alive if another thread closes the handle during
    // this call.
    const std::shared_ptr<Search> search = Searches().Find(hFindFile);
    if (search == nullptr || lpFindFileData == nullptr) {
        SetLastError(search == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard hold(search->lock);
    if (search->next >= search->matches.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = search->matches[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (Searches().Remove(hFindFile) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
