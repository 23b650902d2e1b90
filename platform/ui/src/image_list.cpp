// Image lists: images of one size, added from bitmap strips (transparent where the mask or
// the mask colour says) or icons, for list views and tree views to show.
#include <algorithm>
#include <optional>

#include "gdi_internal.h"
#include "handle_table.h"
#include "ui/commctrl.h"

namespace qvt::ui::detail {

// ImageList_Create sets cx and cy once and nothing here changes them later, so the images already
// stored keep matching the list's size.
struct ImageListObject {
    int cx = 16;
    int cy = 16;
    COLORREF background = CLR_NONE;
    // An image's index is its position here, so removing one renumbers those after it.
    std::vector<QImage> images;  // ARGB32, transparency from the masks
};

HandleTable<ImageListObject>& ImageLists() {
    static HandleTable<ImageListObject> table;
    return table;
}

// A null image answers an unknown list or an index out of range. The QImage returned shares its
// pixels only until written to, so a caller's changes do not reach the list.
QImage ImageListImage(HIMAGELIST list, int index) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l || index < 0 || index >= static_cast<int>(l->images.size())) return {};
    return l->images[static_cast<size_t>(index)];
}

}  // namespace qvt::ui::detail

using namespace qvt::ui::detail;

// Width and height must each be 1 to 256. The other arguments are ignored, as the vector grows
// when needed. Null also comes back when the handle numbers are used up, because Add then gives 0.
HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return nullptr;
    auto list = std::make_unique<ImageListObject>();
    list->cx = cx;
    list->cy = cy;
    return ToHandle<HIMAGELIST>(ImageLists().Add(std::move(list)));
}

BOOL ImageList_Destroy(HIMAGELIST list) { return ImageLists().Remove(list) ? TRUE : FALSE; }

int ImageList_GetImageCount(HIMAGELIST list) {
    ImageListObject* l = ImageLists().Find(list);
    return l ? static_cast<int>(l->images.size()) : 0;
}

// A negative index appends; any other must name an existing image, so a list of 3 takes 0 to 2 and
// answers -1 for 3.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    ImageListObject* l = ImageLists().Find(list);
    QImage image = IconToImage(icon);
    if (!l || image.isNull()) return -1;
    // Stretched without keeping proportions, so that the stored image is exactly cx by cy.
    image = image.scaled(l->cx, l->cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (index < 0) {
        l->images.push_back(std::move(image));
        return static_cast<int>(l->images.size()) - 1;
    }
    if (index >= static_cast<int>(l->images.size())) return -1;
    l->images[static_cast<size_t>(index)] = std::move(image);
    return index;
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }

namespace {

// Adds a strip of images (the bitmap may hold several side by side).
int AddStrip(HIMAGELIST list, const QImage& strip, const QImage* mask,
             std::optional<QRgb> maskColor) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l || strip.isNull()) return -1;
    const int first = static_cast<int>(l->images.size());
    // Only whole images are cut: with cx 16, a strip 40 wide gives x0 = 0 and 16, and its last 8
    // columns are dropped. The max lets a strip narrower than cx through once, as a single image.
    for (int x0 = 0; x0 + l->cx <= std::max(strip.width(), l->cx); x0 += l->cx) {
        QImage image(l->cx, l->cy, QImage::Format_ARGB32);
        for (int y = 0; y < l->cy; ++y)
            for (int x = 0; x < l->cx; ++x) {
                // Past the strip's right or lower edge the image is filled with transparent
                // pixels.
                if (x0 + x >= strip.width() || y >= strip.height()) {
                    image.setPixel(x, y, 0);
                    continue;
                }
                // A strip's pixels count as opaque whatever their alpha; only the mask or the mask
                // colour clears them.
                const QRgb p = strip.pixel(x0 + x, y) | 0xFF000000u;
                bool transparent = false;
                if (mask && x0 + x < mask->width() && y < mask->height())
                    transparent = (mask->pixel(x0 + x, y) & 0xFFFFFF) != 0;
                if (maskColor) transparent = (p & 0xFFFFFF) == (*maskColor & 0xFFFFFF);
                image.setPixel(x, y, transparent ? 0u : p);
            }
        l->images.push_back(std::move(image));
        if (strip.width() < l->cx) break;
    }
    return first;
}

}  // namespace

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    BitmapObject* b = FindBitmap(image);
    BitmapObject* m = FindBitmap(mask);
    if (!b) return -1;
    return AddStrip(list, b->image, m ? &m->image : nullptr, std::nullopt);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
    BitmapObject* b = FindBitmap(image);
    if (!b) return -1;
    // A COLORREF keeps red in its low byte and a QRgb keeps blue there, so the colour is converted
    // before AddStrip compares it with pixels.
    return AddStrip(list, b->image, nullptr, ToQColor(mask).rgb());
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l) return FALSE;
    if (index == -1) {
        l->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
    l->images.erase(l->images.begin() + index);
    return TRUE;
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
    QImage image = ImageListImage(list, index);
    if (image.isNull()) return nullptr;
    QImage color(image.size(), QImage::Format_RGB32);
    QImage mask(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Transparency becomes all or nothing: alpha 127 is see-through, 128 is solid. A
            // see-through pixel is black in the colour image and white in the mask, the pair that
            // leaves the background unchanged when the mask is ANDed and the colour XORed.
            const bool transparent = qAlpha(image.pixel(x, y)) < 128;
            color.setPixel(x, y, transparent ? 0xFF000000u : (image.pixel(x, y) | 0xFF000000u));
            mask.setPixel(x, y, transparent ? 0xFFFFFFFFu : 0xFF000000u);
        }
    // The caller owns this new icon and has to destroy it, as ImageList_Draw does.
    return NewIcon(color, mask);
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT) {
    HICON icon = ImageList_GetIcon(list, index, 0);
    if (!icon) return FALSE;
    const BOOL ok = DrawIcon(dc, x, y, icon);
    DestroyIcon(icon);
    return ok;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    ImageListObject* l = ImageLists().Find(list);
    // CLR_NONE is also a new list's background, so this answer alone does not tell an unknown list
    // from one without a colour.
    if (!l) return CLR_NONE;
    const COLORREF previous = l->background;
    l->background = color;
    return previous;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    ImageListObject* l = ImageLists().Find(list);
    if (!l) return FALSE;
    if (cx) *cx = l->cx;
    if (cy) *cy = l->cy;
    return TRUE;
}

void InitCommonControls() {}
