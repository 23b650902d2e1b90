// Fuzz target: the registry-script reader. An input either parses or is refused; it must
// never crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "registry_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qvt::com::RegistrarReplacement replacements[] = {{"MODULE", "/opt/qvt/server.so"}};
    qvt::com::detail::RegistryScript script;
    std::string error;
    qvt::com::detail::ParseRegistryScript(
        std::string_view(reinterpret_cast<const char*>(data), size), replacements, script, error);
    return 0;
}
