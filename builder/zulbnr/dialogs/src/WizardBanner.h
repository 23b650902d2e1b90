// The white header band of the signing wizard's pages: the product's header bitmap (183 of
// the shared resource library) painted into it, its palette realised and released.
#pragma once

#include "ui/afxwin.h"

namespace qvt::zulbnr {

// Paints the band white with the header bitmap 5 pixels in from its right and top edges.
void PaintWizardBanner(CStatic& band);
// Realises the header bitmap's palette in the band (in the background when asked) and
// repaints the page when colours changed.
void RealizeWizardBannerPalette(CWnd& page, CStatic& band, bool background);
// Releases the palette resources of a bitmap (the header bitmap unless another is named)
// when a page or dialog closes.
void ReleaseWizardBanner(UINT bitmap = 183);

}  // namespace qvt::zulbnr
