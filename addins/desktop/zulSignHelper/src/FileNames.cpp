#include "zulsignhelper/FileNames.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "win/files.h"
#include "zulsignhelper/FileClasses.h"
#include "win/path_text.h"
#include "win/paths.h"

namespace qvt::zulsignhelper {

namespace {

namespace fs = std::filesystem;

// Whether the folder holds anything by that name (a dangling link takes the name too).
bool Taken(const std::string& folder, const std::string& name) {
    std::error_code error;
    return fs::exists(fs::symlink_status(fs::path(folder) / name, error));
}

}  // namespace

std::string ProposedFileName(std::string_view original, std::string_view file) {
    std::string_view fallback = file;
    if (IsContainerFile(fallback)) fallback.remove_suffix(4);
    return win::ProposedFileName(original, fallback);
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& name) {
    if (!Taken(folder, name)) return name;
    // A name that GetFileTitle refuses (a character no file name holds) gets no number.
    if (name.size() > 0x7FF0) return std::string();
    std::vector<char> title(name.size() + 2);
    if (GetFileTitle(name.c_str(), title.data(), static_cast<WORD>(title.size())) != 0) {
        return std::string();
    }
    return win::NextFreeName(name, [&](const std::string& next) { return Taken(folder, next); });
}

bool IsDecryptedCopy(std::string_view file) {
    const std::string name(file);
    return win::EndsWithNoCase(name, ".tmp") || win::WorkingFile::UserFileOf(name) != name;
}

}  // namespace qvt::zulsignhelper
