/*
 * Ties a CRL response to the file it names in the private temporary folder, so that the file can
 * be duplicated or deleted along with its record. CrlCopyOf turns the response's bytes into a
 * resolved path and accepts it only if IsCrlCopyPath does. Duplicating and deleting both start
 * from that answer, so a response naming some other file leads to neither.
 */
#include "certval/CrlCopies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "win/files.h"
#include "win/paths.h"

namespace qvt::certval {

namespace {

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// The response's bytes as a path: up to the first zero, or all of them without one.
std::string PathText(std::span<const BYTE> response) {
    const auto end = std::find(response.begin(), response.end(), BYTE{0});
    return std::string(response.begin(), end);
}

// lstat does not follow links, so a link, folder or pipe gives nullopt before anything is opened.
// An empty file gives an empty string, not nullopt.
std::optional<std::string> ReadRegularFile(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

// The folder must come with its trailing slash, because what follows it is taken as the bare name.
// With "/t/", the path "/t/sub/x" leaves "sub/x" and is refused for its slash; the prefix alone is
// refused too.
bool IsCrlCopyPath(std::string_view resolved, std::string_view tempFolder) {
    if (!resolved.starts_with(tempFolder)) return false;
    const std::string_view name = resolved.substr(tempFolder.size());
    return name.size() > kCrlCopyPrefix.size() && name.starts_with(kCrlCopyPrefix) &&
           name.find('/') == std::string_view::npos;
}

std::optional<std::string> CrlCopyOf(std::span<const BYTE> response) {
    const std::string text = PathText(response);
    if (text.empty()) return std::nullopt;
    const std::optional<std::string> tempFolder = RealPath(win::TempFolder());
    // Links are followed before the check, so a link in the folder is judged by its target. A file
    // that no longer exists gives nullopt.
    std::optional<std::string> resolved = RealPath(win::MapPath(text));
    if (!tempFolder || !resolved || !IsCrlCopyPath(*resolved, *tempFolder + "/")) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> DuplicateCrlCopy(std::span<const BYTE> response) {
    const std::optional<std::string> source = CrlCopyOf(response);
    if (!source) return std::nullopt;
    const std::string folder = win::TempFolder();
    char copy[MAX_PATH] = {};
    // Given 0, GetTempFileName creates the file as well as choosing its name, so every later way
    // out must unlink or use it.
    if (folder.empty() ||
        GetTempFileName(folder.c_str(), std::string(kCrlCopyPrefix).c_str(), 0, copy) == 0) {
        return std::nullopt;
    }
    // Copies are never written once made, so another name for the same file serves: a hard
    // link beside the reserved name, which then goes.
    const std::string link = std::string(copy) + ".crl";
    // Each hard link keeps the contents alive, so deleting one record's copy leaves the other's
    // readable. Where linking fails, the bytes are written into the reserved file instead.
    if (::link(source->c_str(), link.c_str()) == 0) {
        ::unlink(copy);
        return link;
    }
    const std::optional<std::string> bytes = ReadRegularFile(*source);
    if (!bytes) {
        ::unlink(copy);
        return std::nullopt;
    }
    // The new file is removed on every way out but success.
    try {
        std::optional<std::string> made(copy);
        if (win::ReplaceFile(*made, *bytes) == ERROR_SUCCESS) return made;
    } catch (...) {
        ::unlink(copy);
        throw;
    }
    ::unlink(copy);
    return std::nullopt;
}

// Must run while the response buffers are still allocated, since the paths are read from them. If
// two entries name one file, the second no longer resolves and is skipped.
void DeleteCrlCopies(const st_VQ_VAL_RESPONSE& record) noexcept {
    if (record.mechanismType != VQ_CRL || record.Responses == nullptr) return;
    for (LONG i = 0; i < record.NoOfResponses; ++i) {
        const ZUL_DATA_BLOB& response = record.Responses[i];
        if (response.pbData == nullptr) continue;
        try {
            if (const std::optional<std::string> copy =
                    CrlCopyOf({response.pbData, response.cbData})) {
                ::unlink(copy->c_str());
            }
        } catch (const std::bad_alloc&) {
            // Without memory to resolve its name the copy stays where it is.
        }
    }
}

}  // namespace qvt::certval
