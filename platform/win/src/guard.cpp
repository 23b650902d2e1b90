// The platform's guard reporter (see win/guard.h).
#include "win/guard.h"

#include <cstdio>

namespace qvt::win {

std::string_view GuardFunctionName(const char* function) noexcept {
    std::string_view name = function != nullptr ? function : "";
    if (name.empty() || name.back() != '>') {
        return name;
    }
    // The argument list's own '<' (the arguments may hold templates themselves).
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '>') {
            ++depth;
        } else if (name[i] == '<' && --depth == 0) {
            return name.substr(0, i);
        }
    }
    return name;
}

void ReportToStandardError(const GuardSite& where, const char* what) noexcept {
    // One formatted write, so lines of threads that fail together do not interleave.
    const std::string_view function = GuardFunctionName(where.function);
    std::fprintf(stderr, "qvt: %s(%d) %.*s: %s\n", where.file, where.line,
                 static_cast<int>(function.size()), function.data(), what);
}

}  // namespace qvt::win
