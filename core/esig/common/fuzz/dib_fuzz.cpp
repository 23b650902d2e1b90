// Bitmap-file images from files and pages: any bytes are read or refused; what is read makes a
// device bitmap and is written back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "esig/Dib.h"
#include "ui/gdi_owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvt::esig::CDib dib;
    if (FAILED(dib.ReadBlob(std::span<const BYTE>(data, size)))) return 0;
    dib.SetLightness(0.75f);
    dib.RestorePalette();
    dib.MakePalette();
    const SIZE dimensions = dib.GetDimensions();
    if (static_cast<int64_t>(dimensions.cx) * dimensions.cy > 1024 * 1024) return 0;
    const qvt::ui::DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    HBITMAP bitmap = nullptr;
    if (FAILED(dib.BitmapFromDib(screen.Get(), &bitmap))) return 0;
    const qvt::ui::BitmapOwner owner(bitmap);
    std::vector<BYTE> packed;
    std::vector<BYTE> image;
    if (SUCCEEDED(dib.CreateFromBitmap(bitmap, BI_RLE8, 8, nullptr, &packed))) {
        dib.WriteDIBToBinBlob(packed, &image);
    }
    return 0;
}
