// Fuzz target: the BMP file and packed DIB readers, and re-encoding what they accept.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ui/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    qvt::ui::DecodedBitmap bitmap;
    if (qvt::ui::DecodeBmpFile(input, bitmap) == qvt::ui::BmpStatus::Ok) {
        (void)qvt::ui::EncodeBmpFile(bitmap.width, bitmap.height, bitmap.pixels.data(), 8, BI_RLE8);
    }
    if (size > 14) {
        qvt::ui::DecodedBitmap dib;
        (void)qvt::ui::DecodePackedDib(input.subspan(14), dib);
    }
    return 0;
}
