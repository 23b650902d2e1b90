// DN normalisation and search filters over any text: the DN text, a newline, the search
// base. A filter is empty or "(&" items ")" whose values are escaped, so its parentheses are
// always balanced and it never holds a raw "*".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ToolkitOps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string dn = input.substr(0, newline);
    const std::string base =
        newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const std::string normal = qvt::entprofile::NormalizeDN(dn);
    // Normalising is idempotent.
    if (qvt::entprofile::NormalizeDN(normal) != normal) std::abort();
    const std::string filter = qvt::entprofile::SearchFilterFromTexts(dn, base);
    if (filter.empty()) return 0;
    if (filter.rfind("(&(", 0) != 0 || filter.back() != ')') std::abort();
    int depth = 0;
    for (const char c : filter) {
        if (c == '*' || c == '\0') std::abort();
        if (c == '(') ++depth;
        if (c == ')' && --depth < 0) std::abort();
    }
    if (depth != 0) std::abort();
    return 0;
}
