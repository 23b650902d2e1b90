#include "FileNames.h"

#include <sys/stat.h>

#include <cctype>

#include "win/paths.h"

namespace qvt::zuloffice {
namespace {

bool Exists(const std::string& path) {
    const std::string mapped = win::MapPath(path);
    struct stat status{};
    return !mapped.empty() && ::lstat(mapped.c_str(), &status) == 0;
}

}  // namespace

std::string GetNextFileName(const std::string& path) {
    if (!Exists(path)) return path;
    const size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = path.substr(folder.size());
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    std::string base = name.substr(0, name.size() - extension.size());
    unsigned long n = 0;
    if (!base.empty() && base.back() == ')') {
        const size_t open = base.rfind('(');
        if (open != std::string::npos) {
            const std::string digits = base.substr(open + 1, base.size() - open - 2);
            bool number = !digits.empty() && digits.size() < 10;
            for (const char c : digits) number = number && std::isdigit(static_cast<unsigned char>(c));
            if (number) n = std::stoul(digits);
            base.resize(open);
        }
    }
    for (;;) {
        ++n;
        const std::string candidate = base + "(" + std::to_string(n) + ")" + extension;
        if (!Exists(folder + candidate)) return candidate;
    }
}

std::string BareFileName(const std::string& stored) {
    const size_t slash = stored.find_last_of("\\/");
    std::string name = slash == std::string::npos ? stored : stored.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

}  // namespace qvt::zuloffice
