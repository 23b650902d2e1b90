// The signature block picture that the Office macros insert before a signature is completed:
// the signer's image (a bitmap, or the handwritten signature drawn from its stroke data) and
// the lines "Signed by: ", "Signing time:", "Location: " and "Reason to sign: ", laid out by
// the user's signature-block settings and written as an 8-bit BMP file.
#pragma once

#include <span>
#include <string>

#include "esig/StrokeData.h"
#include "ui/gdi.h"
#include "win/types.h"

namespace qvt::com {
class DispatchDriver;
}

namespace qvt::zuloffice {

// The block's limits, in pixels.
inline constexpr int kBlockMaxWidth = 340;
inline constexpr int kBlockMaxHeight = 110;

// The settings under HKCU "...\quenda QVT\SignBlockPosition"; a missing key or value keeps its
// default.
struct SignBlockSettings {
    std::string position = "top";  // "top", "bottom", "left", anything else right; "overlap"
    DWORD showSignBmp = 1;
    DWORD showSignText = 1;
    DWORD showReason = 1;
    DWORD showLocation = 1;
    DWORD showTime = 1;
    DWORD showLabels = 1;
    DWORD showBorder = 1;
};

SignBlockSettings ReadSignBlockSettings();

// strPosition "overlap", without regard to case: the signing control's own bitmap file is
// used instead of a composed block.
bool IsOverlap(const SignBlockSettings& settings);

// What the signing control knows of the prepared signature.
struct SignerTexts {
    std::string subject, time, location, reason;
};

// The block's text for the settings; `hasImage` tells whether a signature image exists.
std::string SignatureBlockText(const SignBlockSettings& settings, const SignerTexts& texts,
                               bool hasImage);

// Where the block's parts went: the block's size, the image's and the text's sizes and
// origins (a part that is not drawn has size 0).
struct BlockLayout {
    int mode = 0;  // 1 image, 2 text, 3 both
    int width = 0, height = 0;
    int imageX = 0, imageY = 0, imageWidth = 0, imageHeight = 0;
    int textX = 0, textY = 0, textWidth = 0, textHeight = 0;
};

// Builds the block bitmap (the caller's, DeleteObject) from the image (none: nullptr) and the
// texts. The image is taken over and deleted in every case. A failed drawing step gives
// HRESULT_FROM_WIN32 of the last error (E_FAIL when none is set) and no bitmap. `layout` may
// be null.
HRESULT BuildSignatureBlock(HBITMAP image, const SignBlockSettings& settings,
                            const SignerTexts& texts, HBITMAP* block, BlockLayout* layout);

// Reads a stroke data file's bytes (32 + 8 x count: the header, the points, four bytes of no
// meaning): E_FAIL, *record unchanged, when the count is negative, the points do not fit in
// the bytes, the output size is not positive or exceeds the block's limits, or the pen or the
// bounding rectangle is outside what can be drawn. Nothing beyond `bytes` is read.
HRESULT ReadStrokeFile(std::span<const BYTE> bytes, esig::st_ESIGN_DATA* record);

// Draws stroke data file bytes that ReadStrokeFile accepts: on a white 366 x 212 canvas with
// the record's pen, the bounding rectangle then stretched onto a white bitmap of the output
// size (the caller's, DeleteObject). E_FAIL for bytes ReadStrokeFile refuses; a failed drawing
// step gives its code.
HRESULT DrawStrokeFile(std::span<const BYTE> bytes, HBITMAP* image);

// The picture of the signing control's prepared signature, written to a new temporary "Zul"
// BMP file that the caller owns: its handwritten signature when it has stroke data, else its
// signature bitmap when it has one, else the text alone. E_FAIL for stroke data that cannot
// be drawn; a failed conversion or write leaves no file.
HRESULT ComposeSignatureBlock(com::DispatchDriver& control, std::string* file);

}  // namespace qvt::zuloffice
