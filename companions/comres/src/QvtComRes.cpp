// The exports of QvtComRes (see comres/QvtComRes.h).
#include "comres/QvtComRes.h"

#include "ui/gdi.h"
#include "ui/user.h"
#include "win/module.h"

// Paints bitmaps from the library's own resources into a caller's device context, and answers the
// palette calls without touching a palette. Both drawing exports hand over to PaintBitmap, which
// loads the picture through ThisLibrary; the HINSTANCE that callers pass is ignored. The table
// ties each export to a number, and callers that look exports up by ordinal depend on those pairs
// staying as they are.
QVT_ORDINAL_TABLE({1, "ComResDrawBitmap"}, {2, "ComResStretchBitmap"}, {3, "ComResFreePalettes"},
                  {4, "ComResGetModuleHandle"}, {5, "ComResRealizePalette"},
                  {6, "ComResRealizeBitmapPalette"}, {7, "ComResReleasePalette"},
                  {8, "ComResAboutBox"});

namespace {

HMODULE ThisLibrary() {
    // The address of a static lies inside the module this code is linked into, so the lookup
    // yields the library itself and not the executable that loaded it.
    static int anchor;
    return qvt::win::ModuleFromAddress(&anchor);
}

// Copies the library's bitmap into the rectangle: at its own size, centred, or stretched.
BOOL PaintBitmap(HDC dc, const RECT* rect, UINT bitmapId, bool stretch) {
    if (dc == nullptr || rect == nullptr) return FALSE;
    HBITMAP bitmap = LoadBitmap(ThisLibrary(), MAKEINTRESOURCEA(bitmapId));
    if (bitmap == nullptr) return FALSE;
    BITMAP size{};
    GetObject(bitmap, sizeof(size), &size);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    // Centring halves the spare room: a 44 x 44 bitmap in a 100 x 80 rectangle starts at left +
    // 28, top + 18. A bitmap larger than the rectangle gets a negative offset and spills over its
    // edges.
    const BOOL done = stretch ? StretchBlt(dc, rect->left, rect->top, width, height, memory, 0, 0,
                                           size.bmWidth, size.bmHeight, SRCCOPY)
                              : BitBlt(dc, rect->left + (width - size.bmWidth) / 2,
                                       rect->top + (height - size.bmHeight) / 2, size.bmWidth,
                                       size.bmHeight, memory, 0, 0, SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a context, so the previous one goes
    // back first.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return done;
}

}  // namespace

BOOL ComResDrawBitmap(HINSTANCE, HDC dc, const RECT* rect, UINT bitmapId, UINT) {
    return PaintBitmap(dc, rect, bitmapId, false);
}

BOOL ComResStretchBitmap(HINSTANCE, HDC dc, const RECT* rect, UINT bitmapId, UINT) {
    return PaintBitmap(dc, rect, bitmapId, true);
}

void ComResFreePalettes(HINSTANCE) {}

HMODULE ComResGetModuleHandle() { return ThisLibrary(); }

BOOL ComResRealizePalette(HINSTANCE, HDC, UINT, UINT, BOOL, UINT* changed) {
    if (changed != nullptr) changed[0] = changed[1] = 0;
    return TRUE;
}

BOOL ComResRealizeBitmapPalette(HINSTANCE, HDC, UINT, UINT, BOOL, BOOL* changed) {
    if (changed != nullptr) *changed = FALSE;
    return TRUE;
}

void ComResReleasePalette(HINSTANCE, HDC, UINT, UINT) {}

void ComResAboutBox(LPCSTR title, LPCSTR text) {
    MessageBox(nullptr, text != nullptr ? text : "", title != nullptr ? title : "",
               MB_OK | MB_ICONINFORMATION);
}
