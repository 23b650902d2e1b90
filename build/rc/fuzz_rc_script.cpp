// Fuzz target: the resource-script reader. Included files are never found; an input either
// parses or is refused with ParseError, and must never crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rc_emit.h"
#include "rc_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const qvt::rc::Script script = qvt::rc::ParseScript(
            text, "fuzz.rc", {}, [](const std::string&) { return std::nullopt; });
        (void)qvt::rc::EmitResources(script, {}, "fuzz.rc");
    } catch (const qvt::rc::ParseError&) {
    }
    return 0;
}
