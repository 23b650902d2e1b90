#include "win/path_text.h"

#include <strings.h>

#include <cstring>

namespace qvt::win {

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() &&
           strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

char* MallocCopy(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

std::string FolderPart(std::string_view path, Separators separators, TrailingSeparator trailing) {
    const size_t separator =
        separators == Separators::Either ? path.find_last_of("/\\") : path.rfind('/');
    if (separator == std::string_view::npos) return std::string();
    return std::string(
        path.substr(0, trailing == TrailingSeparator::Kept ? separator + 1 : separator));
}

std::string BareFileName(std::string_view name) {
    const size_t separator = name.find_last_of("/\\");
    const std::string_view bare =
        separator == std::string_view::npos ? name : name.substr(separator + 1);
    if (bare == "." || bare == "..") return std::string();
    return std::string(bare);
}

std::string NextFreeName(const std::string& name,
                         const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) return name;
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string stem = name.substr(0, name.size() - extension.size());
    unsigned long n = 0;
    if (!stem.empty() && stem.back() == ')') {
        const size_t open = stem.rfind('(');
        if (open != std::string::npos) {
            const std::string digits = stem.substr(open + 1, stem.size() - open - 2);
            if (!digits.empty() && digits.size() < 10 &&
                digits.find_first_not_of("0123456789") == std::string::npos) {
                n = std::stoul(digits);
            }
            stem.resize(open);
        }
    }
    for (size_t tried = 0; tried < kNextFreeNameCandidates; ++tried) {
        std::string candidate = stem;
        candidate.append("(").append(std::to_string(++n)).append(")").append(extension);
        if (!taken(candidate)) return candidate;
    }
    return std::string();
}

}  // namespace qvt::win
