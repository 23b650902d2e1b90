/*
 * Picks names for output files: one function finds a name that nothing holds yet, the other turns
 * a container's proposed name into a usable one, and neither creates a file.
 */
#include "FileNames.h"

#include <sys/stat.h>

#include "win/path_text.h"
#include "win/paths.h"

namespace qvt::zuloffice {
namespace {

bool Exists(const std::string& path) {
    const std::string mapped = win::MapPath(path);
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link counts as a taken name too.
    return !mapped.empty() && ::lstat(mapped.c_str(), &status) == 0;
}

}  // namespace

std::string GetNextFileName(const std::string& path) {
    if (!Exists(path)) return path;
    const std::string folder =
        win::FolderPart(path, win::Separators::Either, win::TrailingSeparator::Kept);
    return win::NextFreeName(path.substr(folder.size()),
                             [&](const std::string& name) { return Exists(folder + name); });
}

std::string ProposedFileName(const std::string& stored, const std::string& container) {
    std::string fallback = container;
    // Case is ignored: "a.doc.QVT" falls back to "a.doc".
    if (win::EndsWithNoCase(fallback, ".qvt")) fallback.resize(fallback.size() - 4);
    return win::ProposedFileName(stored, fallback);
}

}  // namespace qvt::zuloffice
