// The INI reader over any text: every section's keys and values are read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "win/private_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& section : qvt::win::IniSections(text)) {
        for (const std::string& key : qvt::win::IniKeys(text, section)) {
            if (!qvt::win::IniValue(text, section, key)) __builtin_trap();
        }
    }
    return 0;
}
