// The name proposed for a file from a name a container carries (any bytes, the fallback after
// the first zero): never a path, a drive, a stream, "." or "..", a control character, one of
// the suite's working names or a name longer than the proposal's limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "win/files.h"
#include "win/path_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string_view stored = input.substr(0, zero);
    const std::string_view fallback =
        zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
    const std::string name = qvt::win::ProposedFileName(stored, fallback);
    if (name.empty()) return 0;
    if (name.size() > qvt::win::kProposedNameBytes || name == "." || name == ".." ||
        qvt::win::IsWorkingFileName(name) || qvt::win::EndsWithNoCase(name, ".desktop") ||
        qvt::win::EndsWithNoCase(name, ".sh")) {
        __builtin_trap();
    }
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7F) {
            __builtin_trap();
        }
    }
    return 0;
}
