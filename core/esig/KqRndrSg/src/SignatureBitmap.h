// The rendering side of signature data: stroke data or a bitmap-file image turned into a
// device bitmap that the rendering control then draws.
//
// Signature data comes from web pages and files, so it is checked before anything is drawn:
// stroke data against the record's own layout and the shared bounds of stroke data (output
// size, pen width, bounding rectangle), bitmap-file images by CDib's header checks.
#pragma once

#include <span>
#include <string_view>

#include "esig/Dib.h"
#include "esig/StrokeData.h"
#include "ui/gdi.h"
#include "win/types.h"

namespace qvt::kqrndrsg {

// CDib's answers in the rendering control's code family.
extern const esig::DibCodes kRenderDibCodes;

// The bitmap of a stroke record: a new device bitmap of nWidth x nHeight drawn by the shared
// drawing rule, handed to the caller. The position and size are accepted and not used; the
// texts are only written to the trace log. A failed drawing step answers the HRESULT of the
// system's last error and hands out nothing.
HRESULT GetCompositeDDBFromSigData(const esig::st_ESIGN_DATA& record, int x, int y, int width,
                                   int height, std::u16string_view subject, std::string_view time,
                                   std::string_view location, std::string_view reason,
                                   HBITMAP* bitmap);

// A device bitmap of signature data: data beginning with "BM" is a bitmap-file image, made
// against `dc`; anything else is stroke data. KQRNDRSG_E_INVALID_DATA for data that is not
// readable as either (a refused image, stroke data shorter than its header and points or
// outside the bounds); the code of the bitmap or drawing step otherwise.
HRESULT ComposeSignatureBitmap(std::span<const BYTE> data, HDC dc, HBITMAP* bitmap);

}  // namespace qvt::kqrndrsg
