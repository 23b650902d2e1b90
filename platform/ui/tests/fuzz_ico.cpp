// Fuzz target: the ICO reader, asked for the largest entry and for a 16x16 one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ui/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    qvt::ui::DecodedIcon icon;
    (void)qvt::ui::DecodeIconFile(input, 0, 0, icon);
    (void)qvt::ui::DecodeIconFile(input, 16, 16, icon);
    return 0;
}
