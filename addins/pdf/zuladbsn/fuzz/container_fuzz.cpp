// The container at the start of a signature's Contents over any bytes: a leading part of
// the data, whole when the data does not begin with a complete element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PlugIn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view container = qvt::zuladbsn::ContainerOf(bytes);
    if (container.data() != bytes.data() || container.size() > bytes.size() ||
        (container.size() < bytes.size() && container.size() < 2)) {
        std::abort();
    }
    return 0;
}
