// The platform's guard reporter (see win/guard.h).
#include "win/guard.h"

#include <cstdio>

namespace qvt::win {

void ReportToStandardError(const GuardSite& where, const char* what) noexcept {
    // One formatted write, so lines of threads that fail together do not interleave.
    std::fprintf(stderr, "qvt: %s(%d) %s: %s\n", where.file, where.line, where.function, what);
}

}  // namespace qvt::win
