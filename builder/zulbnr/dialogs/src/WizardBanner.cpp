/*
 * Paints the wizard's header band and handles its palette through the shared resource library,
 * keeping no state between calls.
 */
#include "WizardBanner.h"

#include "comres/QvtComRes.h"
#include "polenf/DialogControls.h"
#include "ui/gdi.h"
#include "ui/user.h"

namespace qvt::zulbnr {

namespace {
constexpr UINT kHeaderBitmap = 183;
}

void PaintWizardBanner(CStatic& band) {
    HBITMAP header = LoadBitmap(ComResGetModuleHandle(), MAKEINTRESOURCEA(kHeaderBitmap));
    polenf::PaintBannerBitmap(&band, header);
    // The bitmap belongs to this function, so it is freed once painted; a failed load still
    // reaches the painter as null.
    if (header != nullptr) DeleteObject(header);
}

void RealizeWizardBannerPalette(CWnd& page, CStatic& band, bool background) {
    CClientDC dc(&band);
    UINT changed[2] = {0, 0};
    ComResRealizePalette(nullptr, dc, kHeaderBitmap, 1, background ? TRUE : FALSE, changed);
    if (changed[0] != 0 || changed[1] != 0) {
        // TRUE erases the background too, and UpdateWindow repaints at once.
        page.Invalidate(TRUE);
        page.UpdateWindow();
    }
}

void ReleaseWizardBanner(UINT bitmap) {
    HDC screen = ::GetDC(nullptr);
    ComResReleasePalette(nullptr, screen, bitmap, 0);
    ComResFreePalettes(nullptr);
    ::ReleaseDC(nullptr, screen);
}

}  // namespace qvt::zulbnr
