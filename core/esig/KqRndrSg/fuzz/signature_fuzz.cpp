// Signature data from pages and files: any bytes are drawn as a bitmap-file image or as
// stroke data, or refused, without reading past them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "SignatureBitmap.h"
#include "ui/gdi_owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qvt::ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    HBITMAP bitmap = nullptr;
    qvt::kqrndrsg::ComposeSignatureBitmap(std::span<const BYTE>(data, size), screen.Get(), &bitmap);
    const qvt::ui::BitmapOwner owner(bitmap);
    return 0;
}
