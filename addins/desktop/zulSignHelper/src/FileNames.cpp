#include "FileNames.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "win/paths.h"

namespace qvt::zulsignhelper {

namespace {

namespace fs = std::filesystem;

std::string_view AfterFolder(std::string_view name) {
    const size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

bool Usable(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// Whether the folder holds anything by that name (a dangling link takes the name too).
bool Taken(const std::string& folder, const std::string& name) {
    std::error_code error;
    return fs::exists(fs::symlink_status(fs::path(folder) / name, error));
}

}  // namespace

std::string BareFileName(std::string_view original, std::string_view fallback) {
    if (std::string_view bare = AfterFolder(original); Usable(bare)) return std::string(bare);
    if (std::string_view bare = AfterFolder(fallback); Usable(bare)) return std::string(bare);
    return std::string();
}

std::string MakeUniqueFileName(const std::string& folder, const std::string& name) {
    if (!Taken(folder, name)) return name;
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    if (name.size() > 0x7FF0) return std::string();
    std::vector<char> title(name.size() + 2);
    if (GetFileTitle(name.c_str(), title.data(), static_cast<WORD>(title.size())) != 0) {
        return std::string();
    }
    std::string base = title.data();
    if (const size_t titleDot = base.rfind('.'); titleDot != std::string::npos) {
        base.erase(titleDot);
    }
    std::string stem = base;
    unsigned long counter = 0;
    if (!base.empty() && base.back() == ')') {
        const size_t open = base.rfind('(');
        stem = open == std::string::npos ? std::string() : base.substr(0, open);
        if (open != std::string::npos) {
            const std::string digits = base.substr(open + 1, base.size() - open - 2);
            if (!digits.empty() && digits.size() < 10 &&
                digits.find_first_not_of("0123456789") == std::string::npos) {
                counter = std::stoul(digits);
            }
        }
    }
    std::string candidate;
    do {
        candidate = stem + "(" + std::to_string(++counter) + ")" + extension;
    } while (Taken(folder, candidate));
    return candidate;
}

}  // namespace qvt::zulsignhelper
