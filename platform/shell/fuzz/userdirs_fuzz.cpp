// The user-dirs.dirs reader over any text: a documents folder it finds is absolute.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/shlobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto folder = qvt::shell::DocumentsDirFromUserDirs(text, "/home/ann");
    if (folder && (folder->empty() || folder->front() != '/')) __builtin_trap();
    return 0;
}
