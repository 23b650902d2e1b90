// Stroke data files that the signing control hands the add-in for the signature block: any
// bytes are drawn or refused, never read beyond, and a drawing is never larger than the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "SignatureBlock.h"
#include "ui/gdi_owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HBITMAP image = nullptr;
    if (FAILED(qvt::zuloffice::DrawStrokeFile(std::span<const BYTE>(data, size), &image))) {
        if (image != nullptr) std::abort();
        return 0;
    }
    const qvt::ui::BitmapOwner owner(image);
    BITMAP drawn{};
    if (GetObject(image, sizeof drawn, &drawn) == 0 || drawn.bmWidth < 1 || drawn.bmHeight < 1 ||
        drawn.bmWidth > qvt::zuloffice::kBlockMaxWidth ||
        drawn.bmHeight > qvt::zuloffice::kBlockMaxHeight) {
        std::abort();
    }
    return 0;
}
