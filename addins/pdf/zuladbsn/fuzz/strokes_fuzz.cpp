// The stroke drawing of the signature appearance over any bytes: lines and a box, or a
// refusal, and nothing read beyond the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PlugIn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<std::string> lines;
    ASFixedRect box{};
    if (qvt::zuladbsn::StrokeDrawing(bytes, &lines, &box) &&
        (box.left > box.right || box.bottom > box.top || lines.size() < 6)) {
        std::abort();
    }
    return 0;
}
